# Run by ctest (cmake -P) when a GoogleTest binary is newer than its list of
# ctest entries: asks the binary for its tests and writes CTEST_FILE, one
# entry per suite ("<suite>.*"), or per case ("<suite>.<case>") for the
# suites of TEST_ALONE, those whose name ends in DeathTest, and all of them
# when TEST_GROUPED is off (cmake/QelTestSuites.cmake says why).
#
# TEST_EXECUTABLE, TEST_WORKING_DIR; TEST_EXECUTOR, TEST_PROPERTIES and
# TEST_ALONE are lists joined by "|"; TEST_TIMEOUT is each case's limit.
cmake_minimum_required(VERSION 3.25)

foreach(v TEST_EXECUTOR TEST_PROPERTIES TEST_ALONE)
  string(REPLACE "|" ";" ${v} "${${v}}")
endforeach()

execute_process(
  COMMAND ${TEST_EXECUTOR} ${TEST_EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${TEST_WORKING_DIR}
  TIMEOUT 60
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests: ${result}\n${output}${errors}")
endif()

# A value that ctest reads back as it is.
function(qel_bracket value out)
  set(eq "=")
  while(value MATCHES "]${eq}]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${value}]${eq}]" PARENT_SCOPE)
endfunction()

set(command "")
foreach(a ${TEST_EXECUTOR} ${TEST_EXECUTABLE})
  qel_bracket("${a}" q)
  string(APPEND command " ${q}")
endforeach()
set(props "")
foreach(p ${TEST_PROPERTIES})
  qel_bracket("${p}" q)
  string(APPEND props " ${q}")
endforeach()
qel_bracket("${TEST_WORKING_DIR}" workdir)

set(script "")
# One ctest entry: its name, its gtest filter, the number of cases it runs
# and the expression of its output that says it was skipped.
function(qel_entry name filter cases skip)
  math(EXPR limit "${TEST_TIMEOUT} * ${cases}")
  qel_bracket("${name}" n)
  qel_bracket("--gtest_filter=${filter}" f)
  qel_bracket("${skip}" s)
  string(APPEND script "add_test(${n}${command} ${f})\n"
    "set_tests_properties(${n} PROPERTIES WORKING_DIRECTORY ${workdir}"
    " SKIP_REGULAR_EXPRESSION ${s} TIMEOUT ${limit}${props})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# Every case skipped: gtest's closing lines name the skipped cases and
# nothing after them (no failure, no leak report).
set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")

# The suites in their order, each with its cases.
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites "")
set(suite "")
foreach(line ${lines})
  if(line MATCHES "^  ")
    string(REGEX REPLACE " *#.*" "" case "${line}")
    string(STRIP "${case}" case)
    if(case MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
      continue()
    endif()
    list(APPEND cases_${suite} "${case}")
  elseif(line MATCHES "^[^ ].*\\.")
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    list(APPEND suites "${suite}")
  endif()
endforeach()

foreach(suite ${suites})
  if(NOT cases_${suite})
    continue()
  endif()
  # A parameterised suite is named <prefix>/<suite>, a typed one <suite>/<n>.
  string(REGEX REPLACE "^.*/([^/]+)$" "\\1" base "${suite}")
  string(REGEX REPLACE "^([^/]+)/[0-9]+$" "\\1" typed "${suite}")
  list(LENGTH cases_${suite} n)
  if(NOT TEST_GROUPED OR suite MATCHES "DeathTest$" OR n EQUAL 1 OR
     suite IN_LIST TEST_ALONE OR base IN_LIST TEST_ALONE OR typed IN_LIST TEST_ALONE)
    foreach(case ${cases_${suite}})
      qel_entry("${suite}.${case}" "${suite}.${case}" 1 "\\[  SKIPPED \\]")
    endforeach()
  else()
    qel_entry("${suite}.*" "${suite}.*" ${n} "${all_skipped}")
  endif()
endforeach()

file(WRITE ${CTEST_FILE} "${script}")
