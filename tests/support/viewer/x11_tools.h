#pragma once
// What the viewer's X11 tests need before they start: their command-line tools and a
// display. A missing one fails the test with the package to install; these tests never skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "viewer_process.h"

namespace viewertest {

// `needs` holds "tool:package" entries. Call through ASSERT_NO_FATAL_FAILURE so that the
// test stops at the first failure.
inline void RequireX11Tools(std::initializer_list<const char*> needs) {
  for (const char* need : needs) {
    const std::string entry(need);
    const std::string tool = entry.substr(0, entry.find(':'));
    if (RunCommand("command -v " + tool).empty()) {
      FAIL() << "this test needs `" << tool << "`: apt-get install " << entry.substr(entry.find(':') + 1);
    }
  }
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run (tests/support/gl/run_under_xvfb.sh)";
}

}  // namespace viewertest
