# What makes the build fit its time: the same code built with less work.
#
# - Precompiled headers. The standard headers nearly every file includes (and
#   GoogleTest, for the tests) are compiled once per kind of target and the
#   result is reused by every target of that kind (REUSE_FROM), not once per
#   file. Only the sets below go into them, never a header of the client, so
#   that a change to the client's own headers does not rebuild them.
# - Test code (the suites, their fixtures and peers: every target that
#   links GoogleTest) gets QEL_TEST_CXX_FLAGS after the build type's flags;
#   the sanitizer preset compiles it without optimisation (the code under
#   test keeps its flags), which halves its compile time.
# - Unity builds. The files of one folder of a target are compiled as one
#   translation unit (in batches of QEL_UNITY_BATCH), so that the headers
#   and templates they share are compiled once for the batch; a file whose
#   private names (anonymous namespace, static) meet those of another file
#   of its folder is named in QEL_UNITY_ALONE and compiled alone, or its
#   names are made to differ.
# - ccache, when installed, is told how to cache compilations that use a
#   precompiled header (the top CMakeLists.txt: QEL_COMPILER_LAUNCHER).
#
# qel_build_speedups() is called once at the end of the top CMakeLists.txt:
# it applies the above to every target of the tree, those that come later
# included. A target opts out with the property QEL_NO_PCH or QEL_NO_UNITY
# (-DQEL_PCH=OFF, -DQEL_UNITY=OFF for the whole build); targets built
# position-independent (plug-ins, modules) or with compile options of their
# own (the wx backend's) keep their own flags and do without the
# precompiled headers.

# (Loading a precompiled header costs a file that includes little some
# tenths of a second: the client's set stays to what most files include.)
set(QEL_PCH_HEADERS <algorithm> <atomic> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <functional> <map> <memory> <mutex> <new> <string> <string_view> <utility> <vector>)
set(QEL_TEST_PCH_HEADERS ${QEL_PCH_HEADERS} <chrono> <filesystem> <set> <thread>
  <gtest/gtest.h>)
set(QEL_TEST_CXX_FLAGS "" CACHE STRING
  "Compile options of the test code (suites, fixtures, peers), after the build type's")
# Not in the optimised builds: there GCC reports, through a precompiled
# header, what the optimiser finds in the standard headers as if they were
# the client's own (warnings the system headers otherwise keep to themselves).
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(qel_pch_default OFF)
else()
  set(qel_pch_default ON)
endif()
# The fuzz build (clang) does without both: its targets are single files,
# and neither is tried with clang here.
if(QEL_FUZZ)
  set(qel_pch_default OFF)
  set(qel_unity_default OFF)
else()
  set(qel_unity_default ON)
endif()
option(QEL_PCH "Precompiled headers for the client's libraries and the tests" ${qel_pch_default})
option(QEL_UNITY "Unity builds: the files of a folder compiled as one" ${qel_unity_default})
set(QEL_UNITY_BATCH 8 CACHE STRING "Files of a folder compiled as one at most")
# The files compiled alone (cmake/unity_alone.txt, one a line from the top of
# the tree): their private names meet those of another file of their folder.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity_alone.txt QEL_UNITY_ALONE REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/unity_alone.txt)

# The targets of a directory and of those beneath it.
function(qel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qel_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether a target compiles C++ sources of its own.
function(qel_has_cxx_sources target out)
  get_target_property(srcs ${target} SOURCES)
  set(found OFF)
  foreach(s ${srcs})
    if(s MATCHES "\\.(cpp|cc|cxx)$" AND NOT s MATCHES "^\\$<")
      set(found ON)
      break()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Whether a target takes qel_build_flags (the options the precompiled
# headers are made with), directly or through what it links.
function(qel_takes_build_flags target out)
  set(todo ${target})
  set(seen "")
  while(todo)
    list(POP_FRONT todo t)
    if(t STREQUAL "qel_build_flags")
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(l ${t} LINK_LIBRARIES)
      if(l)
        list(APPEND todo ${l})
      endif()
    endif()
    get_target_property(l ${t} INTERFACE_LINK_LIBRARIES)
    if(l)
      list(APPEND todo ${l})
    endif()
  endwhile()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# Unity build of a target: the files of one folder are compiled as one (a
# file's private names must then differ from those of the other files of
# its folder), but those of QEL_UNITY_ALONE, each alone. A folder is the
# unit so that a file added to one folder meets only the files beside it.
function(qel_unity_groups target)
  get_target_property(no_unity ${target} QEL_NO_UNITY)
  if(NOT QEL_UNITY OR no_unity)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(grouped OFF)
  foreach(s ${srcs})
    if(NOT s MATCHES "\\.cpp$" OR s MATCHES "^\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${s})
      set(s ${dir}/${s})
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${s})
    if(rel IN_LIST QEL_UNITY_ALONE)
      continue()
    endif()
    get_filename_component(folder ${rel} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    if(NOT DEFINED count_${folder})
      set(count_${folder} 0)
    endif()
    math(EXPR batch "${count_${folder}} / ${QEL_UNITY_BATCH}")
    math(EXPR count_${folder} "${count_${folder}} + 1")
    set_source_files_properties(${s} TARGET_DIRECTORY ${target} PROPERTIES
      UNITY_GROUP ${folder}_${batch})
    set(grouped ON)
  endforeach()
  if(grouped)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
endfunction()

function(qel_build_speedups)
  qel_targets_below(${CMAKE_SOURCE_DIR} targets)
  list(REMOVE_ITEM targets qel_pch_code qel_pch_test)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    qel_has_cxx_sources(${t} has_cxx)
    if(NOT has_cxx)
      continue()
    endif()
    get_target_property(links ${t} LINK_LIBRARIES)
    set(is_test OFF)
    set(test_flags "")
    if(links AND "GTest::gtest" IN_LIST links)
      set(is_test ON)
      separate_arguments(test_flags UNIX_COMMAND "${QEL_TEST_CXX_FLAGS}")
      if(test_flags)
        target_compile_options(${t} PRIVATE ${test_flags})
      endif()
    endif()
    qel_unity_groups(${t})
    get_target_property(no_pch ${t} QEL_NO_PCH)
    get_target_property(pic ${t} POSITION_INDEPENDENT_CODE)
    # Options of the target's own (beyond its folder's and the test flags).
    get_target_property(own_options ${t} COMPILE_OPTIONS)
    get_target_property(dir ${t} SOURCE_DIR)
    get_property(dir_options DIRECTORY ${dir} PROPERTY COMPILE_OPTIONS)
    foreach(o ${dir_options} ${test_flags})
      if(own_options)
        list(REMOVE_ITEM own_options ${o})
      endif()
    endforeach()
    if(NOT QEL_PCH OR no_pch OR pic OR own_options)
      continue()
    endif()
    qel_takes_build_flags(${t} takes_flags)
    if(NOT takes_flags)
      continue()
    endif()
    if(is_test)
      target_precompile_headers(${t} REUSE_FROM qel_pch_test)
    else()
      target_precompile_headers(${t} REUSE_FROM qel_pch_code)
    endif()
    target_compile_options(${t} PRIVATE ${QEL_PCH_OPTIONS})
  endforeach()
endfunction()

# An unusable precompiled header would only cost time: the compiler says so.
# ccache hashes the precompiled header GCC names in its preprocessed output.
set(QEL_PCH_OPTIONS -Winvalid-pch)
if(QEL_COMPILER_LAUNCHER AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QEL_PCH_OPTIONS -fpch-preprocess)
endif()

# The two targets that own the precompiled headers: flags as those that
# reuse them (the same compiler options, the test flags for the tests').
if(QEL_PCH)
  add_library(qel_pch_code OBJECT ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(qel_pch_code PRIVATE qel_build_flags)
  target_precompile_headers(qel_pch_code PRIVATE ${QEL_PCH_HEADERS})
  target_compile_options(qel_pch_code PRIVATE ${QEL_PCH_OPTIONS})
endif()
# qel_pch_test needs GoogleTest: qel_declare_test_pch() is called where the
# tests find it.
function(qel_declare_test_pch)
  if(NOT QEL_PCH)
    return()
  endif()
  add_library(qel_pch_test OBJECT ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(qel_pch_test PRIVATE qel_build_flags GTest::gtest)
  target_precompile_headers(qel_pch_test PRIVATE ${QEL_TEST_PCH_HEADERS})
  separate_arguments(test_flags UNIX_COMMAND "${QEL_TEST_CXX_FLAGS}")
  target_compile_options(qel_pch_test PRIVATE ${test_flags} ${QEL_PCH_OPTIONS})
endfunction()
