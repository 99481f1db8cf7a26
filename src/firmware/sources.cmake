list(APPEND SCOPE_CORE_SOURCES
  firmware/BootloaderReplies.cpp
  firmware/FirmwareProtocol.cpp
  firmware/FirmwareServerClient.cpp
  firmware/FirmwareTypes.cpp
  firmware/FirmwareUpdater.cpp
)
