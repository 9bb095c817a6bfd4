# Run by ctest when it reads the test list (see KtGTestSuites.cmake): adds one entry per
# GoogleTest suite of _kt_exe. The listing is kept in _kt_list and made again only when the
# binary is newer, so a ctest run lists each binary once.
if(NOT EXISTS "${_kt_exe}")
  # As gtest_discover_tests does: an entry that fails, naming the binary that was not built.
  add_test("${_kt_target}_NOT_BUILT" "${_kt_target}_NOT_BUILT")
elseif(EXISTS "${_kt_list}" AND "${_kt_list}" IS_NEWER_THAN "${_kt_exe}"
       AND "${_kt_list}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
       AND "${_kt_list}" IS_NEWER_THAN "${_kt_self}")
  include("${_kt_list}")
else()
  math(EXPR _kt_list_limit "60 * ${_kt_timeout_scale}")
  execute_process(COMMAND "${_kt_exe}" --gtest_list_tests
                  WORKING_DIRECTORY "${_kt_workdir}" TIMEOUT ${_kt_list_limit}
                  OUTPUT_VARIABLE _kt_out ERROR_VARIABLE _kt_err RESULT_VARIABLE _kt_rc)
  set(_kt_text "")
  set(_kt_props_text "")
  foreach(_kt_prop ${_kt_props})
    string(APPEND _kt_props_text " [==[${_kt_prop}]==]")
  endforeach()
  if(NOT _kt_rc STREQUAL "0")
    # A binary that cannot list its cases fails one entry that shows why, and the listing is
    # tried again next time (no list kept).
    string(APPEND _kt_text
      "add_test([==[${_kt_target}.list_tests]==] [==[${_kt_exe}]==] --gtest_list_tests)\n"
      "set_tests_properties([==[${_kt_target}.list_tests]==] PROPERTIES WORKING_DIRECTORY "
      "[==[${_kt_workdir}]==] ENVIRONMENT [==[${_kt_env}]==] FAIL_REGULAR_EXPRESSION \".\")\n")
    file(WRITE "${_kt_list}.failed" "${_kt_text}")
    include("${_kt_list}.failed")
  else()
    # A suite line is "<Suite>." (parameterised "<Prefix>/<Suite>.", typed "<Suite>/<N>."),
    # maybe followed by "  # TypeParam = ..."; a case line is "  <Case>" (maybe "/<N>" and a
    # comment); gtest_main's "Running main() from ..." line is neither. Disabled suites and
    # cases stay out, as GoogleTest leaves them out. The output's ';' and brackets would cut
    # CMake's list apart: they only occur in the comments, which are dropped.
    string(REGEX REPLACE "[][;]" "," _kt_out "${_kt_out}")
    string(REPLACE "\n" ";" _kt_lines "${_kt_out}")
    set(_kt_suite "")
    set(_kt_whole_suites "")
    foreach(_kt_line ${_kt_lines})
      if(_kt_line MATCHES "^([A-Za-z0-9_/]+)\\.(  #.*)?$")
        set(_kt_suite "${CMAKE_MATCH_1}")
        set(_kt_case_wise FALSE)
        string(REPLACE "/" ";" _kt_parts "${_kt_suite}")
        foreach(_kt_part ${_kt_parts})
          # list(FIND), not IN_LIST: ctest reads this file under CMake's old policies.
          list(FIND _kt_per_case "${_kt_part}" _kt_at)
          if(NOT _kt_at EQUAL -1)
            set(_kt_case_wise TRUE)
          endif()
        endforeach()
        if(_kt_suite MATCHES "(^|/)DISABLED_")
          set(_kt_suite "")
        elseif(NOT _kt_case_wise)
          list(APPEND _kt_whole_suites "${_kt_suite}")
          set("_kt_cases_${_kt_suite}" 0)
        endif()
      elseif(_kt_suite AND _kt_line MATCHES "^  ([A-Za-z0-9_/]+)( .*)?$")
        set(_kt_case "${CMAKE_MATCH_1}")
        if(_kt_case MATCHES "^DISABLED_")
          continue()
        endif()
        if(NOT _kt_case_wise)
          math(EXPR "_kt_cases_${_kt_suite}" "${_kt_cases_${_kt_suite}} + 1")
          continue()
        endif()
        set(_kt_name "${_kt_target}.${_kt_suite}.${_kt_case}")
        string(APPEND _kt_text
          "add_test([==[${_kt_name}]==] [==[${_kt_exe}]==] [==[--gtest_filter=${_kt_suite}.${_kt_case}]==])\n"
          "set_tests_properties([==[${_kt_name}]==] PROPERTIES WORKING_DIRECTORY "
          "[==[${_kt_workdir}]==] ENVIRONMENT [==[${_kt_env}]==] "
          "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]${_kt_props_text})\n")
      endif()
    endforeach()
    # A case had 600 s as an entry of its own (the run's --timeout); a suite's entry has 600 s
    # and 60 s for each further case, at most 1800 s: the longest suites take about 90 s in
    # the CI run, and a hung case still ends its entry within the half hour the run has.
    # With fewer cores all of it grows by the configured scale (cmake/KtTimeouts.cmake).
    # A TIMEOUT among the binary's PROPERTIES, set after this one, wins.
    foreach(_kt_suite ${_kt_whole_suites})
      set(_kt_cases "${_kt_cases_${_kt_suite}}")
      if(_kt_cases EQUAL 0)
        continue()
      endif()
      math(EXPR _kt_timeout "600 + 60 * (${_kt_cases} - 1)")
      if(_kt_timeout GREATER 1800)
        set(_kt_timeout 1800)
      endif()
      math(EXPR _kt_timeout "${_kt_timeout} * ${_kt_timeout_scale}")
      set(_kt_name "${_kt_target}.${_kt_suite}")
      string(APPEND _kt_text
        "add_test([==[${_kt_name}]==] [==[${_kt_exe}]==] [==[--gtest_filter=${_kt_suite}.*]==])\n"
        "set_tests_properties([==[${_kt_name}]==] PROPERTIES WORKING_DIRECTORY "
        "[==[${_kt_workdir}]==] ENVIRONMENT [==[${_kt_env}]==] TIMEOUT ${_kt_timeout} "
        "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]${_kt_props_text})\n")
    endforeach()
    file(WRITE "${_kt_list}" "${_kt_text}")
    include("${_kt_list}")
  endif()
endif()
