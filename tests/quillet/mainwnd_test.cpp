// The configurator's main window on a real window (SDL's offscreen driver): keys as the
// controller reads them (20256 with a Win32-style lParam), the focused field's commands,
// the mouse into the tree, a swipe over empty space, the loop's waits, the resize report and
// the placement file, all read at the controller's end of a loopback session.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_data_folder.h"
#include "gl_window.h"
#include "graphstore.h"
#include "input_recorders.h"
#include "key_event_handler.h"
#include "launcher_hooks.h"
#include "ktlock.h"
#include "ktthread.h"
#include "render_pass.h"
#include "surf_cursor.h"
#include "surf_rect.h"
#include "test_support.h"
#include "tick_clock.h"
#include "lumoconnection.h"
#include "mainwnd.h"
#include "quillet_window_fixture.h"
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
  bool HasOwnTouchRules() const override { return true; }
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

class QuilletMainWndTest : public quillettest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wnd->RegisterWindowClass());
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
  // The cursor surface's start glide animates: frame waits until it ends.
  EXPECT_EQ(wnd->ComputeWait(0), 20u);
  wnd->RemoveAnimatingSurf(wnd->GetCursor());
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

// The frame leaves the tree to the controller's messages while the rasteriser finishes it
// and it is swapped: a rectangle change (20118, dispatched under the tree as the pump thread
// does it) goes in while the UI thread is still in the swap, not after it.
TEST_F(QuilletMainWndTest, ControllerMessagesGoIntoTheTreeWhileTheFrameSwaps) {
  ASSERT_TRUE(wnd->InitOpenGL());
  auto* rect = new CSurfRect(wnd.get(), 61, CKTRect(0, 0, 20, 20), CKTRect(0, 0, 20, 20), 0xFF2080E0u, 1);
  wnd->AddChild(rect);
  CKTMSG msg(0, 20118, 0, 0);
  for (int32_t word : {61, 40, 50, 30, 20}) msg.WriteI32(word);
  msg.Rewind();
  std::mutex mutex;
  std::condition_variable changed;
  bool applied = false;
  bool appliedInSwap = false;
  std::thread pump;
  wnd->SetBeforeSwapHook([&] {
    pump = std::thread([&] {
      wnd->OnMessage(&msg);
      std::lock_guard<std::mutex> hold(mutex);
      applied = true;
      changed.notify_all();
    });
    std::unique_lock<std::mutex> hold(mutex);
    appliedInSwap = changed.wait_for(hold, std::chrono::milliseconds(kttest::ScaledMs(10000)), [&] { return applied; });
  });
  {
    CKTLock treeLock(wnd->GetTreeLock());
    CRenderPass pass;
    pass.stencilOwner = wnd.get();
    wnd->RenderFrame(&pass);
    EXPECT_TRUE(wnd->GetTreeLock()->IsHeldByCurrentThread()) << "the frame's caller holds the tree again";
  }
  ASSERT_TRUE(pump.joinable());
  pump.join();
  wnd->SetBeforeSwapHook(nullptr);
  EXPECT_TRUE(appliedInSwap) << "the message waited for the end of the frame";
  EXPECT_TRUE(rect->GetRect(0) == CKTRect(40, 50, 30, 20));
}

namespace {

// A surface that says when it is deleted.
class GoneSurf : public CSurf {
 public:
  GoneSurf(CSurf* parent, int id, const CKTRect& r, bool* gone) : CSurf(parent, id, r, r, 0), m_gone(gone) {}
  ~GoneSurf() override { *m_gone = true; }

 private:
  bool* m_gone;
};

// A focus handler that belongs to a surface (as the text entry's editor does).
class SurfaceKeys : public viewertest::RecordingKeys {
 public:
  CSurf* GetSurface() override { return surf; }
  CSurf* surf = nullptr;
};

}  // namespace

// Garbage goes on the UI thread's drain, detached at once; a null surface is refused. The
// commit of a text entry drops the focused surface, clears the focus and sends 20208; with
// no focus, or a focus without a surface, nothing happens.
TEST_F(QuilletMainWndTest, GarbageAndTheTextEntryCommit) {
  wnd->AddToGarbage(nullptr);
  bool gone = false;
  // Deeper in the tree: it leaves its own parent's list.
  auto* holder = new CSurf(wnd.get(), 40, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
  wnd->AddChild(holder);
  auto* surf = new GoneSurf(holder, 41, CKTRect(0, 0, 10, 10), &gone);
  holder->AddChild(surf);
  wnd->AddToGarbage(surf);
  EXPECT_EQ(holder->GetFirstChild(), nullptr);
  EXPECT_EQ(wnd->FindSurfById(41), nullptr);
  EXPECT_FALSE(gone);
  wnd->DrainGarbage();
  EXPECT_TRUE(gone);
  EXPECT_EQ(store->GetQueuedSurfCount(), 0);

  wnd->CommitTextEntry(1, 2, CKTString("nothing"));
  SurfaceKeys keys;
  wnd->SetKeyFocus(&keys);
  wnd->CommitTextEntry(1, 2, CKTString("no surface"));
  EXPECT_EQ(wnd->GetKeyFocus(), &keys);
  EXPECT_TRUE(Read().empty());

  bool entryGone = false;
  keys.surf = new GoneSurf(wnd.get(), 42, CKTRect(0, 0, 10, 10), &entryGone);
  wnd->AddChild(keys.surf);
  wnd->CommitTextEntry(77, 1, CKTString("hi"));
  EXPECT_EQ(wnd->GetKeyFocus(), nullptr);
  EXPECT_EQ(wnd->FindSurfById(42), nullptr);
  wnd->DrainGarbage();
  EXPECT_TRUE(entryGone);
  const std::vector<Sent> sent = Read();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 20208);
  ASSERT_GE(sent[0].words.size(), 3u);
  EXPECT_EQ(sent[0].words[0], 77);
  EXPECT_EQ(sent[0].words[1], 1);
}

// The cursor surface starts gliding onto the window; PointCursorAt glides it onto a
// surface with the margin b3 - b2 and sizes (b1, b2, b4); an unknown id leaves it;
// MoveCursorToRect glides to a rectangle without a target.
TEST_F(QuilletMainWndTest, TheCursorSurfaceIsPointedAndMoved) {
  CSurfCursor* cursor = wnd->GetCursor();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->GetTargetId(), wnd->GetId());
  EXPECT_LE(cursor->GetRect(0).width, 256);
  auto* child = new CSurfRect(wnd.get(), 7, CKTRect(40, 50, 60, 30), CKTRect(40, 50, 60, 30), 0xFF000000u, 1);
  wnd->AddChild(child);
  wnd->PointCursorAt(7, 6, 8, 10, 0xFF, 250);
  EXPECT_EQ(cursor->GetTargetId(), 7);
  EXPECT_EQ(cursor->GetInset(), 2);
  // Extra size and edge width glide to their new values.
  EXPECT_NE(cursor->FindAnimation(CSurfCursor::kKindExtraSize), nullptr);
  EXPECT_NE(cursor->FindAnimation(CSurfCursor::kKindEdgeWidth), nullptr);
  EXPECT_EQ(cursor->GetSides(), 0xFF);
  wnd->PointCursorAt(99, 1, 1, 1, 1, 250);
  EXPECT_EQ(cursor->GetTargetId(), 7);
  EXPECT_EQ(cursor->GetInset(), 2);
  // A rectangle of the scroll areas, inside the same margin.
  cursor->ClearTarget();
  wnd->MoveCursorToRect(CKTRect(5, 6, 70, 80), 100);
  EXPECT_EQ(cursor->GetToRect().x, 7);
  EXPECT_EQ(cursor->GetToRect().width, 66);
  EXPECT_EQ(cursor->GetToRect().height, 76);
  EXPECT_NE(cursor->FindAnimation(CSurfCursor::kKindMove), nullptr);

  // The controller's cursor codes reach the same cursor: 20145 points it (inset b3 - b2,
  // sides b4), 20147 starts its new look, 20146 with 0 sends it back onto the window.
  auto take = [&](CKTMSG& msg) {
    msg.Rewind();
    wnd->OnMessage(&msg);
  };
  CKTMSG point(0, 20145, 0, 0);
  point.WriteI32(7);
  for (uint8_t b : {4, 1, 6, 0x0F}) point.WriteU8(b);
  take(point);
  EXPECT_EQ(cursor->GetTargetId(), 7);
  EXPECT_EQ(cursor->GetInset(), 5);
  EXPECT_EQ(cursor->GetSides(), 0x0F);
  CKTMSG look(0, 20147, 0, 0);
  for (uint8_t b : {200, 90, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}) look.WriteU8(b);
  take(look);
  EXPECT_NE(cursor->FindAnimation(CSurfCursor::kKindFillAlpha), nullptr);
  EXPECT_NE(cursor->FindAnimation(CSurfCursor::kKindEdgeColor), nullptr);
  CKTMSG osd(0, 20146, 0, 0);
  osd.WriteI32(0);
  take(osd);
  EXPECT_EQ(cursor->GetTargetId(), wnd->GetId());
}

// Only http and https addresses reach the desktop's opener, as one argument (an xdg-open
// of the test's own on PATH records what it was given); anything else starts nothing.
TEST_F(QuilletMainWndTest, OpenURLStartsTheOpenerForWebAddressesOnly) {
  const std::string folder = viewertest::PrivateDataHome() + "/opener";
  std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());
  const std::string record = folder + "/args";
  {
    std::ofstream script(folder + "/xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record << "'; done\n";
  }
  ASSERT_EQ(chmod((folder + "/xdg-open").c_str(), 0700), 0);
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (folder + ":" + oldPath).c_str(), 1);
  for (const char* bad : {"file:///etc/passwd", "http://x;rm -rf ~", "-e http://x", "/usr/bin/id"}) {
    EXPECT_FALSE(wnd->OpenURL(CKTString(bad))) << bad;
  }
  EXPECT_TRUE(wnd->OpenURL(CKTString("https://example.invalid/a?b=c d")) == false);
  EXPECT_TRUE(wnd->OpenURL(CKTString("https://example.invalid/a?b=c&d=$(id)")));
  std::string got;
  for (int i = 0; i < 100 && got.empty(); ++i) {
    std::ifstream in(record);
    got.assign(std::istreambuf_iterator<char>(in), {});
    if (got.empty()) usleep(50000);
  }
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(got, "https://example.invalid/a?b=c&d=$(id)\n");
}

// The launcher page reaches this window through its hooks: a connect it made starts the
// session thread (which sends the client information), and its going is forgotten.
TEST_F(QuilletMainWndTest, TheLauncherHooksReachTheWindow) {
  InstallConfiguratorLauncherHooks();
  const LauncherHooks& hooks = GetLauncherHooks();
  ASSERT_NE(hooks.startPumpThread, nullptr);
  ASSERT_NE(hooks.clearLauncher, nullptr);
  ASSERT_NE(hooks.openURL, nullptr);
  EXPECT_FALSE(hooks.openURL(CKTString("file:///etc/passwd")));
  hooks.startPumpThread(CKTString("unused"));
  std::vector<Sent> sent;
  for (int i = 0; i < 50 && sent.empty(); ++i) sent = Read();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].code, 20000);
  EXPECT_TRUE(wnd->IsSessionThreadRunning());
  // The window's destroy path stops the thread before the window goes.
  wnd->DestroyWindow();
  EXPECT_FALSE(wnd->IsSessionThreadRunning());

  // Without a session the window holds the launcher page until the page says it goes.
  wnd.reset();
  SetGlobalServer(nullptr);
  const CKTRect rect(0, 0, 320, 240);
  wnd = std::make_unique<CMainWnd>(rect, rect, 0, 0);
  CSurf* launcher = wnd->GetLauncher();
  ASSERT_NE(launcher, nullptr);
  hooks.clearLauncher(nullptr);
  EXPECT_EQ(wnd->GetLauncher(), launcher);
  hooks.clearLauncher(launcher);
  EXPECT_EQ(wnd->GetLauncher(), nullptr);
}
