list(APPEND SCOPE_CORE_SOURCES platform/Deployment.cpp)
