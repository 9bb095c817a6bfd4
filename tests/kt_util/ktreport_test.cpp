#include "ktreport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ktstring.h"

namespace {

std::vector<std::u16string> g_sent;
std::vector<std::string> g_logLines;

bool AcceptReport(const CKTString& text) {
  CKTString copy(text);
  g_sent.push_back(copy.GetWide());
  return true;
}

// A sender whose own path hits a broken invariant, as a session's send path might.
bool ReentrantReport(const CKTString& text) {
  AcceptReport(text);
  ReportAssertion("ktserver.cpp", 99, 1);
  return true;
}

void RecordLogLine(const char* line) { g_logLines.push_back(line); }

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KT_DEBUG");
    g_sent.clear();
    g_logLines.clear();
  }
  void TearDown() override {
    SetAssertionSender(nullptr);
    SetLogObserver(nullptr);
    unsetenv("KT_DEBUG");
  }
};

TEST_F(ReportTest, VersionAndPlatformTexts) {
  EXPECT_STREQ("9.1 Build 2.123 Rel", kVersionText);
  EXPECT_EQ(std::u16string(u"9.1 Build 2.123 Rel"), kVersionTextW);
  EXPECT_STREQ("x86", kPlatformText);
  EXPECT_EQ(std::u16string(u"x86"), kPlatformTextW);
}

TEST_F(ReportTest, ReportTextNamesTheFileAfterTheLastSeparator) {
  SetAssertionSender(&AcceptReport);
  struct Case {
    const char* path;
    int line;
    const char16_t* expected;
  } cases[] = {
      {"ktstring.cpp", 214, u"ktstring.cpp(line 214: 9.1 Build 2.123 Rel)"},
      {"C:\\src\\kt_util\\ktfile.cpp", 327, u"ktfile.cpp(line 327: 9.1 Build 2.123 Rel)"},
      {"/work/main/common/kt_util/ktthread.cpp", 251, u"ktthread.cpp(line 251: 9.1 Build 2.123 Rel)"},
      {"mixed/dir\\name.cpp", 1, u"name.cpp(line 1: 9.1 Build 2.123 Rel)"},
      {"trailing/", 7, u"(line 7: 9.1 Build 2.123 Rel)"},
  };
  for (const Case& c : cases) ReportAssertion(c.path, c.line, 1);
  ASSERT_EQ(5u, g_sent.size());
  for (size_t i = 0; i < g_sent.size(); ++i) EXPECT_EQ(std::u16string(cases[i].expected), g_sent[i]);

  ReportAssertion("ktstring.cpp", 1, 0);
  EXPECT_EQ(5u, g_sent.size()) << "flag 0 does nothing";

  KT_ASSERT(1 + 1 == 2);
  EXPECT_EQ(5u, g_sent.size());
  KT_ASSERT(1 + 1 == 3);
  ASSERT_EQ(6u, g_sent.size());
  EXPECT_EQ(0u, g_sent.back().find(u"ktreport_test.cpp(line "));
}

TEST_F(ReportTest, WithoutASessionTheReportIsDroppedAndNothingRecurses) {
  ReportAssertion("ktstring.cpp", 214, 1);
  EXPECT_TRUE(g_sent.empty());

  SetAssertionSender(&ReentrantReport);
  ReportAssertion("ktstring.cpp", 214, 1);
  ASSERT_EQ(1u, g_sent.size()) << "a report raised while sending one is dropped";
  ReportAssertion("ktstring.cpp", 215, 1);
  EXPECT_EQ(2u, g_sent.size()) << "the guard is released after each report";
}

TEST_F(ReportTest, DebugOutputOnlyWithAnAttachedDebugger) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(DebugOutput(u"hidden"));
  DebugPrintf("hidden %d", 1);
  LogError("ERROR: hidden");
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  setenv("KT_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(DebugOutput(u"caf\u00e9 \u4e2d"));
  DebugPrintf("n=%d s=%s", 7, "x");
  DebugPrintf("%s", std::string(400, 'z').c_str());
  LogInfo("INFO: visible %S", u"\u00e9");
  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, output.find("caf\xc3\xa9 \xe4\xb8\xad\n")) << "UTF-8 at the OS boundary";
  EXPECT_NE(std::string::npos, output.find("n=7 s=x\n"));
  EXPECT_NE(std::string::npos, output.find(std::string(255, 'z') + "\n")) << "cut at 255 characters";
  EXPECT_EQ(std::string::npos, output.find(std::string(256, 'z')));
  EXPECT_NE(std::string::npos, output.find("INFO: visible \xc3\xa9\n"));
}

TEST_F(ReportTest, LogObserverSeesEveryTrace) {
  LogError("ERROR: no observer yet");
  SetLogObserver(&RecordLogLine);
  LogError("ERROR: Could not init encoder (%d)", -3);
  LogInfo("Begin ttf download: %s", "font.ttf");
  LogError("bad %q format");
  SetLogObserver(nullptr);
  LogError("ERROR: after removal");
  ASSERT_EQ(3u, g_logLines.size());
  EXPECT_EQ("ERROR: Could not init encoder (-3)", g_logLines[0]);
  EXPECT_EQ("Begin ttf download: font.ttf", g_logLines[1]);
  EXPECT_EQ("(bad log format) bad %q format", g_logLines[2]);
}

TEST_F(ReportTest, BuildTextEndsTheProcess) {
  EXPECT_EXIT(GetBuildText(), ::testing::ExitedWithCode(255), "");
}

}  // namespace
