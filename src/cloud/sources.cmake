list(APPEND SCOPE_CORE_SOURCES
  cloud/AccountClient.cpp
  cloud/AccountProfile.cpp
  cloud/AccountProtocol.cpp
  cloud/AccountState.cpp
)
