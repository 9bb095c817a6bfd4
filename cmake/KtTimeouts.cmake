# Test time limits. The limits in the test lists hold for the CI's 8 entries at once on 8
# cores; on fewer cores the same 8 entries share them and each takes longer in proportion,
# so every limit grows by KT_TIMEOUT_SCALE: 8 / cores, rounded up, from 1 to 4 (a hung entry
# must still end well inside the run). scripts/kt.sh passes it from the cores it may use.
if(NOT KT_TIMEOUT_SCALE)
  cmake_host_system_information(RESULT _kt_cores QUERY NUMBER_OF_LOGICAL_CORES)
  if(NOT _kt_cores GREATER 0)
    set(_kt_cores 1)
  endif()
  math(EXPR KT_TIMEOUT_SCALE "(8 + ${_kt_cores} - 1) / ${_kt_cores}")
endif()
if(NOT KT_TIMEOUT_SCALE MATCHES "^[0-9]+$" OR KT_TIMEOUT_SCALE LESS 1)
  message(FATAL_ERROR "KT_TIMEOUT_SCALE must be a positive whole number, not '${KT_TIMEOUT_SCALE}'")
elseif(KT_TIMEOUT_SCALE GREATER 4)
  set(KT_TIMEOUT_SCALE 4)
endif()

# kt_timeout(<out-var> <seconds>): the limit of an entry that takes up to <seconds> on 8 cores.
function(kt_timeout out seconds)
  math(EXPR _limit "${seconds} * ${KT_TIMEOUT_SCALE}")
  set(${out} ${_limit} PARENT_SCOPE)
endfunction()
