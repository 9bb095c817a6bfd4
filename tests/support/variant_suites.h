#pragma once
// Which suites a driver variant of a test binary leaves out.
#include <string>

namespace kttest {

// The running test's suite when the list beside this binary with that suffix names it (the
// build writes ".gl-free-suites", ".pixel-free-suites" and ".display-free-suites": the suites
// a driver variant leaves out); parameterised suites are named Prefix/Suite, typed ones
// Suite/N. Empty when no test runs or the list does not name it.
std::string ListedRunningSuite(const char* listSuffix);

}  // namespace kttest
