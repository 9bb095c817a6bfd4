# kt_add_gl_test_variants(<test target>): runs a GL test binary three times more, besides
# the per-case entries on SDL's offscreen EGL driver: on the X11 path under Xvfb (a missing
# Xvfb fails that run, naming the package), on softpipe, Mesa's second rasteriser, and at
# the target's level (GL 2.1, GLSL 1.20) on llvmpipe. One thread keeps the rasterisers'
# pixels repeatable. Each variant is cut into GoogleTest shards, so a long binary neither
# runs into the time limit nor keeps the parallel run waiting on one core.
#
# The per-case entries run every test of the binary; the variants run only the suites whose
# result can depend on the driver, the window path or the GL level. A test that makes no
# window and no context calls no driver: the variants would run the same code for the same
# result three more times (about half of the variants' time). A source file is taken as GL
# when it, or a header of tests/ it includes (however deep), names one of the markers
# below; inside such a file, a suite is GL when one of its tests, its fixture (and bases),
# or a helper, class or macro it uses names a marker or another GL piece
# (cmake/kt_gl_suites.py). GL suites stay in the variants. The others are left out, and their
# names are written beside the binary (<binary>.gl-free-suites): the GL test support fails
# any of those tests that makes a context after all (tests/support/gl/offscreen_gl.cpp), so
# a wrong guess shows up as a failing test, never as a silently lost variant.
#
# softpipe runs fewer suites still: what a second rasteriser can change is the pixels, so it
# runs only the GL suites that read the frame or a texture back (glReadPixels, glGetTexImage,
# OffscreenGL::ReadPixels/PixelAt, or a helper that calls one, KT_GL_PIXEL_MARKERS); the GL
# suites that only make a context and check what our code did keep the default driver, Xvfb
# and GL 2.1. The suites softpipe leaves out are written to <binary>.pixel-free-suites, and
# the GL test support fails any of their tests that reads pixels back after all.
#
# Xvfb runs fewer suites too: what the X11 path changes is the display (windows, their
# events, swaps, sizes, the pointer, clipboard and cursors). A GL suite that only makes the
# GL test support's hidden window and context and draws into its frame buffer runs the same
# driver on the same frame buffer there; its context made through X11 is the one every suite
# that Xvfb keeps makes as well. So Xvfb runs the GL suites that name a display marker
# (KT_GL_DISPLAY_MARKERS, or a helper that does); the other GL suites are written to
# <binary>.display-free-suites, and the GL test support fails any of their tests that makes a
# window of its own or calls SDL's display functions after all.
#
# GL_CALL_FREE names single tests (Suite.Test) of GL suites that every variant leaves out:
# their fixture makes the context (and the shader set), which the suite's other tests or the
# fixture's other suites make in every variant, but the test itself makes no GL call: no
# draw, clear, pixel upload, read-back or copy, no texture, buffer or frame-buffer name, no
# compile, link or program, no question to the driver (glGet*, errors). Its checks get the
# same answers from any driver at any level, so the per-case entry makes them all. The GL
# test support counts those calls from the end of its fixtures' set up to their tear down
# (tests/support/gl/offscreen_gl.cpp) and fails a listed test that makes one, or whose
# fixture is none of its own (nothing counted). A child process's GL is not counted: a test
# that starts a program which draws or compiles (the GLSL vetting program, the viewer) is
# never listed.
set(KT_GL_VARIANT_SHARDS 4)
# Most of a variant's own CPU time under AddressSanitizer went to its allocator: a freed block
# waits in a 256 MB quarantine, so the driver's and the oracles' steady churn of buffers kept
# touching new pages (page faults, TLB flushes), and every allocation and free recorded a
# 30-frame stack. The variants rerun tests the per-case entries run with the defaults, so
# they keep a shorter quarantine and stack: every check stays on (a use after free is still
# caught while the block is in the quarantine), and the allocator costs less. Appended to the
# caller's ASAN_OPTIONS (scripts/kt.sh), which a test's own ENVIRONMENT would replace.
set(KT_GL_VARIANT_ASAN_OPTIONS ":quarantine_size_mb=16:malloc_context_size=8")
set(KT_GL_TESTS_PER_SHARD 25)
set(KT_GL_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/kt_gl_suites.py)

# Contexts and windows (the GL test support, SDL, the viewer's window and entry), the viewer
# started as a process, and GL calls, names and constants.
set(KT_GL_TEST_MARKERS
    "GLTest|SharedGL|OffscreenGL|GLWindow|PlainWindow|SDL_|RegisterWindowClass|RunViewerMain|KT_VIEWER_BINARY|EGL|GLX|glew|[^A-Za-z0-9_]gl[A-Z][A-Za-z0-9_]*[ ]*\\(|GL_[A-Z]")

set(KT_GL_PIXEL_MARKERS
    "glReadPixels|glReadnPixels|glGetTexImage|[.>]ReadPixels[ ]*\\(|[.>]PixelAt[ ]*\\(")

set(KT_GL_DISPLAY_MARKERS
    "SDL_|GLWindow::|PlainWindow|RegisterWindowClass|RunViewerMain|KT_VIEWER_BINARY|GLX|X11|XOpenDisplay|Clipboard|[.>]Window[ ]*\\(|DISPLAY")

# Names of the headers of tests/ that are GL by the markers, directly or through the headers
# they include (computed once per configure).
function(_kt_gl_test_headers out)
  get_property(_done GLOBAL PROPERTY KT_GL_TEST_HEADERS_DONE)
  if(_done)
    get_property(_gl GLOBAL PROPERTY KT_GL_TEST_HEADERS)
    set(${out} ${_gl} PARENT_SCOPE)
    return()
  endif()
  file(GLOB_RECURSE _headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.h)
  set(_gl)
  set(_rest)
  foreach(_header ${_headers})
    file(READ ${_header} _text)
    get_filename_component(_name ${_header} NAME)
    if(_text MATCHES "${KT_GL_TEST_MARKERS}")
      list(APPEND _gl ${_name})
    else()
      string(REGEX MATCHALL "#include \"[^\"]+\"" _includes "${_text}")
      set(_includes_${_name} ${_includes})
      list(APPEND _rest ${_name})
    endif()
  endforeach()
  set(_changed TRUE)
  while(_changed)
    set(_changed FALSE)
    foreach(_name ${_rest})
      foreach(_include ${_includes_${_name}})
        string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" _included "${_include}")
        get_filename_component(_included ${_included} NAME)
        if(_included IN_LIST _gl AND NOT _name IN_LIST _gl)
          list(APPEND _gl ${_name})
          set(_changed TRUE)
        endif()
      endforeach()
    endforeach()
  endwhile()
  set_property(GLOBAL PROPERTY KT_GL_TEST_HEADERS ${_gl})
  set_property(GLOBAL PROPERTY KT_GL_TEST_HEADERS_DONE TRUE)
  set(${out} ${_gl} PARENT_SCOPE)
endfunction()

# The suites of <target> that make no context (see above), and in <gl_tests> the number of
# tests of the others.
function(_kt_gl_free_suites target out gl_tests)
  _kt_gl_test_headers(_gl_headers)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_gl_suites)
  set(_free_suites)
  foreach(_source ${_sources})
    if(NOT _source MATCHES "\\.(cpp|cc)$")
      continue()
    endif()
    get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${_dir})
    file(READ ${_path} _text)
    set(_is_gl FALSE)
    if(_text MATCHES "${KT_GL_TEST_MARKERS}")
      set(_is_gl TRUE)
    else()
      string(REGEX MATCHALL "#include \"[^\"]+\"" _includes "${_text}")
      foreach(_include ${_includes})
        string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" _included "${_include}")
        get_filename_component(_included ${_included} NAME)
        if(_included IN_LIST _gl_headers)
          set(_is_gl TRUE)
        endif()
      endforeach()
    endif()
    string(REGEX MATCHALL "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \n]*[A-Za-z0-9_]+" _tests "${_text}")
    foreach(_test ${_tests})
      string(REGEX REPLACE ".*\\([ \n]*" "" _suite "${_test}")
      if(_is_gl)
        list(APPEND _gl_suites ${_suite})
      else()
        list(APPEND _free_suites ${_suite})
      endif()
    endforeach()
  endforeach()
  if(_free_suites)
    list(REMOVE_DUPLICATES _free_suites)
  endif()
  if(_gl_suites)
    list(REMOVE_ITEM _free_suites ${_gl_suites})
  endif()
  # Inside a GL file, the suites whose tests, fixtures and helpers make no context either
  # (cmake/kt_gl_suites.py reads the file piece by piece).
  kt_cxx_source_paths("${_sources}" ${_dir} _paths)
  execute_process(COMMAND /usr/bin/python3 ${KT_GL_SUITES_SCRIPT} "${KT_GL_TEST_MARKERS}"
                          ${CMAKE_SOURCE_DIR}/tests ${_paths}
                  OUTPUT_VARIABLE _output OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0 OR NOT _output MATCHES "^([^\n]*)\n([0-9]+)$")
    message(FATAL_ERROR "kt_gl_suites.py failed on ${target}: ${_err}")
  endif()
  set(_drawless "${CMAKE_MATCH_1}")
  set(${gl_tests} ${CMAKE_MATCH_2} PARENT_SCOPE)
  list(APPEND _free_suites ${_drawless})
  if(_free_suites)
    list(REMOVE_DUPLICATES _free_suites)
  endif()
  set(${out} ${_free_suites} PARENT_SCOPE)
  # The suites that read no pixels back, and those that use no display beyond the test
  # support's hidden window (cmake/kt_gl_suites.py with the pixel and the display markers).
  foreach(_kind pixel display)
    string(TOUPPER ${_kind} _upper)
    execute_process(COMMAND /usr/bin/python3 ${KT_GL_SUITES_SCRIPT} --with-sources
                            "${KT_GL_${_upper}_MARKERS}" ${CMAKE_SOURCE_DIR}/tests ${_paths}
                    OUTPUT_VARIABLE _output OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0 OR NOT _output MATCHES "^([^\n]*)\n([0-9]+)$")
      message(FATAL_ERROR "kt_gl_suites.py (${_kind} markers) failed on ${target}: ${_err}")
    endif()
    set(_kind_free ${_free_suites} ${CMAKE_MATCH_1})
    list(REMOVE_DUPLICATES _kind_free)
    set(${out}_${_kind}_free ${_kind_free} PARENT_SCOPE)
    set(${gl_tests}_${_kind} ${CMAKE_MATCH_2} PARENT_SCOPE)
  endforeach()
endfunction()

# GTEST_FILTER=-... (with the ';' that ends it) leaving out the suites of <suites>.
function(_kt_gl_suite_filter out)
  set(_filter "")
  foreach(_suite ${ARGN})
    string(APPEND _filter ":${_suite}.*:*/${_suite}.*:${_suite}/*")
  endforeach()
  if(_filter)
    string(SUBSTRING "${_filter}" 1 -1 _filter)
    set(_filter "GTEST_FILTER=-${_filter};")
  endif()
  set(${out} "${_filter}" PARENT_SCOPE)
endfunction()

# DISPLAY_FREE names GL suites that reach no display although their source names a display
# marker: they start the viewer as a process with the headless environment
# (viewertest::HeadlessProcessEnv: no DISPLAY, SDL's offscreen driver), which draws on the
# same driver in the Xvfb variant as in the per-case entry, or run a program that starts an
# Xvfb of its own. The Xvfb variant leaves them out; the other variants keep them (their
# driver and GL level reach the child). A viewer started with a display in one of them fails
# its test (tests/support/viewer/viewer_process.h), as a window of its own does.
function(kt_add_gl_test_variants target)
  if(NOT TARGET ${target} OR KT_FLAVOR STREQUAL "tsan")
    return()
  endif()
  cmake_parse_arguments(_arg "" "" "DISPLAY_FREE;GL_CALL_FREE" ${ARGN})
  set(_env_xvfb "SDL_VIDEODRIVER=x11;LP_NUM_THREADS=1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  set(_env_softpipe "GALLIUM_DRIVER=softpipe;LP_NUM_THREADS=1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  set(_env_gl21 "MESA_GL_VERSION_OVERRIDE=2.1;MESA_GLSL_VERSION_OVERRIDE=120;LP_NUM_THREADS=1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  _kt_gl_free_suites(${target} _free _gl_tests)
  if(_arg_DISPLAY_FREE OR _arg_GL_CALL_FREE)
    get_target_property(_sources ${target} SOURCES)
    get_target_property(_dir ${target} SOURCE_DIR)
    set(_text "")
    foreach(_source ${_sources})
      if(_source MATCHES "\\.(cpp|cc)$")
        get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${_dir})
        file(READ ${_path} _one)
        string(APPEND _text "${_one}")
      endif()
    endforeach()
  endif()
  foreach(_suite ${_arg_DISPLAY_FREE})
    if(_suite IN_LIST _free_display_free)
      continue()
    endif()
    # Its tests leave the Xvfb variant's count (a parameterised test counted once).
    string(REGEX MATCHALL "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \n]*${_suite}[ \n]*," _tests "${_text}")
    list(LENGTH _tests _count)
    if(_count EQUAL 0)
      message(FATAL_ERROR "kt_add_gl_test_variants(${target}): DISPLAY_FREE names ${_suite}, which has no test there")
    endif()
    list(APPEND _free_display_free ${_suite})
    math(EXPR _gl_tests_display "${_gl_tests_display} - ${_count}")
  endforeach()
  # The GL-call-free tests leave every variant (see above), and its count.
  set(_call_free_filter "")
  foreach(_test ${_arg_GL_CALL_FREE})
    if(NOT _test MATCHES "^([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)$")
      message(FATAL_ERROR "kt_add_gl_test_variants(${target}): GL_CALL_FREE takes Suite.Test names, not ${_test}")
    endif()
    set(_suite ${CMAKE_MATCH_1})
    if(NOT _text MATCHES "TEST_F\\([ \n]*${CMAKE_MATCH_1}[ \n]*,[ \n]*${CMAKE_MATCH_2}[ \n]*\\)")
      message(FATAL_ERROR "kt_add_gl_test_variants(${target}): GL_CALL_FREE names ${_test}, which is no test there")
    endif()
    if(_suite IN_LIST _free)
      message(FATAL_ERROR "kt_add_gl_test_variants(${target}): GL_CALL_FREE names ${_test}, whose suite the variants leave out already")
    endif()
    string(APPEND _call_free_filter ":${_test}")
    math(EXPR _gl_tests "${_gl_tests} - 1")
    if(NOT _suite IN_LIST _free_display_free)
      math(EXPR _gl_tests_display "${_gl_tests_display} - 1")
    endif()
  endforeach()
  string(REPLACE ";" "\n" _listed "${_arg_GL_CALL_FREE}")
  file(GENERATE OUTPUT $<TARGET_FILE:${target}>.gl-call-free-tests CONTENT "${_listed}\n")
  # A shard a KT_GL_TESTS_PER_SHARD tests, at most KT_GL_VARIANT_SHARDS: each shard is one
  # more start of the binary (and of Xvfb), which a binary of a few GL tests does not repay.
  math(EXPR _shards "(${_gl_tests} + ${KT_GL_TESTS_PER_SHARD} - 1) / ${KT_GL_TESTS_PER_SHARD}")
  if(_shards GREATER KT_GL_VARIANT_SHARDS)
    set(_shards ${KT_GL_VARIANT_SHARDS})
  elseif(_shards LESS 1)
    set(_shards 1)
  endif()
  # Plain, parameterised (Prefix/Suite) and typed (Suite/N) names of the left-out suites.
  _kt_gl_suite_filter(_filter ${_free})
  _kt_gl_suite_filter(_filter_softpipe ${_free_pixel_free})
  string(REPLACE ";" "\n" _listed "${_free}")
  file(GENERATE OUTPUT $<TARGET_FILE:${target}>.gl-free-suites CONTENT "${_listed}\n")
  string(REPLACE ";" "\n" _listed "${_free_pixel_free}")
  file(GENERATE OUTPUT $<TARGET_FILE:${target}>.pixel-free-suites CONTENT "${_listed}\n")
  _kt_gl_suite_filter(_filter_xvfb ${_free_display_free})
  # Listed: the GL suites Xvfb leaves out (the GL-free ones are held by their own list).
  set(_listed ${_free_display_free})
  if(_free)
    list(REMOVE_ITEM _listed ${_free})
  endif()
  string(REPLACE ";" "\n" _listed "${_listed}")
  file(GENERATE OUTPUT $<TARGET_FILE:${target}>.display-free-suites CONTENT "${_listed}\n")
  if(_call_free_filter)
    foreach(_kind "" _softpipe _xvfb)
      if(_filter${_kind})
        string(REGEX REPLACE ";$" "${_call_free_filter};" _filter${_kind} "${_filter${_kind}}")
      else()
        string(SUBSTRING "${_call_free_filter}" 1 -1 _tests)
        set(_filter${_kind} "GTEST_FILTER=-${_tests};")
      endif()
    endforeach()
  endif()
  set(_suffix_xvfb _xvfb)
  set(_suffix_softpipe _softpipe)
  # Xvfb's shards by its own tests, and no Xvfb entry for a binary without a display suite.
  math(EXPR _shards_xvfb "(${_gl_tests_display} + ${KT_GL_TESTS_PER_SHARD} - 1) / ${KT_GL_TESTS_PER_SHARD}")
  if(_shards_xvfb GREATER _shards)
    set(_shards_xvfb ${_shards})
  endif()
  set(_shards_softpipe ${_shards})
  set(_shards_gl21 ${_shards})
  kt_timeout(_limit 600)
  foreach(_variant xvfb softpipe gl21)
    if(_shards_${_variant} EQUAL 0)
      continue()
    endif()
    math(EXPR _last "${_shards_${_variant}} - 1")
    foreach(_shard RANGE ${_last})
      set(_name ${target}.${_variant}.${_shard})
      if(_variant STREQUAL "xvfb")
        add_test(NAME ${_name}
                 COMMAND ${CMAKE_SOURCE_DIR}/tests/support/gl/run_under_xvfb.sh $<TARGET_FILE:${target}>)
      else()
        add_test(NAME ${_name} COMMAND $<TARGET_FILE:${target}>)
      endif()
      set_tests_properties(${_name} PROPERTIES
        ENVIRONMENT "${_filter${_suffix_${_variant}}}${_env_${_variant}};GTEST_TOTAL_SHARDS=${_shards_${_variant}};GTEST_SHARD_INDEX=${_shard}"
        TIMEOUT ${_limit})
      if(KT_FLAVOR STREQUAL "asan")
        set_tests_properties(${_name} PROPERTIES
          ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append:${KT_GL_VARIANT_ASAN_OPTIONS}")
      endif()
    endforeach()
  endforeach()
endfunction()
