# The sources below the folder that the globs match, in `out`; a glob that
# matches none is a mistyped name.
function(ringsweep_sources_of name out)
  set(srcs "")
  foreach(glob IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${glob})
    if(NOT found)
      message(FATAL_ERROR "${name}: no source matches ${glob}")
    endif()
    list(APPEND srcs ${found})
  endforeach()
  set(${out} "${srcs}" PARENT_SCOPE)
endfunction()

# One static library per library folder; every .cpp below the folder belongs
# to it, so new modules need no edit here.
function(ringsweep_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PCH;COLD;HOT" ${ARGN})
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
  # headers again: parsed once a library, with the project headers (PCH) most
  # of its files include. The flags, and so the optimisation, of every source
  # stay as they were.
  target_precompile_headers(${name} PRIVATE
    <algorithm> <array> <cmath> <complex> <cstddef> <cstdint> <cstdio> <cstdlib> <filesystem>
    <functional> <initializer_list> <limits> <memory> <numbers> <optional> <span> <sstream>
    <string> <string_view> <type_traits> <utility> <vector> ${ARG_PCH})
  # COLD names (globs below the folder) the sources no run or test spends
  # measurable time in: reading, writing and listing, lattice set-up and checks,
  # optics set-up. -O3 made them no faster, yet they were a third of a clean
  # build; -O1 compiles them in about two thirds of the time. HOT takes back
  # the files of those globs that tracking runs through. Without contraction
  # or fast-math their arithmetic rounds the same at any level.
  ringsweep_sources_of(${name} cold ${ARG_COLD})
  ringsweep_sources_of(${name} hot ${ARG_HOT})
  if(hot)
    list(REMOVE_ITEM cold ${hot})
  endif()
  if(cold)
    set_source_files_properties(${cold} PROPERTIES COMPILE_OPTIONS $<$<CONFIG:Release>:-O1>)
  endif()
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
  if(RINGSWEEP_TEST_UNITY_BATCH GREATER 1)
    # At the end of the folder, once its list may have dropped sources.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL ringsweep_test_unity ${name})")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "GTEST_DEATH_TEST_STYLE=threadsafe")
endfunction()

# The test files were three fifths of a clean build, most of it spent on what
# every file repeats (the precompiled header, GoogleTest's and the libraries'
# templates): compiled a few files to one unit, that is paid once a unit.
# Files of one unit share one scope, so a file joins a unit only if it has the
# same using-directives and C headers and no name it declares at file scope
# (function, variable, type) is declared or even written by another file of
# the unit: a helper of one file can then neither overload nor hide a name
# another file means, however files are added or edited. An alias may repeat
# if it aliases the same thing. An edit of a test file configures again, so
# that the units follow it.
set(RINGSWEEP_TEST_UNITY_BATCH 8 CACHE STRING "Test files compiled to one unit (1: each on its own)")

# The file's text without comments and (one-line) string literals, in `out`;
# the semicolons replaced, since they would split it as a list.
function(ringsweep_test_code src out)
  file(READ ${src} text)
  string(REPLACE ";" "<semi>" text "${text}")
  # Raw string literals first (a lattice's text is one): their lines would
  # read as declarations, and their quotes end no one-line literal.
  set(code "")
  while(text MATCHES "(^|[^A-Za-z0-9_])R\"([A-Za-z0-9_]*)[(]")
    set(delim ")${CMAKE_MATCH_2}\"")
    string(FIND "${text}" "${CMAKE_MATCH_0}" at)
    string(LENGTH "${CMAKE_MATCH_0}" len)
    math(EXPR body "${at} + ${len}")
    string(SUBSTRING "${text}" 0 ${body} head)
    string(SUBSTRING "${text}" ${body} -1 text)
    string(FIND "${text}" "${delim}" end)
    if(end LESS 0)
      string(APPEND code "${head}")
      break()
    endif()
    string(LENGTH "${delim}" len)
    math(EXPR end "${end} + ${len}")
    string(SUBSTRING "${text}" ${end} -1 text)
    string(APPEND code "${head})\"")
  endwhile()
  set(text "${code}${text}")
  string(REGEX REPLACE "\"([^\"\\\\\n]|\\\\.)*\"" "\"\"" text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The C and system headers a test file includes, itself or through the tests'
# own headers, in `out`: they declare names in the global namespace.
function(ringsweep_test_c_headers file out)
  get_property(known GLOBAL PROPERTY _rsu_headers_${file} SET)
  if(known)
    get_property(found GLOBAL PROPERTY _rsu_headers_${file})
    set(${out} "${found}" PARENT_SCOPE)
    return()
  endif()
  # Marked before the descent, so that headers including each other end.
  set_property(GLOBAL PROPERTY _rsu_headers_${file} "")
  set(found "")
  if(EXISTS ${file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} includes REGEX "^#include [<\"]")
    foreach(inc IN LISTS includes)
      if(inc MATCHES "^#include <([^>]+[.]h)>")
        set(header ${CMAKE_MATCH_1})
        if(NOT header MATCHES "^(gtest/|gsl/|unistd[.]h)")
          list(APPEND found ${header})
        endif()
      elseif(inc MATCHES "^#include \"(tests/[^\"]+)\"")
        ringsweep_test_c_headers(${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_1} more)
        list(APPEND found ${more})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES found)
    list(SORT found)
  endif()
  set_property(GLOBAL PROPERTY _rsu_headers_${file} "${found}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(ringsweep_test_unity target)
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "[.]cpp$")
  # What each file declares at file scope: its lines starting in column 0.
  set(i 0)
  foreach(src IN LISTS srcs)
    math(EXPR i "${i} + 1")
    ringsweep_test_code(${src} text)
    set(text_${i} "${text}")
    string(REGEX MATCHALL "\n[A-Za-z_][^\n]*" lines "${text}")
    set(key_${i} "")
    set(decl_${i} "")
    set(alias_${i} "")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      set(name "")
      set(alias "")
      if(line MATCHES "^using +namespace +([A-Za-z0-9_:]+)")
        list(APPEND key_${i} ${CMAKE_MATCH_1})
        continue()
      elseif(line MATCHES "^using +([A-Za-z0-9_:]*::)?([A-Za-z_][A-Za-z0-9_]*) *(=|<semi>)")
        set(alias ${CMAKE_MATCH_2})
      elseif(line MATCHES "^namespace +([A-Za-z_][A-Za-z0-9_]*) *=")
        set(alias ${CMAKE_MATCH_1})
      elseif(line MATCHES "^namespace")
        continue()
      elseif(line MATCHES "^(enum class|enum struct|struct|class|enum|union) +([A-Za-z_][A-Za-z0-9_]*)")
        set(name ${CMAKE_MATCH_2})
      elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) *[(]")
        # Capitals alone call a macro (TEST_F and the like).
        if(NOT CMAKE_MATCH_1 MATCHES "^[A-Z0-9_]+$")
          set(name ${CMAKE_MATCH_1})
        endif()
      elseif(line MATCHES "^[A-Za-z_][^(]*[^A-Za-z0-9_(]([A-Za-z_][A-Za-z0-9_]*) *[(]")
        set(name ${CMAKE_MATCH_1})
      elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_:<>, &*]*[ &*]([A-Za-z_][A-Za-z0-9_]*) *(=|[{]|[[]|<semi>)")
        set(name ${CMAKE_MATCH_1})
      endif()
      if(alias)
        string(MAKE_C_IDENTIFIER "${line}" alias_${i}_${alias})
        list(APPEND alias_${i} ${alias})
        set(_rsu_all_${alias} 1)
      elseif(name AND NOT name MATCHES
         "^(return|struct|class|template|operator|void|auto|const|constexpr|static|inline|if|for|while|switch|sizeof|decltype|static_assert|noexcept)$")
        list(APPEND decl_${i} ${name})
        set(_rsu_all_${name} 1)
      endif()
    endforeach()
    list(REMOVE_DUPLICATES key_${i})
    list(SORT key_${i})
    ringsweep_test_c_headers(${src} headers)
    string(MAKE_C_IDENTIFIER "k${key_${i}}h${headers}" key_${i})
    list(REMOVE_DUPLICATES decl_${i})
    list(REMOVE_DUPLICATES alias_${i})
  endforeach()

  set(i 0)
  set(n_units 0)
  foreach(src IN LISTS srcs)
    math(EXPR i "${i} + 1")
    # The names declared in any file of the executable that this file writes,
    # but for members (after . or ->) and names qualified by a named namespace
    # or class, which no file-scope name of another file can take (::name can).
    string(REGEX REPLACE "(\\.|->) *[A-Za-z_][A-Za-z0-9_]*" "" unqualified "${text_${i}}")
    string(REGEX REPLACE "([A-Za-z0-9_>])::[A-Za-z_][A-Za-z0-9_]*" "\\1" unqualified "${unqualified}")
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" words "${unqualified}")
    list(REMOVE_DUPLICATES words)
    set(said "")
    foreach(w IN LISTS words)
      if(DEFINED _rsu_all_${w} AND NOT w IN_LIST alias_${i})
        list(APPEND said ${w})
      endif()
    endforeach()
    # The first unit of the same directives with room and no clash.
    set(unit "")
    foreach(u RANGE ${n_units})
      if(u EQUAL 0 OR NOT unit_${u}_key STREQUAL key_${i}
         OR unit_${u}_size GREATER_EQUAL RINGSWEEP_TEST_UNITY_BATCH)
        continue()
      endif()
      set(clash FALSE)
      foreach(n IN LISTS decl_${i})
        if(DEFINED _rsu_u${u}_said_${n} OR DEFINED _rsu_u${u}_alias_${n})
          set(clash TRUE)
        endif()
      endforeach()
      foreach(n IN LISTS said)
        if(DEFINED _rsu_u${u}_decl_${n} OR DEFINED _rsu_u${u}_alias_${n})
          set(clash TRUE)
        endif()
      endforeach()
      foreach(n IN LISTS alias_${i})
        if(DEFINED _rsu_u${u}_said_${n} OR (DEFINED _rsu_u${u}_alias_${n}
           AND NOT _rsu_u${u}_alias_${n} STREQUAL alias_${i}_${n}))
          set(clash TRUE)
        endif()
      endforeach()
      if(NOT clash)
        set(unit ${u})
        break()
      endif()
    endforeach()
    if(NOT unit)
      math(EXPR n_units "${n_units} + 1")
      set(unit ${n_units})
      set(unit_${unit}_key "${key_${i}}")
      set(unit_${unit}_size 0)
      set(unit_${unit}_text "")
    endif()
    math(EXPR unit_${unit}_size "${unit_${unit}_size} + 1")
    foreach(n IN LISTS decl_${i})
      set(_rsu_u${unit}_decl_${n} 1)
    endforeach()
    foreach(n IN LISTS said)
      set(_rsu_u${unit}_said_${n} 1)
    endforeach()
    foreach(n IN LISTS alias_${i})
      set(_rsu_u${unit}_alias_${n} "${alias_${i}_${n}}")
    endforeach()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(APPEND unit_${unit}_text "#include \"${rel}\"\n")
  endforeach()
  # Written here rather than by CMake's own unity build, whose files name the
  # sources by absolute path: through the include path, a clone in another
  # folder compiles the same text and ccache finds it.
  set(units "")
  foreach(u RANGE 1 ${n_units})
    set(unit_file ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${u}.cpp)
    file(GENERATE OUTPUT ${unit_file} CONTENT "${unit_${u}_text}")
    list(APPEND units ${unit_file})
  endforeach()
  set_source_files_properties(${srcs} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${units})
  # GCC warns of a fixture in an unnamed namespace whenever the file holding
  # it is not the one compiled, as every file of a unit is not.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
