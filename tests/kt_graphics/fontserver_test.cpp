// The null font server, the font folder and its file names, and the byte-sum checksum
// of a real file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fontserver.h"
#include "report_capture.h"
#include "test_support.h"

namespace {


TEST(CFontServerTest, NullServerDefaults) {
  std::unique_ptr<CFontServer> server(CFontServer::Create());
  EXPECT_EQ(server->GetType(), CFontServer::kTypeBase);
  EXPECT_FALSE(server->IsFont("a.ttf"));
  EXPECT_FALSE(server->LoadFont("/nowhere/a.ttf"));
  EXPECT_EQ(server->SizeToIndex(17), 17);
  EXPECT_EQ(server->IndexToSize(3), 3);
  EXPECT_EQ(server->NearestSize(23), 23);
  EXPECT_EQ(server->LineHeight(19, 40), 19);
  EXPECT_EQ(server->CountLines(12, 0, 100, 5, CKTString(u"a\nb\nc")), 1);
  TextExtent extent{1, 2, 3};
  server->MeasureString(&extent, 12, 0, CKTString("text"), 1, 0, 1.0f);
  EXPECT_EQ(extent.width, 0);
  EXPECT_EQ(extent.height, 0);
  EXPECT_EQ(extent.baseline, 0);
  EXPECT_EQ(server->FitText(12, u"abc", 3, 100, 10, false), 0);
  EXPECT_FALSE(server->LoadPack(false));
  TextStyle style;
  EXPECT_EQ(server->RenderText(CKTString("x"), &style), nullptr);
  EXPECT_FALSE(server->DrawTextToDIB(CKTString("x"), &style, 0, 0, nullptr, 0));
  EXPECT_FALSE(server->IsFontFile("a.ttf"));
  EXPECT_FALSE(server->IsDownloading());
  server->Unload();
}

TEST(FontFolderTest, FolderIsBoundedAndNamesAreJoined) {
  const std::string longPath(600, 'p');
  EXPECT_EQ(SetFontFolder(longPath.c_str()), 511);
  EXPECT_EQ(std::string(GetFontFolder()), longPath.substr(0, 511));

  EXPECT_EQ(SetFontFolder("/cache/fonts"), 12);
  CKTString path = MakeFontFolderPath("Karv Sans.ttf");
  EXPECT_STREQ(path.GetNarrow(), "/cache/fonts/Karv Sans.ttf");
  CKTString pack = GetFontPackPath();
  EXPECT_STREQ(pack.GetNarrow(), "/cache/fonts/PANORIX.FONT");
  EXPECT_EQ(SetFontFolder(nullptr), 0);
}

TEST(FontFolderTest, ChecksumIsTheByteSumOfTheFile) {
  kttest::TempDir folder;
  SetFontFolder(folder.Path().c_str());
  std::string bytes;
  uint32_t sum = 0;
  for (int i = 0; i < 1000; ++i) {
    bytes.push_back(char(i * 37 + 200));
    sum += uint8_t(i * 37 + 200);
  }
  FILE* file = std::fopen(folder.File("font.ttf").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  EXPECT_EQ(FontFileChecksum("font.ttf"), sum);

  FILE* empty = std::fopen(folder.File("empty.ttf").c_str(), "wb");
  std::fclose(empty);
  EXPECT_EQ(FontFileChecksum("empty.ttf"), 0u);

  std::vector<std::string> gLogLines;
  {
    kttest::ReportCapture capture;
    EXPECT_EQ(FontFileChecksum("missing.ttf"), 0u);
    gLogLines = capture.LogLines();
  }
  ASSERT_FALSE(gLogLines.empty());
  EXPECT_NE(gLogLines.back().find("ERROR Cannot open missing.ttf for reading"),
            std::string::npos);
  SetFontFolder("");
}

}  // namespace
