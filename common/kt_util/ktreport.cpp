/*
 * Builds and delivers diagnostics: assertion reports, debugger text and log lines. ReportAssertion
 * composes its text with CKTString and passes it to the debugger and to the installed sender.
 * LogError, LogInfo and LogThrottled meet in LogLine, which formats once and serves the debugger
 * and the observer. Sender and observer are process-wide atomic pointers, so they can be replaced
 * while other threads report; the recursion flag belongs to each thread.
 */
#include "ktreport.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_output.h"
#include "ktstring.h"
#include "ktstring_detail.h"
#include "log_throttle.h"
#include "tick_clock.h"

// The extern declarations in ktreport.h give these constants external linkage; a const array at
// namespace scope would otherwise be visible in this file only.
const char kVersionText[] = "9.1 Build 2.123 Rel";
const char16_t kVersionTextW[] = u"9.1 Build 2.123 Rel";
const char kPlatformText[] = "x86";
const char16_t kPlatformTextW[] = u"x86";

namespace {

std::atomic<AssertionSender> g_assertionSender{nullptr};
std::atomic<LogObserver> g_logObserver{nullptr};

// A report raised while this thread is already reporting (inside the sender, or
// by the string code the report itself uses) is dropped instead of recursing.
thread_local bool t_reporting = false;

constexpr size_t kDebugPrintfChars = 255;
constexpr size_t kLogLineChars = 1023;

void LogLine(const char* format, va_list args, uint32_t repeatCount = 1) {
  // Loaded once, so the null test and the call below use the same pointer even if SetLogObserver
  // runs in between. With neither observer nor debugger the arguments are not formatted at all.
  const LogObserver observer = g_logObserver.load();
  const bool attached = platform::IsDebuggerAttached();
  if (observer == nullptr && !attached) return;
  std::u16string text;
  const auto status = ktstring_detail::FormatText(format, args, false, kLogLineChars, text);
  if (status == ktstring_detail::FormatStatus::kBadFormat) {
    // The raw format is shown instead, so the faulty call can still be found from its text.
    text = u"(bad log format) ";
    for (const char* p = format != nullptr ? format : ""; *p != 0; ++p) {
      text.push_back(static_cast<unsigned char>(*p));
    }
  }
  std::string utf8 = ktstring_detail::ToUtf8(text.data(), text.size());
  // Added after formatting, so the suffix is not counted in kLogLineChars. A count of 5 gives " (5
  // times since the last such line)".
  if (repeatCount > 1) {
    utf8 += " (" + std::to_string(repeatCount) + " times since the last such line)";
  }
  if (attached) platform::WriteDebugText(utf8.c_str());
  if (observer != nullptr) observer(utf8.c_str());
}

}  // namespace

void SetAssertionSender(AssertionSender sender) { g_assertionSender.store(sender); }

AssertionSender GetAssertionSender() { return g_assertionSender.load(); }

void ReportAssertion(const char* sourcePath, int line, int flag) {
  if (flag == 0 || t_reporting) return;
  // Code between here and the reset at the end must not return early, or this thread would drop
  // its later reports.
  t_reporting = true;
  const char* path = sourcePath != nullptr ? sourcePath : "";
  // Source paths of either platform: the name follows the last backslash or slash.
  const char* name = path;
  // Each separator moves the name forward, so "C:\src/util\a.cpp" ends as "a.cpp"; a path without
  // separators is used whole.
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  CKTString wideName(name);
  CKTString report;
  report.Format(u"%s(line %d: %s)", wideName.GetWide(), line, kVersionTextW);
  if (platform::IsDebuggerAttached()) DebugOutput(report.GetWide());
  const AssertionSender sender = g_assertionSender.load();
  if (sender != nullptr) sender(report);
  t_reporting = false;
}

bool DebugOutput(const char16_t* text) {
  const bool attached = platform::IsDebuggerAttached();
  // Null text writes nothing, but the answer still tells whether a debugger is attached.
  if (!attached || text == nullptr) return attached;
  size_t length = 0;
  while (text[length] != 0) ++length;
  const std::string utf8 = ktstring_detail::ToUtf8(text, length);
  platform::WriteDebugText(utf8.c_str());
  return true;
}

void DebugPrintf(const char* format, ...) {
  if (!platform::IsDebuggerAttached() || format == nullptr) return;
  std::u16string text;
  va_list args;
  va_start(args, format);
  const auto status = ktstring_detail::FormatText(format, args, false, kDebugPrintfChars, text);
  va_end(args);
  if (status == ktstring_detail::FormatStatus::kBadFormat) return;
  DebugOutput(text.c_str());
}

// Defined here, beside the line writer it shares with LogError.
void LogThrottled(CLogThrottle* throttle, const char* format, ...) {
  const uint32_t count = throttle->Note(platform::GetTickCount32());
  // A count of 0 suppresses the line; another count goes on to LogLine as the number of repeats.
  if (count == 0) return;
  va_list args;
  va_start(args, format);
  LogLine(format, args, count);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(format, args);
  va_end(args);
}

void LogInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(format, args);
  va_end(args);
}

void SetLogObserver(LogObserver observer) { g_logObserver.store(observer); }

void GetBuildText() {
  CKTString buildText;
  buildText.Format("%s %s", kPlatformText, kVersionText);
  std::exit(-1);
}
