# Run by ctest when it reads the test list (see KtGTestSuites.cmake): adds the entries of
# _kt_exe's GoogleTest suites (one a suite, small suites together). The listing is kept in
# _kt_list and made again only when the binary or the cost file is newer, so a ctest run lists
# each binary once.
if(NOT EXISTS "${_kt_exe}")
  # As gtest_discover_tests does: an entry that fails, naming the binary that was not built.
  add_test("${_kt_target}_NOT_BUILT" "${_kt_target}_NOT_BUILT")
elseif(EXISTS "${_kt_list}" AND "${_kt_list}" IS_NEWER_THAN "${_kt_exe}"
       AND "${_kt_list}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
       AND "${_kt_list}" IS_NEWER_THAN "${_kt_self}"
       AND (NOT EXISTS "${_kt_costs}" OR "${_kt_list}" IS_NEWER_THAN "${_kt_costs}"))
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
    # A suite's listed cost (ctest's seconds of an earlier run, cmake/test-costs/<flavour>.txt)
    # in hundredths. A shared entry's line, <target>.<A>+<B>, gives each of its suites that has
    # no line of its own an equal part, so a cost file taken from a later run groups alike.
    if(EXISTS "${_kt_costs}")
      file(STRINGS "${_kt_costs}" _kt_cost_lines REGEX "^${_kt_target}\\.[^ ]+ [0-9]+ [0-9.]+$")
    else()
      set(_kt_cost_lines "")
    endif()
    foreach(_kt_pass own shared)
      foreach(_kt_line ${_kt_cost_lines})
        string(REGEX MATCH "^[^.]+\\.([^ ]+) [0-9]+ ([0-9]+)\\.?([0-9]?)([0-9]?)" _kt_m "${_kt_line}")
        set(_kt_entry "${CMAKE_MATCH_1}")
        math(EXPR _kt_cost "${CMAKE_MATCH_2} * 100 + 0${CMAKE_MATCH_3} * 10 + 0${CMAKE_MATCH_4}")
        string(REPLACE "+" ";" _kt_members "${_kt_entry}")
        list(LENGTH _kt_members _kt_n)
        if(_kt_pass STREQUAL "own" AND _kt_n EQUAL 1)
          set("_kt_cost_${_kt_target}.${_kt_entry}" ${_kt_cost})
        elseif(_kt_pass STREQUAL "shared" AND _kt_n GREATER 1)
          math(EXPR _kt_cost "${_kt_cost} / ${_kt_n}")
          foreach(_kt_member ${_kt_members})
            if(NOT DEFINED "_kt_cost_${_kt_target}.${_kt_member}")
              set("_kt_cost_${_kt_target}.${_kt_member}" ${_kt_cost})
            endif()
          endforeach()
        endif()
      endforeach()
    endforeach()

    # Each process costs about 0.4-1 CPU-s before its first case (KtGTestSuites.cmake). A
    # suite listed under 6 s (the listed seconds are the wall time of the CI run, with 8
    # entries on 2 cores: about 3.5 times the CPU time, so under about 2 CPU-s) shares a
    # process with the binary's next small suites, in name order, up to 30 listed seconds an
    # entry (about 8 CPU-s): a tenth of the longest entries, which ctest starts first, so the
    # cores stay busy to the end, and a failed shared entry reruns in seconds. Suites not in
    # the cost file (new ones) keep an entry of their own until a run has measured them.
    set(_kt_small_limit 600)
    set(_kt_entry_limit 3000)
    set(_kt_entries "")
    set(_kt_small "")
    foreach(_kt_suite ${_kt_whole_suites})
      if("${_kt_cases_${_kt_suite}}" EQUAL 0)
        continue()
      endif()
      set(_kt_cost "${_kt_cost_${_kt_target}.${_kt_suite}}")
      if(NOT _kt_cost STREQUAL "" AND _kt_cost LESS _kt_small_limit)
        list(APPEND _kt_small "${_kt_suite}")
      else()
        list(APPEND _kt_entries "${_kt_suite}")
      endif()
    endforeach()
    list(SORT _kt_small)
    set(_kt_group "")
    set(_kt_group_cost 0)
    foreach(_kt_suite ${_kt_small} "")
      if(_kt_suite STREQUAL "")
        set(_kt_cost ${_kt_entry_limit})
      else()
        set(_kt_cost ${_kt_cost_${_kt_target}.${_kt_suite}})
      endif()
      math(EXPR _kt_sum "${_kt_group_cost} + ${_kt_cost}")
      if(NOT _kt_group STREQUAL "" AND _kt_sum GREATER _kt_entry_limit)
        list(APPEND _kt_entries "${_kt_group}")
        set(_kt_group "")
        set(_kt_sum ${_kt_cost})
      endif()
      if(NOT _kt_group STREQUAL "")
        set(_kt_group "${_kt_group}+${_kt_suite}")
      else()
        set(_kt_group "${_kt_suite}")
      endif()
      set(_kt_group_cost ${_kt_sum})
    endforeach()

    # An entry is named <target>.<Suite> or, shared, <target>.<SuiteA>+<SuiteB>+..., so
    # `ctest -R Suite` still finds a suite (anchored: -R '[.+]Suite([+]|$)'), and it keeps
    # the per-suite entry's properties; GoogleTest's summary at the end of its output names
    # the failed cases of every suite in it.
    # A case had 600 s as an entry of its own (the run's --timeout); an entry has 600 s and
    # 60 s for each further case of its suites, at most 1800 s: the longest suites take about
    # 90 s in the CI run, and a hung case still ends its entry within the half hour the run
    # has. With fewer cores all of it grows by the configured scale (cmake/KtTimeouts.cmake).
    # A TIMEOUT among the binary's PROPERTIES, set after this one, wins.
    foreach(_kt_entry ${_kt_entries})
      string(REPLACE "+" ";" _kt_members "${_kt_entry}")
      set(_kt_cases 0)
      set(_kt_filter "")
      foreach(_kt_suite ${_kt_members})
        math(EXPR _kt_cases "${_kt_cases} + ${_kt_cases_${_kt_suite}}")
        if(NOT _kt_filter STREQUAL "")
          string(APPEND _kt_filter ":")
        endif()
        string(APPEND _kt_filter "${_kt_suite}.*")
      endforeach()
      math(EXPR _kt_timeout "600 + 60 * (${_kt_cases} - 1)")
      if(_kt_timeout GREATER 1800)
        set(_kt_timeout 1800)
      endif()
      math(EXPR _kt_timeout "${_kt_timeout} * ${_kt_timeout_scale}")
      set(_kt_name "${_kt_target}.${_kt_entry}")
      string(APPEND _kt_text
        "add_test([==[${_kt_name}]==] [==[${_kt_exe}]==] [==[--gtest_filter=${_kt_filter}]==])\n"
        "set_tests_properties([==[${_kt_name}]==] PROPERTIES WORKING_DIRECTORY "
        "[==[${_kt_workdir}]==] ENVIRONMENT [==[${_kt_env}]==] TIMEOUT ${_kt_timeout} "
        "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]${_kt_props_text})\n")
    endforeach()
    file(WRITE "${_kt_list}" "${_kt_text}")
    include("${_kt_list}")
  endif()
endif()
