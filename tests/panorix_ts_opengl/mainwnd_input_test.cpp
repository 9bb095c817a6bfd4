// The main window's input on a real window (SDL's offscreen driver, or X11 under Xvfb):
// mouse messages into the tree under its bounds, Ctrl on a press, the wheel and the arrow
// keys, a swipe over empty space read by the controller's end of a loopback session, keys
// and characters reaching a recording key handler of the focused field, Ctrl+Q and the
// user's disconnect.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_data_folder.h"
#include "controller_list_ctrl.h"
#include "graphstore.h"
#include "input_recorders.h"
#include "key_event_handler.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "lumoconnection.h"
#include "session_test_util.h"
#include "shell_services.h"
#include "viewer_test_env.h"
#include "window_events.h"
#include "window_queue.h"

namespace {

using viewertest::Call;

class RecordingSurf : public CSurf {
 public:
  RecordingSurf(CSurf* parent, const CKTRect& r) : CSurf(parent, 5, r, r, 0) {}
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int, int x, int y, int flags, CClipStack*) override {
    calls.push_back({"down", x, y, flags});
    return takes ? 1 : 2;
  }
  int OnTouchMove(int, int x, int y, int flags) override {
    calls.push_back({"move", x, y, flags});
    return 1;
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

using viewertest::RecordingKeys;

RecordingKeys* g_keys = nullptr;
CKeyEventHandler* KeysOf(CSurfEditText*) { return g_keys; }

class MainWndInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::PrepareViewerTest();
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
    std::string error;
    ASSERT_TRUE(platform::InitVideo(&error)) << error;
    viewertest::DrainWindowEvents();
    store = std::make_unique<CGraphicStore>();
    const CKTRect rect(0, 0, 320, 240);
    wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
    ASSERT_TRUE(wnd->RegisterWindowClass());
    W = wnd->GetRect(0).width;
    H = wnd->GetRect(0).height;
    g_keys = &keys;
    EditTextBinding binding;
    binding.keyHandler = KeysOf;
    SetEditTextBinding(binding);
  }
  void TearDown() override {
    SetEditTextBinding(EditTextBinding());
    g_keys = nullptr;
    wnd.reset();
    store.reset();
    ClearShellServices();
  }
  RecordingSurf* AddRecorder(CKTRect rect) {
    auto* surf = new RecordingSurf(wnd.get(), rect);
    wnd->AddChild(surf);
    return surf;
  }
  static platform::WindowEvent KeyEvent(platform::WindowEventKind kind, uint32_t key, uint32_t mods) {
    platform::WindowEvent e;
    e.kind = kind;
    e.key = key;
    e.modifiers = mods;
    return e;
  }
  // Message codes and first i32 of everything the viewer sent so far.
  std::vector<std::pair<int, int>> Sent() {
    std::vector<std::pair<int, int>> out;
    sessiontest::PeerPacket packet;
    while (sessiontest::PeerReadPacket(pair.peer, &packet, 200)) {
      int value = packet.body.size() >= 4 ? int(packet.body[0] | packet.body[1] << 8 |
                                                packet.body[2] << 16 | packet.body[3] << 24)
                                          : 0;
      out.push_back({packet.code, value});
    }
    return out;
  }

  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  std::unique_ptr<CGraphicStore> store;
  std::unique_ptr<CMainWnd> wnd;
  RecordingKeys keys;
  int W = 0, H = 0;
};

using Kind = platform::WindowEventKind;
namespace Mod = platform::InputModifier;

TEST_F(MainWndInputTest, MouseMessagesStayInsideTheWindowAndCtrlMarksAPress) {
  RecordingSurf* surf = AddRecorder(CKTRect(0, 0, 2000, 2000));
  wnd->HandleMouse(0x200, W, H, 0);       // the far edge is still inside
  wnd->HandleMouse(0x200, W + 1, 10, 0);  // one past it is not
  wnd->HandleMouse(0x200, 10, H + 1, 0);
  wnd->HandleMouse(0x201, 12, 13, 0x1 | 0x8);
  wnd->HandleMouse(0x202, 12, 13, 0x8);
  wnd->HandleMouse(0x204, 14, 15, 0x2);
  wnd->HandleMouse(0x205, 14, 15, 0);
  EXPECT_EQ(surf->calls, (std::vector<Call>{{"move", W, H, 0},
                                            {"down", 12, 13, 0x19},
                                            {"up", 12, 13, 0x8},
                                            {"down", 14, 15, 0x2},
                                            {"up", 14, 15, 0}}));
  // The platform's record reaches the same place; the middle button has no message here.
  platform::WindowEvent middle;
  middle.kind = Kind::kMouse;
  middle.message = 0x207;
  wnd->WindowProc(middle);
  platform::WindowEvent wheel;
  wheel.kind = Kind::kWheel;
  wheel.x = 30;
  wheel.y = 40;
  wheel.steps = -2;
  wnd->WindowProc(wheel);
  EXPECT_EQ(surf->calls.back(), (Call{"wheel", 30, 40, -2}));
  EXPECT_EQ(surf->calls.size(), 6u);
}

TEST_F(MainWndInputTest, SwipeOverEmptySpaceSendsOneMessage) {
  RecordingSurf* surf = AddRecorder(CKTRect(0, 0, 2000, 2000));
  surf->takes = false;  // nobody takes the press: empty space
  wnd->HandleMouse(0x201, 10, 50, 0x1);
  EXPECT_NE(wnd->GetStateFlags() & MainWndState::kSwipeTracking, 0u);
  wnd->HandleMouse(0x200, 10 + W / 2, 50, 0x1);      // exactly half: not yet
  wnd->HandleMouse(0x200, 10 + W / 2 + 1, 50, 0x1);  // past half: one message, to the right
  wnd->HandleMouse(0x200, W, 50, 0x1);
  wnd->HandleMouse(0x202, W, 50, 0);
  // The moves of the swipe never reached the tree; the release did.
  EXPECT_EQ(surf->calls.size(), 2u) << ::testing::PrintToString(surf->calls);
  EXPECT_EQ(surf->calls.back().what, "up");
  EXPECT_EQ(wnd->GetStateFlags() & MainWndState::kSwipeTracking, 0u);
  // A swipe to the left, ended early by the release, then a full one.
  wnd->HandleMouse(0x201, W - 5, 50, 0x1);
  wnd->HandleMouse(0x202, W - 5, 50, 0);
  wnd->HandleMouse(0x200, 0, 50, 0);
  wnd->HandleMouse(0x201, W - 5, 50, 0x1);
  wnd->HandleMouse(0x200, 0, 50, 0x1);
  wnd->HandleMouse(0x202, 0, 50, 0);
  EXPECT_EQ(Sent(), (std::vector<std::pair<int, int>>{{20220, 5}, {20220, 4}}));
}

TEST_F(MainWndInputTest, KeysAndCharactersReachTheFocusedField) {
  RecordingSurf* surf = AddRecorder(CKTRect(0, 0, 2000, 2000));
  // Without a focused field keys go nowhere.
  wnd->WindowProc(KeyEvent(Kind::kKeyDown, 'X', 0));
  EXPECT_TRUE(keys.calls.empty());
  wnd->SetFocusEditText(reinterpret_cast<CSurfEditText*>(0x1000));
  wnd->WindowProc(KeyEvent(Kind::kKeyDown, 'X', Mod::kRightShift));
  wnd->WindowProc(KeyEvent(Kind::kKeyDown, 'X', Mod::kLeftCtrl));
  // AltGr: no Ctrl bit.
  wnd->WindowProc(KeyEvent(Kind::kKeyDown, 'E', Mod::kLeftCtrl | Mod::kRightAlt));
  wnd->WindowProc(KeyEvent(Kind::kKeyDown, 'C', Mod::kLeftCtrl));
  wnd->WindowProc(KeyEvent(Kind::kKeyDown, 'V', Mod::kLeftCtrl));
  wnd->WindowProc(KeyEvent(Kind::kKeyUp, 'V', Mod::kLeftCtrl));
  platform::WindowEvent typed;
  typed.kind = Kind::kChar;
  typed.text[0] = u'h';
  typed.text[1] = 0xD83D;  // a surrogate pair passes as its two units
  typed.text[2] = 0xDE00;
  typed.textLength = 3;
  typed.modifiers = Mod::kLeftShift | Mod::kRightCtrl;
  wnd->WindowProc(typed);
  EXPECT_EQ(keys.calls, (std::vector<Call>{{"key", 'X', 1},
                                           {"key", 'X', 2},
                                           {"key", 'E', 0},
                                           {"clip", 3},
                                           {"clip", 4},
                                           {"char", 'h', 1},
                                           {"char", 0xD83D, 1},
                                           {"char", 0xDE00, 1}}));
  // Up and Down are wheel steps at the mouse, never keys of the field.
  wnd->WindowProc(KeyEvent(Kind::kKeyDown, 0x26, 0));
  wnd->WindowProc(KeyEvent(Kind::kKeyDown, 0x28, 0));
  // At the cursor: under a real X server it may lie outside the window, where the tree
  // takes nothing.
  int mx = -1, my = -1;
  platform::GetMousePosition(&mx, &my);
  if (mx >= 0 && mx <= W && my >= 0 && my <= H) {
    ASSERT_EQ(surf->calls.size(), 2u);
    EXPECT_EQ(surf->calls[0], (Call{"wheel", mx, my, 1}));
    EXPECT_EQ(surf->calls[1], (Call{"wheel", mx, my, -1}));
  }
  EXPECT_EQ(keys.calls.size(), 8u);
  wnd->SetFocusEditText(nullptr);
}

TEST_F(MainWndInputTest, CtrlQDestroysTheWindowAndCtrlShiftDDisconnects) {
  char folder[] = "/tmp/kt_input_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("XDG_RUNTIME_DIR", folder, 1);
  wnd->SetShutdownWaits(50, 10);
  platform::WindowEvent quit;
  quit.kind = Kind::kChar;
  quit.text[0] = 17;
  quit.textLength = 1;
  wnd->WindowProc(quit);
  bool destroyed = false;
  platform::WindowEvent event;
  for (int i = 0; i < 100 && !destroyed; ++i) {
    while (platform::PollWindowEvent(&event)) destroyed |= event.kind == Kind::kDestroy;
    if (!destroyed) platform::WaitWindowEvent(20);
  }
  EXPECT_TRUE(destroyed);
  unsetenv("XDG_RUNTIME_DIR");
  system((std::string("rm -rf ") + folder).c_str());

  SetLastConnectedIndex(2);
  wnd->WindowProc(KeyEvent(Kind::kKeyDown, 'D', Mod::kLeftCtrl | Mod::kLeftShift));
  EXPECT_NE(wnd->GetRunState() & MainWndRun::kUserDisconnected, 0u);
  EXPECT_EQ(GetLastConnectedIndex(), -1) << "no row starts searching after this";
  // The controller's end sees the connection close.
  unsigned char byte = 0;
  EXPECT_FALSE(sessiontest::PeerRead(pair.peer, &byte, 1, 2000));
}

}  // namespace
