// The real servers chosen by the main window's font handling, against the scripted
// controller on loopback: start-up, a TrueType download, a damaged font, a font pack and
// the "font.config" record.
#include <gtest/gtest.h>

#include <string>

#include "font_test_util.h"
#include "font_files.h"
#include "fontconfig.h"
#include "ft_fontserver.h"
#include "ktfontserver.h"
#include "register_font_servers.h"
#include "windows_fontserver.h"

namespace {

// Builds one JSON step for the controller's script, sent at the "version" point. The name goes in
// without escaping, so it must not contain quotes or backslashes.
std::string TitleAndFontStep(const std::string& name, uint32_t checksum) {
  return "{\"at\": \"version\", \"send\": {\"sink\": 0, \"code\": 20156, \"fields\": "
         "[[\"u32\", 1], [\"u32\", 2], [\"str\", \"Home\"], [\"u32\", 0], [\"str\", \"" +
         name + "\"], [\"u32\", " + std::to_string(checksum) + "]]}}";
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Reading the bytes as unsigned keeps values from 0x80 up from turning negative, which would
  // index before the digit table. Byte 0xAB gives "ab".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// FontPackChunk steps carrying `pack` in chunks of `chunk` bytes, after `after`.
std::string PackSteps(const std::string& pack, const char* after, size_t chunk = 3000) {
  std::string steps;
  // The last chunk may be short: 7,000 bytes in chunks of 3,000 go out at offsets 0, 3000 and 6000
  // with lengths 3000, 3000 and 1000. An empty pack yields no steps at all.
  for (size_t offset = 0; offset < pack.size(); offset += chunk) {
    const std::string part = pack.substr(offset, chunk);
    if (!steps.empty()) steps += ",";
    steps += std::string("{\"at\": \"") + (offset == 0 ? after : "prev") +
             "\", \"after_ms\": 20, \"send\": {\"sink\": 0, \"code\": 20123, \"fields\": [[\"u32\", " +
             std::to_string(pack.size()) + "], [\"u32\", " + std::to_string(offset) + "], [\"u32\", " +
             std::to_string(part.size()) + "], [\"hex\", \"" + Hex(part) + "\"]]}}";
  }
  return steps;
}

class FontServersSessionTest : public fonttest::FontSession {
 protected:
  // The makers have to be registered before a test calls Start or creates a server from the
  // configuration. If the font cannot be read, the assertion ends the set-up and the test body is
  // not run.
  void SetUp() override {
    font_ = fonttest::ReadFile(fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core"));
    ASSERT_FALSE(font_.empty());
    RegisterFontServerMakers();
  }
  // The session is taken down first, while the makers are still set. Clearing them afterwards
  // keeps one test's registration from reaching the next.
  void TearDown() override {
    FontSession::TearDown();
    SetWindowsFontServerMaker(nullptr);
    SetPackFontServerMaker(nullptr);
    SetFreeTypeFontServerMaker(nullptr);
  }
  // Writes the file where the script can find it and returns bare JSON members without outer
  // braces. The caller adds those together with the steps.
  std::string ServeFiles(const std::string& name, const std::string& bytes) {
    fonttest::WriteWholeFile(scripts_.File(name), bytes);
    return "\"download_codes\": [8398], \"files\": {\"" + name + "\": {\"path\": \"" + name +
           "\", \"reply_code\": 8301, \"chunk_size\": 50000}}";
  }
  std::string BuildPack() {
    const std::string out = scripts_.File("pack.font");
    // Empty output from the script counts as failure. The empty string returned then is what the
    // tests assert against before they start a session.
    if (fonttest::RunPython("tools/fixtures/font_pack.py",
                            {out, "--font", fonttest::kDejaVuSans, "--sizes", "12,16"}).empty()) {
      return std::string();
    }
    return fonttest::ReadFile(out);
  }
  size_t FontLoadedCount() const { return controller_->Records("20238").size(); }
  int MeasureCurrent(const std::u16string& text) {
    TextExtent extent;
    // The current server can be replaced while a session runs, so the lock is held from reading
    // the pointer until the measurement is done.
    CKTLock lock(&windowLock_);
    CurrentFontServer->MeasureText(&extent, 16, 0, text.data(), int(text.size()), 1, 0, 1.0f);
    return extent.width;
  }

  std::string font_;
};

TEST_F(FontServersSessionTest, DownloadedTrueTypeReplacesTheStartUpServer) {
  // The announced checksum is the byte sum of the very file being served, so the download is
  // accepted as the named font.
  Start("{" + ServeFiles("DejaVuSans.ttf", font_) + ", \"steps\": [" +
        TitleAndFontStep("DejaVuSans.ttf", fonttest::ByteSum(font_)) + "]}");
  ASSERT_TRUE(PumpUntil([&] { return FontLoadedCount() == 1; }, 15000));
  // Exactly one request is expected, so asking twice for the same file would fail even though the
  // font ends up right.
  EXPECT_EQ(controller_->Records("8398").size(), 1u);
  EXPECT_EQ(fonttest::ReadWholeFile(folder_.File("DejaVuSans.ttf")), font_);
  auto* freeType = dynamic_cast<CFT_FontServer*>(CurrentFontServer);
  // Has to stop the test here, because the next check dereferences the pointer.
  ASSERT_NE(freeType, nullptr);
  EXPECT_STREQ(freeType->GetFontPath(), folder_.File("DejaVuSans.ttf").c_str());
  EXPECT_GT(MeasureCurrent(u"Karv"), 0);
}

TEST_F(FontServersSessionTest, StartUpServerAndADamagedDownload) {
  // The served bytes are 7,000 times 0x11, which is no TrueType font, and their sum of 119,000
  // does not match the announced 5 either.
  Start("{" + ServeFiles("Bad.ttf", std::string(7000, '\x11')) + ", \"steps\": [" +
        TitleAndFontStep("Bad.ttf", 5) + "]}");
  // Start-up made the stand-in current before any message.
  ASSERT_TRUE(PumpUntil([&] { return FontLoadedCount() == 1; }, 15000));
  EXPECT_NE(dynamic_cast<CKTFontServer*>(CurrentFontServer), nullptr);
  EXPECT_EQ(MeasureCurrent(u"ab"), 0);  // no pack loaded into it
}

TEST_F(FontServersSessionTest, StartsWithTheStandInWhichKeepsAPackOnDiskOnly) {
  const std::string pack = BuildPack();
  ASSERT_FALSE(pack.empty());
  Start("{\"steps\": [" + PackSteps(pack, "version") + "]}");
  EXPECT_NE(dynamic_cast<CWindowsFontServer*>(CurrentFontServer), nullptr);
  // Taken before the pack has been seen on disk, as the baseline that must be unchanged at the
  // end.
  const int before = MeasureCurrent(u"Karv");
  EXPECT_GT(before, 0);
  ASSERT_TRUE(PumpUntil([&] { return fonttest::ReadWholeFile(folder_.File("PANORIX.FONT")) == pack; }));
  // The file on disk does not prove that handling is over. Pumping a little longer gives a late
  // server change time to show up.
  PumpFor(100);
  EXPECT_NE(dynamic_cast<CWindowsFontServer*>(CurrentFontServer), nullptr);
  EXPECT_EQ(MeasureCurrent(u"Karv"), before);
}

TEST_F(FontServersSessionTest, APackReplacesTheFreeTypeServer) {
  const std::string pack = BuildPack();
  ASSERT_FALSE(pack.empty());
  // The font is already local and current by checksum; then the pack arrives.
  fonttest::WriteWholeFile(folder_.File("DejaVuSans.ttf"), font_);
  // Name and checksum both match the local file, so the FreeType server can be chosen without a
  // download. The pack steps follow that message in order.
  Start("{\"steps\": [" + TitleAndFontStep("DejaVuSans.ttf", fonttest::ByteSum(font_)) + "," +
        PackSteps(pack, "prev") + "]}");
  ASSERT_TRUE(PumpUntil([&] { return dynamic_cast<CKTFontServer*>(CurrentFontServer) != nullptr; }));
  // No download request may have been recorded, which shows that the local copy was used.
  EXPECT_TRUE(controller_->Records("8398").empty());
  auto* packServer = dynamic_cast<CKTFontServer*>(CurrentFontServer);
  // One font for each of the two sizes, 12 and 16, that BuildPack asks for.
  EXPECT_EQ(packServer->GetFontCount(), 2);
  EXPECT_GT(MeasureCurrent(u"Karv"), 0);
}

TEST_F(FontServersSessionTest, FontConfigNamingATrueTypeFileGivesFreeType) {
  // No session is started in this test, so the folder must be set by hand before the record is
  // written or read.
  SetFontFolder(folder_.Path().c_str());
  fonttest::WriteWholeFile(folder_.File("DejaVuSans.ttf"), font_);
  ASSERT_TRUE(WriteFontConfig(1, "DejaVuSans.ttf"));
  CFontServer* server = CreateFontServerFromConfig();
  ASSERT_NE(dynamic_cast<CFT_FontServer*>(server), nullptr);
  delete server;
  // The file name is unchanged and the font is still there, so the first value of the record alone
  // decides the outcome.
  ASSERT_TRUE(WriteFontConfig(0, "DejaVuSans.ttf"));
  server = CreateFontServerFromConfig();
  // This also holds if no server was created, and deleting a null pointer does nothing.
  EXPECT_EQ(dynamic_cast<CFT_FontServer*>(server), nullptr);
  delete server;
}

}  // namespace
