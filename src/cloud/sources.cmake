list(APPEND SCOPE_CORE_SOURCES
  cloud/AccountClient.cpp
  cloud/AccountProtocol.cpp
  cloud/AccountState.cpp
)
