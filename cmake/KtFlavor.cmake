# Compiler flags of the build flavour chosen by KT_FLAVOR.
if(NOT CMAKE_BUILD_TYPE)
  if(KT_FLAVOR STREQUAL "release")
    set(CMAKE_BUILD_TYPE Release)
  else()
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
  endif()
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Libraries are built position-independent; without this flag every exported function may
# be interposed, so none is inlined inside its own library (the message fields ran 3x slower).
add_compile_options(-fno-semantic-interposition)

# The checked flavours keep line tables only (-g1): sanitizer reports still name file and
# line, and each object compiles about a third faster than with full debug information.
if(KT_FLAVOR STREQUAL "asan")
  set(_kt_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # Every warning in our own code fails the sanitizer build; the libraries' headers come in
  # through system include paths (-isystem), whose warnings the compiler does not report.
  # Flow-based maybe-uninitialized stays a warning: with the sanitizers GCC 12 reports it
  # inside libstdc++'s own templates (std::regex), where no code of ours can mend it.
  add_compile_options(${_kt_san} -O1 -g1 -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=maybe-uninitialized)
  endif()
  add_link_options(${_kt_san})
  # The programs and test binaries link at a fixed address: as position-independent
  # executables each start spent about 0.1 CPU-s relocating the sanitizers' and the
  # coverage's tables (780,000 relocations in the thin client's test binary), once for every
  # test entry and for every program a test starts. The checks are the same either way.
  add_link_options(-no-pie)
  # Test sources compile at -O0 (a third less compile time; they are most of this build);
  # the libraries and the test support stay at -O1, and the sanitizers check both.
  set(KT_TEST_SOURCE_OPTIONS -O0)
  # With clang this folder builds the fuzz targets too (fuzz/), so that no second folder
  # compiles every library again: the code outside the test sources carries libFuzzer's
  # coverage (the fuzz flavour's instrumentation), which binaries without libFuzzer leave
  # unused. The test sources go without it. -DKT_FUZZ_TARGETS=OFF leaves them out.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    option(KT_FUZZ_TARGETS "build the fuzz targets in the asan folder (clang)" ON)
  elseif(KT_FUZZ_TARGETS)
    message(FATAL_ERROR "the fuzz targets need clang (CXX=clang++-14); -DKT_FUZZ_TARGETS=OFF "
                        "builds this folder without them")
  endif()
  if(KT_FUZZ_TARGETS)
    add_compile_options(-fsanitize=fuzzer-no-link)
    list(APPEND KT_TEST_SOURCE_OPTIONS -fno-sanitize=fuzzer-no-link)
    # A tool's own sources that no fuzz target links (wake_model) go without it as well.
    set(KT_UNFUZZED_SOURCE_OPTIONS -fno-sanitize=fuzzer-no-link)
  endif()
elseif(KT_FLAVOR STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -O1 -g1)
  # scripts/kt.sh builds the asan flavour with clang and this one with GCC, the system compiler
  # of the release flavour and of users' builds: here GCC's warnings in our libraries and
  # programs fail the build as they do in asan, so GCC still checks all of that code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Werror -Wno-error=maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=thread)
elseif(KT_FLAVOR STREQUAL "fuzz")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz flavour needs clang (CXX=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g1 -O1)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT KT_FLAVOR STREQUAL "release")
  message(FATAL_ERROR "unknown KT_FLAVOR '${KT_FLAVOR}'")
endif()

# The checked flavours compile the sources of each test binary and of each library in batches
# (unity build): the sources of a binary or a library spend most of their compile on the same
# GoogleTest, standard and project headers, which a batch parses and instantiates once. The
# release flavour keeps one object a source. Sources that define the same static or anonymous-
# namespace name, or name another's macro, are kept in different batches
# (cmake/KtUnityBatches.cmake); a source that cannot be batched says "unity: compiled alone".
# -DKT_UNITY=OFF builds one object a source (scripts/kt.sh falls back to it when the batched
# build fails).
if(NOT KT_FLAVOR STREQUAL "release")
  option(KT_UNITY "compile the sources of each test binary and library in batches" ON)
else()
  set(KT_UNITY OFF)
endif()

# With the sources in batches and clang, every test binary uses one precompiled header of the
# GoogleTest and standard headers all test sources start with (kt_test_pch, tests/support):
# parsing <gtest/gtest.h> alone cost about 1.3 CPU-s in each of the asan folder's 90 test
# batches (the two-core asan build took 180 to 250 CPU-s less with it). Clang takes one header for binaries that define further macros (_REENTRANT,
# KT_VIEWER_BINARY); GCC refuses it for those (-Winvalid-pch, an error under -Werror), so the
# tsan folder goes without. Off with KT_UNITY=OFF: the one-object-a-source folders (the
# developers' ccache builds, kt.sh's fallback) compile as before. The fuzz targets share one
# of their own on the same terms (kt_fuzz_pch, fuzz/CMakeLists.txt).
if(KT_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  option(KT_TEST_PCH "test binaries share one precompiled header (clang, KT_UNITY)" ON)
else()
  set(KT_TEST_PCH OFF)
endif()

# The checked flavours link with LLVM's lld (package lld): their test binaries and fuzz targets
# link in about a third of the CPU time of the default linker (the sanitizer runtimes and line
# tables are the same, so reports still name file and line). The release flavour keeps the
# system's linker. Without lld installed the default linker is used and configure says so.
if(NOT KT_FLAVOR STREQUAL "release")
  find_program(KT_LLD NAMES ld.lld)
  if(KT_LLD)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "ld.lld not found (Debian package lld): linking with the default linker")
  endif()
endif()
