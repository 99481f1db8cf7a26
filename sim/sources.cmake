list(APPEND SCOPE_SIM_SOURCES
  FirmwareServerSim.cpp
  SimFirmwareImage.cpp
)
