# The Windows build (included by the top CMakeLists.txt when the toolchain says WIN32): the
# core without the parts that need libraries Debian has no Windows build or source of (SQLite and
# MQTT of the measurement log, libzip of the sigrok sessions), scopectl without
# the commands that use them, the simulator's network servers, and the tests that run there
# (tests/windows.cmake). Everything links statically; scripts/windows-test runs the tests under
# wine.
# Windows 10 APIs; no min/max macros; UTF-16 API names.
add_compile_definitions(WINVER=0x0A00 _WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

# nlohmann-json is header-only: its folder alone, so that no Linux header comes along.
set(SCOPE_JSON_INCLUDE ${PROJECT_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${SCOPE_JSON_INCLUDE})
file(CREATE_LINK /usr/include/nlohmann ${SCOPE_JSON_INCLUDE}/nlohmann SYMBOLIC)
add_library(scope_json INTERFACE)
target_include_directories(scope_json SYSTEM INTERFACE ${SCOPE_JSON_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS scope_json)

# KissFFT: Debian's libkissfft-dev has the library's C++ class as a header; kiss_fftr.h in
# cmake/windows-kissfft puts the spectrum's C calls on top of it. The header alone is linked in,
# so that no Linux header comes along.
set(SCOPE_KISSFFT_INCLUDE ${PROJECT_BINARY_DIR}/kissfft-include)
file(MAKE_DIRECTORY ${SCOPE_KISSFFT_INCLUDE})
file(CREATE_LINK /usr/include/kissfft/kissfft.hh ${SCOPE_KISSFFT_INCLUDE}/kissfft.hh SYMBOLIC)
add_library(scope_kissfft INTERFACE)
target_include_directories(scope_kissfft SYSTEM INTERFACE ${PROJECT_SOURCE_DIR}/cmake/windows-kissfft
  ${SCOPE_KISSFFT_INCLUDE})

# The manifest: UTF-8 as the process code page (paths in narrow C and C++ calls), Windows 10.
set(SCOPE_WINDOWS_MANIFEST_RC ${PROJECT_SOURCE_DIR}/packaging/windows/scope.rc)

# --- the core ---
set(SCOPE_CORE_SOURCES)
foreach(folder support protocol links model record tabs analysis firmware cloud interop logging session platform)
  include(${PROJECT_SOURCE_DIR}/src/${folder}/sources.cmake)
endforeach()
list(TRANSFORM SCOPE_CORE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/src/)
set(SCOPE_NOT_ON_WINDOWS "/src/(interop|logging)/")
list(FILTER SCOPE_CORE_SOURCES EXCLUDE REGEX "${SCOPE_NOT_ON_WINDOWS}")
add_library(scope_core STATIC ${SCOPE_CORE_SOURCES})
target_compile_options(scope_core PRIVATE -fopenmp-simd)
target_include_directories(scope_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(scope_core PRIVATE scope_kissfft)
target_link_libraries(scope_core PUBLIC nlohmann_json::nlohmann_json Threads::Threads
  ws2_32 iphlpapi bcrypt setupapi cfgmgr32 shell32)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/support/Deployment.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  SCOPE_DEFAULT_DEPLOYMENT="${PROJECT_SOURCE_DIR}/config/deployment.ini"
  SCOPE_SOURCE_DEPLOYMENT="${PROJECT_SOURCE_DIR}/config/deployment.ini")

# --- the simulator's network servers ---
set(SCOPE_SIM_SOURCES)
include(${PROJECT_SOURCE_DIR}/sim/sources.cmake)
list(FILTER SCOPE_SIM_SOURCES EXCLUDE REGEX "^(PtyServer|SerialCommand|AccountServer|AccountCommand)\\.cpp$")
list(TRANSFORM SCOPE_SIM_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/sim/)
add_library(scope_sim STATIC ${SCOPE_SIM_SOURCES})
target_include_directories(scope_sim PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(scope_sim PUBLIC scope_core)
# scope-sim words the deployment file's problems in English, from the same catalogue as the Linux build.
set(SCOPE_SIM_GENERATED ${PROJECT_BINARY_DIR}/sim/generated)
scope_text_table(scope_en.ts ${SCOPE_SIM_GENERATED}/SimCatalogue.inc)
add_executable(scope-sim ${PROJECT_SOURCE_DIR}/sim/main.cpp ${SCOPE_SIM_GENERATED}/SimCatalogue.inc
               ${SCOPE_WINDOWS_MANIFEST_RC})
target_include_directories(scope-sim PRIVATE ${SCOPE_SIM_GENERATED})
target_link_libraries(scope-sim PRIVATE scope_sim)

# --- scopectl ---
set(SCOPECTL_SOURCES)
include(${PROJECT_SOURCE_DIR}/tools/sources.cmake)
list(FILTER SCOPECTL_SOURCES EXCLUDE REGEX "^(CsvInfo|Export|Log)Command\\.cpp$")
list(TRANSFORM SCOPECTL_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/tools/)
set(SCOPECTL_GENERATED ${PROJECT_BINARY_DIR}/tools/generated)
add_custom_target(scopectl_version
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${SCOPECTL_GENERATED}/ScopectlVersion.h
          -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/tools/VersionHeader.cmake
  BYPRODUCTS ${SCOPECTL_GENERATED}/ScopectlVersion.h
  VERBATIM)
scope_text_table(scope_en.ts ${SCOPECTL_GENERATED}/ScopectlCatalogue.inc)
scope_text_table(scopectl_zh.ts ${SCOPECTL_GENERATED}/ScopectlMessages.inc)
add_executable(scopectl ${SCOPECTL_SOURCES} ${SCOPECTL_GENERATED}/ScopectlCatalogue.inc
               ${SCOPECTL_GENERATED}/ScopectlMessages.inc ${SCOPE_WINDOWS_MANIFEST_RC})
add_dependencies(scopectl scopectl_version)
target_include_directories(scopectl PRIVATE ${SCOPECTL_GENERATED} ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(scopectl PRIVATE scope_core)

# --- tests ---
if(SCOPE_BUILD_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests/windows.cmake)
endif()
