// The trace windows: sessions opened and fed through the main window's own 20185, the ring
// of the newest 511 lines, the picture a window shows (read back from its surface) against
// the paint formulas, the buttons and the thumb under the mouse, the copied text, the
// close report at the controller's end of a loopback session, and the close-all.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graphstore.h"
#include "lumoconnection.h"
#include "ktmsg.h"
#include "mainwnd.h"
#include "quillet_window_fixture.h"
#include "plain_window.h"
#include "session_test_util.h"
#include "shell_services.h"
#include "trace_manager.h"
#include "trace_session.h"
#include "viewer_test_env.h"
#include "window_events.h"

namespace {

namespace Mouse = platform::MouseMessage;
using Kind = platform::WindowEventKind;

class QuilletTraceTest : public quillettest::TraceWindowTest {
 protected:
  int Lines(int id) {
    int count = -1;
    traces->WithSession(id, [&](CTraceSession& s) { count = s.GetLineCount(); });
    return count;
  }
  std::string Copied(int id) {
    std::string text;
    traces->WithSession(id, [&](CTraceSession& s) { text = s.BuildCopyText(); });
    return text;
  }
  int Offset(int id) {
    int offset = -1;
    traces->WithSession(id, [&](CTraceSession& s) { offset = s.GetScrollOffset(); });
    return offset;
  }
};

TEST_F(QuilletTraceTest, RingKeepsTheNewest511AndCutsLongLines) {
  Trace(0, 7, "first");
  Trace(1, 7, "ignored kind");
  Trace(0, 7, "same id again");
  for (int i = 0; i < 600; ++i) Trace(2, 7, "line " + std::to_string(i));
  Trace(2, 99, "unknown session");
  EXPECT_EQ(traces->GetSessionCount(), 2) << "two opens with one id make two sessions";
  EXPECT_EQ(Lines(7), 511);
  const std::string copied = Copied(7);
  EXPECT_EQ(copied.substr(0, 9), "line 89\r\n") << "the oldest 89 are gone";
  EXPECT_EQ(copied.substr(copied.size() - 10), "line 599\r\n");
  Trace(2, 7, std::string(300, 'x') + "\xE9");
  EXPECT_EQ(Copied(7).substr(Copied(7).size() - 257), std::string(255, 'x') + "\r\n");
  TraceText(2, 7, CKTString(u"caf\u00E9"));  // Latin-1 in the ring, UTF-8 on the clipboard
  const std::string last = Copied(7);
  EXPECT_EQ(last.substr(last.size() - 7), "caf\xC3\xA9\r\n");
  for (int i = 0; i < 40; ++i) Trace(0, 100 + i, "more");
  EXPECT_EQ(traces->GetSessionCount(), CTraceManager::kMaxSessions) << "the 33rd is ignored";
}

TEST_F(QuilletTraceTest, EmptySessionHasNoThumbAndIgnoresTheMouse) {
  Trace(0, 1, "Empty");
  traces->Service(CKTRect(0, 0, 800, 600));
  ASSERT_NE(Window(1), nullptr);
  EXPECT_EQ(Copied(1), "") << "copying an empty window gives an empty text";
  int width = 0;
  int height = 0;
  Window(1)->GetClientSize(&width, &height);
  int track = 0;
  int length = 0;
  traces->WithSession(1, [&](CTraceSession& s) { EXPECT_FALSE(s.ThumbGeometry(height, &track, &length)); });
  Mouse(1, Mouse::kLeftDown, width - 20, height - 20);
  traces->WithSession(1, [&](CTraceSession& s) { EXPECT_FALSE(s.IsDragging()); });
}

// The picture against the paint formulas: the thumb T = H - 24, L = T * H / C, from
// x = W - 27 to W - 12, y = H - 12 - L - offset; the newest line's text in green in the
// 12-pixel band at H - 27; black elsewhere.
TEST_F(QuilletTraceTest, PaintShowsTheNewestLineAndTheThumb) {
  Trace(0, 3, "Painted");
  for (int i = 0; i < 100; ++i) Trace(2, 3, "WWWWWWWWWWWWWWWW " + std::to_string(i));
  traces->Service(CKTRect(0, 0, 800, 600));
  platform::PlainWindow* window = Window(3);
  ASSERT_NE(window, nullptr);
  std::vector<uint32_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(window->ReadBack(&pixels, &width, &height));
  int expectedWidth = 0;
  int expectedHeight = 0;
  CTraceManager::TemplateSize(&expectedWidth, &expectedHeight);
  EXPECT_EQ(width, expectedWidth);
  EXPECT_EQ(height, expectedHeight);
  const int content = 100 * 15;
  ASSERT_LT(height, content);
  const int track = height - 24;
  const int length = track * height / content;
  const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFFu; };
  EXPECT_EQ(at(width - 20, height - 12 - length / 2), 0x282828u) << "thumb";
  EXPECT_EQ(at(width - 20, height - 12 - length - 3), 0u) << "above the thumb";
  EXPECT_EQ(at(width - 20, height - 9), 0u) << "below the thumb";
  int green = 0;
  for (int y = height - 27; y < height - 15; ++y) {
    for (int x = 12; x < 200; ++x) {
      const uint32_t p = at(x, y);
      if ((p & 0xFF00FFu) == 0 && (p & 0xFF00u) > 0x8000u) ++green;
    }
  }
  EXPECT_GT(green, 50) << "the newest line in green";
  for (int x = 0; x < 12; ++x) EXPECT_EQ(at(x, height - 20), 0u) << x;
}

TEST_F(QuilletTraceTest, ThumbDragClampsAndClearActsOnPressAndRelease) {
  Trace(0, 4, "Drag");
  for (int i = 0; i < 200; ++i) Trace(2, 4, "line " + std::to_string(i));
  traces->Service(CKTRect(0, 0, 800, 600));
  int width = 0;
  int height = 0;
  Window(4)->GetClientSize(&width, &height);
  const int content = 200 * 15;
  const int track = height - 24;
  const int length = track * height / content;
  const int thumbY = height - 12 - length / 2;
  Mouse(4, Mouse::kLeftDown, width - 20, thumbY);
  Mouse(4, Mouse::kMove, width - 20, thumbY - 30);
  EXPECT_EQ(Offset(4), 30);
  Trace(2, 4, "arrives while scrolled");
  Mouse(4, Mouse::kMove, width - 20, (thumbY - 1000) & 0xFFFF);  // above the window
  EXPECT_EQ(Offset(4), track - length) << "clamped to T - L";
  Mouse(4, Mouse::kMove, width - 20, thumbY + 500);
  EXPECT_EQ(Offset(4), 0) << "clamped to 0";
  Mouse(4, Mouse::kLeftUp, width - 20, thumbY + 500);
  traces->WithSession(4, [&](CTraceSession& s) { EXPECT_FALSE(s.IsDragging()); });
  Mouse(4, Mouse::kLeftUp, width - 60, 20);  // a release without a drag acts as a press
  EXPECT_EQ(Lines(4), 0) << "the clear picture empties the window";
  Trace(2, 4, "again");
  Mouse(4, Mouse::kRightDown, width - 60, 20);
  EXPECT_EQ(Lines(4), 0);
}

TEST_F(QuilletTraceTest, ClosingReportsToTheControllerAndCloseAllLeavesNone) {
  Trace(0, 21, "A");
  Trace(0, 22, "B");
  traces->Service(CKTRect(0, 0, 800, 600));
  platform::WindowEvent close;
  close.kind = Kind::kClose;
  close.window = Window(21)->GetId();
  wnd->WindowProc(close);
  EXPECT_EQ(traces->GetSessionCount(), 1);
  EXPECT_EQ(wnd->GetRunFlags() & QuilletRun::kUILoop, QuilletRun::kUILoop)
      << "a trace window's close leaves the main window";
  // A second request that was queued for the same window before it went: nothing more.
  wnd->WindowProc(close);
  EXPECT_EQ(traces->GetSessionCount(), 1);
  EXPECT_EQ(wnd->GetRunFlags() & QuilletRun::kUILoop, QuilletRun::kUILoop)
      << "a close for a window that is gone leaves the main window";
  sessiontest::PeerPacket packet;
  ASSERT_TRUE(sessiontest::PeerReadPacket(pair.peer, &packet, 2000));
  EXPECT_EQ(packet.sink, 0);
  EXPECT_EQ(packet.code, 20185);
  const std::vector<unsigned char> expected = {0, 0, 0, 0, 1, 0, 0, 0, 21, 0, 0, 0};
  EXPECT_EQ(packet.body, expected);
  traces->RequestCloseAll();
  traces->Service(CKTRect(0, 0, 800, 600));
  EXPECT_EQ(traces->GetSessionCount(), 0);
  EXPECT_FALSE(sessiontest::PeerReadPacket(pair.peer, &packet, 200)) << "close-all reports nothing";
}

}  // namespace
