# Fuzz targets.
#
#   scope_add_fuzzer(<name> <source.cpp>... CORPUS <dir> [LIBS <targets>...])
#
# The source defines `extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t)` and
# nothing else that needs libFuzzer. The helper builds
#   - <name>: the libFuzzer binary, when the compiler is clang and SCOPE_BUILD_FUZZ is ON
#     (-fsanitize=fuzzer; configure with SCOPE_SANITIZE=address for ASan+UBSan, as
#     scripts/check does), run as `<name> <work-dir> <CORPUS>`;
#   - <name>_replay: the same source with ReplayMain.cpp, in every build with tests (GCC too),
#     registered with ctest as <name>_replay: it feeds every file of CORPUS (a folder below
#     fuzz/corpus/) to LLVMFuzzerTestOneInput, so the seeds stay green in the normal test run.
# Both link scope_core and scope_sim and see the tests/ folder (tests/support/TestLink.h).
# Add a target with one call at the end of this file and a few small seed files in its corpus.

set(SCOPE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

function(scope_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "LIBS" ${ARGN})
  set(sources ${F_UNPARSED_ARGUMENTS})
  if(NOT sources OR NOT F_CORPUS)
    message(FATAL_ERROR "scope_add_fuzzer(${name}): sources and CORPUS are required")
  endif()
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE BASE_DIR ${SCOPE_FUZZ_DIR})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "scope_add_fuzzer(${name}): no corpus folder ${corpus}")
  endif()

  if(SCOPE_LIBFUZZER)
    add_executable(${name} ${sources})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE scope_core scope_sim ${F_LIBS})
    target_include_directories(${name} PRIVATE ${SCOPE_FUZZ_DIR} ${PROJECT_SOURCE_DIR}/tests)
    set_property(GLOBAL APPEND PROPERTY SCOPE_FUZZERS "${name}\t${corpus}")
  endif()

  if(SCOPE_BUILD_TESTS)
    add_executable(${name}_replay ${sources} ${SCOPE_FUZZ_DIR}/ReplayMain.cpp)
    target_link_libraries(${name}_replay PRIVATE scope_core scope_sim ${F_LIBS})
    target_include_directories(${name}_replay PRIVATE ${SCOPE_FUZZ_DIR} ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${corpus})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 120 LABELS fuzz)
  endif()
endfunction()

scope_add_fuzzer(fuzz_session_bytes SessionBytesFuzz.cpp CORPUS corpus/fuzz_session_bytes)
scope_add_fuzzer(fuzz_base64 Base64Fuzz.cpp CORPUS corpus/fuzz_base64)
scope_add_fuzzer(fuzz_account_reply AccountReplyFuzz.cpp CORPUS corpus/fuzz_account_reply)
scope_add_fuzzer(fuzz_csv_reader CsvReaderFuzz.cpp CORPUS corpus/fuzz_csv_reader)
scope_add_fuzzer(fuzz_lan_datagram LanDatagramFuzz.cpp CORPUS corpus/fuzz_lan_datagram)
scope_add_fuzzer(fuzz_firmware_replies FirmwareRepliesFuzz.cpp CORPUS corpus/fuzz_firmware_replies)
scope_add_fuzzer(fuzz_bootloader_acks BootloaderAckFuzz.cpp CORPUS corpus/fuzz_bootloader_acks)
scope_add_fuzzer(fuzz_framing FramingFuzz.cpp CORPUS corpus/fuzz_framing)
scope_add_fuzzer(fuzz_wav_reader WavReaderFuzz.cpp CORPUS corpus/fuzz_wav_reader)
scope_add_fuzzer(fuzz_sigrok_session SigrokSessionFuzz.cpp CORPUS corpus/fuzz_sigrok_session)
scope_add_fuzzer(fuzz_analysis AnalysisFuzz.cpp CORPUS corpus/fuzz_analysis)
