list(APPEND SCOPE_CORE_SOURCES
  session/InstrumentSettings.cpp
  session/SessionFile.cpp
  session/TabSettings.cpp
)
