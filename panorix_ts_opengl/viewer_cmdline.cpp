/*
 * Turns the program's arguments into login, socket and window options, a window rectangle and log
 * lines for what was ignored. The arguments are first rebuilt into one string, which
 * ParseCommandLine searches key by key, so the order of its searches, not that of the arguments,
 * decides which login wins. Passwords are also noted as offsets into that string, which
 * WipeSecretArguments needs to find them again. DescribeIgnoredArguments repeats the parser's
 * number checks, so a changed rule has to be changed in both.
 */
#include "viewer_cmdline.h"

#include <algorithm>
#include <cstring>

namespace {

// ParseCommandLine reads these keys with GetQuotedOption, which finds a value only between two
// double quotes. A new key of this kind belongs here and in kKnownKeys.
const char* const kQuotedKeys[] = {"-systemid=", "-password=", "-userid=", "-access="};

// A blank does not end a value: "/USER:a b/FULL" gives "a b".
bool EndsSlashValue(char c) { return c == '/' || c == '\0' || c == '\r' || c == '\n'; }

int ClampSide(int value) { return std::clamp(value, 1, kMaxWindowSide); }

bool IsWindowSide(int value) { return value >= 1 && value <= kMaxWindowSide; }
bool IsPort(int value) { return value >= 1 && value <= 0xFFFF; }

// Every key the grammar reads, as it searches them.
const char* const kKnownKeys[] = {"/FULL",      "/USER:",    "/PASS:",     "/SOCKET:",
                                  "/LOOPBACK",  "/SOCKFILE:", "/NAME:",    "-systemid=",
                                  "-password=", "-userid=",  "-access=",   "/WNDDX:",
                                  "/WNDDY:",    "/WNDX:",    "/WNDY:"};

// Blanks, an optional sign, digits, blanks: what ParseOptionNumber reads in full.
bool IsWholeNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // At least one digit is required, so a lone "+" fails; "80x" fails at the end because of the x,
  // although ParseOptionNumber reads 80 from it.
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits) return false;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i == text.size();
}

}  // namespace

// The options as the README's table lists them (scripts/kt.sh run --help prints the same lines).
const char kViewerUsage[] =
    "usage: PANORIX_TS_OPENGL [OPTIONS]\n"
    "\n"
    "  --help              print these options and end (also -h)\n"
    "  /FULL               full screen: a borderless window of the screen's size\n"
    "  /WNDDX:<width>      window width (1 to 16384; 0 or no number: ignored)\n"
    "  /WNDDY:<height>     window height (1 to 16384), read only together with /WNDDX:\n"
    "  /WNDX:<x>           x of the page inside the window; the saved placement is then not restored\n"
    "  /WNDY:<y>           y of the page inside the window; the saved placement is then not restored\n"
    "  /LOOPBACK:<port>    adopt a controller listening on 127.0.0.1:<port> (1 to 65535)\n"
    "  /SOCKET:<fd>        adopt a connected controller socket inherited as descriptor <fd>\n"
    "  /SOCKFILE:<path>    a Windows socket record file from a parent program (makes no socket here)\n"
    "  /USER:<name>        user name of a stored login\n"
    "  /PASS:<password>    password of a stored login (wiped from the process's arguments)\n"
    "  /NAME:<system>      system name of a stored login (replaces /USER:)\n"
    "  -systemid=\"<id>\"    system id of a stored login, with -password=\n"
    "  -password=\"<pw>\"    password of that login (wiped from the process's arguments)\n"
    "  -userid=\"<id>\"      user id of that login (optional)\n"
    "  -access=\"<text>\"    access text of that login (optional)\n"
    "\n"
    "Keys are found anywhere in the command line, case-sensitively; a value ends at the next\n"
    "'/'. The viewer logs one line for each argument it ignores.\n";

RebuiltCommandLine RebuildCommandLine(int argc, char** argv) {
  return RebuildCommandLine(argc, argv, kQuotedKeys, sizeof(kQuotedKeys) / sizeof(kQuotedKeys[0]));
}

// Finds the first occurrence of the key and copies at most kSlashValueLimit characters, trailing
// blanks included: "/USER:bob /FULL" gives "bob " with its blank. The offset in valueStart counts
// from the start of the line. When the key is missing, both outputs keep their old contents.
bool GetSlashOption(const std::string& commandLine, const char* key, std::string* value,
                    size_t* valueStart) {
  const size_t at = commandLine.find(key);
  if (at == std::string::npos) return false;
  const size_t start = at + std::strlen(key);
  size_t end = start;
  while (end < commandLine.size() && !EndsSlashValue(commandLine[end]) &&
         end - start < kSlashValueLimit) {
    ++end;
  }
  *value = commandLine.substr(start, end - start);
  if (valueStart != nullptr) *valueStart = start;
  return true;
}

// The trimmed form of GetSlashOption, one character shorter at most and without trailing blanks.
// Unlike that one it empties the value when the key is missing.
bool GetSlashOptionText(const std::string& commandLine, const char* key, std::string* value) {
  value->clear();
  std::string text;
  if (!GetSlashOption(commandLine, key, &text)) return false;
  if (text.size() > kSlashValueLimit - 1) text.resize(kSlashValueLimit - 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  *value = text;
  return true;
}

// Text between the quotes is kept whole, slashes and blanks included, with no length cut. If the
// key or either quote is missing, the outputs stay unchanged.
bool GetQuotedOption(const std::string& commandLine, const char* key, std::string* value,
                     size_t* valueStart) {
  const size_t at = commandLine.find(key);
  if (at == std::string::npos) return false;
  const size_t open = commandLine.find('"', at + std::strlen(key));
  if (open == std::string::npos) return false;
  const size_t close = commandLine.find('"', open + 1);
  if (close == std::string::npos) return false;
  *value = commandLine.substr(open + 1, close - open - 1);
  if (valueStart != nullptr) *valueStart = open + 1;
  return true;
}

// Reads as far as the digits go and never fails: "80x" gives 80, " -5" gives -5 and "abc" gives 0.
// Callers that must tell 0 from no number use IsWholeNumber.
int ParseOptionNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // 64 bits and a cap: a long run of digits must not overflow.
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The value is at most 2^40 before each step, so ten times that plus a digit still fits in 64
    // bits.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 40);
  }
  if (negative) value = -value;
  // Clamping instead of a bare cast keeps 99999999999 a huge number that the range checks refuse;
  // a cast could wrap it into a believable one.
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Each later login key overwrites loginMode: user, socket, loopback, socket file, then name. So
// "/NAME:b/USER:a" ends as kLoginName with the name b. Cutting the line at its end leaves the
// offsets in secretSpans valid for the full line.
CommandLineOptions ParseCommandLine(const std::string& fullLine) {
  // Only the first 1024 characters are seen, whoever built the string.
  const std::string line = fullLine.substr(0, kCommandLineLimit);
  CommandLineOptions o;
  std::string value;
  size_t start = 0;
  if (GetSlashOptionText(line, "/FULL", &value)) o.startupFlags |= 1;
  if (GetSlashOption(line, "/USER:", &value)) {
    o.name = value;
    o.loginMode = kLoginUser;
  }
  // The untrimmed read is needed here: offset and size then cover exactly the characters that
  // stand in the line, blanks included.
  if (GetSlashOption(line, "/PASS:", &value, &start)) {
    o.password = value;
    o.secretSpans.emplace_back(start, value.size());
  }
  if (GetSlashOptionText(line, "/SOCKET:", &value)) {
    o.socketHandle = ParseOptionNumber(value);
    o.loginMode = kLoginSocket;
  }
  // The form with a colon is tried first, because the bare key would match it too.
  const bool loopbackPort = GetSlashOptionText(line, "/LOOPBACK:", &value);
  if (loopbackPort) {
    const int port = ParseOptionNumber(value);
    // The check comes before the cast, as 70000 would otherwise become port 4464.
    if (port < 0 || port > 0xFFFF) {
      o.loopbackOutOfRange = true;
    } else {
      o.loopbackPort = static_cast<uint16_t>(port);
    }
    o.loginMode = kLoginLoopback;
  } else if (GetSlashOptionText(line, "/LOOPBACK", &value)) {
    // The bare key leaves loginMode alone, so another login key still decides it.
    o.loopbackPort = 0xFFFF;
  }
  // A descriptor from /SOCKET: goes first: with "/SOCKET:5/SOCKFILE:x" the file is not looked at.
  if (o.socketHandle == -1 && GetSlashOptionText(line, "/SOCKFILE:", &value)) {
    o.sockFileGiven = true;
    o.sockFilePath = value;
    o.loginMode = kLoginSocket;
  }
  if (GetSlashOption(line, "/NAME:", &value)) {
    o.name = value;
    o.loginMode = kLoginName;
  }
  // The quoted login counts only when no slash key chose a mode, and needs both system id and
  // password; user id and access text are read only after those two.
  if (o.loginMode == kLoginNone) {
    std::string systemId;
    if (GetQuotedOption(line, "-systemid=", &systemId)) {
      std::string password;
      if (GetQuotedOption(line, "-password=", &password, &start)) {
        o.name = systemId;
        o.password = password;
        o.secretSpans.emplace_back(start, password.size());
        o.loginMode = kLoginName;
        if (GetQuotedOption(line, "-userid=", &value)) o.userId = value;
        if (GetQuotedOption(line, "-access=", &value)) o.access = value;
      }
    }
  }
  if (GetSlashOptionText(line, "/WNDDX:", &value)) {
    // A side no window can have is ignored (and logged), not cut to one it can.
    // The height is read only with a width, so an ignored width takes the height with it.
    const int width = ParseOptionNumber(value);
    if (IsWindowSide(width)) {
      o.hasWidth = true;
      o.width = width;
    }
    if (o.hasWidth && GetSlashOptionText(line, "/WNDDY:", &value)) {
      const int height = ParseOptionNumber(value);
      if (IsWindowSide(height)) {
        o.hasHeight = true;
        o.height = height;
      }
      // Set once a height key accompanies a usable width, even if the height itself is out of
      // range.
      o.startupFlags |= 4;
    }
  }
  if (GetSlashOptionText(line, "/WNDX:", &value)) {
    o.hasX = true;
    // A position may be negative and is pulled to the nearest limit, where a bad side is dropped:
    // -99999 becomes -16384.
    o.x = std::clamp(ParseOptionNumber(value), -kMaxWindowSide, kMaxWindowSide);
    o.startupFlags |= 8;
  }
  if (GetSlashOptionText(line, "/WNDY:", &value)) {
    o.hasY = true;
    o.y = std::clamp(ParseOptionNumber(value), -kMaxWindowSide, kMaxWindowSide);
    o.startupFlags |= 8;
  }
  return o;
}

// Works in two passes: whole arguments that hold no known key, then the number options as found in
// the joined line.
std::vector<std::string> DescribeIgnoredArguments(int argc, char** argv,
                                                  const std::string& commandLine) {
  std::vector<std::string> lines;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || (arg[0] != '/' && arg[0] != '-')) continue;
    bool known = false;
    for (const char* key : kKnownKeys) {
      // Searched anywhere in the argument, since several keys may be run together, as in
      // "/FULL/WNDX:5".
      if (std::strstr(arg, key) != nullptr) known = true;
    }
    if (known) continue;
    // Only the part before ':' or '=' is logged, so the value of a mistyped "/PASSWD:x" stays out
    // of the log.
    std::string name(arg, std::strcspn(arg, ":="));
    if (name.size() > 64) name.resize(64);
    lines.push_back("unknown option " + name + " ignored");
  }
  const std::string line = commandLine.substr(0, kCommandLineLimit);
  const char* const numberKeys[] = {"/SOCKET:", "/LOOPBACK:", "/WNDDX:", "/WNDDY:", "/WNDX:",
                                    "/WNDY:"};
  std::string widthValue, heightValue;
  const bool widthGiven = GetSlashOptionText(line, "/WNDDX:", &widthValue);
  const bool heightGiven = GetSlashOptionText(line, "/WNDDY:", &heightValue);
  // Must match the test that sets hasWidth in ParseCommandLine, or the log would misreport the
  // height.
  const bool widthUsed = widthGiven && IsWindowSide(ParseOptionNumber(widthValue));
  for (const char* key : numberKeys) {
    std::string value;
    if (!GetSlashOptionText(line, key, &value)) continue;
    const std::string option = std::string(key) + value;
    const bool isWidth = std::strcmp(key, "/WNDDX:") == 0;
    const bool isSide = isWidth || std::strcmp(key, "/WNDDY:") == 0;
    const int number = ParseOptionNumber(value);
    // "/WNDDX:20000/WNDDY:600" gives the single line "/WNDDX:20000: out of range (1 to 16384);
    // ignored, and /WNDDY:600 with it".
    if (isWidth && !widthUsed && heightGiven) {
      // One line for both: the height goes with the width it needs.
      const std::string why = IsWholeNumber(value)
                                  ? ": out of range (1 to " + std::to_string(kMaxWindowSide) + ")"
                                  : ": not a number, read as " + std::to_string(number);
      lines.push_back(option + why + "; ignored, and /WNDDY:" + heightValue + " with it");
    } else if (std::strcmp(key, "/WNDDY:") == 0 && !widthUsed) {
      // With an unusable width the branch above already names the height, so only a missing width
      // needs a line here.
      if (!widthGiven) lines.push_back(option + ": read only together with /WNDDX:; ignored");
    } else if (!IsWholeNumber(value)) {
      lines.push_back(option + ": not a number, read as " + std::to_string(number));
    } else if (std::strcmp(key, "/LOOPBACK:") == 0 && !IsPort(number)) {
      // Port 0 is reported here too, though ParseCommandLine stores it without setting
      // loopbackOutOfRange.
      lines.push_back(option + ": not a port (1 to 65535); no connection is made");
    } else if (isSide && !IsWindowSide(number)) {
      lines.push_back(option + ": out of range (1 to " + std::to_string(kMaxWindowSide) +
                      "); ignored");
    }
  }
  return lines;
}

// The options must come from parsing this same rebuilt line, as the spans are offsets into it.
void WipeSecretArguments(const RebuiltCommandLine& line, const CommandLineOptions& options,
                         int argc, char** argv) {
  WipeSecretArguments(line, options.secretSpans, argc, argv);
}

// Later steps win: the rectangle's defaults, a small screen's size, the given options, then full
// screen. Screen sizes of zero or less skip both screen steps.
WindowRect ComputeWindowRect(const CommandLineOptions& options, int screenWidth,
                             int screenHeight) {
  WindowRect rect;
  // A screen of 800 by 600 or less is filled whole; on 1024 by 768 the default size stays.
  if (screenWidth > 0 && screenHeight > 0 && screenWidth <= 800 && screenHeight <= 600) {
    rect.width = screenWidth;
    rect.height = screenHeight;
  }
  if (options.hasWidth) rect.width = options.width;
  if (options.hasHeight) rect.height = options.height;
  if (options.hasX) rect.x = options.x;
  if (options.hasY) rect.y = options.y;
  // Full screen replaces a given width and height but leaves x and y as the options set them.
  if ((options.startupFlags & 1) != 0 && screenWidth > 0 && screenHeight > 0) {
    rect.width = screenWidth;
    rect.height = screenHeight;
  }
  // The screen's own size has not been range-checked, so the limits are applied last.
  rect.width = ClampSide(rect.width);
  rect.height = ClampSide(rect.height);
  return rect;
}
