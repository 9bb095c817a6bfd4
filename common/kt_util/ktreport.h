#pragma once
// Version texts, the assertion report sent to the controller (message 9501) and the
// developer trace helpers.

class CKTString;

extern const char kVersionText[];       // "9.1 Build 2.123 Rel"
extern const char16_t kVersionTextW[];
extern const char kPlatformText[];      // "x86"
extern const char16_t kPlatformTextW[];

// Delivers one assertion report text (wide) as message 9501; answers whether a
// connected controller session took it. Installed by the controller session.
using AssertionSender = bool (*)(const CKTString& reportText);
void SetAssertionSender(AssertionSender sender);
AssertionSender GetAssertionSender();

// Reports a broken invariant: "<file name>(line <n>: <version>)". Flag 0 does nothing.
// Without a sender the report is dropped; the caller always goes on.
void ReportAssertion(const char* sourcePath, int line, int flag);

#define KT_ASSERT(condition)                     \
  do {                                           \
    if (!(condition)) {                          \
      ReportAssertion(__FILE__, __LINE__, 1);    \
    }                                            \
  } while (0)

// Writes the text to the debugger channel when one is attached; answers whether it is.
bool DebugOutput(const char16_t* text);
// printf-style (at most 255 characters, longer output cut) to DebugOutput.
void DebugPrintf(const char* format, ...);

// The formats of these helpers follow CKTString::Format (narrow: %s narrow, %S wide).
// Error and information traces ("ERROR: ..."). They have no effect on the program;
// the text goes to the debug channel when it is attached and to the log observer.
void LogError(const char* format, ...);
void LogInfo(const char* format, ...);

// Receives each formatted LogError/LogInfo line (for tests checking that bad input
// was logged). Pass nullptr to remove. The observer may be called from any thread.
using LogObserver = void (*)(const char* line);
void SetLogObserver(LogObserver observer);

// Assembles the platform and version texts and ends the process with exit code -1.
[[noreturn]] void GetBuildText();
