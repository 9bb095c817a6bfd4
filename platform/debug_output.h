#pragma once
// Stand-in for the debugger output channel: a developer "attaches a debugger" by
// setting KT_DEBUG in the environment, and the text goes to stderr as UTF-8.

namespace platform {

// True when debug output is wanted (KT_DEBUG set and not "0").
bool IsDebuggerAttached();

// Writes one line of UTF-8 text to the debug channel; does nothing when detached.
void WriteDebugText(const char* utf8Text);

}  // namespace platform
