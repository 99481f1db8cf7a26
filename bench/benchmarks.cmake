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
