# Run after a Qt Test program is built: lists its test functions (-functions) and writes one
# CTest test per function, so that they run in parallel and a failure names its function.
# Inputs: EXE (the program), NAME (its CTest prefix), OUT (the file CTest includes), COST (the
# seconds each function's test costs for CTest's order, see COST at kzr_add_gtest; 1 when not
# given) and, in a ThreadSanitizer build, TSAN_QT_OPTIONS (added to the TSAN_OPTIONS the tests
# run with). The programs listed here are those whose functions wait on the simulated bus, a
# second or more as a rule; a program whose functions take milliseconds runs as one test
# (ONE_PROCESS) and is not listed.
if(NOT DEFINED COST OR COST STREQUAL "")
  set(COST 1)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${EXE} -functions
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE failed
  TIMEOUT 60)
if(failed)
  message(FATAL_ERROR "${EXE} -functions failed: ${failed}")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${listing}")
set(content "")
set(tsan "")
if(TSAN_QT_OPTIONS)
  set(tsan " ENVIRONMENT_MODIFICATION [=[TSAN_OPTIONS=string_append: ${TSAN_QT_OPTIONS}]=]")
endif()
foreach(function IN LISTS functions)
  string(REPLACE "()" "" function "${function}")
  string(APPEND content
    "add_test([=[gui.${NAME}.${function}]=] [=[${EXE}]=] [=[${function}]=])\n"
    "set_tests_properties([=[gui.${NAME}.${function}]=] PROPERTIES "
    "ENVIRONMENT QT_QPA_PLATFORM=offscreen${tsan} LABELS gui TIMEOUT 300 COST ${COST})\n")
endforeach()
file(WRITE "${OUT}" "${content}")
