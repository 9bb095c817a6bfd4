// The viewer's command line: the option grammar, the options in their order, the rebuilt
// string and the wiping of secrets from the arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "viewer_cmdline.h"

namespace {

// One row pairs a command line with the fields ParseCommandLine must fill from it. Every row lists
// all the expected fields, so an option that leaks into a field it should leave alone fails the
// row too. The text in why is printed with a failure to tell the rows apart.
struct OptionCase {
  const char* line;
  // Bits add up: /FULL gives 1, a height accepted with its width gives 4, a window position gives
  // 8. The row with all three expects 1 + 4 + 8 = 13; its width of 640 sets no bit of its own.
  uint32_t flags;
  int loginMode;
  const char* name;
  const char* password;
  const char* userId;
  const char* access;
  // Rows without /SOCKET: expect -1, not 0, so an absent handle stays distinct from handle 0.
  int socket;
  // 0 stands for no usable port, while a bare /LOOPBACK expects 0xFFFF and login mode 0. A port
  // above 16 bits must not be truncated: 70000 - 65536 would give 4464, a valid but wrong port.
  int loopback;
  const char* why;
};

const OptionCase kCases[] = {
    {"", 0, 0, "", "", "", "", -1, 0, "no command line"},
    {"/FULL", 1, 0, "", "", "", "", -1, 0, "full screen flag"},
    {"/USER:bob /PASS:secret", 0, 1, "bob ", "secret", "", "", -1, 0,
     "text values keep blanks up to the next slash"},
    {"/NAME:home/PASS:a b c", 0, 3, "home", "a b c", "", "", -1, 0,
     "a name ends at the slash of /PASS: and a password may hold blanks"},
    {"/USER:u /NAME:sys", 0, 3, "sys", "", "", "", -1, 0, "/NAME: replaces /USER:"},
    {"/SOCKET:7", 0, 5, "", "", "", "", 7, 0, "inherited socket"},
    {"/LOOPBACK:4000", 0, 4, "", "", "", "", -1, 4000, "loopback port"},
    {"/LOOPBACK:70000", 0, 4, "", "", "", "", -1, 0,
     "beyond 16 bits: no port (cut to 16 bits it would reach an unrelated one)"},
    {"/LOOPBACK:0", 0, 4, "", "", "", "", -1, 0, "port 0 makes no connection"},
    {"/LOOPBACK", 0, 0, "", "", "", "", -1, 0xFFFF, "flag without a port"},
    {"/SOCKET:5 /SOCKFILE:x.bin", 0, 5, "", "", "", "", 5, 0,
     "a socket handle keeps the record file unread"},
    {"-systemid=\"My House/1\" -password=\"p w/x\"", 0, 3, "My House/1", "p w/x", "", "", -1, 0,
     "quoted values hold blanks and slashes"},
    {"-systemid=\"abc\"", 0, 0, "", "", "", "", -1, 0, "system id without a password"},
    {"/USER:x -systemid=\"abc\" -password=\"pw\"", 0, 1, "x -systemid=\"abc\" -password=\"pw\"", "",
     "", "", -1, 0,
     "/USER: suppresses the quoted options"},
    {"-systemid=\"abc\" -password=\"pw\" -userid=\"7\" -access=\"rw\"", 0, 3, "abc", "pw", "7",
     "rw", -1, 0, "user id and access follow the password"},
    {"-systemid=\"abc\" -password=\"pw", 0, 0, "", "", "", "", -1, 0,
     "an unbalanced quote leaves the option absent"},
    {"/WNDDX:800 /WNDDY:600", 4, 0, "", "", "", "", -1, 0, "explicit height sets bit 2"},
    {"/WNDDY:600", 0, 0, "", "", "", "", -1, 0, "a height without a width is ignored"},
    {"/WNDDX:99999 /WNDDY:600", 0, 0, "", "", "", "", -1, 0,
     "a height whose width is ignored is ignored too"},
    {"/WNDX:0", 8, 0, "", "", "", "", -1, 0, "a position of 0 still sets bit 3"},
    {"/FULL /WNDDX:640 /WNDDY:480 /WNDY:5", 13, 0, "", "", "", "", -1, 0, "all three flags"},
    {"/full /user:x", 0, 0, "", "", "", "", -1, 0, "keys are case-sensitive"},
};

// The checks are EXPECT, so one failing field or row doesn't keep the rest from being tested.
TEST(ViewerCommandLine, OptionsInTheirOrder) {
  for (const OptionCase& c : kCases) {
    SCOPED_TRACE(c.why);
    const CommandLineOptions o = ParseCommandLine(c.line);
    EXPECT_EQ(o.startupFlags, c.flags);
    EXPECT_EQ(o.loginMode, c.loginMode);
    EXPECT_EQ(o.name, c.name);
    EXPECT_EQ(o.password, c.password);
    EXPECT_EQ(o.userId, c.userId);
    EXPECT_EQ(o.access, c.access);
    EXPECT_EQ(o.socketHandle, c.socket);
    EXPECT_EQ(o.loopbackPort, c.loopback);
  }
}

// Each ignored argument gets one line; an unknown switch is named without its value.
TEST(ViewerCommandLine, IgnoredArgumentsAreDescribedOneLineEach) {
  const struct {
    std::vector<std::string> args;
    // An empty list means the arguments must pass in silence. A rejected width that takes its
    // height along yields a single line naming both, not one line each.
    std::vector<std::string> lines;
  } cases[] = {
      {{"/FULL", "/WNDDX:640", "/WNDDY:360", "/LOOPBACK:4000"}, {}},
      {{"-systemid=My House", "-password=x y"}, {}},
      {{"/BOGUS", "--fast"}, {"unknown option /BOGUS ignored", "unknown option --fast ignored"}},
      {{"/PASSWD:secret"}, {"unknown option /PASSWD ignored"}},
      {{"/WNDDX:abc"}, {"/WNDDX:abc: not a number, read as 0"}},
      {{"/WNDDX:640", "/WNDDY:12px"}, {"/WNDDY:12px: not a number, read as 12"}},
      {{"/LOOPBACK:70000"}, {"/LOOPBACK:70000: not a port (1 to 65535); no connection is made"}},
      {{"/LOOPBACK:0"}, {"/LOOPBACK:0: not a port (1 to 65535); no connection is made"}},
      {{"/WNDDX:99999", "/WNDDY:150"},
       {"/WNDDX:99999: out of range (1 to 16384); ignored, and /WNDDY:150 with it"}},
      {{"/WNDDX:abc", "/WNDDY:-3"},
       {"/WNDDX:abc: not a number, read as 0; ignored, and /WNDDY:-3 with it"}},
      {{"/WNDDX:99999"}, {"/WNDDX:99999: out of range (1 to 16384); ignored"}},
      {{"/WNDDX:640", "/WNDDY:-3"}, {"/WNDDY:-3: out of range (1 to 16384); ignored"}},
      {{"/WNDDX:0"}, {"/WNDDX:0: out of range (1 to 16384); ignored"}},
      {{"/WNDDY:300"}, {"/WNDDY:300: read only together with /WNDDX:; ignored"}},
      {{"/LOOPBACK:"}, {"/LOOPBACK:: not a number, read as 0"}},
      {{"plain", "words"}, {}},
  };
  for (const auto& c : cases) {
    // The first entry takes the place of the program name, so the arguments under test start at
    // index 1, as they do in main.
    std::vector<std::string> storage = {"PANORIX_TS_OPENGL"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of storage, so storage must be complete before this loop:
    // a later insert could move the strings and leave argv dangling.
    for (std::string& a : storage) argv.push_back(&a[0]);
    const RebuiltCommandLine line = RebuildCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(DescribeIgnoredArguments(static_cast<int>(argv.size()), argv.data(), line.text),
              c.lines)
        << line.text;
  }
}

// One value string serves all the calls, so each result also shows that the call replaced what the
// previous one left.
TEST(ViewerCommandLine, GrammarForms) {
  std::string value;
  // Text form: stops at '/', CR, LF; at most 256 characters; may be empty.
  EXPECT_TRUE(GetSlashOption("/A:x y/B", "/A:", &value));
  EXPECT_EQ(value, "x y");
  EXPECT_TRUE(GetSlashOption("/A:\r", "/A:", &value));
  // An empty value still counts as found; the return value, not the text, tells a present option
  // from an absent one.
  EXPECT_EQ(value, "");
  EXPECT_TRUE(GetSlashOption("/A:" + std::string(300, 'v'), "/A:", &value));
  EXPECT_EQ(value.size(), 256u);
  EXPECT_FALSE(GetSlashOption("/B:1", "/A:", &value));
  // Only the first occurrence counts.
  EXPECT_TRUE(GetSlashOption("/A:1 /A:2", "/A:", &value));
  // The blank before the second slash belongs to the value, since this form doesn't trim.
  EXPECT_EQ(value, "1 ");
  // Buffer form: 255 characters, trailing blanks removed, cleared first.
  EXPECT_TRUE(GetSlashOptionText("/A:12   /B", "/A:", &value));
  EXPECT_EQ(value, "12");
  EXPECT_TRUE(GetSlashOptionText("/A:" + std::string(300, 'v'), "/A:", &value));
  EXPECT_EQ(value.size(), 255u);
  EXPECT_FALSE(GetSlashOptionText("", "/A:", &value));
  // The call before left 255 characters in value, so the empty string shows that the buffer form
  // clears it even when the key is missing.
  EXPECT_EQ(value, "");
  // Quoted: the first quote anywhere after the key opens.
  EXPECT_TRUE(GetQuotedOption("-k= x \"a/b c\"", "-k=", &value));
  EXPECT_EQ(value, "a/b c");
  EXPECT_FALSE(GetQuotedOption("-k=\"open", "-k=", &value));
  // Numbers: blanks, a sign, digits up to the first other character.
  const struct {
    const char* text;
    int value;
  } numbers[] = {{"42", 42}, {"  -17x", -17}, {"+5", 5}, {"", 0}, {"abc", 0},
                 {"99999999999999999999", INT32_MAX}, {"-99999999999999999999", INT32_MIN}};
  // Numbers too large for 32 bits stop at the nearest end of the range instead of wrapping round,
  // and text without leading digits reads as 0.
  for (const auto& n : numbers) EXPECT_EQ(ParseOptionNumber(n.text), n.value) << n.text;
}

// After 1020 characters and a blank, /FULL covers indexes 1021 to 1025, so a cut at 1024
// characters leaves just /FU. After 1010 characters it ends at index 1014 and is seen, even with
// no blank before it.
TEST(ViewerCommandLine, OptionsPastTheLimitAreNotSeen) {
  const std::string padding(1020, 'x');
  const CommandLineOptions o = ParseCommandLine(padding + " /FULL");
  EXPECT_EQ(o.startupFlags, 0u);
  const CommandLineOptions near = ParseCommandLine(std::string(1010, 'x') + "/FULL");
  EXPECT_EQ(near.startupFlags, 1u);
}

// Builds a null-terminated argv that points into storage. The caller must keep storage alive and
// its size unchanged while argv is used, and must take argc from storage, because the returned
// vector counts the null as well.
std::vector<char*> Argv(std::vector<std::string>& storage) {
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  return argv;
}

TEST(ViewerCommandLine, RebuildPutsBackTheQuotesAndCutsAt1024) {
  // The second and third arguments have the form a shell passes on once it has removed the quotes;
  // the last still carries its own and must not get a second pair.
  std::vector<std::string> args = {"viewer", "-systemid=My House", "-password=", "/FULL",
                                   "-userid=\"kept\""};
  std::vector<char*> argv = Argv(args);
  const RebuiltCommandLine line = RebuildCommandLine(static_cast<int>(args.size()), argv.data());
  EXPECT_EQ(line.text, "-systemid=\"My House\" -password=\"\" /FULL -userid=\"kept\"");
  const CommandLineOptions o = ParseCommandLine(line.text);
  EXPECT_EQ(o.name, "My House");
  // The empty password matters here: rebuilt as a pair of quotes it counts as present, whereas a
  // system id with no password option leaves the login mode at 0.
  EXPECT_EQ(o.loginMode, kLoginName);
  EXPECT_EQ(o.userId, "kept");

  std::vector<std::string> longArgs = {"viewer", std::string(2000, 'a')};
  std::vector<char*> longArgv = Argv(longArgs);
  EXPECT_EQ(RebuildCommandLine(2, longArgv.data()).text.size(), kCommandLineLimit);
}

TEST(ViewerCommandLine, SecretsLeaveTheArguments) {
  // The password spans two arguments. Joined with blanks, its text runs to the slash of /FULL,
  // which gives "two words " with the blank at the end.
  std::vector<std::string> args = {"viewer", "/NAME:home/PASS:two", "words", "/FULL"};
  std::vector<char*> argv = Argv(args);
  const int argc = static_cast<int>(args.size());
  const RebuiltCommandLine line = RebuildCommandLine(argc, argv.data());
  const CommandLineOptions o = ParseCommandLine(line.text);
  EXPECT_EQ(o.password, "two words ");
  // Parsing has to come first, as the wipe works from the rebuilt line and the parsed options. It
  // overwrites the strings of args in place, through argv.
  WipeSecretArguments(line, o, argc, argv.data());
  // Stars replace the secret one for one and the keys stay: three for "two", five for "words", so
  // no argument changes its length.
  EXPECT_STREQ(argv[1], "/NAME:home/PASS:***");
  EXPECT_STREQ(argv[2], "*****");
  EXPECT_STREQ(argv[3], "/FULL");

  std::vector<std::string> quoted = {"viewer", "-systemid=s", "-password=hunter 2"};
  std::vector<char*> qargv = Argv(quoted);
  const RebuiltCommandLine qline = RebuildCommandLine(3, qargv.data());
  const CommandLineOptions qo = ParseCommandLine(qline.text);
  EXPECT_EQ(qo.password, "hunter 2");
  WipeSecretArguments(qline, qo, 3, qargv.data());
  // The rebuilt line has quotes that the argument lacks, so positions in the two differ; still,
  // exactly the eight characters of "hunter 2", blank included, must be covered.
  EXPECT_STREQ(qargv[2], "-password=********");
}

// Each row goes through the parser and then ComputeWindowRect, so it covers the range checks and
// the defaults together. A missing height falls back to 576 beside a given width, but a rejected
// width brings back both defaults. A given side isn't cut to the screen: 16384 stands on a screen
// 1920 wide.
TEST(ViewerCommandLine, WindowRectangle) {
  const struct {
    const char* line;
    int screenW, screenH;
    int x, y, w, h;
    const char* why;
  } cases[] = {
      {"", 1920, 1080, 0, 0, 1024, 576, "default size"},
      {"", 800, 600, 0, 0, 800, 600, "a small screen is taken whole"},
      {"", 800, 601, 0, 0, 1024, 576, "only up to 800 x 600"},
      {"/WNDDX:640", 1920, 1080, 0, 0, 640, 576, "width alone"},
      {"/WNDDX:640 /WNDDY:360 /WNDX:10 /WNDY:20", 1920, 1080, 10, 20, 640, 360, "all given"},
      {"/FULL /WNDDX:640 /WNDDY:360", 1920, 1080, 0, 0, 1920, 1080, "/FULL wins"},
      {"/WNDDX:-5 /WNDDY:99999", 1920, 1080, 0, 0, 1024, 576, "sides out of 1..16384 ignored"},
      {"/WNDDX:99999 /WNDDY:500", 1920, 1080, 0, 0, 1024, 576,
       "a height is read only with a width, and an ignored width takes it along"},
      {"/WNDDX:abc /WNDDY:500", 1920, 1080, 0, 0, 1024, 576, "likewise a width that is no number"},
      {"/WNDDX:16384 /WNDDY:1", 1920, 1080, 0, 0, 16384, 1, "the range's ends"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const WindowRect r = ComputeWindowRect(ParseCommandLine(c.line), c.screenW, c.screenH);
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.y, c.y);
    EXPECT_EQ(r.width, c.w);
    EXPECT_EQ(r.height, c.h);
  }
}

}  // namespace
