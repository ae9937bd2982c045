cmake_policy(SET CMP0007 NEW)
# Fails when the test program holds a suite that is not registered as a CTest case (its cases
# would never run). PROGRAM: the program; SUITES: the registered suites, comma-separated.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests OUTPUT_VARIABLE _listing
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed: ${_result}")
endif()
string(REPLACE "," ";" _registered "${SUITES}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_missing)
foreach(_line IN LISTS _lines)
  # Suite lines start in the first column and end with a dot; parameterised ones carry an
  # instantiation prefix and a comment.
  if(_line MATCHES "^([A-Za-z0-9_]+/)?([A-Za-z0-9_]+)[.]")
    list(FIND _registered "${CMAKE_MATCH_2}" _at)
    if(_at EQUAL -1)
      list(APPEND _missing ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()
if(_missing)
  list(REMOVE_DUPLICATES _missing)
  message(FATAL_ERROR "suites not registered with CTest (their cases never run): ${_missing}")
endif()
message(STATUS "every suite of ${PROGRAM} is registered")
