list(APPEND SCOPE_CORE_SOURCES support/Deployment.cpp)
list(APPEND SCOPE_CORE_SOURCES support/SecretText.cpp)
list(APPEND SCOPE_CORE_SOURCES support/Tr.cpp)
