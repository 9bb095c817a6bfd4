// QUILLET as a process against the scripted controller on loopback, headless (SDL's
// offscreen driver on Mesa): the login with the stored values, the client information field
// by field, the version check, and the end of the program with its session.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "scripted_peer.h"
#include "viewer_process.h"
#include "viewer_test_env.h"

namespace {

using quillettest::ScriptedPeer;
using viewertest::ViewerProcess;

std::map<std::string, std::string> HeadlessEnv() { return viewertest::HeadlessProcessEnv(); }

// The client information 20000, decoded by the peer: 13 words, then the rest as hex.
const char kDecodeClientInfo[] =
    "20000=i32,u32,i32,i32,i32,i32,i32,i32,i32,i32,i32,i32,u32,rest";

std::vector<std::string> Connect(unsigned port) {
  return {"systemid=\"127.0.0.1:" + std::to_string(port) + "\"", "password=\"demo\""};
}

}  // namespace

// Arguments it does not know are named, one line each, and the program goes on: here to
// its end for want of a system id, which it says in a line of its own.
TEST(QuilletProcess, WithoutSystemIdEndsAtOnceWithMinusOne) {
  ViewerProcess quillet({"password=\"demo\"", "--frob", "sytemid=\"x\""}, HeadlessEnv());
  ASSERT_TRUE(quillet.Started());
  int code = 0;
  ASSERT_TRUE(quillet.WaitExit(20000, &code));
  EXPECT_EQ(code, 255);
  const std::string output = quillet.Output();
  for (const char* line : {"WARN: unknown option --frob ignored\n", "WARN: unknown option sytemid ignored\n",
                           "ERROR: no system id (systemid=\"...\") on the command line\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << output;
  }
  EXPECT_EQ(output.find("unknown option password"), std::string::npos) << output;
}

// --help and -h print the README's option table of the configurator and end with 0.
TEST(QuilletProcess, HelpPrintsTheReadmeOptionsAndEnds) {
  std::ifstream readmeFile(std::string(KT_SOURCE_ROOT) + "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(readmeFile)), {});
  const size_t table = readme.find("The configurator's options (`QUILLET --help`)");
  ASSERT_NE(table, std::string::npos);
  std::vector<std::string> options;
  std::istringstream lines(readme.substr(table));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| `", 0) != 0) {
      if (!options.empty()) break;
      continue;
    }
    options.push_back(line.substr(3, line.find('`', 3) - 3));
  }
  ASSERT_EQ(options.size(), 5u);
  for (const char* form : {"--help", "-h"}) {
    SCOPED_TRACE(form);
    ViewerProcess quillet({form}, HeadlessEnv());
    ASSERT_TRUE(quillet.Started());
    int code = -1;
    ASSERT_TRUE(quillet.WaitExit(20000, &code)) << quillet.Output();
    EXPECT_EQ(code, 0) << quillet.Output();
    for (const std::string& option : options) {
      EXPECT_NE(quillet.Output().find("\n  " + option + " "), std::string::npos)
          << option << "\n" << quillet.Output();
    }
    EXPECT_EQ(quillet.Output().find("no system id"), std::string::npos) << quillet.Output();
  }
}

// The controller ends the session this long after the client information.
const char kCloseAfterInfo[] = R"({"steps": [{"on_code": 20000, "after_ms": 1500, "close": true}]})";

// Login code 20, the user message 11 after the version request, then 20000 field by field;
// the password is gone from /proc; the controller closing the link ends the program with 0.
TEST(QuilletProcess, LogsInWithTheStoredLoginAndEndsWithItsSession) {
  ScriptedPeer peer({"--password", "demo", "--login-mode", "check", "--decode", kDecodeClientInfo},
                    kCloseAfterInfo);
  ASSERT_GT(peer.port(), 0u);
  ViewerProcess quillet(Connect(peer.port()), HeadlessEnv());
  ASSERT_TRUE(quillet.Started());
  ASSERT_TRUE(quillet.WaitFor(90000, [&] { return !peer.Lines(20000).empty(); }))
      << quillet.Output() << peer.Record();
  const std::string visible = quillet.VisibleCommandLine();
  EXPECT_EQ(visible.find("demo"), std::string::npos) << visible;
  EXPECT_NE(visible.find("password=\"****\""), std::string::npos) << visible;
  int code = -1;
  ASSERT_TRUE(quillet.WaitExit(30000, &code)) << quillet.Output();
  EXPECT_EQ(code, 0) << quillet.Output();

  const std::string login = peer.Lines(27).at(0);
  EXPECT_NE(login.find("\"login_code\": 20,"), std::string::npos) << login;
  EXPECT_NE(login.find("\"digest_ok\": true"), std::string::npos) << login;
  const std::string record = peer.Record();
  const size_t version = record.find("\"code\": 8120,");
  const size_t user = record.find("\"code\": 11,");
  const size_t info = record.find("\"code\": 20000,");
  ASSERT_NE(version, std::string::npos);
  ASSERT_NE(user, std::string::npos);
  EXPECT_LT(version, user);
  EXPECT_LT(user, info);
  // Tag 0, the client mask, layout 0 (the screen's client plus one) and layout 1 (the
  // screen), layout index 0, no font pack, the DPI factor twice, two zeros, the feature
  // mask; then the stream profiles, the cache's hashes, the adapter's address and mask, the
  // capability mask 0x0538B5FE and 13.
  const std::string line = peer.Lines(20000).at(0);
  const std::string fields = line.substr(line.find("\"fields\": [") + 11);
  EXPECT_EQ(fields.rfind("0, 4286571135, 1025, 769, 1024, 768, 0, 0, 135, 135, 0, 0, 181304316, \"", 0),
            0u)
      << line;
  const size_t open = fields.find('"');
  const std::string rest = fields.substr(open + 1, fields.find('"', open + 1) - open - 1);
  ASSERT_GE(rest.size(), 16u);
  EXPECT_EQ(rest.substr(rest.size() - 16), "feb538050d000000") << line;
}

// 8.7 is refused (the box's text, the program ends); 8.8 runs until it is closed, and so
// does a controller that never answers the version request (nothing to check).
TEST(QuilletProcess, ControllerVersionBelow8Point8IsRefused) {
  const struct {
    const char* option;
    const char* value;
    bool refused;
  } cases[] = {{"--version", "8,7,0,0", true},
               {"--version", "8,8,0,0", false},
               {"--version-mode", "silent", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ScriptedPeer peer({"--password", "demo", c.option, c.value}, "{}");
    ASSERT_GT(peer.port(), 0u);
    ViewerProcess quillet(Connect(peer.port()), HeadlessEnv());
    ASSERT_TRUE(quillet.Started());
    const char kRefusal[] = "ERROR: Configurator v2 is not supported by controller software";
    int code = -1;
    if (c.refused) {
      ASSERT_TRUE(quillet.WaitExit(90000, &code)) << quillet.Output();
      EXPECT_EQ(code, 0);
      EXPECT_NE(quillet.Output().find(kRefusal), std::string::npos) << quillet.Output();
    } else {
      ASSERT_TRUE(quillet.WaitFor(90000, [&] { return !peer.Lines(20000).empty(); }))
          << quillet.Output();
      EXPECT_TRUE(quillet.StillRunning());
      ASSERT_TRUE(quillet.Terminate(&code)) << quillet.Output();
      EXPECT_EQ(code, 0);
      EXPECT_EQ(quillet.Output().find(kRefusal), std::string::npos) << quillet.Output();
    }
  }
}

TEST(QuilletProcess, OpenGLBelow2IsRefusedWithExitCode1) {
  EXPECT_TRUE(viewertest::RefusesOpenGLBelow2({"systemid=\"127.0.0.1:1\""}, HeadlessEnv(), 30000));
}

// A crash leaves the report in the data folder, readable by the owner alone, without the
// process's memory.
TEST(QuilletProcess, CrashReportLandsInTheDataFolder) {
  auto env = HeadlessEnv();
  ViewerProcess quillet({"systemid=\"127.0.0.1:1\"", "password=\"demo\""}, env);
  ASSERT_TRUE(quillet.Started());
  const std::string report =
      viewertest::PrivateDataHome() + "/Karv Home Systems/Karv Connect Pro/confiig_crash.dmp";
  unlink(report.c_str());
  ASSERT_TRUE(quillet.WaitFor(60000, [&] {
    return quillet.Output().find("cannot connect to 127.0.0.1:1") != std::string::npos;
  })) << quillet.Output();
  kill(quillet.Pid(), SIGSEGV);
  int code = -1;
  ASSERT_TRUE(quillet.WaitExit(30000, &code));
  struct stat info {};
  ASSERT_EQ(stat(report.c_str(), &info), 0) << quillet.Output();
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("demo"), std::string::npos);
}
