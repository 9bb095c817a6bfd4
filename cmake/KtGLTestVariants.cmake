# kt_add_gl_test_variants(<test target>): runs a GL test binary three times more, besides
# the per-case entries on SDL's offscreen EGL driver: on the X11 path under Xvfb (a missing
# xvfb-run or xauth fails that run, naming the package), on softpipe, Mesa's second
# rasteriser, and at the target's level (GL 2.1, GLSL 1.20) on llvmpipe. One thread keeps
# the rasterisers' pixels repeatable.

function(kt_add_gl_test_variants target)
  if(NOT TARGET ${target} OR KT_FLAVOR STREQUAL "tsan")
    return()
  endif()
  add_test(NAME ${target}.xvfb
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/gl/run_under_xvfb.sh $<TARGET_FILE:${target}>)
  set_tests_properties(${target}.xvfb PROPERTIES
    ENVIRONMENT "SDL_VIDEODRIVER=x11;LP_NUM_THREADS=1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 300)
  add_test(NAME ${target}.softpipe COMMAND $<TARGET_FILE:${target}>)
  set_tests_properties(${target}.softpipe PROPERTIES
    ENVIRONMENT "GALLIUM_DRIVER=softpipe;LP_NUM_THREADS=1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 300)
  add_test(NAME ${target}.gl21 COMMAND $<TARGET_FILE:${target}>)
  set_tests_properties(${target}.gl21 PROPERTIES
    ENVIRONMENT "MESA_GL_VERSION_OVERRIDE=2.1;MESA_GLSL_VERSION_OVERRIDE=120;LP_NUM_THREADS=1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 300)
endfunction()
