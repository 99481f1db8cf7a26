# Each facility has one interface (File.h) and one source per system: File_posix.cpp here,
# File_win.cpp on Windows, holding the system calls; what a facility does the same way on every
# system is in its common source (File.cpp). Only this folder includes the system's headers.
if(WIN32)
  set(SCOPE_PLATFORM_SUFFIX win)
else()
  set(SCOPE_PLATFORM_SUFFIX posix)
endif()
list(APPEND SCOPE_CORE_SOURCES platform/ResolveSlot.cpp)
list(APPEND SCOPE_CORE_SOURCES platform/UdpSocket.cpp)
list(APPEND SCOPE_CORE_SOURCES platform/AtomicFile.cpp)
list(APPEND SCOPE_CORE_SOURCES platform/File.cpp)
list(APPEND SCOPE_CORE_SOURCES platform/Poller.cpp)
list(APPEND SCOPE_CORE_SOURCES platform/ProgramDeployment.cpp)
foreach(facility UdpSocket NetworkAdapters Poller Process Md5 File AtomicFile Console SerialPort SerialDevices)
  list(APPEND SCOPE_CORE_SOURCES platform/${facility}_${SCOPE_PLATFORM_SUFFIX}.cpp)
endforeach()
if(WIN32)
  list(APPEND SCOPE_CORE_SOURCES platform/SocketApi_win.cpp platform/WidePath_win.cpp
    platform/WinError_win.cpp)
endif()
