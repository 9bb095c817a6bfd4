// The saved window placement: the 44-byte record, its clamping to the screens, and the
// files it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "window_placement.h"

namespace {

// Each test gets a fresh folder and a path inside it. No file exists there until the test saves or
// writes one, which the "no file" check relies on.
class PlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a string
    // literal.
    char pattern[] = "/tmp/kt_placement_XXXXXX";
    folder_ = mkdtemp(pattern);
    path_ = WindowPlacementPath(folder_, "VIEWER.placement");
  }
  void TearDown() override {
    std::remove(path_.c_str());
    chmod(folder_.c_str(), 0700);
    rmdir(folder_.c_str());
  }
  // Goes around SaveWindowPlacement, so records it refuses can still be put before the loader.
  // Opening the stream truncates, so a shorter record leaves no tail of the one before.
  void WriteBytes(const std::vector<uint8_t>& bytes) {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A missing file reads as an empty vector.
  std::vector<uint8_t> ReadBytes() {
    std::ifstream in(path_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  std::string folder_;
  std::string path_;
  const ScreenBounds screens_{0, 0, 1920, 1080};
};

// The four -1 values are the unset minimised and maximised positions; in the file they are sixteen
// 0xFF bytes.
WindowPlacement Normal(int left, int top, int right, int bottom, int show = 1) {
  WindowPlacement p;
  p.length = 44;
  p.showCommand = show;
  p.minX = p.minY = p.maxX = p.maxY = -1;
  p.left = left;
  p.top = top;
  p.right = right;
  p.bottom = bottom;
  return p;
}

TEST_F(PlacementTest, SavedRecordIsElevenLittleEndianWords) {
  ASSERT_TRUE(SaveWindowPlacement(path_, Normal(10, 20, 1034, 596, 3)));
  // The second word is one Normal leaves at its default. The last two edges need two bytes: 1034
  // is 0x040A, stored 0A 04, and 596 is 0x0254, stored 54 02.
  const std::vector<uint8_t> expected = {
      44, 0, 0, 0,  0, 0, 0, 0,  3, 0, 0, 0,  0xFF, 0xFF, 0xFF, 0xFF,  0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF,  0xFF, 0xFF, 0xFF, 0xFF,  10, 0, 0, 0,  20, 0, 0, 0,
      0x0A, 0x04, 0, 0,  0x54, 0x02, 0, 0};
  EXPECT_EQ(ReadBytes(), expected);
  // Owner-only like every file of the data folder (CONFIG.placement is written the same way).
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  WindowPlacement loaded;
  ASSERT_TRUE(LoadWindowPlacement(path_, screens_, &loaded));
  // The rectangle lies inside the 1920 x 1080 screens, so the clamp on loading must leave it
  // unchanged.
  EXPECT_EQ(loaded, Normal(10, 20, 1034, 596, 3));
}

TEST_F(PlacementTest, ClampKeepsAHundredPixelsOnTheScreens) {
  // Windows of at least 100 x 100 are moved, not resized: -2000..-1000 keeps its width of 1000 and
  // becomes -900..100, and a left edge of 5000 becomes 1920 - 100 = 1820. In the corner row,
  // growing first would give 10..110; the expected 0..100 has the edge rule applied before the
  // size rule.
  const struct {
    WindowPlacement in;
    int left, top, right, bottom;
    const char* why;
  } cases[] = {
      {Normal(100, 100, 900, 700), 100, 100, 900, 700, "inside stays"},
      {Normal(-2000, 50, -1000, 650), -900, 50, 100, 650, "left of the screens: right edge 100 in"},
      {Normal(5000, 50, 5800, 650), 1820, 50, 2620, 650, "right of the screens"},
      {Normal(50, -900, 850, -300), 50, -500, 850, 100, "above"},
      {Normal(50, 3000, 850, 3600), 50, 980, 850, 1580, "below"},
      {Normal(500, 500, 540, 530), 500, 500, 600, 600, "smaller than 100 x 100 grows"},
      {Normal(10, 10, 40, 30), 0, 0, 100, 100, "small near the corner: its right edge 100 in"},
      {Normal(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 0, 0, 0, 0, "garbage edges"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    WindowPlacement p = c.in;
    ClampWindowPlacement(&p, ScreenBounds{0, 0, 1920, 1080});
    // Zeros in left, top and right mark the garbage row, which is checked by range and not by
    // exact edges. The corner row also has left and top 0, but its right is 100, so it is still
    // compared exactly.
    if (c.left == 0 && c.right == 0 && c.top == 0) {
      // Whatever came in, a window of sane size that reaches the screens comes out.
      EXPECT_GE(p.right - p.left, 100);
      EXPECT_LE(p.left, 1820);
      EXPECT_GE(p.right, 100);
      continue;
    }
    EXPECT_EQ(p.left, c.left);
    EXPECT_EQ(p.top, c.top);
    EXPECT_EQ(p.right, c.right);
    EXPECT_EQ(p.bottom, c.bottom);
  }
  // Screens that start left of and above the origin.
  WindowPlacement p = Normal(-3000, 10, -2500, 510);
  // The limit follows the screens' left edge, not zero: -1280 + 100 = -1180.
  ClampWindowPlacement(&p, ScreenBounds{-1280, 0, 3200, 1080});
  EXPECT_EQ(p.right, -1180);
}

TEST_F(PlacementTest, BadFilesAndMinimisedStatesAreRefused) {
  WindowPlacement out;
  EXPECT_FALSE(LoadWindowPlacement(path_, screens_, &out)) << "no file";
  uint8_t good[44];
  Normal(1, 2, 300, 400).ToBytes(good);
  WriteBytes(std::vector<uint8_t>(good, good + 43));
  EXPECT_FALSE(LoadWindowPlacement(path_, screens_, &out)) << "43 bytes";
  std::vector<uint8_t> longer(good, good + 44);
  longer.push_back(0);
  WriteBytes(longer);
  EXPECT_FALSE(LoadWindowPlacement(path_, screens_, &out)) << "45 bytes";
  // Saving and loading must each refuse these states. ToBytes still encodes them, which lets the
  // loader be tried with a full 44-byte record whose show command is the reason to refuse.
  for (int show : {2, 7, 11}) {
    EXPECT_FALSE(SaveWindowPlacement(path_, Normal(1, 2, 300, 400, show))) << show;
    Normal(1, 2, 300, 400, show).ToBytes(good);
    WriteBytes(std::vector<uint8_t>(good, good + 44));
    EXPECT_FALSE(LoadWindowPlacement(path_, screens_, &out)) << show;
  }
  // Garbage of the right size loads clamped, its length field set.
  std::vector<uint8_t> garbage(44);
  // The first four bytes come out as 11, 48, 85 and 122, so a length of 44 after loading was set
  // by the loader and not read from the file.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  WriteBytes(garbage);
  // Refusing the garbage is accepted too; only a successful load has to give sane values.
  if (LoadWindowPlacement(path_, screens_, &out)) {
    EXPECT_EQ(out.length, 44);
    EXPECT_GE(out.right - out.left, 100);
  }
}

TEST_F(PlacementTest, UnwritableFolderFailsWithoutHarm) {
  ASSERT_TRUE(SaveWindowPlacement(path_, Normal(1, 2, 300, 400)));
  const std::vector<uint8_t> before = ReadBytes();
  // Permission bits do not stop root, so taking away write access would not make the save fail.
  if (geteuid() == 0) {
    // Root writes anywhere: point at a folder that does not exist instead.
    EXPECT_FALSE(SaveWindowPlacement(folder_ + "/missing/VIEWER.placement", Normal(5, 5, 500, 500)));
  } else {
    // Only the folder loses write access; the existing file keeps its own mode. The save is thus
    // expected to need a new entry in the folder, not to overwrite the file in place.
    chmod(folder_.c_str(), 0500);
    EXPECT_FALSE(SaveWindowPlacement(path_, Normal(5, 5, 500, 500)));
  }
  // A failed save must leave the earlier record byte for byte as it was.
  EXPECT_EQ(ReadBytes(), before);
}

}  // namespace
