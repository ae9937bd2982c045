# Test, ThreadSanitizer and fuzz registration.
#
# Three build trees share these files (see the Makefile):
#   build/       ASan + UBSan, every test program
#   build-tsan/  ThreadSanitizer, only the programs registered with TSAN (no Qt)
#   build-fuzz/  clang + libFuzzer, only the fuzz targets
set(KUVO_LSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/cmake/lsan.supp)
set(KUVO_TEST_ENV
  # The web engine allocates and frees some objects through mismatched operators.
  # The leak checker's tracking of dynamic TLS can read a garbage block after an image
  # plugin was loaded (the tracer crashes at exit with "DTLS ... at 0x...cf2"): it is off.
  "ASAN_OPTIONS=detect_stack_use_after_return=1:strict_init_order=1:new_delete_type_mismatch=0:intercept_tls_get_addr=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${KUVO_LSAN_SUPPRESSIONS}:print_suppressions=0"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
  "KUVO_HOME=${CMAKE_BINARY_DIR}/test-home"
  # The web engine's browser sandbox refuses to run as root (CI runs as root).
  "QTWEBENGINE_DISABLE_SANDBOX=1")

add_custom_target(kuvo_tsan_tests)
add_custom_target(kuvo_fuzz_targets)

# kuvo_add_test(NAME n SOURCES ... LIBS ... [QT] [TSAN] [TIMEOUT s])
# QT: the program gets a main that selects the offscreen platform before it
# creates the QApplication. TSAN: the program also runs in the ThreadSanitizer tree.
function(kuvo_add_test)
  cmake_parse_arguments(T "QT;TSAN" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(KUVO_FUZZ OR (KUVO_TSAN AND NOT T_TSAN))
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE kuvo_qt_test_main)
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  if(KUVO_TSAN)
    add_dependencies(kuvo_tsan_tests ${T_NAME})
  endif()
  # The environment goes in through the test's launcher: a list given as the ENVIRONMENT
  # property is flattened on its way through test discovery, and only its first entry
  # would reach the test.
  set_target_properties(${T_NAME} PROPERTIES
    CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${KUVO_TEST_ENV}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# kuvo_add_fuzz(NAME n SOURCES ... LIBS ... [SECONDS s] [CORPUS dir])
# A libFuzzer target (LLVMFuzzerTestOneInput); only in the fuzz tree, where CTest
# runs it for a bounded time.
function(kuvo_add_fuzz)
  cmake_parse_arguments(F "" "NAME;SECONDS;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT KUVO_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(kuvo_fuzz_targets ${F_NAME})
  set(_work ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-corpus)
  file(MAKE_DIRECTORY ${_work})
  set(_seed "")
  if(F_CORPUS)
    set(_seed ${F_CORPUS})
  endif()
  add_test(NAME ${F_NAME}
    COMMAND ${F_NAME} -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -timeout=10 ${_work} ${_seed})
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 300 ENVIRONMENT "${KUVO_TEST_ENV}")
endfunction()
