# The tests of the Windows build (cmake/Windows.cmake), run under wine by scripts/windows-test.
# GoogleTest is built here from Debian's source package with the same compiler. Every test that
# runs on Windows is listed; the rest need what Windows lacks (fork, pseudo-terminals and the
# simulated USB instrument on one, resource limits), the simulated account server (still on POSIX
# sockets), the parts the Windows build leaves out, or the window.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# EXCLUDE: gtest patterns of cases that do not pass under wine yet (each named in the README).
function(scope_add_windows_test name)
  cmake_parse_arguments(T "" "EXCLUDE" "SOURCES" ${ARGN})
  list(TRANSFORM T_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/tests/)
  add_executable(${name} ${T_SOURCES} ${SCOPE_WINDOWS_MANIFEST_RC})
  target_link_libraries(${name} PRIVATE scope_core scope_sim gtest gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Listed when ctest runs (wine is up then), one ctest case per test.
  set(filter)
  if(T_EXCLUDE)
    set(filter TEST_FILTER "-${T_EXCLUDE}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${filter} PROPERTIES TIMEOUT 120)
endfunction()

scope_add_windows_test(win_support_tests SOURCES
  support/BackgroundWorkerTest.cpp support/DeploymentTest.cpp)
scope_add_windows_test(win_platform_tests SOURCES
  platform/UdpSocketTest.cpp platform/PollerTest.cpp platform/ResolveSlotTest.cpp platform/FileTest.cpp
  platform/ProcessTest.cpp)
scope_add_windows_test(win_protocol_tests SOURCES
  protocol/CodecTest.cpp protocol/DeviceKeyTest.cpp protocol/SessionTest.cpp
  protocol/WaveformTest.cpp protocol/SessionDetailsTest.cpp protocol/ChannelFrameTest.cpp
  protocol/SettingsMirrorTest.cpp protocol/WaveformIntakeTest.cpp protocol/FrameInboxTest.cpp)
# The LAN, relay and cloud tests give every peer a loopback address of its own (127.0.0.5, ...);
# wine binds an address it does not know to the wildcard, so there they cannot be told apart.
# scopectl's wine tests below cover those links with every peer on 127.0.0.1.
scope_add_windows_test(win_links_tests SOURCES links/UsbProberTest.cpp)
scope_add_windows_test(win_model_tests SOURCES
  model/ChannelModelTest.cpp model/FormatTest.cpp model/MeasureTest.cpp model/LevelLimitsTest.cpp
  model/DeviceListTest.cpp model/StatusTextTest.cpp)
scope_add_windows_test(win_record_tests SOURCES
  record/LongRecordingTest.cpp record/PlaybackKeysTest.cpp record/PlaybackLoaderTest.cpp
  EXCLUDE "LongRecording.TheSummaryIsCachedAndCheckedAgainstTheFile:LongRecording.RawPointsKeptBesideTheSummaryReadAsTheCsvDoes")
scope_add_windows_test(win_tabs_tests EXCLUDE "Recording.AWriteFailureStopsItWithANotice" SOURCES
  tabs/CompositeDeviceTest.cpp tabs/TabMeasureTest.cpp tabs/RecordingTest.cpp
  tabs/TabListTest.cpp tabs/ReferencesTest.cpp)
scope_add_windows_test(win_analysis_tests SOURCES
  analysis/StatisticsTest.cpp analysis/AveragingTest.cpp analysis/FftTest.cpp analysis/TabAnalysisTest.cpp)
# The spectrum's kiss_fftr calls over KissFFT's C++ class (Windows only, see cmake/Windows.cmake).
scope_add_windows_test(win_kissfft_tests SOURCES windows/KissFftrOverTheClassTest.cpp)
target_link_libraries(win_kissfft_tests PRIVATE scope_kissfft)
scope_add_windows_test(win_firmware_tests SOURCES
  firmware/FirmwareProtocolTest.cpp firmware/FirmwareServerClientTest.cpp)
scope_add_windows_test(win_cloud_tests SOURCES
  cloud/AccountProtocolTest.cpp cloud/AccountProfileTest.cpp)
scope_add_windows_test(win_session_tests SOURCES
  session/SessionFileTest.cpp session/TabSettingsTest.cpp)
scope_add_windows_test(win_sim_tests SOURCES
  sim/InstrumentTest.cpp sim/BootloaderTest.cpp)

# scopectl.exe under wine against the Linux simulators (scripts/windows-test names the Linux
# scope-sim). One ctest case per scenario.
set(SCOPE_HOST_SIM "" CACHE FILEPATH "The Linux scope-sim the wine tests talk to")
if(SCOPE_HOST_SIM)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  foreach(scenario
      lan_list_probe_and_capture_into_a_chinese_file_name
      probe_through_the_rendezvous_relay
      the_deployment_file_beside_the_exe_is_read
      probe_and_capture_over_a_wine_com_port
      a_wine_com_port_unplugged_during_a_capture)
    add_test(NAME wine.scopectl.${scenario}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/scopectl_under_wine.py
        --scopectl $<TARGET_FILE:scopectl> --sim ${SCOPE_HOST_SIM} WineScopectl.test_${scenario})
    set_tests_properties(wine.scopectl.${scenario} PROPERTIES TIMEOUT 300)
  endforeach()
endif()
