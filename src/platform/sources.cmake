list(APPEND SCOPE_CORE_SOURCES platform/Deployment.cpp)
list(APPEND SCOPE_CORE_SOURCES platform/ResolveSlot.cpp)
list(APPEND SCOPE_CORE_SOURCES platform/UdpSocket.cpp)
list(APPEND SCOPE_CORE_SOURCES platform/NetworkAdapters.cpp)
