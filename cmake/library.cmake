# One static library per library folder; every .cpp below the folder belongs
# to it, so new modules need no edit here.
function(ringsweep_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  # A third of each source's compile time went on parsing the same standard
  # headers again: parsed once a library. The flags, and so the optimisation,
  # of every source stay as they were.
  target_precompile_headers(${name} PRIVATE
    <algorithm> <array> <cmath> <complex> <cstddef> <cstdint> <cstdio> <cstdlib> <filesystem>
    <functional> <initializer_list> <limits> <memory> <numbers> <optional> <span> <sstream>
    <string> <string_view> <type_traits> <utility> <vector>)
endfunction()

# One GoogleTest executable per library. PCH names the project headers most of
# its files include, parsed once with the standard ones.
function(ringsweep_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;PCH" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  # The test code itself needs no heavy optimisation (the libraries it drives
  # keep theirs): -Og compiles it a third faster than -O1 and the tests run
  # no slower, and without contraction or fast-math its arithmetic rounds the
  # same at any level.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-Og>)
  # Whole archives, so that a routine built here replaces its stand-in of the
  # same name wherever the linker meets the stand-in first.
  foreach(dep IN LISTS ARG_DEPS)
    get_target_property(dep_type ${dep} TYPE)
    if(dep_type STREQUAL "STATIC_LIBRARY")
      target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${dep}>")
    else()
      target_link_libraries(${name} PRIVATE ${dep})
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ringsweep_test_paths GTest::gtest GTest::gtest_main)
  # Every test file parses GoogleTest and the same standard headers: parsed
  # once a test executable, they no longer weigh a second and more on each file.
  target_precompile_headers(${name} PRIVATE
    <gtest/gtest.h> <algorithm> <array> <cmath> <complex> <cstddef> <cstdint> <cstdio> <cstdlib>
    <filesystem> <fstream> <functional> <initializer_list> <iterator> <limits> <map> <memory>
    <numbers> <optional> <random> <set> <span> <sstream> <string> <string_view> <tuple>
    <type_traits> <utility> <vector> <unistd.h> ${ARG_PCH})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "GTEST_DEATH_TEST_STYLE=threadsafe")
endfunction()
