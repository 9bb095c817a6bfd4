// The TrueType download and the choice of the current server, against the scripted
// controller on loopback, with a temporary folder as the font folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "font_test_util.h"

namespace {

using fonttest::FakeMakers;
using fonttest::FontSession;
using logintest::LogCapture;

// Byte i is (i * 13 + seed) & 0xFF: with seed 5 the bytes run 5, 18, 31, and byte 20 is 265 & 0xFF
// = 9. As 13 is odd, the values repeat only after 256 bytes. The chunk size of 3000 is no multiple
// of 256, so chunks stored in the wrong order would change the file.
std::string Pattern(int n, int seed) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(char((i * 13 + seed) & 0xFF));
  return out;
}

// A TitleAndFont step (sent after the version answer) naming `name` with `checksum`.
std::string TitleAndFontStep(const std::string& name, uint32_t checksum) {
  // The name is pasted into the JSON without escaping, so it must hold no quotes or backslashes.
  return "{\"at\": \"version\", \"send\": {\"sink\": 0, \"code\": 20156, \"fields\": "
         "[[\"u32\", 1], [\"u32\", 2], [\"str\", \"Home\"], [\"u32\", 0], [\"str\", \"" +
         name + "\"], [\"u32\", " + std::to_string(checksum) + "]]}}";
}

class FontDownloadTest : public FontSession {
 protected:
  // Serves `bytes` as "Karv.ttf" in 8301 chunks of 3000 bytes to FontRequest.
  void StartServing(const std::string& bytes, const std::string& steps) {
    // scripts_ is the controller's side and folder_ the viewer's; a font written here reaches the
    // viewer only through a download.
    fonttest::WriteWholeFile(scripts_.File("Karv.ttf"), bytes);
    // `steps` is the inside of the list, without brackets: several steps are joined by commas, and
    // an empty string gives a controller that only serves the file.
    Start("{\"download_codes\": [8398], \"files\": {\"Karv.ttf\": {\"path\": \"Karv.ttf\", "
          "\"reply_code\": 8301, \"chunk_size\": 3000}}, \"steps\": [" + steps + "]}");
  }
  // Counts the FontLoaded messages that reached the controller. The tests wait on it before they
  // look at the file and the current server, so it has to be sent after both are in place.
  size_t FontLoadedCount() const { return controller_->Records("20238").size(); }
};

// The font folder starts without Karv.ttf, so the announced sum matches nothing local and the file
// is requested. The 10001 bytes arrive as three chunks of 3000 and a last one of 1001, which
// covers a short final chunk.
TEST_F(FontDownloadTest, MismatchedChecksumDownloadsAndLoadsTheFreeTypeServer) {
  FakeMakers makers;
  const std::string font = Pattern(10001, 5);
  StartServing(font, TitleAndFontStep("Karv.ttf", fonttest::ByteSum(font)));
  ASSERT_TRUE(PumpUntil([&] { return FontLoadedCount() == 1; }));

  auto requests = controller_->Records("8398");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["sink"], "3456");
  EXPECT_EQ(controller_->Records("20238")[0]["sink"], "0");
  EXPECT_EQ(fonttest::ReadWholeFile(folder_.File("Karv.ttf")), font);
  ASSERT_NE(CurrentFontServer, nullptr);
  EXPECT_EQ(CurrentFontServer->GetType(), CFontServer::kTypeFreeType);
  EXPECT_EQ(fonttest::gFreeTypeStats.loadedPath, folder_.File("Karv.ttf"));
  EXPECT_FALSE(CurrentFontServer->IsDownloading());
  EXPECT_GE(invalidations_, 1);
}

// The announced sum 1 is not that of the served bytes, yet the file is still handed to the
// FreeType server. When that server's LoadFont fails, a pack server is made in its place, and the
// controller is told FontLoaded all the same.
TEST_F(FontDownloadTest, FailedLoadFallsBackToThePackServer) {
  FakeMakers makers;
  fonttest::gFreeTypeLoads = false;
  const std::string font = Pattern(4000, 9);
  StartServing(font, TitleAndFontStep("Karv.ttf", 1));
  ASSERT_TRUE(PumpUntil([&] { return FontLoadedCount() == 1; }));
  EXPECT_EQ(fonttest::gFreeTypeStats.made, 1);
  EXPECT_EQ(fonttest::gPackStats.made, 1);
  EXPECT_EQ(CurrentFontServer->GetType(), CFontServer::kTypeBase);
}

TEST_F(FontDownloadTest, WithoutServerMakersTheChoiceIsLoggedAndTheServerKept) {
  FakeMakers makers(false);
  LogCapture log;
  const std::string font = Pattern(3500, 1);
  StartServing(font, TitleAndFontStep("Karv.ttf", 7));
  // The pointer is kept, not the type, because a new server of the same type would otherwise pass
  // for the old one.
  CFontServer* first = CurrentFontServer;
  ASSERT_TRUE(PumpUntil([&] { return FontLoadedCount() == 1; }));
  EXPECT_EQ(CurrentFontServer, first);
  EXPECT_TRUE(log.Contains("FreeType chosen"));
  EXPECT_EQ(fonttest::ReadWholeFile(folder_.File("Karv.ttf")), font);
}

TEST_F(FontDownloadTest, MatchingLocalFileLoadsWithoutDownloadAndZeroSelectsThePack) {
  FakeMakers makers;
  const std::string font = Pattern(2000, 3);
  fonttest::WriteWholeFile(folder_.File("Local.ttf"), font);
  // The two steps name the same local file: the first with its true sum, the second, 200 ms later,
  // with 0. Karv.ttf is served as "x" only to fill the script, since no request may reach the
  // controller.
  StartServing("x", TitleAndFontStep("Local.ttf", fonttest::ByteSum(font)) + "," +
                        "{\"at\": \"prev\", \"after_ms\": 200, \"send\": {\"sink\": 0, "
                        "\"code\": 20156, \"fields\": [[\"u32\", 1], [\"u32\", 2], [\"str\", "
                        "\"Home\"], [\"u32\", 0], [\"str\", \"Local.ttf\"], [\"u32\", 0]]}}");
  // The FreeType server has to be seen first. The zero that follows replaces it, and the type
  // checked below would then say nothing about the first step.
  ASSERT_TRUE(PumpUntil([&] { return fonttest::gFreeTypeStats.made == 1; }));
  EXPECT_EQ(fonttest::gFreeTypeStats.loadedPath, folder_.File("Local.ttf"));
  ASSERT_TRUE(PumpUntil([&] { return fonttest::gPackStats.made == 1; }));
  EXPECT_EQ(CurrentFontServer->GetType(), CFontServer::kTypeBase);
  EXPECT_EQ(fonttest::gPackStats.loadPacks, 1);
  EXPECT_TRUE(controller_->Records("8398").empty());
}

TEST_F(FontDownloadTest, SecondBeginIsRefusedAndALinkDropCancels) {
  FakeMakers makers;
  // The file never arrives: the controller holds it back, then closes the link.
  fonttest::WriteWholeFile(scripts_.File("Slow.ttf"), "abcd");
  Start("{\"download_codes\": [8398], \"files\": {\"Slow.ttf\": {\"path\": \"Slow.ttf\", "
        "\"reply_code\": 8301, \"stall_after\": 0}}, \"steps\": [{\"on_code\": 8398, "
        "\"after_ms\": 300, \"close\": true}]}");
  LogCapture log;
  ASSERT_TRUE(CurrentFontServer->BeginDownload("Slow.ttf", ToController()));
  // The refusal must leave the running download as it is: the lines below check that the file name
  // is still Slow.ttf and that no Other.ttf was created.
  EXPECT_FALSE(CurrentFontServer->BeginDownload("Other.ttf", ToController()));
  EXPECT_TRUE(log.Contains("ERROR: Download in progress"));
  EXPECT_STREQ(CurrentFontServer->GetFontFileName().GetNarrow(), folder_.File("Slow.ttf").c_str());
  EXPECT_NE(access(folder_.File("Other.ttf").c_str(), F_OK), 0);
  // No file data ends this download; the controller closes the link 300 ms after the request, and
  // the pump has to notice it.
  ASSERT_TRUE(PumpUntil([&] { return !CurrentFontServer->IsDownloading(); }));
  EXPECT_TRUE(log.Contains("Font download cancelled: the link went down"));
}

TEST_F(FontDownloadTest, NewSessionEndsADownloadOfTheOldOne) {
  FakeMakers makers;
  Start("{}");
  LogCapture log;
  ASSERT_TRUE(CurrentFontServer->BeginDownload("Old.ttf", ToController()));
  // Reports the new link state directly, without a pump, so the download must have ended by the
  // time the call returns.
  server_.NotifyLinkState(1);
  EXPECT_FALSE(CurrentFontServer->IsDownloading());
  EXPECT_TRUE(log.Contains("Font download cancelled: a new session began"));
  // Nothing is being downloaded at this point; the cancel must do no harm and must not keep the
  // next download from starting.
  fonts_->CancelFontDownload("login");
  EXPECT_TRUE(CurrentFontServer->BeginDownload("New.ttf", ToController()));
}

TEST_F(FontDownloadTest, FaultyChunksAreRefusedAndSurplusFailsTheDownload) {
  FakeMakers makers;
  // Answers FontRequest itself: a chunk claiming more bytes than it holds, a chunk to
  // another id, then 6 bytes against a total of 4.
  Start("{\"steps\": ["
        "{\"on_code\": 8398, \"send\": {\"sink\": 3456, \"code\": 8301, \"fields\": "
        "[[\"u32\", 4], [\"u32\", 100], [\"hex\", \"01020304\"]]}},"
        "{\"at\": \"prev\", \"send\": {\"sink\": 77, \"code\": 8301, \"fields\": "
        "[[\"u32\", 4], [\"u32\", 4], [\"hex\", \"09090909\"]]}},"
        "{\"at\": \"prev\", \"after_ms\": 100, \"send\": {\"sink\": 3456, \"code\": 8301, "
        "\"fields\": [[\"u32\", 4], [\"u32\", 6], [\"hex\", \"414243444546\"]]}}]}");
  LogCapture log;
  ASSERT_TRUE(CurrentFontServer->BeginDownload("Chunks.ttf", ToController()));
  // The first two chunks must leave the download running, as the third is refused for its size
  // only while one is in progress. Its 6 bytes against a total of 4 are what ends the wait.
  ASSERT_TRUE(PumpUntil([&] { return !CurrentFontServer->IsDownloading(); }));
  EXPECT_TRUE(log.Contains("holds only"));
  EXPECT_TRUE(log.Contains("FontServer: error, wrong sender id"));
  EXPECT_TRUE(log.Contains("a chunk runs past the announced size"));
  EXPECT_NE(access(folder_.File("Chunks.ttf").c_str(), F_OK), 0) << "the partial file is removed";
  // Gives a FontLoaded message sent by mistake time to arrive; checking at once would find the
  // records empty either way.
  PumpFor(200);
  EXPECT_TRUE(controller_->Records("20238").empty()) << "no FontLoaded for a failed download";
}

TEST_F(FontDownloadTest, NamesThatLeaveTheFolderAreRefusedBeforeAnyFile) {
  FakeMakers makers;
  LogCapture log;
  Start("{\"steps\": [" + TitleAndFontStep("../escape.ttf", 99) + "]}");
  PumpFor(300);
  EXPECT_TRUE(log.Contains("names no plain font file"));
  const char* refused[] = {"../x.ttf", "a/b.ttf", "a\\b.ttf", "c:x.ttf", ".", "..", "", nullptr};
  for (const char* name : refused) {
    EXPECT_FALSE(IsPlainFontFileName(name)) << (name ? name : "null");
    EXPECT_FALSE(CurrentFontServer->BeginDownload(name, ToController())) << (name ? name : "null");
    EXPECT_EQ(FontFileChecksum(name), 0u);
  }
  // Dots inside a name are fine; only names that are "." or ".." as a whole are refused.
  EXPECT_TRUE(IsPlainFontFileName("Karv Sans..ttf"));
  // The low byte of U+0100 is 0. Cut down to one byte per character, the name would end after the
  // "a", so it has to be refused before any such conversion.
  EXPECT_FALSE(IsPlainFontFileName(CKTString(u"a\u0100.ttf")));
  CKTString withNul(CKTString::kNarrow);
  // The length 5 keeps the NUL and the "cd" behind it. Read as a C string the name would be just
  // "ab", so the check has to use the stored length.
  withNul.AssignRaw(CKTString::kNarrow, 5, "ab\0cd");
  EXPECT_FALSE(IsPlainFontFileName(withNul));
  EXPECT_FALSE(CurrentFontServer->IsDownloading());
  PumpFor(200);
  EXPECT_TRUE(controller_->Records("8398").empty());
}

TEST_F(FontDownloadTest, DownloadReplacesALinkInsteadOfFollowingIt) {
  FakeMakers makers;
  const std::string font = Pattern(500, 2);
  StartServing(font, "");
  const std::string victim = scripts_.File("victim.txt");
  fonttest::WriteWholeFile(victim, "keep me");
  ASSERT_EQ(symlink(victim.c_str(), folder_.File("Karv.ttf").c_str()), 0);
  // The link's target holds "keep me", whose bytes add up to 663. The result 0 shows that the link
  // was not followed for the checksum either.
  EXPECT_EQ(FontFileChecksum("Karv.ttf"), 0u);
  ASSERT_TRUE(CurrentFontServer->BeginDownload("Karv.ttf", ToController()));
  ASSERT_TRUE(PumpUntil([&] { return !CurrentFontServer->IsDownloading(); }));
  EXPECT_EQ(fonttest::ReadWholeFile(victim), "keep me");
  EXPECT_EQ(fonttest::ReadWholeFile(folder_.File("Karv.ttf")), font);
}

}  // namespace
