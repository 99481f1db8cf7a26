list(APPEND SCOPECTL_SOURCES
  main.cpp
  Cli.cpp
  CommandRegistry.cpp
  DeviceTarget.cpp
  SerialTarget.cpp
  ListCommand.cpp
  ProbeCommand.cpp
  WatchCommand.cpp
  AccountCommand.cpp
  CaptureCommand.cpp
  CsvInfoCommand.cpp
  ExportCommand.cpp
  CsvSummaryCommand.cpp
  LanTarget.cpp
  LanListCommand.cpp
  FirmwareCommands.cpp
)
