// The font pack pushed by the controller in FontPackChunk messages, on loopback.
#include <gtest/gtest.h>

#include <string>

#include "font_test_util.h"

namespace {

using fonttest::FakeMakers;
using logintest::LogCapture;

// `after` names the step this one waits for. `length` is given apart from `hex`, so a chunk can
// announce more bytes than it carries.
std::string PackChunk(const char* after, uint32_t total, uint32_t offset, uint32_t length,
                      const std::string& hex) {
  return std::string("{\"at\": \"") + after + "\", \"after_ms\": 20, \"send\": {\"sink\": 0, "
         "\"code\": 20123, \"fields\": [[\"u32\", " + std::to_string(total) + "], [\"u32\", " +
         std::to_string(offset) + "], [\"u32\", " + std::to_string(length) + "], [\"hex\", \"" +
         hex + "\"]]}}";
}

// "abcdefghij" in the order def, abc, ghij with two refused chunks between: one past the
// total, one claiming more bytes than it carries.
std::string PackSteps() {
  // With a total of 10, "def" fills bytes 3 to 5, "abc" 0 to 2 and "ghij" 6 to 9. Between them, 8
  // + 4 = 12 runs past the total, and a claimed 100 comes with 4 bytes. Their "x" and "z" would
  // show in the file if either were stored.
  return "{\"steps\": [" + PackChunk("version", 10, 3, 3, "646566") + "," +
         PackChunk("prev", 10, 8, 4, "78787878") + "," +
         PackChunk("prev", 10, 0, 100, "7a7a7a7a") + "," +
         PackChunk("prev", 10, 0, 3, "616263") + "," +
         PackChunk("prev", 10, 6, 4, "6768696a") + "]}";
}

class FontPackTest : public fonttest::FontSession {
 protected:
  // The makers of the test body are gone by now, but the Windows maker is not among those they
  // reset, so it is cleared here once the servers have stopped.
  void TearDown() override {
    FontSession::TearDown();
    SetWindowsFontServerMaker(nullptr);
  }
};

TEST_F(FontPackTest, ChunksLandAtTheirOffsetsAndAFreeTypeServerMakesWayForThePack) {
  FakeMakers makers;
  SetWindowsFontServerMaker(&fonttest::MakeFakeFreeType);
  LogCapture log;
  Start(PackSteps());
  ASSERT_TRUE(PumpUntil([&] { return fonttest::gPackStats.made == 1; }));
  EXPECT_EQ(fonttest::ReadWholeFile(folder_.File("PANORIX.FONT")), "abcdefghij");
  EXPECT_TRUE(log.Contains("runs past the total"));
  EXPECT_TRUE(log.Contains("holds only"));
  EXPECT_EQ(CurrentFontServer->GetType(), CFontServer::kTypeBase);
  // The pack statistics count only the new pack server, so the unload and the load both fall on it
  // and not on the FreeType server it replaced.
  EXPECT_EQ(fonttest::gPackStats.unloads, 1);
  EXPECT_EQ(fonttest::gPackStats.loadPacks, 1);
  EXPECT_GE(invalidations_, 1);
}

TEST_F(FontPackTest, WithAServerOfTypeZeroThePackIsOnlyStored) {
  FakeMakers makers;
  SetWindowsFontServerMaker(&fonttest::MakeFakePack);
  Start(PackSteps());
  CFontServer* first = CurrentFontServer;
  // The pack server already exists from the start-up, so `made` cannot signal completion here; the
  // first unload does.
  ASSERT_TRUE(PumpUntil([&] { return fonttest::gPackStats.unloads == 1; }));
  EXPECT_EQ(CurrentFontServer, first);
  EXPECT_EQ(fonttest::gPackStats.made, 1);
  EXPECT_EQ(fonttest::gPackStats.loadPacks, 2);  // start-up and the complete pack
  EXPECT_EQ(fonttest::ReadWholeFile(folder_.File("PANORIX.FONT")), "abcdefghij");
}

}  // namespace
