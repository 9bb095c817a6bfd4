# Configures and builds tests/unity_batches/fixture in batches; fails when two sources that
# clash share a batch, when two that do not were kept apart, or when a batch does not compile.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK} -G Ninja -DKT_CMAKE_DIR=${KT_CMAKE_DIR}
                        -DCMAKE_CXX_COMPILER=${CXX}
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "configuring the fixture failed:\n${_out}\n${_err}")
endif()
foreach(_source enum_indented enum_constant helper_indented scoped_and_members using_first
                using_second)
  if(NOT _out MATCHES "batch ${_source}\\.cpp ([A-Za-z0-9_]+)")
    message(FATAL_ERROR "no batch for ${_source}.cpp:\n${_out}")
  endif()
  set(_batch_${_source} ${CMAKE_MATCH_1})
endforeach()
# Fade: an indented enum's entry against a constant; Step: indented helpers of two files.
if(_batch_enum_indented STREQUAL _batch_enum_constant)
  message(FATAL_ERROR "enum_indented.cpp and enum_constant.cpp share ${_batch_enum_constant} (Fade)")
endif()
if(_batch_enum_indented STREQUAL _batch_helper_indented)
  message(FATAL_ERROR "enum_indented.cpp and helper_indented.cpp share ${_batch_helper_indented} (Step)")
endif()
# Log: using-declarations of one name from two namespaces.
if(_batch_using_first STREQUAL _batch_using_second)
  message(FATAL_ERROR "using_first.cpp and using_second.cpp share ${_batch_using_first} (Log)")
endif()
# An enum class's entries and a class's members stay in their scope: no clash with anyone.
if(NOT _batch_scoped_and_members STREQUAL _batch_enum_constant)
  message(FATAL_ERROR "scoped_and_members.cpp was kept apart from enum_constant.cpp")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "a batch of the fixture does not compile:\n${_out}\n${_err}")
endif()
message(STATUS "batches: ${_batch_enum_indented} ${_batch_enum_constant} ${_batch_helper_indented} ${_batch_scoped_and_members}")
