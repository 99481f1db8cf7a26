list(APPEND SCOPE_SIM_SOURCES
  FirmwareServerSim.cpp
  SimFirmwareImage.cpp
  Waveform.cpp
  Instrument.cpp
  PtyServer.cpp
  InstrumentOptions.cpp
  SerialCommand.cpp
  CommandTable.cpp
  SimRendezvousServer.cpp
  AccountServer.cpp
  AccountCommand.cpp
  UdpServer.cpp
  LanCommand.cpp
  RendezvousCommand.cpp
)
list(APPEND SCOPE_SIM_SOURCES Bootloader.cpp)
list(APPEND SCOPE_SIM_SOURCES FirmwareSimOptions.cpp)
