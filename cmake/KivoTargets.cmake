# One library per top-level folder. Sources are found by folder so that adding a
# file never means editing a shared list; `*_test.cpp` files and the test helpers in
# `testing/` folders go to the library's single GoogleTest executable.

# Warnings are errors where the build is ours to keep clean (the presets CI runs turn
# KIVO_WARNINGS_AS_ERRORS on); a build type a user picks still builds when a compiler's
# optimiser reports a warning that is known to be false (g++ 12's array bounds in an inlined
# memcpy at -O2, for one).
set(KIVO_WARNINGS -Wall -Wextra -Wpedantic)
if(KIVO_WARNINGS_AS_ERRORS)
  list(APPEND KIVO_WARNINGS -Werror)
endif()
# g++ 12 reports std::variant members moved into std::optional as "maybe
# uninitialized" once it inlines at -O2 and above; the diagnostic is known to be
# wrong for these library types and would make optimised builds fail.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KIVO_WARNINGS -Wno-maybe-uninitialized)
  # Optimised, g++ 12 also misreads the memcpy it inlines for a "const char*" + std::string
  # concatenation or a string append: as an overlapping copy ("restrict"), or bounded by a length
  # it cannot prove right ("stringop-overflow", "stringop-overread", "array-bounds"), in whichever
  # files its inlining happens to reach. Debug builds, the sanitized ones CI runs, keep them all.
  foreach(false_report restrict stringop-overflow stringop-overread array-bounds)
    list(APPEND KIVO_WARNINGS $<$<NOT:$<CONFIG:Debug>>:-Wno-${false_report}>)
  endforeach()
endif()

# Headers that most sources include are parsed once per target instead of once per source.
# Parsing is about a quarter of a sanitized compile here; the rest is code generation, which
# precompiling cannot save.
option(KIVO_PRECOMPILED_HEADERS "Precompile the headers most sources include" ON)
set(KIVO_COMMON_HEADERS <string> <string_view> <vector> <optional> <functional> <memory> <cstdint>
    <algorithm> <utility>)
function(kivo_precompile TARGET)
  if(KIVO_PRECOMPILED_HEADERS)
    target_precompile_headers(${TARGET} PRIVATE ${ARGN})
  endif()
endfunction()

# EXCLUDE_FOLDERS names subfolders that are libraries of their own (with their own CMakeLists.txt).
# PRECOMPILE names project headers (from the top of the tree) that nearly every source of the
# library includes, to be precompiled with the common ones.
# SHARDS n runs the test executable as n CTest tests, each a GoogleTest shard, instead of one
# process per test case: for libraries of many quick in-process tests, where starting a
# sanitized process per case costs far more than the cases themselves.
function(kivo_library NAME)
  cmake_parse_arguments(ARG "" "SHARDS" "DEPS;TEST_DEPS;EXCLUDE_FOLDERS;PRECOMPILE" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    set(excluded FALSE)
    foreach(folder IN LISTS ARG_EXCLUDE_FOLDERS)
      string(FIND "${src}" "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/" at)
      if(at EQUAL 0)
        set(excluded TRUE)
      endif()
    endforeach()
    if(excluded OR src MATCHES "/testdata/" OR src MATCHES "/main\\.cpp$")
      continue()
    elseif(src MATCHES "_test\\.cpp$" OR src MATCHES "/testing/")
      list(APPEND test_sources "${src}")
    else()
      list(APPEND lib_sources "${src}")
    endif()
  endforeach()

  if(lib_sources)
    add_library(${NAME} STATIC ${lib_sources})
    set(scope PUBLIC)
  else()
    add_library(${NAME} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${NAME} ${scope} "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${NAME} ${scope} ${ARG_DEPS})
  set(precompiled ${KIVO_COMMON_HEADERS})
  foreach(header IN LISTS ARG_PRECOMPILE)
    list(APPEND precompiled "${PROJECT_SOURCE_DIR}/${header}")
  endforeach()
  if(lib_sources)
    target_compile_options(${NAME} PRIVATE ${KIVO_WARNINGS})
    kivo_precompile(${NAME} ${precompiled})
  endif()

  if(KIVO_BUILD_TESTS AND test_sources)
    add_executable(${NAME}_test ${test_sources})
    target_compile_options(${NAME}_test PRIVATE ${KIVO_WARNINGS})
    target_link_libraries(${NAME}_test PRIVATE ${NAME} ${ARG_TEST_DEPS}
                          KivoTestSupport GTest::gtest GTest::gmock)
    kivo_precompile(${NAME}_test ${precompiled} <gtest/gtest.h> <gmock/gmock.h>)
    # Helper programs that the tests start live in testdata/ folders with their own CMakeLists.txt.
    # At any depth below the library's folder (a pattern's "*/" would match one level only).
    file(GLOB_RECURSE testdata_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt")
    list(FILTER testdata_lists INCLUDE REGEX "/testdata/CMakeLists\\.txt$")
    foreach(list_file IN LISTS testdata_lists)
      get_filename_component(dir "${list_file}" DIRECTORY)
      add_subdirectory("${dir}")
    endforeach()
    if(ARG_SHARDS)
      math(EXPR last "${ARG_SHARDS} - 1")
      foreach(index RANGE ${last})
        add_test(NAME ${NAME}_test.shard${index} COMMAND ${NAME}_test)
        set_tests_properties(${NAME}_test.shard${index} PROPERTIES ENVIRONMENT
          "KIVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
      endforeach()
    else()
      # Listing a sanitized test program on a busy machine can take longer than the default 5 s.
      gtest_discover_tests(${NAME}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                           PROPERTIES ENVIRONMENT "KIVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
  endif()
endfunction()

# PROGRAM marks one of the system's programs: its first dependency is the program's library, which
# only the program's own folder may link (cmake/LinkRules.cmake).
function(kivo_executable NAME)
  cmake_parse_arguments(ARG "PROGRAM" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  if(ARG_PROGRAM)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    list(GET ARG_DEPS 0 program_library)
    set_property(GLOBAL APPEND PROPERTY KIVO_PROGRAM_LIBRARIES "${folder}=${program_library}")
  endif()
  target_compile_options(${NAME} PRIVATE ${KIVO_WARNINGS})
  target_link_libraries(${NAME} PRIVATE ${ARG_DEPS})
endfunction()
