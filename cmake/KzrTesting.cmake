include(GoogleTest)

# Test programs are compiled without optimisation (the option comes after the build type's -O2):
# their sources are heavy with templates and their own speed matters little. The libraries they
# test keep the build type's flags, so the tests still run optimised code. Linked by every test
# program.
add_library(kzr_test_program INTERFACE)
target_compile_options(kzr_test_program INTERFACE -O0)

# kzr_add_to_suites(<target> <labels>): the target joins kzr_tests_<label> for each label, so a
# build makes only the suites a test preset runs (the preset's filter takes the same labels).
function(kzr_add_to_suites target)
  foreach(label IN LISTS ARGN)
    if(NOT TARGET kzr_tests_${label})
      add_custom_target(kzr_tests_${label})
    endif()
    add_dependencies(kzr_tests_${label} ${target})
  endforeach()
endfunction()

# kzr_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [ONE_PROCESS] [COST <seconds>])
# One GoogleTest executable; every TEST becomes its own CTest test, labelled with the name of the
# test folder (link, sensor, ...) besides LABELS, so a preset can pick folders.
# ONE_PROCESS: the executable runs as one CTest test of its own name, its cases one after the
# other; a failure still names its case in the output. For executables whose cases take
# milliseconds and wait for nothing: starting a process costs more than that (about 20 ms on the
# CI machine, where process starts do not run in parallel).
# COST: about the seconds one of its CTest tests takes on a quiet machine (the whole program with
# ONE_PROCESS), for programs whose tests wait on the simulated line. A parallel run lasts until
# its last long test ends, and CTest starts the costliest tests first. A test without a COST is
# ordered by CTest's record of earlier runs (Testing/Temporary/CTestCostData.txt), which a fresh
# build folder (CI) does not have: it then starts in the order the tests were added, the window
# and manual tests last. A COST stands in every run (CTest prefers it to its record).
# Test programs are named test_<topic>.
function(kzr_add_gtest name)
  if(KZR_FUZZ)
    return()  # the fuzz build holds only the harnesses
  endif()
  cmake_parse_arguments(ARG "ONE_PROCESS" "COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main kzr_test_program
                                        kzr::warnings)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  list(APPEND ARG_LABELS ${folder})
  list(REMOVE_DUPLICATES ARG_LABELS)
  kzr_add_to_suites(${name} ${ARG_LABELS})
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    if(DEFINED ARG_COST)
      set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
    endif()
  else()
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      TEST_LIST ${name}_TESTS)
    # The discovered tests' properties come from a file CTest reads after their list: given to
    # gtest_discover_tests, a list value (two labels) would keep only its first item and take the
    # next property's name for its second.
    set(cost "")
    if(DEFINED ARG_COST)
      set(cost " COST ${ARG_COST}")
    endif()
    set(properties ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${properties}
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${ARG_LABELS}]==]${cost})\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
  endif()
endfunction()

# kzr_add_fuzzer(<name> SOURCES ... [LIBS ...])
# A libFuzzer harness, built only with KZR_FUZZ; CTest runs it briefly on its seed corpus
# (tests/fuzz/corpus/<name>) under the label "fuzz"; kzr_tests_fuzz builds the harnesses only.
function(kzr_add_fuzzer name)
  if(NOT KZR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kzr::warnings)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  kzr_add_to_suites(${name} fuzz)
  add_test(NAME fuzz.${name}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/fuzz/run-fuzzer $<TARGET_FILE:${name}>
            ${CMAKE_CURRENT_BINARY_DIR}/corpus-${name} ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endfunction()
