// The configurator's command line: the four key="value" pairs of the rebuilt line (the
// shell's lost quotes put back), cut at 1024 characters, the password wiped from argv.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillet_entry.h"

namespace {

struct Args {
  explicit Args(std::vector<std::string> values) : strings(std::move(values)) {
    strings.insert(strings.begin(), "QUILLET");
    for (std::string& s : strings) argv.push_back(&s[0]);
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings.size()); }
  std::vector<std::string> strings;
  std::vector<char*> argv;
};

TEST(QuilletCommandLine, ReadsTheFourPairsAndWipesThePassword) {
  const std::string longId(1000, 'x');
  const struct {
    std::vector<std::string> args;
    ConfiguratorCommandLine expected;
    const char* why;
  } cases[] = {
      {{"systemid=\"10.0.0.2:2198\"", "password=\"pw\"", "userid=\"u\"", "access=\"a b\""},
       {"10.0.0.2:2198", "pw", "u", "a b"},
       "quoted as a parent program passes them"},
      {{"systemid=10.0.0.2", "password=pw"}, {"10.0.0.2", "pw", "", ""},
       "the shell took the quotes: they are put back"},
      {{"password=\"pw\""}, {"", "pw", "", ""}, "no system id"},
      {{"systemid=\"unbalanced", "password=\"pw\""}, {"unbalanced password=", "pw", "", ""},
       "an unbalanced quote reads to the next quote; each key is found on its own"},
      {{"systemid=\"" + longId + "\""}, {longId, "", "", ""}, "a 1000-character system id"},
      {{"systemid=\"" + longId + "\"", "password=\"" + std::string(100, 'p') + "\""},
       {longId, "", "", ""},
       "past 1024 characters the line is cut: the password's closing quote is not seen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Args args(c.args);
    const ConfiguratorCommandLine read = ReadConfiguratorCommandLine(args.argc(), args.argv.data());
    EXPECT_EQ(read.systemId, c.expected.systemId);
    EXPECT_EQ(read.password, c.expected.password);
    EXPECT_EQ(read.userId, c.expected.userId);
    EXPECT_EQ(read.access, c.expected.access);
    if (!read.password.empty()) {
      for (int i = 1; i < args.argc(); ++i) {
        EXPECT_EQ(std::string(args.argv[i]).find(read.password), std::string::npos)
            << "argument " << i << " still shows the password: " << args.argv[i];
      }
    }
  }
  // Past the cut the password is not read, and still not left readable in the arguments.
  Args cut({"systemid=\"" + longId + "\"", "password=\"" + std::string(100, 'p') + "\""});
  EXPECT_EQ(ReadConfiguratorCommandLine(cut.argc(), cut.argv.data()).password, "");
  EXPECT_EQ(std::string(cut.argv[2]), "password=\"" + std::string(100, '*') + "\"");
}

// Every argument without one of the four keys is named by what comes before its ':' or '=';
// the keys count wherever they stand in an argument, as the reading finds them there.
TEST(QuilletCommandLine, NamesEachArgumentItDoesNotKnow) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"systemid=\"a\"", "password=\"b\"", "userid=u", "access=x"}, {}},
      {{"--systemid=\"a\"", "-password=b"}, {}},
      {{"/FULL", "--frob=3", "sytemid=\"a\"", "house"},
       {"unknown option /FULL ignored", "unknown option --frob ignored", "unknown option sytemid ignored",
        "unknown option house ignored"}},
      {{"/WNDDX:640", "=x", ""}, {"unknown option /WNDDX ignored", "unknown option =x ignored"}},
      {{std::string(100, 'o')}, {"unknown option " + std::string(64, 'o') + " ignored"}},
  };
  for (const auto& c : cases) {
    Args args(c.args);
    EXPECT_EQ(DescribeUnknownConfiguratorArguments(args.argc(), args.argv.data()), c.lines) << c.args[0];
  }
}

}  // namespace
