# The tests of a GoogleTest binary as ctest entries, one per suite.
#
# A test process of the sanitizer build spends about a tenth of a second
# before and after its test (loading a binary of some hundred megabytes,
# registering its instrumented globals, the leak check's scan at exit),
# more than most tests take. So the cases of a suite run in one process,
# one ctest entry named "<suite>.*", whose output names each failing case
# ("[  FAILED  ] <suite>.<case>"); the tests' watchdog still watches every
# case on its own (tests/support/watchdog.h), and the entry's time limit is
# its cases' limits added up.
#
# The suites that need a process per case keep one ctest entry per case
# ("<suite>.<case>"): a death test's suite (its name ends in DeathTest),
# the suites of a test file that sets the environment, forks or exits, or
# includes a header of tests/ that does (found when CMake configures), and
# those named in cmake/tests_alone.txt (a suite whose cases are
# order-dependent in a way not worth mending). -DQEL_TEST_SUITES=OFF gives
# every case its own process again.
#
# The entries are written when ctest starts, from the binary's own list of
# its tests (--gtest_list_tests), each time the binary is newer than the
# list: cmake/QelTestSuitesAdd.cmake.

option(QEL_TEST_SUITES "Run the cases of a GoogleTest suite in one process" ON)
set(QEL_TEST_CASE_TIMEOUT 600 CACHE STRING
  "Each case's ctest time limit when its binary names none (the test preset's)")
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/tests_alone.txt QEL_TESTS_ALONE REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/tests_alone.txt)

# What in a test file makes its suites run a process per case.
set(QEL_TEST_ALONE_REGEX
  "(setenv|putenv|unsetenv|clearenv|fork|_exit|_DEATH|_DEATH_IF_SUPPORTED|EXPECT_EXIT|ASSERT_EXIT)[ \t]*\\(")

# The suites a test file defines, for qel_alone_suites.
function(qel_file_suites file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
  set(suites "")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z0-9_]+).*" "\\1" suite "${line}")
    list(APPEND suites ${suite})
  endforeach()
  set(${out} ${suites} PARENT_SCOPE)
endfunction()

# The suites of the files srcs that need a process per case: a file is
# looked at with the headers of tests/ it includes.
function(qel_alone_suites out)
  set(alone "")
  foreach(src ${ARGN})
    file(READ ${src} text)
    set(texts "${text}")
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
    get_filename_component(here ${src} DIRECTORY)
    foreach(inc ${includes})
      string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" name "${inc}")
      foreach(dir ${here} ${CMAKE_SOURCE_DIR}/tests)
        if(EXISTS ${dir}/${name} AND NOT IS_DIRECTORY ${dir}/${name})
          file(READ ${dir}/${name} header)
          string(APPEND texts "${header}")
          break()
        endif()
      endforeach()
    endforeach()
    if(texts MATCHES "${QEL_TEST_ALONE_REGEX}")
      qel_file_suites(${src} suites)
      list(APPEND alone ${suites})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES alone)
  set(${out} ${alone} PARENT_SCOPE)
endfunction()

# qel_add_test_suites(<target> SOURCES files... [ENV env-command...]
# [TIMEOUT seconds] [PROPERTIES name value...]): the ctest entries of the
# GoogleTest binary <target>, built of SOURCES and run under ENV (a command
# such as env VAR=value ...), each case limited to TIMEOUT seconds.
function(qel_add_test_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;ENV;PROPERTIES" ${ARGN})
  set(timeout ${QEL_TEST_CASE_TIMEOUT})
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  set(alone "")
  if(QEL_TEST_SUITES)
    qel_alone_suites(alone ${ARG_SOURCES})
    list(APPEND alone ${QEL_TESTS_ALONE})
  endif()
  set(bin ${CMAKE_CURRENT_BINARY_DIR})
  set(ctest_file "${bin}/${target}_suites.cmake")
  set(include_file "${bin}/${target}_suites_include.cmake")
  # Each argument in a bracket, so that its lists and generator expression
  # come through whole.
  set(quoted "")
  foreach(a
      "TEST_EXECUTABLE=$<TARGET_FILE:${target}>" "TEST_WORKING_DIR=${CMAKE_BINARY_DIR}"
      "TEST_TIMEOUT=${timeout}" "TEST_GROUPED=${QEL_TEST_SUITES}" "CTEST_FILE=${ctest_file}")
    string(APPEND quoted "\n      [==[-D${a}]==]")
  endforeach()
  string(JOIN "|" executor ${ARG_ENV})
  string(JOIN "|" properties ${ARG_PROPERTIES})
  string(JOIN "|" alone ${alone})
  string(APPEND quoted "\n      [==[-DTEST_EXECUTOR=${executor}]==]"
    "\n      [==[-DTEST_PROPERTIES=${properties}]==]" "\n      [==[-DTEST_ALONE=${alone}]==]")
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  if(NOT EXISTS [==[${ctest_file}]==] OR
     NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR
     NOT [==[${ctest_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    execute_process(COMMAND [==[${CMAKE_COMMAND}]==]${quoted}
      -P [==[${CMAKE_SOURCE_DIR}/cmake/QelTestSuitesAdd.cmake]==]
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR \"the tests of ${target} could not be listed\")
    endif()
  endif()
  include([==[${ctest_file}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
