// The launcher's start page and saved-system row on the viewer's real X11 window under Xvfb,
// at three window sizes: a saved system that the scripted controller's LAN answer names
// shows its badges at the row's right end and its name centred on the row's height; the
// version line hangs under the title and the privacy link keeps a line of its own above the
// "Systems" heading. Shots are saved as PPM pictures when KT_SHOT_DIR names a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "system_peer.h"
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "x11_shot.h"
#include "x11_tools.h"

namespace {

using viewertest::RunCommand;
using viewertest::SystemPeer;
using viewertest::ViewerProcess;
using viewertest::WaitUntil;
using viewertest::WindowShot;

const char kFolder[] = "/Karv Home Systems/Karv Connect Pro";

std::string FreshHome(const std::string& name) {
  const std::string home = viewertest::PrivateDataHome() + "/" + name;
  RunCommand("rm -rf '" + home + "' && mkdir -p '" + home + kFolder + "' && chmod -R 700 '" + home + "'");
  return home;
}

void WriteSystems(const std::string& home, const std::string& json) {
  RunCommand("/usr/bin/python3 " + std::string(KT_SOURCE_ROOT) + "/tools/fixtures/mysystems_file.py write '" +
             home + kFolder + "/mysystems.dat' 9 '" + json + "'");
}

void SaveShot(const WindowShot& shot, const std::string& name) {
  const char* dir = std::getenv("KT_SHOT_DIR");
  if (dir == nullptr || shot.empty()) return;
  FILE* out = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
  if (out == nullptr) return;
  std::fprintf(out, "P6\n%d %d\n255\n", shot.width, shot.height);
  std::fwrite(shot.rgb.data(), 1, shot.rgb.size(), out);
  std::fclose(out);
}

const uint8_t* At(const WindowShot& shot, int x, int y) {
  return &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
}

// Text and lines: some channel bright.
bool Ink(const WindowShot& shot, int x, int y) {
  const uint8_t* p = At(shot, x, y);
  return std::max({p[0], p[1], p[2]}) > 110;
}

// A row's background: the page's dark blue lightened by the row's white at alpha 32, so
// red that the page itself nearly lacks.
bool RowGrey(const WindowShot& shot, int x, int y) {
  const uint8_t* p = At(shot, x, y);
  return p[0] >= 22 && p[0] <= 80 && !Ink(shot, x, y);
}

struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
  bool Empty() const { return x1 < x0; }
  void Add(int x, int y) {
    if (Empty()) {
      x0 = x1 = x;
      y0 = y1 = y;
      return;
    }
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
};

Box InkIn(const WindowShot& shot, int x0, int y0, int x1, int y1) {
  Box box;
  for (int y = std::max(0, y0); y < std::min(shot.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(shot.width, x1); ++x)
      if (Ink(shot, x, y)) box.Add(x, y);
  return box;
}

// The lowest saved-system row: the rows of the window's centre
// column that show the row's grey, and the columns of that grey on its middle line.
Box FindRow(const WindowShot& shot) {
  Box row;
  const int cx = shot.width / 2;
  for (int y = shot.height - 1; y > shot.height / 3; --y) {
    // Text across the centre column (the state text is centred) belongs to the row.
    if (RowGrey(shot, cx, y) || (!row.Empty() && row.y0 - y <= 1 && Ink(shot, cx, y))) {
      row.Add(cx, y);
    } else if (!row.Empty() && row.y0 - y > 3) {
      break;
    }
  }
  if (row.Empty()) return row;
  const int mid = (row.y0 + row.y1) / 2;
  int x = cx;
  while (x > 0 && (RowGrey(shot, x - 1, mid) || Ink(shot, x - 1, mid))) --x;
  row.x0 = x;
  x = cx;
  while (x + 1 < shot.width && (RowGrey(shot, x + 1, mid) || Ink(shot, x + 1, mid))) ++x;
  row.x1 = x;
  return row;
}

// Waits for a saved-system row of full height in the window's shots.
bool WaitForRow(const std::string& window, int timeoutMs, WindowShot* shot, Box* row) {
  return WaitUntil(timeoutMs, [&] {
    *shot = viewertest::CaptureWindow(window);
    if (shot->empty()) return false;
    *row = FindRow(*shot);
    return !row->Empty() && row->y1 - row->y0 >= 30;
  });
}

// The red flash of a failed attempt at its full strength, at the row's top middle.
bool Flashing(const WindowShot& shot, const Box& row) {
  const uint8_t* p = At(shot, (row.x0 + row.x1) / 2, row.y0 + 4);
  return p[0] >= 165 && p[1] <= 40;
}

// Shots of the square at the row's right end, where the wait graphic of a search turns,
// until `count` of them differed from the one before.
bool Turns(const std::string& window, const Box& row, int count, int timeoutMs, WindowShot* last) {
  const int side = row.y1 - row.y0 + 1;
  int changed = 0;
  WindowShot before = viewertest::CaptureWindow(window);
  WaitUntil(timeoutMs, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const WindowShot now = viewertest::CaptureWindow(window);
    if (viewertest::DifferingPixels(before, now, row.x1 - side, row.y0, side, side) > 0) ++changed;
    before = now;
    return changed >= count;
  });
  *last = before;
  return changed >= count;
}

struct Size {
  int width, height;
};

class LauncherScreensX11 : public ::testing::TestWithParam<Size> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"})); }
};

TEST_P(LauncherScreensX11, RowBadgesRightNameCentredAndHeaderLinesApart) {
  const Size size = GetParam();
  const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
  const std::string record = viewertest::PrivateDataHome() + "/screens_" + tag + ".jsonl";
  std::remove(record.c_str());
  SystemPeer peer(record, "kw-80", "Karv Lab");  // the LAN answer names the saved system
  ASSERT_TRUE(peer.Ok());
  const std::string home = FreshHome("screens_" + tag);
  // Auto-connect off: the row stays idle with its routes found.
  WriteSystems(home, R"({"auto": 0, "entries": [{"id": "Karv Lab", "password": "kw-80", "flags": 1}]})");
  ViewerProcess viewer({"/WNDDX:" + std::to_string(size.width), "/WNDDY:" + std::to_string(size.height)},
                       {{"XDG_DATA_HOME", home},
                        {"SDL_VIDEODRIVER", "x11"},
                        {"LP_NUM_THREADS", "1"},
                        {"KT_LAN_PROBE", "127.0.0.1:" + std::to_string(peer.Lan())}});
  const std::string window = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(window.empty()) << viewer.Output();

  // The row with both badges shown: ink in its right half.
  WindowShot shot;
  Box row;
  const bool badges = WaitUntil(30000, [&] {
    shot = viewertest::CaptureWindow(window);
    if (shot.empty()) return false;
    row = FindRow(shot);
    if (row.Empty() || row.y1 - row.y0 < 30) return false;
    const int mid = (row.x0 + row.x1) / 2;
    return !InkIn(shot, mid, row.y0, row.x1 + 1, row.y1 + 1).Empty();
  });
  SaveShot(shot, "row_" + tag);
  ASSERT_FALSE(row.Empty()) << "no row found";
  EXPECT_TRUE(badges) << "no badge at the row's right end; row " << row.x0 << "," << row.y0 << " - " << row.x1
                      << "," << row.y1;
  const int rowWidth = row.x1 - row.x0 + 1;
  const int rowMid = (row.y0 + row.y1) / 2;
  // The badges stand inside the row: nothing past its right end on its lines.
  EXPECT_TRUE(InkIn(shot, row.x1 + 1, row.y0, row.x1 + 12, row.y1 + 1).Empty()) << "ink past the row's end";
  // Only the name in the left part, centred on the row's height.
  const Box name = InkIn(shot, row.x0, row.y0, row.x0 + rowWidth / 2, row.y1 + 1);
  ASSERT_FALSE(name.Empty()) << "no name";
  EXPECT_LE(std::abs((name.y0 + name.y1) / 2 - rowMid), 4)
      << "name " << name.y0 << "-" << name.y1 << ", row middle " << rowMid;
  // Badges: both lines in the right part, centred together on the row.
  const Box badge = InkIn(shot, row.x0 + rowWidth / 2, row.y0, row.x1 + 1, row.y1 + 1);
  EXPECT_LE(std::abs((badge.y0 + badge.y1) / 2 - rowMid), 6)
      << "badges " << badge.y0 << "-" << badge.y1 << ", row middle " << rowMid;

  // Over the rows above the list: the version line, the privacy link and the heading each
  // have lines of their own (ink rows separated by blank rows), and the version line stands
  // close under the title.
  std::vector<std::pair<int, int>> lines;  // ink row runs in the centre third, top down
  for (int y = 0; y < row.y0 - 2; ++y) {
    const bool ink = !InkIn(shot, shot.width / 3, y, shot.width * 2 / 3, y + 1).Empty() ||
                     !InkIn(shot, row.x0, y, row.x0 + 80, y + 1).Empty();
    if (!ink) continue;
    if (!lines.empty() && y == lines.back().second + 1) {
      lines.back().second = y;
    } else {
      lines.push_back({y, y});
    }
  }
  // Bottom up: separator, heading, link, version, title (the logo above may draw more).
  ASSERT_GE(lines.size(), 5u) << "lines above the row: " << lines.size();
  const size_t n = lines.size();
  const auto& separator = lines[n - 1];
  const auto& heading = lines[n - 2];
  const auto& link = lines[n - 3];
  const auto& version = lines[n - 4];
  const auto& title = lines[n - 5];
  EXPECT_LE(separator.second - separator.first, 2) << "separator " << separator.first << "-" << separator.second;
  EXPECT_LE(heading.second - heading.first, 16) << "heading runs into another line: " << heading.first << "-"
                                                << heading.second;
  EXPECT_LE(link.second - link.first, 16) << "link " << link.first << "-" << link.second;
  EXPECT_LE(version.first - title.second, 20) << "version line " << version.first << " under the title's "
                                              << title.second;
  int code = -1;
  EXPECT_TRUE(viewer.Terminate(&code));
}

// Light text (the row's texts); the red flash and the page's blue are not.
bool TextInk(const WindowShot& shot, int x, int y) {
  const uint8_t* p = At(shot, x, y);
  return std::min({p[0], p[1], p[2]}) > 120;
}

TEST_P(LauncherScreensX11, ARefusedConnectionShowsTheErrorAloneOverTheFlash) {
  const Size size = GetParam();
  const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
  const std::string home = FreshHome("refused_" + tag);
  // Nobody answers this id and it is no address: the attempt ends at once with ERR-001002.
  WriteSystems(home, R"({"auto": 0, "entries": [{"id": "Nobody Home", "password": "x", "flags": 1}]})");
  ViewerProcess viewer({"/WNDDX:" + std::to_string(size.width), "/WNDDY:" + std::to_string(size.height)},
                       {{"XDG_DATA_HOME", home}, {"SDL_VIDEODRIVER", "x11"}, {"LP_NUM_THREADS", "1"}});
  const std::string window = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(window.empty()) << viewer.Output();
  WindowShot shot;
  Box row;
  ASSERT_TRUE(WaitForRow(window, 30000, &shot, &row)) << "no row";
  // The name, as the idle row shows it: it is no state and may come back under the flash.
  Box name;
  for (int y = row.y0 + 2; y < row.y0 + 30; ++y)
    for (int x = row.x0 + 4; x < row.x1 - 4; ++x)
      if (TextInk(shot, x, y)) name.Add(x, y);
  // The shots start before the click has returned: on a busy machine starting xdotool can
  // take longer than the flash's second.
  std::thread clicker([&] { viewertest::Click(window, (row.x0 + row.x1) / 2, (row.y0 + row.y1) / 2); });
  // While the flash is up the row shows the error code only: no state text above it.
  int flashed = 0;
  int clashes = 0;
  int codes = 0;
  int squareCorners = 0;
  std::chrono::steady_clock::time_point firstFlash;
  WaitUntil(8000, [&] {
    const WindowShot now = viewertest::CaptureWindow(window);
    if (now.empty()) return false;
    // The flash at its full strength, well inside its first second: then the row goes back
    // to idle and its name returns.
    if (!Flashing(now, row)) return flashed > 0;
    const auto now_ = std::chrono::steady_clock::now();
    if (flashed == 0) firstFlash = now_;
    if (now_ - firstFlash > std::chrono::milliseconds(700)) return true;
    ++flashed;
    Box upper;
    for (int y = row.y0 + 2; y < row.y0 + 30; ++y)
      for (int x = row.x0 + 4; x < row.x1 - 4; ++x)
        if (TextInk(now, x, y) && !(x >= name.x0 - 2 && x <= name.x1 + 2)) upper.Add(x, y);
    if (!InkIn(now, row.x0, row.y1 - 22, row.x1, row.y1 + 1).Empty()) ++codes;
    // The flash has the row's rounded corners: the corners of its box (its red's extent
    // down its middle column, and across a row just below its top corners' curve, above the
    // name) stay the page's.
    auto red = [&](int x, int y) {
      const uint8_t* p = At(now, x, y);
      return p[0] >= 120 && p[0] > 2 * p[2] && p[1] < 60;
    };
    const int mx = (row.x0 + row.x1) / 2, my = (row.y0 + row.y1) / 2;
    int fy0 = my, fy1 = my;
    while (fy0 > 0 && red(mx, fy0 - 1)) --fy0;
    while (fy1 + 1 < now.height && red(mx, fy1 + 1)) ++fy1;
    const int across = std::min(fy0 + 13, fy1);
    int fx0 = mx, fx1 = mx;
    while (fx0 > 0 && red(fx0 - 1, across)) --fx0;
    while (fx1 + 1 < now.width && red(fx1 + 1, across)) ++fx1;
    // (The error code stands over the bottom-left corner.)
    for (const auto& corner : {std::make_pair(fx0, fy0), std::make_pair(fx1, fy0), std::make_pair(fx1, fy1)}) {
      if (red(corner.first, corner.second)) {
        ++squareCorners;
        SaveShot(now, "square_flash_" + tag);
      }
    }
    if (!upper.Empty()) {
      ++clashes;
      SaveShot(now, "refused_" + tag);
    }
    return false;
  });
  clicker.join();
  EXPECT_GT(flashed, 0) << "no flash seen";
  EXPECT_GT(codes, 0) << "no error code seen";
  EXPECT_EQ(clashes, 0) << "a state text over the flash in " << clashes << " of " << flashed << " shots";
  EXPECT_EQ(squareCorners, 0) << "red in the corners of the row's box: the flash is square";
  int code = -1;
  EXPECT_TRUE(viewer.Terminate(&code));
}

// Rows of `shot` between y0 and y1 holding ink in columns x0..x1: runs of them, top down.
std::vector<std::pair<int, int>> InkRuns(const WindowShot& shot, int x0, int x1, int y0, int y1) {
  std::vector<std::pair<int, int>> runs;
  for (int y = std::max(0, y0); y < std::min(shot.height, y1); ++y) {
    if (InkIn(shot, x0, y, x1, y + 1).Empty()) continue;
    if (!runs.empty() && runs.back().second == y - 1) {
      runs.back().second = y;
    } else {
      runs.push_back({y, y});
    }
  }
  return runs;
}

// The row of the start page's separator: the accent-blue line across the list's width.
int SeparatorRow(const WindowShot& shot) {
  int best = -1, most = 0;
  for (int y = 0; y < shot.height; ++y) {
    int count = 0;
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* p = At(shot, x, y);
      if (p[0] < 60 && p[1] >= 130 && p[2] >= 190) ++count;
    }
    if (count > most) {
      most = count;
      best = y;
    }
  }
  return most >= 200 ? best : -1;
}

// The welcome's buttons: the runs of the left edge of their frames, the leftmost column
// below the separator with a vertical line of ink (20 rows or more; the frames' top and
// bottom lines are a few rows each). Empty when there is no such column.
std::vector<std::pair<int, int>> WelcomeFrames(const WindowShot& shot, int* separator, int* edge) {
  *separator = SeparatorRow(shot);
  *edge = -1;
  if (*separator < 0) return {};
  const int cx = shot.width / 2;
  for (int x = cx - 215; x < cx - 120 && *edge < 0; ++x) {
    int rows = 0;
    for (int y = *separator + 3; y < shot.height; ++y) rows += Ink(shot, x, y) ? 1 : 0;
    if (rows >= 20) *edge = x;
  }
  if (*edge < 0) return {};
  return InkRuns(shot, *edge, *edge + 1, *separator + 3, shot.height);
}

// A first start: the welcome's greeting stands between the separator and the buttons, and
// the two buttons stand apart: the left edge of their frames breaks between them.
TEST_P(LauncherScreensX11, TheWelcomeShowsItsGreetingAndTwoButtonsApart) {
  const Size size = GetParam();
  const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
  const std::string home = FreshHome("welcome_" + tag);
  ViewerProcess viewer({"/WNDDX:" + std::to_string(size.width), "/WNDDY:" + std::to_string(size.height)},
                       {{"XDG_DATA_HOME", home},
                        {"SDL_VIDEODRIVER", "x11"},
                        {"LP_NUM_THREADS", "1"},
                        {"KT_LAN_PROBE", "127.0.0.1:9"}});
  const std::string window = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(window.empty()) << viewer.Output();
  // The buttons' captions start 120 columns left of the centre at most; their frames' left
  // edges lie further out, within the list's 400 columns.
  const int cx = size.width / 2;
  WindowShot shot;
  int separator = -1;
  int edge = -1;
  std::vector<std::pair<int, int>> frames;
  const bool found = WaitUntil(20000, [&] {
    if (!viewertest::WaitSettled(window)) return false;
    shot = viewertest::CaptureWindow(window);
    if (shot.empty()) return false;
    frames = WelcomeFrames(shot, &separator, &edge);
    return !frames.empty();
  });
  SaveShot(shot, "welcome_" + tag);
  ASSERT_TRUE(found) << "no welcome buttons below the separator (separator " << separator << ", edge " << edge
                     << ")";
  ASSERT_EQ(frames.size(), 2u) << "the frames' left edges run together: the buttons overlap (column " << edge
                                << ")";
  EXPECT_GE(frames[1].first - frames[0].second, 4) << "the buttons touch";
  for (const auto& frame : frames) EXPECT_GE(frame.second - frame.first, 20) << "a button too short for its caption";
  // The greeting: text in the middle between the separator and the first frame.
  const auto greeting = InkRuns(shot, cx - 100, cx + 100, separator + 3, frames[0].first - 1);
  ASSERT_FALSE(greeting.empty()) << "no greeting above the buttons";
  EXPECT_GE(greeting.back().second - greeting.front().first, 8) << "the greeting is cut";
  int code = -1;
  EXPECT_TRUE(viewer.Terminate(&code));
}

// The lock page: the four rings in rows of their own under the menubar strip, above the
// first row of keys, and the keypad inside the window.
TEST_P(LauncherScreensX11, TheLockPageRingsStandAboveTheKeys) {
  const Size size = GetParam();
  const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
  const std::string home = FreshHome("lock_" + tag);
  // The code 1234: version 1, a UTF-16 length word of 8 bytes, the digits.
  RunCommand("/usr/bin/python3 -c 'import struct,sys; open(sys.argv[1],\"wb\").write(struct.pack(\"<iI\",1,0x80000008)"
             "+\"1234\".encode(\"utf-16-le\"))' '" + home + kFolder + "/passcode.dat'");
  ViewerProcess viewer({"/WNDDX:" + std::to_string(size.width), "/WNDDY:" + std::to_string(size.height)},
                       {{"XDG_DATA_HOME", home}, {"SDL_VIDEODRIVER", "x11"}, {"LP_NUM_THREADS", "1"}});
  const std::string window = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(window.empty()) << viewer.Output();
  const int cx = size.width / 2;
  WindowShot shot;
  std::vector<std::pair<int, int>> runs;
  // Below the 60-row strip: the rings' run, then the key rows (frames and captions).
  ASSERT_TRUE(WaitUntil(20000, [&] {
    if (!viewertest::WaitSettled(window)) return false;
    shot = viewertest::CaptureWindow(window);
    if (shot.empty()) return false;
    runs = InkRuns(shot, cx - 120, cx + 120, 61, shot.height);
    return runs.size() >= 5;
  })) << "no lock page: " << runs.size() << " ink runs under the strip";
  SaveShot(shot, "lock_" + tag);
  const auto& rings = runs[0];
  EXPECT_GE(rings.second - rings.first, 30) << "rings " << rings.first << "-" << rings.second;
  EXPECT_LE(rings.second - rings.first, 42) << "the rings run into the keys: " << rings.first << "-"
                                            << rings.second;
  EXPECT_GE(runs[1].first - rings.second, 3) << "no rows between the rings and the first key row";
  // Four rings side by side: four ink runs across their middle row.
  int rings_seen = 0;
  const int middle = (rings.first + rings.second) / 2;
  for (int x = cx - 120; x < cx + 120; ++x)
    if (Ink(shot, x, middle) && !Ink(shot, x - 1, middle)) ++rings_seen;
  EXPECT_EQ(rings_seen, 8) << "four rings, two edges each, on their middle row";
  EXPECT_LT(runs.back().second, size.height - 1) << "the keypad leaves the window";
  int code = -1;
  EXPECT_TRUE(viewer.Terminate(&code));
}

// The picture of a framed button at the window's bottom-right corner (the add page's scan,
// the edit page's bin): its ink's larger side against the frame's.
double PictureShare(const WindowShot& shot, int width, int height) {
  const Box frame = InkIn(shot, width - 70, height - 70, width, height);
  if (frame.Empty() || frame.x1 - frame.x0 < 20) return 0;
  Box picture;
  for (int y = frame.y0 + 5; y <= frame.y1 - 5; ++y)
    for (int x = frame.x0 + 5; x <= frame.x1 - 5; ++x)
      if (TextInk(shot, x, y)) picture.Add(x, y);
  if (picture.Empty()) return 0;
  return static_cast<double>(std::max(picture.x1 - picture.x0, picture.y1 - picture.y0) + 1) /
         (frame.x1 - frame.x0 + 1);
}

// The edit page's bin (two systems saved) and the add page's Wi-Fi sign fill their buttons
// as the menubar's pictures fill theirs, not a third of them.
TEST_P(LauncherScreensX11, TheBinAndTheWifiPicturesFillTheirButtons) {
  const Size size = GetParam();
  const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
  const std::string home = FreshHome("pictures_" + tag);
  WriteSystems(home, R"({"auto": 0, "entries": [{"id": "Haus", "password": "x", "flags": 1},)"
                     R"( {"id": "Villa", "password": "y", "flags": 1}]})");
  ViewerProcess viewer({"/WNDDX:" + std::to_string(size.width), "/WNDDY:" + std::to_string(size.height)},
                       {{"XDG_DATA_HOME", home}, {"SDL_VIDEODRIVER", "x11"}, {"LP_NUM_THREADS", "1"},
                        {"KT_LAN_PROBE", "127.0.0.1:9"}});
  const std::string window = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(window.empty()) << viewer.Output();
  // The first row: the first 30 rows of the row's grey in the centre column under the
  // separator (the second row may lie below the window's edge).
  WindowShot shot;
  int top = -1;
  ASSERT_TRUE(WaitUntil(30000, [&] {
    shot = viewertest::CaptureWindow(window);
    const int separator = shot.empty() ? -1 : SeparatorRow(shot);
    if (separator < 0) return false;
    int run = 0;
    for (int y = separator + 3; y < shot.height; ++y) {
      run = RowGrey(shot, shot.width / 2 + 60, y) ? run + 1 : 0;  // clear of the name
      if (run == 30) {
        top = y - 29;
        return true;
      }
    }
    return false;
  })) << "no row";
  ASSERT_TRUE(viewertest::WaitSettled(window));
  // The gear, then the row in edit mode: its edit page.
  ASSERT_TRUE(viewertest::ClickAndSettle(window, size.width - 29, 30)) << "the gear shows no edit mode";
  // A page with a framed button at the bottom-right corner, settled.
  auto pageWithCornerButton = [&] {
    return WaitUntil(10000, [&] {
      const WindowShot now = viewertest::CaptureWindow(window);
      const Box frame = now.empty() ? Box() : InkIn(now, size.width - 70, size.height - 70, size.width, size.height);
      return !frame.Empty() && frame.x1 - frame.x0 >= 30;
    }) && viewertest::WaitSettled(window);
  };
  viewertest::Click(window, size.width / 2, top + 20);
  ASSERT_TRUE(pageWithCornerButton()) << "no edit page";
  shot = viewertest::CaptureWindow(window);
  SaveShot(shot, "bin_" + tag);
  EXPECT_GE(PictureShare(shot, size.width, size.height), 0.5) << "the bin";
  // Back, and the plus: the add page with its scan button.
  ASSERT_TRUE(viewertest::ClickAndSettle(window, 29, 30)) << "the back button does nothing";
  // Leaving the start page ended edit mode: the gear again, then the plus.
  ASSERT_TRUE(viewertest::ClickAndSettle(window, size.width - 29, 30)) << "the gear shows no edit mode";
  viewertest::Click(window, size.width - 82, 30);
  ASSERT_TRUE(pageWithCornerButton()) << "the plus shows no add page";
  shot = viewertest::CaptureWindow(window);
  SaveShot(shot, "wifi_" + tag);
  EXPECT_GE(PictureShare(shot, size.width, size.height), 0.5) << "the Wi-Fi sign";
  int code = -1;
  EXPECT_TRUE(viewer.Terminate(&code));
}

TEST_P(LauncherScreensX11, TheScanPageTurnsItsWaitIndicatorLeftOfTheTitle) {
  const Size size = GetParam();
  const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
  const std::string home = FreshHome("scan_" + tag);
  const std::string record = viewertest::PrivateDataHome() + "/scan_" + tag + ".jsonl";
  std::remove(record.c_str());
  SystemPeer peer(record, "kw-80", "Karv Lab");  // the scan lists it
  ASSERT_TRUE(peer.Ok());
  WriteSystems(home, R"({"auto": 0, "entries": [{"id": "Karv Lab", "password": "x", "flags": 1}]})");
  ViewerProcess viewer({"/WNDDX:" + std::to_string(size.width), "/WNDDY:" + std::to_string(size.height)},
                       {{"XDG_DATA_HOME", home}, {"SDL_VIDEODRIVER", "x11"}, {"LP_NUM_THREADS", "1"},
                        {"KT_LAN_PROBE", "127.0.0.1:" + std::to_string(peer.Lan())}});
  const std::string window = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(window.empty()) << viewer.Output();
  WindowShot shot;
  Box row;
  ASSERT_TRUE(WaitForRow(window, 30000, &shot, &row)) << "no row";
  // The gear, the plus (edit mode), the add page's scan button; each click once the one
  // before has changed the window and it has settled.
  ASSERT_TRUE(viewertest::ClickAndSettle(window, size.width - 29, 30)) << "the gear shows no edit mode";
  ASSERT_TRUE(viewertest::ClickAndSettle(window, size.width - 82, 30)) << "the plus shows no add page";
  viewertest::Click(window, size.width - 30, size.height - 31);
  // The first shot in which the page has slid in (its title stands centred in the menubar
  // and still) holds the indicator left of the title: the ring is drawn with the page, not
  // once a program build has come back. Still means the title unchanged against a shot at
  // least 300 ms older: under load a frame can take longer than one look, so two looks in a
  // row can match while the page is still on its way.
  const int bar = 60;
  // The title's ends: the first gaps of 7 blank columns either side of the centre (wider than
  // the spaces between its words, narrower than the 8 pixels before the indicator).
  auto titleEnds = [&](const WindowShot& s, int* left, int* right) {
    *left = size.width / 2;
    while (*left > 60 && !InkIn(s, *left - 7, 8, *left, bar).Empty()) --*left;
    *right = size.width / 2;
    while (*right < size.width - 8 && !InkIn(s, *right, 8, *right + 7, bar).Empty()) ++*right;
  };
  WindowShot earlier;
  auto earlierAt = std::chrono::steady_clock::now();
  int left = size.width / 2;
  ASSERT_TRUE(WaitUntil(10000, [&] {
    shot = viewertest::CaptureWindow(window);
    if (shot.empty()) return false;
    int right = 0;
    titleEnds(shot, &left, &right);
    const bool centred = !InkIn(shot, size.width / 2 - 40, 8, size.width / 2 + 40, bar).Empty() &&
                         std::abs((left + right) / 2 - size.width / 2) <= 4;
    const auto now = std::chrono::steady_clock::now();
    if (!centred || earlier.empty() ||
        viewertest::DifferingPixels(earlier, shot, left, 0, right - left, bar) != 0) {
      earlier = shot;
      earlierAt = now;
      return false;
    }
    return now - earlierAt >= std::chrono::milliseconds(300);
  })) << "no scan page";
  const int x0 = 50, x1 = left;
  SaveShot(shot, "scan_" + tag);
  EXPECT_FALSE(InkIn(shot, x0, 4, x1, bar).Empty()) << "no indicator left of the title (x " << x0 << " to " << x1
                                                    << ") as the page shows";
  // Once the page has settled (nothing right of the indicator moves between two shots), the
  // indicator still turns: shots apart in time differ in its area.
  WindowShot settled = shot;
  EXPECT_TRUE(WaitUntil(15000, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const WindowShot now = viewertest::CaptureWindow(window);
    const bool same = !now.empty() &&
                      viewertest::DifferingPixels(settled, now, x1, 0, size.width - x1, size.height) == 0;
    settled = now;
    return same;
  })) << "the scan page never settles";
  int changed = 0;
  WindowShot before = settled;
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const WindowShot now = viewertest::CaptureWindow(window);
    if (viewertest::DifferingPixels(before, now, x0, 4, x1 - x0, bar) > 0) ++changed;
    before = now;
  }
  SaveShot(before, "scan_settled_" + tag);
  EXPECT_GE(changed, 2) << "nothing turns left of the title (x " << x0 << " to " << x1 << ")";
  int code = -1;
  EXPECT_TRUE(viewer.Terminate(&code));
}

// The privacy link: the topmost run of rows holding the accent blue (red 0, green 174,
// blue 239); the separator below it is drawn in the same blue.
Box AccentIn(const WindowShot& shot, int y1) {
  Box box;
  for (int y = 0; y < std::min(shot.height, y1); ++y) {
    if (!box.Empty() && y - box.y1 > 3) break;
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* p = At(shot, x, y);
      if (p[0] < 60 && p[1] >= 130 && p[1] <= 210 && p[2] >= 190) box.Add(x, y);
    }
  }
  return box;
}

std::string ReadAll(const std::string& path) {
  std::string text;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) text.append(buffer, n);
    std::fclose(in);
  }
  return text;
}

// A click on the privacy link with no browser to open it: xdg-open's account of every
// browser it tried goes to the log, not to the console, and the log says in one line that
// no browser opened the address.
TEST(LauncherLinkX11, ThePrivacyLinkWithNoBrowserSaysSoInTheLogOnly) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool", "xdg-open:xdg-utils"}));
  const Size size{640, 400};
  const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
  const std::string home = FreshHome("privacy_" + tag);
  // A browser that is nowhere: xdg-open tries it, says so, and gives up.
  ViewerProcess viewer({"/WNDDX:" + std::to_string(size.width), "/WNDDY:" + std::to_string(size.height)},
                       {{"XDG_DATA_HOME", home},
                        {"SDL_VIDEODRIVER", "x11"},
                        {"LP_NUM_THREADS", "1"},
                        {"KT_LAN_PROBE", "127.0.0.1:9"},
                        {"BROWSER", "kt-no-such-browser"},
                        {"XDG_CURRENT_DESKTOP", ""},
                        {"DESKTOP_SESSION", ""}});
  const std::string window = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(window.empty()) << viewer.Output();
  // The link where it stays: the same box in two shots 300 ms apart (the page slides in).
  WindowShot shot;
  Box link, before;
  ASSERT_TRUE(WaitUntil(30000, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shot = viewertest::CaptureWindow(window);
    if (shot.empty()) return false;
    const Box now = AccentIn(shot, shot.height * 3 / 4);
    const bool still = !now.Empty() && now.x1 - now.x0 > 40 && now.x0 == before.x0 && now.y0 == before.y0 &&
                       now.x1 == before.x1 && now.y1 == before.y1;
    before = now;
    link = now;
    return still;
  })) << "no privacy link";
  viewertest::Click(window, (link.x0 + link.x1) / 2, (link.y0 + link.y1) / 2);
  const std::string log = home + kFolder + "/viewer.log";
  std::string logged;
  EXPECT_TRUE(WaitUntil(20000, [&] {
    logged = ReadAll(log);
    return logged.find("no browser opened") != std::string::npos;
  })) << "no line in the log for the address no browser opened:\n" << logged;
  // xdg-open's own lines are there, and the address is named once.
  EXPECT_NE(logged.find("kt-no-such-browser"), std::string::npos) << logged;
  size_t lines = 0;
  for (size_t at = logged.find("no browser opened"); at != std::string::npos;
       at = logged.find("no browser opened", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << logged;
  int code = -1;
  EXPECT_TRUE(viewer.Terminate(&code));
  const std::string output = viewer.Output();
  EXPECT_EQ(output.find("xdg-open"), std::string::npos) << output;
  EXPECT_EQ(output.find("kt-no-such-browser"), std::string::npos) << output;
}

// "Continue with Demo Account" with nothing that answers (no LAN answer, no relay): the demo
// row shows its search (the wait graphic turning at its right end), then, with no route
// found, its failed attempt (the flash and ERR-001002), and searches again.
TEST(LauncherDemoX11, TheDemoRowShowsItsSearchAndItsFailure) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
  const std::string home = FreshHome("demo_search");
  // The LAN probes go to a loopback port where nobody listens.
  ViewerProcess viewer({"/WNDDX:640", "/WNDDY:480"}, {{"XDG_DATA_HOME", home},
                                                      {"SDL_VIDEODRIVER", "x11"},
                                                      {"LP_NUM_THREADS", "1"},
                                                      {"KT_LAN_PROBE", "127.0.0.1:9"}});
  const std::string window = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(window.empty()) << viewer.Output();
  // The welcome's first button.
  std::vector<std::pair<int, int>> frames;
  ASSERT_TRUE(WaitUntil(20000, [&] {
    if (!viewertest::WaitSettled(window)) return false;
    const WindowShot now = viewertest::CaptureWindow(window);
    int separator = -1, edge = -1;
    if (!now.empty()) frames = WelcomeFrames(now, &separator, &edge);
    return !frames.empty();
  })) << "no welcome screen";
  viewertest::Click(window, 320, (frames[0].first + frames[0].second) / 2);
  WindowShot shot;
  Box row;
  ASSERT_TRUE(WaitForRow(window, 10000, &shot, &row)) << "no demo row";
  WindowShot last;
  EXPECT_TRUE(Turns(window, row, 3, 8000, &last)) << "the demo row shows no search";
  SaveShot(last, "demo_search");
  // The search ends in a failure shown as a saved row shows it: the flash with the code.
  bool flashed = false, code = false;
  WaitUntil(60000, [&] {
    const WindowShot now = viewertest::CaptureWindow(window);
    if (now.empty() || !Flashing(now, row)) return false;
    flashed = true;
    code = !InkIn(now, row.x0, row.y1 - 22, row.x1, row.y1 + 1).Empty();
    if (code) SaveShot(now, "demo_failure");
    return code;
  });
  EXPECT_TRUE(flashed) << "the demo row's search never ends in a failure";
  EXPECT_TRUE(code) << "no error code under the flash";
  // One state at a time: while the code shows, no ring turns beside it; once it has gone,
  // the row says "Searching" with its ring again.
  const int side = row.y1 - row.y0 + 1;
  const int cx = (row.x0 + row.x1) / 2;
  auto codeShown = [&](const WindowShot& now) {
    for (int y = row.y1 - 22; y <= row.y1; ++y)
      for (int x = row.x0; x < cx; ++x) {
        const uint8_t* p = At(now, x, y);
        if (p[0] > 200 && p[1] >= 110 && p[1] <= 190 && p[2] >= 110 && p[2] <= 190) return true;
      }
    return false;
  };
  auto lightIn = [&](const WindowShot& now, int x0, int x1) {
    for (int y = row.y0; y <= row.y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (TextInk(now, x, y)) return true;
    return false;
  };
  int ringBesideCode = 0;
  bool searching = false;
  WaitUntil(20000, [&] {
    const WindowShot now = viewertest::CaptureWindow(window);
    if (now.empty()) return false;
    const bool ring = lightIn(now, row.x1 - side, row.x1);
    if (codeShown(now)) {
      if (ring) {
        ++ringBesideCode;
        SaveShot(now, "demo_ring_beside_code");
      }
      return false;
    }
    searching = ring && lightIn(now, cx - 30, cx + 30);
    if (searching) SaveShot(now, "demo_searching_again");
    return searching;
  });
  EXPECT_EQ(ringBesideCode, 0) << "a ring beside the error code in " << ringBesideCode << " shots";
  EXPECT_TRUE(searching) << "no \"Searching\" with its ring after the error";
  EXPECT_TRUE(Turns(window, row, 3, 8000, &last)) << "the demo row does not search again";
  int exitCode = -1;
  EXPECT_TRUE(viewer.Terminate(&exitCode));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LauncherScreensX11,
                         ::testing::Values(Size{640, 400}, Size{1024, 576}, Size{1280, 1024}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
