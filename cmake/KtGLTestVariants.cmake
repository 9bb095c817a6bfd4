# kt_add_gl_test_variants(<test target>): runs a GL test binary three times more, besides
# the per-case entries on SDL's offscreen EGL driver: on the X11 path under Xvfb (when
# xvfb-run exists), on softpipe, Mesa's second rasteriser, and at the target's level
# (GL 2.1, GLSL 1.20) on llvmpipe. One thread keeps the rasterisers' pixels repeatable.
find_program(KT_XVFB_RUN xvfb-run)

function(kt_add_gl_test_variants target)
  if(NOT TARGET ${target} OR KT_FLAVOR STREQUAL "tsan")
    return()
  endif()
  if(KT_XVFB_RUN)
    add_test(NAME ${target}.xvfb
             COMMAND ${KT_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${target}>)
    set_tests_properties(${target}.xvfb PROPERTIES
      ENVIRONMENT "SDL_VIDEODRIVER=x11;LP_NUM_THREADS=1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      TIMEOUT 300)
  endif()
  add_test(NAME ${target}.softpipe COMMAND $<TARGET_FILE:${target}>)
  set_tests_properties(${target}.softpipe PROPERTIES
    ENVIRONMENT "GALLIUM_DRIVER=softpipe;LP_NUM_THREADS=1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 300)
  add_test(NAME ${target}.gl21 COMMAND $<TARGET_FILE:${target}>)
  set_tests_properties(${target}.gl21 PROPERTIES
    ENVIRONMENT "MESA_GL_VERSION_OVERRIDE=2.1;MESA_GLSL_VERSION_OVERRIDE=120;LP_NUM_THREADS=1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 300)
endfunction()
