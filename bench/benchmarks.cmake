# Benchmark programs (Google Benchmark), run on demand: build/bench/<name> [--benchmark_filter=...].
#   scope_add_benchmark(<name> <source.cpp>... [LIBS <targets>...])
# Each links scope_core, scope_sim and benchmark_main and sees the tests/ folder for its helpers.
function(scope_add_benchmark name)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE scope_core scope_sim benchmark::benchmark_main ${B_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
endfunction()

scope_add_benchmark(bench_intake IntakeBench.cpp LIBS OpenSSL::Crypto)
# CSV recording, reading and decimation, with their reference tools measured in the same run.
scope_add_benchmark(bench_csv record/CsvBench.cpp)

# Start-up of the window to its first paint, against a minimal Qt window built the same way.
# Run under Xvfb: xvfb-run -a build/bench/bench_startup
if(SCOPE_BUILD_UI)
  add_executable(bench_minimal_window MinimalWindow.cpp)
  target_link_libraries(bench_minimal_window PRIVATE Qt6::Widgets)
  scope_add_benchmark(bench_startup StartupBench.cpp)
  target_compile_definitions(bench_startup PRIVATE SCOPE_APP="$<TARGET_FILE:scope>"
    SCOPE_MINIMAL_WINDOW="$<TARGET_FILE:bench_minimal_window>")
  add_dependencies(bench_startup scope bench_minimal_window)
endif()
# Flashing cost per block through FirmwareUpdater over a pseudo-terminal, with the two-process
# pseudo-terminal ping-pong floor in the same run.
scope_add_benchmark(bench_firmware FirmwareBench.cpp)

# One full paint of the waveform view, with the plain-polyline reference in the same run.
if(SCOPE_BUILD_UI)
  scope_add_benchmark(bench_waveform_paint views/PaintBench.cpp LIBS scope_ui)
endif()
# WAV and sigrok session export of a 2,000,000-point recording against one fwrite of its samples.
scope_add_benchmark(bench_export interop/ExportBench.cpp)
# A 100,000,000-row recording: its summary against `wc -l`, memory, and zoom/scroll steps against
# a 2,000,000-point file loaded whole, in the same run.
scope_add_benchmark(bench_long_recording record/LongRecordingBench.cpp)
# The measurement log's SQLite store against a bare batched SQLite insert of the same rows.
scope_add_benchmark(bench_log_store logging/LogStoreBench.cpp LIBS SQLite::SQLite3)

# The spectrum path against a bare KissFFT real transform, and the measurement set with
# statistics against one std::minmax_element pass, each in the same run.
scope_add_benchmark(bench_analysis AnalysisBench.cpp LIBS kissfft::kissfft-float)

# The window's CPU against simulated instruments, beside a bare Qt window repainting two
# 600-point polylines and `scopectl watch`, in one run: bench/live_cpu.sh (under Xvfb).
if(SCOPE_BUILD_UI)
  add_executable(bench_polyline_window live/PolylineWindow.cpp)
  target_link_libraries(bench_polyline_window PRIVATE Qt6::Widgets)
  add_executable(bench_live_window live/LiveWindow.cpp)
  target_link_libraries(bench_live_window PRIVATE scope_ui)
endif()
# Its outside meter: another process's CPU clock (scopectl watch's) over the same window.
add_executable(bench_process_cpu live/ProcessCpu.cpp)

# The fleet logger's reference: the same LAN instruments taken in by the intake alone, no log
# (bench/fleet_log_cpu.sh runs both against one set of simulators).
add_executable(bench_fleet_intake logging/FleetIntake.cpp)
target_link_libraries(bench_fleet_intake PRIVATE scope_core)
target_include_directories(bench_fleet_intake PRIVATE ${CMAKE_CURRENT_LIST_DIR})
