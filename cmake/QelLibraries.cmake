# One CMake library per source folder.
#
# The foundation folders (common/*, platform) lean on one another the way the
# client's core does: the allocator traces, the trace locks, the locks trace.
# Each of them is an OBJECT library, and qel_foundation is the one archive
# made of all of them, so the linker never has to order a cycle. Folders
# above the foundation (options, comm, session, ...) are plain static
# libraries that link only what lies below them.

# qel_folder_library(<target> <folder> [STATIC] [EXCLUDE subfolders...]
# [LINKS libs...]): the EXCLUDE subfolders of the folder are libraries of
# their own.
function(qel_folder_library target folder)
  cmake_parse_arguments(ARG "STATIC" "" "LINKS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/${folder}/${sub}/")
  endforeach()
  if(ARG_STATIC)
    if(NOT srcs)
      set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
    endif()
    add_library(${target} STATIC ${srcs})
  else()
    add_library(${target} OBJECT ${srcs} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  target_link_libraries(${target} PUBLIC qel_build_flags ${ARG_LINKS})
endfunction()

# qel_test_binary(<target> <folder> [TIMEOUT seconds] [WATCHDOG_MS ms]
# [EXCLUDE subfolders...] LINKS libs...): one GoogleTest binary of every
# *.cpp in tests/<folder> but its EXCLUDE subfolders, registered with ctest
# suite by suite (cmake/QelTestSuites.cmake); TIMEOUT is each test's ctest limit, WATCHDOG_MS the tests'
# watchdog deadline (tests/support/watchdog.h).
function(qel_test_binary target folder)
  cmake_parse_arguments(ARG "" "TIMEOUT;WATCHDOG_MS" "LINKS;EXCLUDE" ${ARGN})
  # The tests' environment comes with the command (env VAR=value ...): the
  # test discovery splits a list given as a property value into separate
  # properties, so that every variable after the first would be lost.
  set(test_env env QEL_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data QEL_BUILD_DIR=${CMAKE_BINARY_DIR})
  if(ARG_WATCHDOG_MS)
    list(APPEND test_env QEL_TEST_WATCHDOG_MS=${ARG_WATCHDOG_MS})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/tests/${folder}/${sub}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} qel_test_support
    GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${test_env}")
  qel_add_test_suites(${target} SOURCES ${srcs} ENV ${test_env} TIMEOUT ${ARG_TIMEOUT})
endfunction()
