# kt_add_gl_test_variants(<test target>): runs a GL test binary three times more, besides
# the per-case entries on SDL's offscreen EGL driver: on the X11 path under Xvfb (a missing
# Xvfb fails that run, naming the package), on softpipe, Mesa's second rasteriser, and at
# the target's level (GL 2.1, GLSL 1.20) on llvmpipe. One thread keeps the rasterisers'
# pixels repeatable. Each variant is cut into GoogleTest shards, so a long binary neither
# runs into the time limit nor keeps the parallel run waiting on one core.
set(KT_GL_VARIANT_SHARDS 4)

function(kt_add_gl_test_variants target)
  if(NOT TARGET ${target} OR KT_FLAVOR STREQUAL "tsan")
    return()
  endif()
  set(_env_xvfb "SDL_VIDEODRIVER=x11;LP_NUM_THREADS=1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  set(_env_softpipe "GALLIUM_DRIVER=softpipe;LP_NUM_THREADS=1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  set(_env_gl21 "MESA_GL_VERSION_OVERRIDE=2.1;MESA_GLSL_VERSION_OVERRIDE=120;LP_NUM_THREADS=1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  math(EXPR _last "${KT_GL_VARIANT_SHARDS} - 1")
  foreach(_variant xvfb softpipe gl21)
    foreach(_shard RANGE ${_last})
      set(_name ${target}.${_variant}.${_shard})
      if(_variant STREQUAL "xvfb")
        add_test(NAME ${_name}
                 COMMAND ${CMAKE_SOURCE_DIR}/tests/support/gl/run_under_xvfb.sh $<TARGET_FILE:${target}>)
      else()
        add_test(NAME ${_name} COMMAND $<TARGET_FILE:${target}>)
      endif()
      set_tests_properties(${_name} PROPERTIES
        ENVIRONMENT "${_env_${_variant}};GTEST_TOTAL_SHARDS=${KT_GL_VARIANT_SHARDS};GTEST_SHARD_INDEX=${_shard}"
        TIMEOUT 600)
    endforeach()
  endforeach()
endfunction()
