// "font.config", the start-up and exit of the font servers and the CGDIServer singleton.
#include <gtest/gtest.h>

#include <string>

#include "font_test_util.h"
#include "fontconfig.h"
#include "gdiserver.h"

namespace {

using fonttest::FakeMakers;

struct ConfigCase {
  int32_t type;
  const char* name;
  const char* fontBytes;  // null: no font file
  bool makers;
  bool loads;
  int expectedType;
  const char* why;
};

TEST(FontConfigTest, RecordChoosesTheServer) {
  const ConfigCase cases[] = {
      {1, "Karv.ttf", "font", true, true, CFontServer::kTypeFreeType, "FreeType, loaded"},
      {1, "Karv.ttf", "font", true, false, CFontServer::kTypeBase, "load failure"},
      {1, "Karv.ttf", "font", false, true, CFontServer::kTypeBase, "no FreeType built in"},
      {0, "Karv.ttf", "font", true, true, CFontServer::kTypeBase, "type 0"},
      {1, "Karv.ttf", "", true, true, CFontServer::kTypeBase, "empty font file"},
      {1, "Karv.ttf", nullptr, true, true, CFontServer::kTypeBase, "missing font file"},
      {1, "../Karv.ttf", nullptr, true, true, CFontServer::kTypeBase, "name leaves the folder"},
  };
  for (const ConfigCase& c : cases) {
    kttest::TempDir folder;
    SetFontFolder(folder.Path().c_str());
    FakeMakers makers(c.makers);
    fonttest::gFreeTypeLoads = c.loads;
    if (c.fontBytes != nullptr) fonttest::WriteWholeFile(folder.File(c.name), c.fontBytes);
    ASSERT_TRUE(WriteFontConfig(c.type, c.name)) << c.why;
    std::unique_ptr<CFontServer> server(CreateFontServerFromConfig());
    ASSERT_NE(server, nullptr) << c.why;
    EXPECT_EQ(server->GetType(), c.expectedType) << c.why;
    if (c.expectedType == CFontServer::kTypeFreeType) {
      EXPECT_EQ(fonttest::gFreeTypeStats.loadedPath, folder.File(c.name)) << c.why;
    }
  }
  kttest::TempDir empty;
  SetFontFolder(empty.Path().c_str());
  std::unique_ptr<CFontServer> server(CreateFontServerFromConfig());
  EXPECT_EQ(server->GetType(), CFontServer::kTypeBase) << "no font.config";
  SetFontFolder("");
}

TEST(FontServersStartTest, StartAndStopSetUpAndReleaseTheServers) {
  FakeMakers makers;
  SetWindowsFontServerMaker(&fonttest::MakeFakePack);
  kttest::TempDir folder;
  CKTCritical windowLock;
  {
    CMainWndFonts fonts(nullptr);
    fonts.SetMainWindowLock(&windowLock);
    fonts.StartFontServers(folder.Path().c_str());
    EXPECT_EQ(std::string(GetFontFolder()), folder.Path());
    ASSERT_NE(CurrentFontServer, nullptr);
    EXPECT_EQ(fonttest::gPackStats.loadPacks, 1);
    ASSERT_NE(CurrentGDIServer, nullptr);
    EXPECT_EQ(CurrentGDIServer->IsReady(), 1);
    fonts.StopFontServers();
    EXPECT_EQ(CurrentFontServer, nullptr);
    EXPECT_EQ(CurrentGDIServer, nullptr);
  }
  SetWindowsFontServerMaker(nullptr);
  SetFontFolder("");
}

}  // namespace
