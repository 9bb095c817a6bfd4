#pragma once
// The viewer's command line: the narrow string rebuilt from the process's arguments, the
// option grammar (slash, buffer and quoted forms) and the options in the order they are read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ktstring.h"
#include "program_cmdline.h"

constexpr size_t kSlashValueLimit = 256;

// What --help and -h print.
extern const char kViewerUsage[];
constexpr int kMaxWindowSide = 16384;

// Login modes while the command line is read.
enum CommandLoginMode {
  kLoginNone = 0,
  kLoginUser = 1,
  kLoginName = 3,
  kLoginLoopback = 4,
  kLoginSocket = 5,
};

// Joins argv[1..] with blanks; the quotes the shell took from the values of -systemid=,
// -password=, -userid= and -access= are put back. Cut at 1024 characters.
RebuiltCommandLine RebuildCommandLine(int argc, char** argv);

// The grammar. Keys are case-sensitive substrings; only the first occurrence counts.
// Text form: up to the first '/', NUL, CR or LF, at most 256 characters.
bool GetSlashOption(const std::string& commandLine, const char* key, std::string* value,
                    size_t* valueStart = nullptr);
// Buffer form: the same value, at most 255 characters, trailing blanks removed.
bool GetSlashOptionText(const std::string& commandLine, const char* key, std::string* value);
// Quoted: behind the key, the first '"' opens the value and the next closes it.
bool GetQuotedOption(const std::string& commandLine, const char* key, std::string* value,
                     size_t* valueStart = nullptr);
// Signed decimal as the buffer form reads numbers: blanks, a sign, digits; none gives 0.
int ParseOptionNumber(const std::string& text);

struct CommandLineOptions {
  uint32_t startupFlags = 0;
  int loginMode = kLoginNone;
  std::string name;
  std::string password;
  std::string userId;
  std::string access;
  int socketHandle = -1;
  uint16_t loopbackPort = 0;  // 0xFFFF: /LOOPBACK without a port
  // /LOOPBACK: with a number beyond 0..65535: no port (cutting it to 16 bits would reach
  // an unrelated one), but still a handed-over connection that failed.
  bool loopbackOutOfRange = false;
  bool sockFileGiven = false;
  std::string sockFilePath;
  // Window options (read after the singletons exist, parsed here with the rest).
  bool hasWidth = false;
  int width = 0;
  bool hasHeight = false;
  int height = 0;
  bool hasX = false;
  int x = 0;
  bool hasY = false;
  int y = 0;
  // Where secret values lie in the command line (start, length).
  std::vector<std::pair<size_t, size_t>> secretSpans;
};

CommandLineOptions ParseCommandLine(const std::string& commandLine);

// One line for each argument the viewer ignores or reads otherwise than written: switches
// it does not know (named without their value, which may be a mistyped secret), and
// numbers that do not parse or lie out of range. `commandLine` is the rebuilt one.
std::vector<std::string> DescribeIgnoredArguments(int argc, char** argv,
                                                  const std::string& commandLine);

// Overwrites the secret values in the arguments (so other local users cannot read them
// through /proc); the parsed copies stay.
void WipeSecretArguments(const RebuiltCommandLine& line, const CommandLineOptions& options,
                         int argc, char** argv);

// The window rectangle of step 10: 1024 x 576, the screen when it is at most 800 x 600,
// the window options, then /FULL. Sides are kept within 1..16384.
struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 1024;
  int height = 576;
};
WindowRect ComputeWindowRect(const CommandLineOptions& options, int screenWidth,
                             int screenHeight);
