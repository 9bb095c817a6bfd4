#pragma once
// Fuzz input is malformed on purpose: the error lines and assertion reports it causes are
// expected, so a target silences them once, before its first input.
#include "ktreport.h"

namespace fuzzsupport {

inline void SilenceLog() {
  SetLogObserver([](const char*) {});
}

inline void SilenceLogAndReports() {
  SilenceLog();
  SetAssertionSender([](const CKTString&) { return true; });
}

}  // namespace fuzzsupport
