// The source kt_fuzz_pch compiles its precompiled header for (fuzz/CMakeLists.txt).
