list(APPEND SCOPE_CORE_SOURCES
  model/ChannelModel.cpp
  model/DeviceList.cpp
  model/Format.cpp
  model/LevelLimits.cpp
  model/Measure.cpp
  model/StatusText.cpp
  model/Synth.cpp
)
