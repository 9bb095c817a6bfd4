#pragma once
// Stand-in for the debugger output channel: a developer "attaches a debugger" by
// setting KT_DEBUG in the environment, and the text goes to stderr as UTF-8.

#include <cstdint>
#include <string>

namespace platform {

// True when debug output is wanted (KT_DEBUG set and not "0").
bool IsDebuggerAttached();

// Writes one line of UTF-8 text to the debug channel; does nothing when detached.
void WriteDebugText(const char* utf8Text);

// A log file past this size is kept as the previous log ("<name>.1", replacing the one
// before) and a new one starts.
constexpr uint64_t kLogFileLimitBytes = 10u << 20;
constexpr const char* kPreviousLogSuffix = ".1";

// The developer traces a program prints to its standard output: to stderr when debug
// output is wanted, else appended to the file at logPath (a regular file only, created mode
// 0600). Line-buffered either way. False, with stdout unchanged, when the file cannot be
// opened.
bool RouteStandardOutput(const std::string& logPath);
// Moves a routed log that grew past its limit aside and starts a new one.
void KeepLogWithinLimit();
// One line of the library's error and information traces to the routed log (nothing under
// debug output, where they reach stderr already), ended by LF whatever ending it came with;
// the log's size is checked after it.
void WriteLogLine(const char* line);
// Tests reach the limit without writing 10 MB.
void SetLogFileLimitForTests(uint64_t bytes);

// Texts the program's user reads where it was started (a controller's tools read the
// configurator's output): to stdout, and also to the standard output the process had
// before RouteStandardOutput moved it.
void PrintToProcessOutput(const char* text);

}  // namespace platform
