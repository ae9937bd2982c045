# Test, ThreadSanitizer and fuzz registration.
#
# Three build trees share these files (see the Makefile):
#   build/       ASan + UBSan, every test program
#   build-tsan/  ThreadSanitizer, only the programs registered with TSAN (no Qt)
#   build-fuzz/  clang + libFuzzer, only the fuzz targets
set(KUVO_LSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/cmake/lsan.supp)
set(KUVO_TEST_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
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

# The tests' temporary folder (TMPDIR) is one of the tree's own, made by the run's first test
# and found empty by its last: a test removes whatever it made there, a client's home with its
# tokens among them, also when part of it ran in a child process. The runtime folder
# (XDG_RUNTIME_DIR) is one of the tree's own too, kept like the tests' home: without one, Qt
# makes its own in the temporary folder, and the sound server's client one there with a link to
# it from the user's home.
set(KUVO_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
set(KUVO_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/test-runtime)
set(_folders -D TMP=${KUVO_TEST_TMPDIR} -D RUNTIME=${KUVO_TEST_RUNTIME_DIR}
  -P ${KUVO_TEST_CMAKE_DIR}/KuvoTestFolders.cmake)
add_test(NAME TestFolders.Made COMMAND ${CMAKE_COMMAND} -D MAKE=ON ${_folders})
set_tests_properties(TestFolders.Made PROPERTIES FIXTURES_SETUP kuvo_test_folders)
add_test(NAME TestFolders.NothingLeftInTheTemporaryFolder COMMAND ${CMAKE_COMMAND} ${_folders})
set_tests_properties(TestFolders.NothingLeftInTheTemporaryFolder PROPERTIES
  FIXTURES_CLEANUP kuvo_test_folders)

# kuvo_test_folders(test...): the tests run with those two folders, between the tests above.
# Each also learns its own bound, once its folder has set it (below).
function(kuvo_test_folders)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT
    "TMPDIR=${KUVO_TEST_TMPDIR}" "XDG_RUNTIME_DIR=${KUVO_TEST_RUNTIME_DIR}")
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED kuvo_test_folders)
  get_property(_deferred DIRECTORY PROPERTY KUVO_TEST_SECONDS_DEFERRED)
  if(NOT _deferred)
    set_property(DIRECTORY PROPERTY KUVO_TEST_SECONDS_DEFERRED ON)
    cmake_language(DEFER CALL _kuvo_test_seconds)
  endif()
endfunction()

# A test's bound (its TIMEOUT) reaches it as KUVO_TEST_SECONDS, so that the children a case
# runs parts of itself in keep within it (platform/testing/CaseInAChild.h). Called at the end
# of each folder with tests, when their bounds are final (a suite's grows with its cases, and
# a folder may set one after adding its tests).
function(_kuvo_test_seconds)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_test IN LISTS _tests)
    get_test_property(${_test} TIMEOUT _seconds)
    if(_seconds)
      set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT "KUVO_TEST_SECONDS=${_seconds}")
    endif()
  endforeach()
endfunction()

# One test program per layer (and kind: with or without a QApplication). Each layer declares
# its program once, in its top CMakeLists.txt, and every tests/ folder of the layer adds its
# sources to it, which saves linking the big sanitizer libraries into fifty programs. CTest
# starts the program once per suite (a suite's cases run one after another in one process, so
# they leave the process as they found it: clocks, singletons, installed fakes), or once per
# case for the suites given as CASE_PER_PROCESS.
#
# kuvo_test_program(NAME n [QT] [TSAN] [TIMEOUT s])
# QT: the program's main selects the offscreen platform before it creates the QApplication (in
# the trees with Qt). TSAN: the program also exists in the ThreadSanitizer tree, holding only
# the sources added with TSAN. TIMEOUT bounds each case (default 120 s; a suite gets its cases'
# bounds together); kuvo_add_test can give its own cases another bound.
function(kuvo_test_program)
  cmake_parse_arguments(P "QT;TSAN" "NAME;TIMEOUT" "" ${ARGN})
  if(KUVO_FUZZ OR (KUVO_TSAN AND NOT P_TSAN))
    return()
  endif()
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 120)
  endif()
  set(_qt OFF)
  if(P_QT AND KUVO_WITH_QT)
    set(_qt ON)
  endif()
  add_executable(${P_NAME})
  target_link_libraries(${P_NAME} PRIVATE GTest::gtest GTest::gmock)
  if(_qt)
    target_link_libraries(${P_NAME} PRIVATE kuvo_qt_test_main)
  else()
    target_link_libraries(${P_NAME} PRIVATE GTest::gtest_main)
    set_target_properties(${P_NAME} PROPERTIES AUTOMOC OFF)
  endif()
  if(KUVO_TSAN)
    add_dependencies(kuvo_tsan_tests ${P_NAME})
  endif()
  # Screen tests write their PNGs here, to be looked at.
  target_compile_definitions(${P_NAME} PRIVATE
    KUVO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/screenshots)
  # The environment goes in through the test's launcher: a list given as the ENVIRONMENT
  # property is flattened on its way through test discovery, and only its first entry
  # would reach the test.
  set_target_properties(${P_NAME} PROPERTIES
    CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${KUVO_TEST_ENV}"
    KUVO_TEST_QT ${_qt}
    KUVO_TEST_TIMEOUT ${P_TIMEOUT})
  # Every suite the program holds must have been found in its sources, or its cases would
  # never run: this case compares the program's own list with the registered one.
  add_test(NAME ${P_NAME}.EverySuiteRuns
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${P_NAME}>
      "-D SUITES=$<JOIN:$<TARGET_PROPERTY:${P_NAME},KUVO_SUITES>,$<COMMA>>"
      -P ${KUVO_TEST_CMAKE_DIR}/KuvoSuiteCheck.cmake)
  set_tests_properties(${P_NAME}.EverySuiteRuns PROPERTIES TIMEOUT 120
    ENVIRONMENT "${KUVO_TEST_ENV};QT_QPA_PLATFORM=offscreen")
  kuvo_test_folders(${P_NAME}.EverySuiteRuns)
endfunction()

# The CTest name of a suite or case: its own, unless another program registered that name
# first (two programs may each hold a suite of one name), then <program>.<name>. CTest knows a
# test by its name alone: the last test waits for the others by name.
function(_kuvo_test_name program name out)
  get_property(_owner GLOBAL PROPERTY KUVO_TEST_NAME_${name})
  if(NOT _owner)
    set_property(GLOBAL PROPERTY KUVO_TEST_NAME_${name} ${program})
    set(_owner ${program})
  endif()
  if(_owner STREQUAL program)
    set(${out} ${name} PARENT_SCOPE)
  else()
    set(${out} ${program}.${name} PARENT_SCOPE)
  endif()
endfunction()

# kuvo_add_test(PROGRAM p SOURCES ... [LIBS ...] [QT] [TSAN] [TIMEOUT s]
#               [DEFINITIONS ...] [INCLUDES ...])
# Adds a folder's test sources to its layer's program p, with the libraries they link and what
# they need to compile. QT: the sources need the QApplication (p must be a QT program); they
# never run in the ThreadSanitizer tree. TSAN: the sources also run in the ThreadSanitizer tree.
# TIMEOUT: the bound of these sources' cases, when it differs from the program's.
# ALONE: suites whose cases time a process's end against a bound: they run with no other test
# beside them, so that the time measured is the process's own, not the other tests' load.
# CASE_PER_PROCESS: suites whose cases need a process each (they look at what a process does
# once, such as the folders made at the first start); the others run a process per suite. Test suites
# and helpers at namespace scope share one program (and, in a unity build, one translation
# unit) with the layer's other tests: give each suite and file-scope helper a name of its own.
function(kuvo_add_test)
  cmake_parse_arguments(T "QT;TSAN" "PROGRAM;TIMEOUT"
    "SOURCES;LIBS;DEFINITIONS;INCLUDES;CASE_PER_PROCESS;ALONE" ${ARGN})
  if(KUVO_FUZZ OR (KUVO_TSAN AND NOT T_TSAN))
    return()
  endif()
  if(NOT T_PROGRAM)
    message(FATAL_ERROR "kuvo_add_test: name the layer's PROGRAM")
  endif()
  if(NOT TARGET ${T_PROGRAM})
    message(FATAL_ERROR "kuvo_add_test: ${T_PROGRAM} is not declared with kuvo_test_program "
      "(or not with TSAN, for the ThreadSanitizer tree)")
  endif()
  if(T_QT AND T_TSAN)
    message(FATAL_ERROR "kuvo_add_test: Qt tests do not run in the ThreadSanitizer tree")
  endif()
  get_target_property(_qt ${T_PROGRAM} KUVO_TEST_QT)
  if(T_QT AND NOT _qt)
    message(FATAL_ERROR "kuvo_add_test: Qt tests go into a QT program, not ${T_PROGRAM}")
  endif()
  target_sources(${T_PROGRAM} PRIVATE ${T_SOURCES})
  if(T_LIBS)
    target_link_libraries(${T_PROGRAM} PRIVATE ${T_LIBS})
  endif()
  if(T_DEFINITIONS)
    target_compile_definitions(${T_PROGRAM} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_INCLUDES)
    target_include_directories(${T_PROGRAM} PRIVATE ${T_INCLUDES})
  endif()
  # One CTest case per suite: the program starts once for all of a suite's cases, which share
  # their fixture's set-up anyway, instead of once per case (a sanitizer build of a program
  # linking the whole app takes about a second to start). The suite's bound is its cases'.
  get_target_property(_bound ${T_PROGRAM} KUVO_TEST_TIMEOUT)
  if(T_TIMEOUT)
    set(_bound ${T_TIMEOUT})
  endif()
  foreach(_src IN LISTS T_SOURCES)
    if(NOT _src MATCHES "[.]cpp$")
      continue()
    endif()
    file(STRINGS ${_src} _lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P)[(]")
    foreach(_line IN LISTS _lines)
      if(NOT _line MATCHES "^[ \t]*TEST(_F|_P)?[(][ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([A-Za-z0-9_]+)")
        continue()
      endif()
      set(_suite ${CMAKE_MATCH_2})
      if(_suite IN_LIST T_CASE_PER_PROCESS)
        set(_case ${_suite}.${CMAKE_MATCH_3})
        set_property(TARGET ${T_PROGRAM} APPEND PROPERTY KUVO_SUITES ${_suite})
        _kuvo_test_name(${T_PROGRAM} ${_case} _name)
        add_test(NAME ${_name} COMMAND ${T_PROGRAM} "--gtest_filter=${_case}")
        set_tests_properties(${_name} PROPERTIES TIMEOUT ${_bound})
        kuvo_test_folders(${_name})
        continue()
      endif()
      # A suite whose cases are spread over folders runs from the first; its bound grows only
      # with the cases of that folder (a test's properties can be set only where it was added).
      set(_key KUVO_SUITE_${T_PROGRAM}_${_suite})
      get_property(_dir GLOBAL PROPERTY ${_key}_DIR)
      if(NOT _dir)
        set_property(GLOBAL PROPERTY ${_key}_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        set_property(GLOBAL PROPERTY ${_key}_CASES 0)
        set_property(TARGET ${T_PROGRAM} APPEND PROPERTY KUVO_SUITES ${_suite})
        _kuvo_test_name(${T_PROGRAM} ${_suite} _name)
        set_property(GLOBAL PROPERTY ${_key}_NAME ${_name})
        add_test(NAME ${_name} COMMAND ${T_PROGRAM} "--gtest_filter=${_suite}.*:*/${_suite}.*")
        kuvo_test_folders(${_name})
        if(_suite IN_LIST T_ALONE)
          set_tests_properties(${_name} PROPERTIES RUN_SERIAL TRUE)
        endif()
      elseif(NOT _dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
        continue()
      endif()
      get_property(_name GLOBAL PROPERTY ${_key}_NAME)
      get_property(_cases GLOBAL PROPERTY ${_key}_CASES)
      math(EXPR _cases "${_cases} + 1")
      set_property(GLOBAL PROPERTY ${_key}_CASES ${_cases})
      math(EXPR _timeout "${_bound} * ${_cases}")
      set_tests_properties(${_name} PROPERTIES TIMEOUT ${_timeout})
    endforeach()
  endforeach()
endfunction()

# kuvo_add_fuzz(NAME n SOURCES ... LIBS ... [SECONDS s] [CORPUS dir] [MALLOC_LIMIT_MB m]
#               [UNIT_SECONDS u])
# A libFuzzer target (LLVMFuzzerTestOneInput); only in the fuzz tree, where CTest
# runs it for a bounded time. A unit fails past UNIT_SECONDS (10 by default), and on a single
# allocation of more than MALLOC_LIMIT_MB (by default only past the 2 GB the process may hold):
# a target whose inputs may not cost more than a known size says so, so that an input that
# makes a reader believe a length its bytes do not hold fails here, however fast the machine.
function(kuvo_add_fuzz)
  cmake_parse_arguments(F "" "NAME;SECONDS;CORPUS;MALLOC_LIMIT_MB;UNIT_SECONDS" "SOURCES;LIBS"
    ${ARGN})
  if(NOT KUVO_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  # `make test` runs each target for a share of its own time: enough to smoke out a
  # regression on every change while the whole suite keeps to CI's budget. A longer hunt
  # sets the share to 100 or more.
  set(KUVO_FUZZ_TIME_PERCENT 50 CACHE STRING "Share of each fuzz target's own time that CTest runs it for, in percent")
  math(EXPR _seconds "(${F_SECONDS} * ${KUVO_FUZZ_TIME_PERCENT} + 99) / 100")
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
  if(NOT F_UNIT_SECONDS)
    set(F_UNIT_SECONDS 10)
  endif()
  set(_limits -rss_limit_mb=2048 -timeout=${F_UNIT_SECONDS})
  if(F_MALLOC_LIMIT_MB)
    list(APPEND _limits -malloc_limit_mb=${F_MALLOC_LIMIT_MB})
  endif()
  add_test(NAME ${F_NAME}
    COMMAND ${F_NAME} -max_total_time=${_seconds} ${_limits} ${_work} ${_seed})
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 300 ENVIRONMENT "${KUVO_TEST_ENV}")
  kuvo_test_folders(${F_NAME})
endfunction()
