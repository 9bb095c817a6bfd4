// The source kt_test_pch compiles its precompiled header for (tests/support/CMakeLists.txt).
