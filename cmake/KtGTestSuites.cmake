# kt_add_gtest_suites(<target> WORKING_DIRECTORY <dir> [PROPERTIES <k v...>])
# One ctest entry per GoogleTest suite of <target>, named <target>.<Suite>, that runs every
# case of the suite in one process (--gtest_filter=<Suite>.*), instead of one process a case.
# Each process costs about 0.4 CPU-s before its first case (ASan's start-up, the dynamic
# loader on some 70 libraries, the GL drivers), which per case was about a tenth of the whole
# CI run; per suite the same cases run, in the same binaries, with under a third of the starts.
# Small suites go further: those the cost file (cmake/test-costs/<flavour>.txt, ctest's
# seconds of an earlier run) lists under a few seconds share one process per about 30 listed
# seconds, named <target>.<SuiteA>+<SuiteB>+... (`ctest -R Suite` finds it) with
# --gtest_filter=SuiteA.*:SuiteB.*: their start-ups were most of their CPU time, about a
# twentieth of the asan test stage. The grouping follows only the listing and the cost file
# (name order), so the same inputs give the same entries and the cost file seeds them: it
# keeps each suite's own line (what the grouping reads) and a line per shared entry, the sum
# of its suites' (what ctest orders by). A suite the file does not list yet (a new one) has
# an entry of its own. scripts/check_test_entries.py checks that a build folder's entries
# run every case exactly once.
# The suites are listed when ctest starts (as gtest_discover_tests' PRE_TEST mode does), so
# a case or suite added to a file needs no CMake change. A failing entry's output ends with
# GoogleTest's list of the failed cases; `<binary> --gtest_filter=<Suite>.<Case>` reruns one.
# A skipped case fails its suite's entry (nothing may skip). The PROPERTIES values must not
# contain ';' (a RESOURCE_LOCK name, a TIMEOUT): a suite's entry holds the binary's locks.
#
# Cases that rely on a fresh process (a process-wide counter that each case expects at its
# start value) keep one entry a case, <target>.<Suite>.<Case>: their file says so with a line
# holding "ctest: one process per case", and the suites of that file are run case by case.
set(KT_TEST_PROCESS_PER_CASE "ctest: one process per case")

# The suites of <target>'s files that hold the marker above.
function(_kt_process_per_case_suites target out)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_suites)
  foreach(_source ${_sources})
    get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${_dir})
    file(READ ${_path} _text)
    string(FIND "${_text}" "${KT_TEST_PROCESS_PER_CASE}" _at)
    if(_at EQUAL -1)
      continue()
    endif()
    string(REGEX MATCHALL "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \n]*[A-Za-z0-9_]+" _tests "${_text}")
    foreach(_test ${_tests})
      string(REGEX REPLACE ".*\\([ \n]*" "" _suite "${_test}")
      list(APPEND _suites ${_suite})
    endforeach()
  endforeach()
  if(_suites)
    list(REMOVE_DUPLICATES _suites)
  endif()
  set(${out} ${_suites} PARENT_SCOPE)
endfunction()

function(kt_add_gtest_suites target)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "PROPERTIES" ${ARGN})
  _kt_process_per_case_suites(${target} _per_case)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR})
  set(_include ${_dir}/${target}_suites_include.cmake)
  file(GENERATE OUTPUT ${_include} CONTENT
"set(_kt_target [==[${target}]==])
set(_kt_exe [==[$<TARGET_FILE:${target}>]==])
set(_kt_workdir [==[${ARG_WORKING_DIRECTORY}]==])
set(_kt_env [==[KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}]==])
set(_kt_props [==[${ARG_PROPERTIES}]==])
set(_kt_per_case [==[${_per_case}]==])
set(_kt_costs [==[${CMAKE_SOURCE_DIR}/cmake/test-costs/${KT_FLAVOR}.txt]==])
set(_kt_list [==[${_dir}/${target}_suites_tests.cmake]==])
set(_kt_timeout_scale ${KT_TIMEOUT_SCALE})
set(_kt_self [==[${_include}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/KtGTestSuitesList.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()
