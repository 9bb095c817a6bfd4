#pragma once
// Stand-in for the debugger output channel: a developer "attaches a debugger" by
// setting KT_DEBUG in the environment, and the text goes to stderr as UTF-8.

#include <string>

namespace platform {

// True when debug output is wanted (KT_DEBUG set and not "0").
bool IsDebuggerAttached();

// Writes one line of UTF-8 text to the debug channel; does nothing when detached.
void WriteDebugText(const char* utf8Text);

// The developer traces a program prints to its standard output: to stderr when debug
// output is wanted, else appended to the file at logPath (created mode 0600; started anew
// once it grew past 1 MiB). Line-buffered either way. False, with stdout unchanged, when
// the file cannot be opened.
bool RouteStandardOutput(const std::string& logPath);

// Texts the program's user reads where it was started (a controller's tools read the
// configurator's output): to stdout, and also to the standard output the process had
// before RouteStandardOutput moved it.
void PrintToProcessOutput(const char* text);

}  // namespace platform
