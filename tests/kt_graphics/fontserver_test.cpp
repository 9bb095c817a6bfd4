// The null font server, the font folder and its file names, and the byte-sum checksum
// of a real file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fontserver.h"
#include "ktmsg.h"
#include "report_capture.h"
#include "test_support.h"

namespace {


// Create() hands over a heap object, so the unique_ptr owns it. Without a real font back end the
// size conversions return their input, such as 17 to 17, and text counts as one line even though
// the string here holds two line breaks.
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
  // The fields start nonzero, so the zeros checked below show that MeasureString writes them
  // instead of leaving the struct untouched.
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
  // The return value is the length kept, not the length given: 600 characters are cut to 511,
  // while the 12 of "/cache/fonts" fit. The folder is state shared by the whole process, which is
  // why the tests here clear it before they end.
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
  // Bytes are summed as unsigned values. The first one is 200, which a signed char would add as
  // -56, and the third is 2 * 37 + 200 = 274, stored as 18.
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

  // Declared outside the block so that the lines outlive the capture. An empty file and a missing
  // one both give 0, so the log is what tells them apart.
  std::vector<std::string> gLogLines;
  {
    kttest::ReportCapture capture;
    EXPECT_EQ(FontFileChecksum("missing.ttf"), 0u);
    gLogLines = capture.LogLines();
  }
  ASSERT_FALSE(gLogLines.empty());
  EXPECT_NE(gLogLines.back().find("ERROR Cannot open missing.ttf for reading"),
            std::string::npos);

  // Several read pieces long, with a short last piece.
  std::string large(200003, '\0');
  // The length is odd, so no even buffer size divides it and the final read comes back short. The
  // sum is at most 200003 * 255, about 51 million, and cannot overflow.
  uint32_t largeSum = 0;
  for (size_t i = 0; i < large.size(); ++i) {
    large[i] = char(i * 7 + 1);
    largeSum += uint8_t(i * 7 + 1);
  }
  FILE* big = std::fopen(folder.File("large.ttf").c_str(), "wb");
  ASSERT_NE(big, nullptr);
  std::fwrite(large.data(), 1, large.size(), big);
  std::fclose(big);
  EXPECT_EQ(FontFileChecksum("large.ttf"), largeSum);
  SetFontFolder("");
}

// One 8301 chunk of a TrueType download: the announced total, then `bytes`.
std::unique_ptr<CKTMSG> Chunk(uint32_t total, const std::string& bytes) {
  // OnDownloadData reads the fields in the order written here, and Rewind puts the read position
  // back on the total. A total of 0xFFFFFFFF travels as -1, so the receiver has to compare it as
  // unsigned to find it too large.
  auto chunk = std::make_unique<CKTMSG>(FontDownloadId, FileDataChunk, 0, 0);
  chunk->WriteI32(static_cast<int32_t>(total));
  chunk->WriteI32(static_cast<int32_t>(bytes.size()));
  chunk->WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
  chunk->Rewind();
  return chunk;
}

TEST(FontDownloadLimits, OversizedTotalsAndChunksPastTheTotalFailAndRemoveTheFile) {
  // The limit itself is allowed: exactly 64 MiB starts a download, which is then cancelled, and
  // one byte more is refused.
  constexpr uint32_t k64MiB = 64u * 1024 * 1024;
  const struct {
    std::vector<std::pair<uint32_t, std::string>> chunks;
    bool cancelAfter;
    const char* kept;  // the whole file, or null when the download failed
    const char* logged;
  } cases[] = {
      {{{8, "abcd"}, {8, "efgh"}}, false, "abcdefgh", nullptr},
      {{{k64MiB, "abcd"}}, true, nullptr, nullptr},  // cancelled half way
      {{{k64MiB + 1, "abcd"}}, false, nullptr, "above 64 MiB"},
      {{{0xFFFFFFFFu, "abcd"}}, false, nullptr, "above 64 MiB"},
      {{{8, "abcd"}, {8, "efghij"}}, false, nullptr, "runs past the announced size"},
      {{{4, "abcdef"}}, false, nullptr, "runs past the announced size"},
  };
  kttest::TempDir folder;
  SetFontFolder(folder.Path().c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunks.front().first);
    kttest::ReportCapture capture;
    std::unique_ptr<CFontServer> server(CFontServer::Create());
    // The callback reports success without sending anything, so the chunks below stand in for the
    // server's replies.
    ASSERT_TRUE(server->BeginDownload("Face.ttf", [](CKTMSG*) { return true; }));
    bool complete = false;
    // The last answer counts. Chunks of 4 and 4 bytes fill a total of 8, while 4 and 6 make 10 and
    // fail.
    for (const auto& chunk : c.chunks) complete = server->OnDownloadData(Chunk(chunk.first, chunk.second).get());
    if (c.cancelAfter) server->CancelDownload();
    EXPECT_EQ(complete, c.kept != nullptr);
    EXPECT_FALSE(server->IsDownloading());
    std::FILE* file = std::fopen(folder.File("Face.ttf").c_str(), "rb");
    if (c.kept == nullptr) {
      EXPECT_EQ(file, nullptr) << "the partial file is removed";
    } else {
      ASSERT_NE(file, nullptr);
      // The buffer is larger than the 8 bytes expected and starts zeroed, so the text stays
      // terminated and the fread count would reveal extra bytes in the file.
      char read[16] = {};
      EXPECT_EQ(std::fread(read, 1, sizeof read, file), std::strlen(c.kept));
      EXPECT_STREQ(read, c.kept);
    }
    if (file != nullptr) std::fclose(file);
    if (c.logged != nullptr) {
      EXPECT_TRUE(capture.LogContains(c.logged));
    }
    // Whether the download completed, failed or was cancelled, a late chunk must be turned away.
    EXPECT_FALSE(server->OnDownloadData(Chunk(8, "zz").get())) << "nothing is downloading";
  }
  SetFontFolder("");
}

}  // namespace
