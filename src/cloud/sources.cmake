list(APPEND SCOPE_CORE_SOURCES
  cloud/AccountProtocol.cpp
  cloud/AccountState.cpp
)
