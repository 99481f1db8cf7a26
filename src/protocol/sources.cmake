list(APPEND SCOPE_CORE_SOURCES protocol/MessageCodec.cpp protocol/Base64.cpp protocol/DeviceKey.cpp protocol/DeviceSession.cpp
  protocol/SilenceWatch.cpp protocol/ChannelFrame.cpp protocol/SettingsMirror.cpp protocol/WaveformIntake.cpp
  protocol/FrameInbox.cpp)
