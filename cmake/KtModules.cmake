include(${CMAKE_CURRENT_LIST_DIR}/KtGTestSuites.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/KtUnityBatches.cmake)

# kt_add_module(<target> DEPS <targets...> [PKG <pkg-config imported targets...>])
# Every .cpp/.c in the calling folder (not below it) belongs to the module.
function(kt_add_module target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${target} STATIC ${_sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  kt_unity_library(${target})
endfunction()

# kt_add_module_dirs(<target> DIRS <folders...> DEPS <targets...>): one library from the
# sources of several folders that depend on each other both ways (no target when empty).
function(kt_add_module_dirs target)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(_sources)
  foreach(_dir ${ARG_DIRS})
    file(GLOB _found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.c)
    list(APPEND _sources ${_found})
  endforeach()
  if(NOT _sources)
    return()
  endif()
  add_library(${target} STATIC ${_sources})
  foreach(_dir ${ARG_DIRS})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${_dir})
  endforeach()
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  kt_unity_library(${target})
endfunction()

# kt_add_test_module(<module> DEPS <targets...>)
# One GoogleTest binary per module from tests/<module>/*.cpp. In the tsan flavour only
# the files named *_concurrency_test.cpp are built, so that build stays small.
# Extra folders (below the calling one) whose tests join the same binary: DIRS <folders...>.
# Extra ctest properties of every entry of the binary (a RESOURCE_LOCK): PROPERTIES <k v...>.
# ctest runs the binary once per suite (KtGTestSuites.cmake), as <target>.<Suite>.
function(kt_add_test_module module)
  cmake_parse_arguments(ARG "" "" "DEPS;DIRS;PROPERTIES" ${ARGN})
  set(_dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(_dir ${ARG_DIRS})
    list(APPEND _dirs ${CMAKE_CURRENT_SOURCE_DIR}/${_dir})
  endforeach()
  set(_sources)
  foreach(_dir ${_dirs})
    if(KT_FLAVOR STREQUAL "tsan")
      file(GLOB _found CONFIGURE_DEPENDS ${_dir}/*_concurrency_test.cpp)
    else()
      file(GLOB _found CONFIGURE_DEPENDS ${_dir}/*.cpp)
    endif()
    list(APPEND _sources ${_found})
  endforeach()
  if(NOT _sources)
    return()
  endif()
  set(target test_${module})
  add_executable(${target} ${_sources})
  set_property(GLOBAL APPEND PROPERTY KT_TEST_TARGETS ${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} kt_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${target} PRIVATE ${KT_TEST_SOURCE_OPTIONS})
  if(KT_UNITY)
    kt_unity_batches(${target})
  endif()
  kt_test_pch(${target})
  kt_add_gtest_suites(${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                      PROPERTIES ${ARG_PROPERTIES})
endfunction()

# kt_test_binary_sources(<target>): a test binary made with add_executable (one that needs a
# process of its own: an SDL driver, an X server) compiles as a module's tests do: at the test
# sources' level (-O0 in asan) and in batches (cmake/KtUnityBatches.cmake). Its sources were
# compiled at -O1 one object each, about a third more compile time for the same checks.
function(kt_test_binary_sources target)
  target_compile_options(${target} PRIVATE ${KT_TEST_SOURCE_OPTIONS})
  if(KT_UNITY)
    kt_unity_batches(${target})
  endif()
  kt_test_pch(${target})
endfunction()

# kt_test_pch(<target>): the test binary's sources use the shared precompiled header
# (KT_TEST_PCH, tests/support/CMakeLists.txt).
function(kt_test_pch target)
  if(NOT KT_TEST_PCH)
    return()
  endif()
  kt_pch_reuse(${target} kt_test_pch)
endfunction()

# kt_pch_reuse(<target> <pch target>): <target>'s sources use the header <pch target> makes.
function(kt_pch_reuse target pch)
  target_precompile_headers(${target} REUSE_FROM ${pch})
  get_property(_launcher GLOBAL PROPERTY KT_TEST_PCH_LAUNCHER)
  if(_launcher)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${_launcher}")
  endif()
endfunction()

# kt_pch_maker(<pch target>): a target that makes a shared precompiled header. The header
# itself is always compiled here, not taken from ccache: one made in another folder would name
# that folder's files. The sources using it go through ccache with the sloppiness it needs to
# cache them at all (pch_defines, time_macros); it hashes the header with each source, so they
# hit in the folder that made it. No time stamp in the header, so a rebuilt one is the same file.
function(kt_pch_maker pch)
  target_compile_options(${pch} PRIVATE -Xclang -fno-pch-timestamp)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache$")
    set_target_properties(${pch} PROPERTIES CXX_COMPILER_LAUNCHER "")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} --get-config sloppiness
                    OUTPUT_VARIABLE _sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE " " "" _sloppiness "${_sloppiness},pch_defines,time_macros")
    string(REGEX REPLACE "^," "" _sloppiness "${_sloppiness}")
    set_property(GLOBAL PROPERTY KT_TEST_PCH_LAUNCHER /usr/bin/env "CCACHE_SLOPPINESS=${_sloppiness}"
                 ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endfunction()

# kt_add_fuzz_target(<name> [MAX_LEN <bytes>] [TIMEOUT <s>] DEPS <targets...>): fuzz/<name>.cpp
# with seeds in fuzz/corpus/<name>. MAX_LEN lifts libFuzzer's 4,096-byte cap for formats that
# carry counts, so that costs growing with a count can be reached; TIMEOUT replaces the
# 10 s an input may take on 8 cores (it grows with the suite's limits: a seed at a count's
# limit runs four times as long on two busy cores). The short shared run (KT_FUZZ_BUDGET)
# fuzzes such a target under the small cap, KT_FUZZ_SHORT_MAX_LEN, and runs its seeds once
# whole under MAX_LEN in an entry of their own (fuzz.<name>.seeds): with 1 MB inputs six
# targets ran 11 to 37 times fewer inputs a second than with 4 KB.
function(kt_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "MAX_LEN;TIMEOUT" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 10)
  endif()
  kt_timeout(_unit_timeout ${ARG_TIMEOUT})
  set(target fuzz_${name})
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  set_property(GLOBAL APPEND PROPERTY KT_TEST_TARGETS ${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  if(TARGET kt_fuzz_pch)
    kt_pch_reuse(${target} kt_fuzz_pch)
  endif()
  set(_work ${CMAKE_CURRENT_BINARY_DIR}/corpus_${name})
  file(MAKE_DIRECTORY ${_work})
  get_property(_tests_added GLOBAL PROPERTY KT_FUZZ_TESTS_ADDED)
  if(_tests_added)
    message(FATAL_ERROR "fuzz target ${name} comes after kt_add_fuzz_tests(): it would get no run")
  endif()
  # The run's seconds are known once every target is: kt_add_fuzz_tests() adds the runs.
  set_property(GLOBAL APPEND PROPERTY KT_FUZZ_NAMES ${name})
  set_property(GLOBAL PROPERTY KT_FUZZ_ARGS_${name} -rss_limit_mb=2048 -timeout=${_unit_timeout}
               -print_final_stats=1)
  set_property(GLOBAL PROPERTY KT_FUZZ_MAX_LEN_${name} "${ARG_MAX_LEN}")
  set_property(GLOBAL PROPERTY KT_FUZZ_WORK_${name} ${_work})
  set_property(GLOBAL PROPERTY KT_FUZZ_SEEDS_${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
endfunction()

# kt_add_fuzz_tests(): one ctest run a fuzz target, called after the last kt_add_fuzz_target.
# With KT_FUZZ_BUDGET set, the targets share its seconds (the per-job budget times the jobs):
# each gets the whole seconds of an even share and the first ones one more, so that the runs
# add up to the budget exactly where rounding every share up made 69 targets on two jobs take
# 207 s a job for 180; 5 to 20 s a target whatever the budget. Without it, KT_FUZZ_SECONDS each.
function(kt_add_fuzz_tests)
  get_property(_names GLOBAL PROPERTY KT_FUZZ_NAMES)
  set_property(GLOBAL PROPERTY KT_FUZZ_TESTS_ADDED TRUE)
  list(LENGTH _names _count)
  set(_share ${KT_FUZZ_SECONDS})
  set(_longer 0)
  if(KT_FUZZ_BUDGET GREATER 0 AND _count GREATER 0)
    math(EXPR _share "${KT_FUZZ_BUDGET} / ${_count}")
    math(EXPR _longer "${KT_FUZZ_BUDGET} % ${_count}")
    if(_share GREATER_EQUAL 20)
      set(_share 20)
      set(_longer 0)
    elseif(_share LESS 5)
      set(_share 5)
      set(_longer 0)
    endif()
  endif()
  set(_index 0)
  foreach(name IN LISTS _names)
    set(_seconds ${_share})
    if(_index LESS _longer)
      math(EXPR _seconds "${_share} + 1")
    endif()
    math(EXPR _index "${_index} + 1")
    # libFuzzer stops only once the whole seconds since its start exceed -max_total_time, so N
    # runs N + 1 seconds: one less gives each target the seconds it is given.
    if(_seconds GREATER 1)
      math(EXPR _seconds "${_seconds} - 1")
    endif()
    get_property(_args GLOBAL PROPERTY KT_FUZZ_ARGS_${name})
    get_property(_max_len GLOBAL PROPERTY KT_FUZZ_MAX_LEN_${name})
    get_property(_work GLOBAL PROPERTY KT_FUZZ_WORK_${name})
    get_property(_seeds GLOBAL PROPERTY KT_FUZZ_SEEDS_${name})
    set(_run_len)
    if(_max_len)
      set(_run_len -max_len=${_max_len})
      if(KT_FUZZ_BUDGET GREATER 0 AND _max_len GREATER KT_FUZZ_SHORT_MAX_LEN)
        set(_run_len -max_len=${KT_FUZZ_SHORT_MAX_LEN})
        # The seeds once each, whole (the short run cuts them to its cap): -runs=0 ends the
        # run once the corpus has been read and run.
        add_test(NAME fuzz.${name}.seeds COMMAND fuzz_${name} -runs=0 -max_len=${_max_len} ${_args} ${_seeds})
        set_tests_properties(fuzz.${name}.seeds PROPERTIES TIMEOUT 600 LABELS fuzz)
      endif()
    endif()
    add_test(NAME fuzz.${name} COMMAND fuzz_${name} -max_total_time=${_seconds} ${_args} ${_run_len}
             ${_work} ${_seeds})
    # The label keeps the fuzz runs apart from the asan folder's tests (ctest -L fuzz / -LE fuzz).
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
  endforeach()
endfunction()

# kt_add_benchmark(<name> DEPS <targets...>): bench/<name>.cpp as a Google Benchmark program.
function(kt_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# kt_add_x11_shot(<test target>): window pictures and window look-ups on the test's own X
# connection (tests/support/viewer/x11_shot.cpp), outside the unity batches: Xlib's macros
# stay in their file. Its per-pixel loops run on every look of every wait, so the asan
# flavour builds it at the support code's -O1, not the test sources' -O0 (the sanitizers
# check it the same), and without their -O0 precompiled header.
function(kt_add_x11_shot target)
  find_package(X11 REQUIRED)
  set(_source ${CMAKE_SOURCE_DIR}/tests/support/viewer/x11_shot.cpp)
  target_sources(${target} PRIVATE ${_source})
  set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  if(KT_FLAVOR STREQUAL "asan")
    set_property(SOURCE ${_source} APPEND PROPERTY COMPILE_OPTIONS -O1)
    set_property(SOURCE ${_source} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  endif()
  target_link_libraries(${target} PRIVATE X11::X11 X11::Xext)
endfunction()
