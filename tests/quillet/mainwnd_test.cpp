// The configurator's main window on a real window (SDL's offscreen driver): keys as the
// controller reads them (20256 with a Win32-style lParam), the focused field's commands,
// the mouse into the tree, a swipe over empty space, the loop's waits, the resize report and
// the placement file, all read at the controller's end of a loopback session.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app_data_folder.h"
#include "gl_window.h"
#include "graphstore.h"
#include "input_recorders.h"
#include "key_event_handler.h"
#include "ktlock.h"
#include "ktthread.h"
#include "render_pass.h"
#include "surf_rect.h"
#include "tick_clock.h"
#include "lumoconnection.h"
#include "mainwnd.h"
#include "session_test_util.h"
#include "shell_services.h"
#include "viewer_test_env.h"
#include "window_events.h"

namespace {

using viewertest::Call;
using Kind = platform::WindowEventKind;
namespace Mod = platform::InputModifier;

class RecordingSurf : public CSurf {
 public:
  RecordingSurf(CSurf* parent, const CKTRect& r) : CSurf(parent, 5, r, r, 0) {}
  int OnTouchDown(int, int x, int y, int flags, CClipStack*) override {
    calls.push_back({"down", x, y, flags});
    return takes ? 1 : 2;
  }
  int OnTouchUp(int, int x, int y, int flags) override {
    calls.push_back({"up", x, y, flags});
    return 1;
  }
  int OnMouseWheel(int, int x, int y, int steps) override {
    calls.push_back({"wheel", x, y, steps});
    return 1;
  }
  bool takes = true;
  std::vector<Call> calls;
};

class Listener : public viewertest::RecordingKeys {
 public:
  int FilterKeyDown(int key) override {
    calls.push_back({"filter", key});
    return key == swallow ? 1 : 0;
  }
  int swallow = -1;
};

struct Sent {
  int code;
  std::vector<int32_t> words;
  bool operator==(const Sent& o) const { return code == o.code && words == o.words; }
};
std::ostream& operator<<(std::ostream& out, const Sent& s) {
  out << s.code << ":";
  for (int32_t w : s.words) out << " " << w;
  return out;
}

class QuilletMainWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::PrepareViewerTest();
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
    std::string error;
    ASSERT_TRUE(platform::InitVideo(&error)) << error;
    store = std::make_unique<CGraphicStore>();
    const CKTRect rect(0, 0, 320, 240);
    wnd = std::make_unique<CMainWnd>(rect, rect, 0, 0);
    ASSERT_TRUE(wnd->RegisterWindowClass());
  }
  void TearDown() override {
    wnd.reset();
    store.reset();
    ClearShellServices();
  }
  // Everything the window sent so far: code and every i32 of the body.
  std::vector<Sent> Read() {
    std::vector<Sent> out;
    sessiontest::PeerPacket packet;
    while (sessiontest::PeerReadPacket(pair.peer, &packet, 200)) {
      Sent s{packet.code, {}};
      for (size_t i = 0; i + 4 <= packet.body.size(); i += 4) {
        s.words.push_back(static_cast<int32_t>(packet.body[i] | packet.body[i + 1] << 8 |
                                               packet.body[i + 2] << 16 |
                                               static_cast<uint32_t>(packet.body[i + 3]) << 24));
      }
      out.push_back(s);
    }
    return out;
  }
  static platform::WindowEvent Key(uint32_t key, uint32_t mods, uint32_t scan = 0,
                                   bool extended = false, bool repeat = false) {
    platform::WindowEvent e;
    e.kind = Kind::kKeyDown;
    e.key = key;
    e.modifiers = mods;
    e.scanCode = scan;
    e.extendedKey = extended;
    e.repeat = repeat;
    return e;
  }
  static platform::WindowEvent Char(char16_t c, uint32_t mods) {
    platform::WindowEvent e;
    e.kind = Kind::kChar;
    e.text[0] = c;
    e.textLength = 1;
    e.modifiers = mods;
    return e;
  }

  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  std::unique_ptr<CGraphicStore> store;
  std::unique_ptr<CMainWnd> wnd;
};

// Without a focused field keys go to the controller with a Win32-style lParam: repeat count
// 1, the set-1 scan code in bits 16-23, bit 24 for extended keys, bit 30 on auto-repeat.
// Keys held with Alt alone are system keys (F10 excepted); characters 1-4, 22, 24 are dropped.
TEST_F(QuilletMainWndTest, KeysWithoutAFocusedFieldGoToTheController) {
  wnd->WindowProc(Key(0x74, 0, 0x3F));                        // F5
  wnd->WindowProc(Key(0x25, 0, 0x4B, true));                  // left arrow, extended
  wnd->WindowProc(Key('K', Mod::kLeftShift, 0x25, false, true));  // held: auto-repeat
  wnd->WindowProc(Key('K', Mod::kLeftAlt, 0x25));             // a system key: nothing
  wnd->WindowProc(Key(0x79, Mod::kLeftAlt, 0x44));            // F10 with Alt still goes
  for (char16_t c : {u'\x01', u'\x04', u'\x16', u'\x18', u'\x05', u'a'}) {
    wnd->WindowProc(Char(c, Mod::kLeftCtrl));
  }
  wnd->WindowProc(Char(u'b', Mod::kLeftCtrl | Mod::kRightAlt));  // AltGr: no Ctrl bit
  EXPECT_EQ(Read(), (std::vector<Sent>{{20256, {116, 0x003F0001}},
                                       {20256, {0x25, 0x014B0001}},
                                       {20256, {'K', 0x40250001}},
                                       {20256, {0x79, 0x00440001}},
                                       {20256, {5, 2}},
                                       {20256, {'a', 2}},
                                       {20256, {'b', 0}}}));
}

// Ctrl+Shift+D (the system menu's Disconnect) is taken before the keys are routed: the
// session's connection closes and the controller sees no key.
TEST_F(QuilletMainWndTest, CtrlShiftDDisconnectsBeforeKeyRouting) {
  wnd->WindowProc(Key('D', Mod::kLeftCtrl | Mod::kLeftShift, 0x20));
  EXPECT_TRUE(Read().empty());
  EXPECT_FALSE(session.server.IsConnected());
}

// Listeners see keys first (the first that takes one ends it; a fifth is ignored); the
// focused handler gets Ctrl's clipboard commands 1-6 unless AltGr is held.
TEST_F(QuilletMainWndTest, ListenersThenTheFocusedHandler) {
  Listener listeners[5];
  for (Listener& l : listeners) wnd->AddKeyListener(&l);
  EXPECT_EQ(wnd->GetKeyListenerCount(), 4);
  listeners[1].swallow = 'Q';
  wnd->WindowProc(Key('Q', 0));
  EXPECT_EQ(listeners[0].calls, (std::vector<Call>{{"filter", 'Q'}}));
  EXPECT_EQ(listeners[2].calls, std::vector<Call>{});
  for (Listener& l : listeners) wnd->RemoveKeyListener(&l);

  viewertest::RecordingKeys focus;
  wnd->SetKeyFocus(&focus);
  const struct {
    uint32_t key;
    int command;
  } commands[] = {{'A', 1}, {'X', 2}, {'C', 3}, {'V', 4}, {'Z', 5}, {'F', 6}};
  for (const auto& c : commands) wnd->WindowProc(Key(c.key, Mod::kLeftCtrl));
  wnd->WindowProc(Key('F', Mod::kLeftCtrl | Mod::kRightAlt));
  wnd->WindowProc(Key('F', Mod::kLeftShift));
  wnd->WindowProc(Char(u'x', Mod::kLeftCtrl));
  EXPECT_EQ(focus.calls, (std::vector<Call>{{"clip", 1}, {"clip", 2}, {"clip", 3}, {"clip", 4},
                                            {"clip", 5}, {"clip", 6}, {"key", 'F', 0},
                                            {"key", 'F', 1}, {"char", 'x', 2}}));
  EXPECT_TRUE(Read().empty());
  wnd->ReleaseKeyFocus(&focus);
}

// A right button ORs 2 into the flags; the wheel is one step of 32 either way; a drag over
// empty space is one swipe once it travelled more than half the width.
TEST_F(QuilletMainWndTest, MouseWheelAndSwipe) {
  auto* surf = new RecordingSurf(wnd.get(), CKTRect(0, 0, 100, 100));
  wnd->AddChild(surf);
  const int W = wnd->GetRect(0).width;
  wnd->OnMouse(0x204, 10, 11, 0);
  wnd->OnMouse(0x205, 10, 11, 0);
  wnd->OnMouseWheel(12, 13, -120);
  wnd->OnMouseWheel(12, 13, 240);
  EXPECT_EQ(surf->calls, (std::vector<Call>{{"down", 10, 11, 2}, {"up", 10, 11, 2},
                                            {"wheel", 12, 13, -32}, {"wheel", 12, 13, 32}}));
  surf->takes = false;
  wnd->OnMouse(0x201, 150, 50, 1);
  wnd->OnMouse(0x200, 150 + W / 2, 50, 1);  // exactly half: still tracking
  EXPECT_TRUE(Read().empty());
  wnd->OnMouse(0x200, 150 + W / 2 + 1, 50, 1);
  wnd->OnMouse(0x200, 150 + W / 2 + 20, 50, 1);
  wnd->OnMouse(0x202, 150 + W / 2 + 20, 50, 0);
  EXPECT_EQ(Read(), (std::vector<Sent>{{20220, {5}}}));
}

// Idle 250 ms, 10 ms with the file-dialog flag, 20 ms frames while anything animates.
TEST_F(QuilletMainWndTest, LoopWaits) {
  EXPECT_EQ(wnd->ComputeWait(0), 250u);
  wnd->SetNodeFlags(wnd->GetNodeFlags() | 1);
  EXPECT_EQ(wnd->ComputeWait(0), 10u);
  wnd->SetNodeFlags(wnd->GetNodeFlags() & ~1u);
  auto* surf = new RecordingSurf(wnd.get(), CKTRect(0, 0, 10, 10));
  wnd->AddChild(surf);
  wnd->AddAnimatingSurf(surf);
  EXPECT_EQ(wnd->ComputeWait(5), 15u);
  EXPECT_EQ(wnd->ComputeWait(25), 0u);
  wnd->RemoveAnimatingSurf(surf);
}

// A resize that rested 250 ms is reported once with the client size plus one and saved as
// the placement; a window below 10 pixels, or a minimised one, reports and writes nothing.
TEST_F(QuilletMainWndTest, ResizeReportAndPlacement) {
  const std::string path = platform::AppDataFolder() + "/CONFIG.placement";
  std::remove(path.c_str());
  platform::GLWindow* window = wnd->GetGLWindow();
  window->SetSize(300, 200);
  wnd->OnResize();
  wnd->CheckResize();
  EXPECT_TRUE(Read().empty()) << "not before 250 ms";
  platform::SleepMs(300);
  wnd->CheckResize();
  wnd->CheckResize();
  EXPECT_EQ(wnd->GetRect(0).width, 301);
  // Queued: the session thread's next pump sends it.
  session.server.Pump(10);
  EXPECT_EQ(Read(), (std::vector<Sent>{{20200, {0, 301, 201}}}));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), 44u);
  WindowPlacement stored = WindowPlacement::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(stored.showCommand, 1);
  EXPECT_EQ(stored.right - stored.left, 300);
  EXPECT_EQ(stored.bottom - stored.top, 200);

  window->SetSize(5, 5);
  wnd->OnResize();
  platform::SleepMs(300);
  wnd->CheckResize();
  session.server.Pump(10);
  EXPECT_TRUE(Read().empty());
  EXPECT_EQ(wnd->GetRect(0).width, 301) << "the layout keeps its size";

  std::remove(path.c_str());
  platform::WindowEvent minimized;
  minimized.kind = Kind::kMinimized;
  wnd->WindowProc(minimized);
  platform::SleepMs(300);
  wnd->CheckResize();
  session.server.Pump(10);
  EXPECT_TRUE(Read().empty());
  std::ifstream none(path);
  EXPECT_FALSE(none.good()) << "a minimised window writes no placement";
}

}  // namespace

namespace {

// Records the context calls in order and draws like a plain rectangle.
class ContextRecorder : public CSurfRect {
 public:
  ContextRecorder(CSurf* parent, const CKTRect& r, std::vector<std::string>* log)
      : CSurfRect(parent, 7, r, r, 0xFF2080E0u, 1), m_log(log) {}
  int OnGLContextLost() override {
    m_log->push_back("lost");
    return CSurfRect::OnGLContextLost();
  }
  void OnGLContextRestored() override {
    m_log->push_back("restored");
    CSurfRect::OnGLContextRestored();
  }

 private:
  std::vector<std::string>* m_log;
};

}  // namespace

// A context that cannot be made current is rebuilt by the frame: the tree hears lost, then
// restored, and the frame's pixels are those of the frame before.
TEST_F(QuilletMainWndTest, AFailedMakeCurrentRebuildsTheContext) {
  ASSERT_TRUE(wnd->InitOpenGL());
  std::vector<std::string> log;
  wnd->AddChild(new ContextRecorder(wnd.get(), CKTRect(20, 30, 100, 60), &log));
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  wnd->GetGLWindow()->GetDrawableSize(&width, &height);
  wnd->SetBeforeSwapHook([&] {
    pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  });
  auto frame = [&] {
    CKTLock treeLock(wnd->GetTreeLock());
    CRenderPass pass;
    pass.stencilOwner = wnd.get();
    wnd->RenderFrame(&pass);
    return pixels;
  };
  const std::vector<uint8_t> before = frame();
  ASSERT_FALSE(before.empty());
  // The rectangle is there: its middle is not the black background.
  const size_t middle = (static_cast<size_t>(height - 1 - 60) * width + 70) * 4;
  EXPECT_GT(before[middle] + before[middle + 1] + before[middle + 2], 0);
  wnd->FailNextMakeCurrent();
  const std::vector<uint8_t> after = frame();
  EXPECT_EQ(log, (std::vector<std::string>{"lost", "restored"}));
  EXPECT_FALSE(wnd->IsContextLost());
  EXPECT_TRUE(after == before) << "the rebuilt context draws the same frame";
}
