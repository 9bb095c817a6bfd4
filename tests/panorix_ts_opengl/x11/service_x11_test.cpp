// The controller's window title (20156) and clipboard text (21148) as the X server shows
// them to other programs: xdotool reads the title, xclip the clipboard. The messages are
// dispatched on a thread of their own while this thread is the UI thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graphstore.h"
#include "ktmsg.h"
#include "lumoconnection.h"
#include "mainwnd.h"
#include "session_test_util.h"
#include "shell_services.h"
#include "viewer_test_env.h"
#include "window_events.h"
#include "x11_tools.h"

namespace {

using viewertest::RunCommand;
using viewertest::TrimLine;

void Pump(CMainWnd* wnd) {
  platform::WaitWindowEvent(5);
  platform::WindowEvent event;
  while (platform::PollWindowEvent(&event)) wnd->WindowProc(event);
  wnd->RunMainThreadProcs();
}

// Runs `work` on another thread while this one pumps the window's events and procedures.
template <typename Work>
void WhilePumping(CMainWnd* wnd, Work work) {
  std::atomic<bool> done{false};
  std::thread other([&] {
    work();
    done = true;
  });
  while (!done) Pump(wnd);
  other.join();
  Pump(wnd);
}

// A wide string field written unit by unit: NULs and lone surrogates stay as given.
void WriteWide(CKTMSG* msg, const std::u16string& text) {
  const int bytes = static_cast<int>(2 * text.size());
  msg->WriteI32(static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(bytes)));
  msg->WriteBytesPadded(text.data(), bytes);
}

void Dispatch(CMainWnd* wnd, CKTMSG* msg) {
  WhilePumping(wnd, [&] { wnd->DispatchMessage(msg); });
}

// The clipboard as another program reads it; the window serves the request meanwhile.
std::string ReadClipboard(CMainWnd* wnd) {
  std::string out;
  WhilePumping(wnd, [&] { out = RunCommand("timeout 5 xclip -o -selection clipboard 2>/dev/null"); });
  return out;
}

TEST(ViewerServiceX11, TitleAndClipboardReachTheXServer) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool", "xclip:xclip"}));
  setenv("SDL_VIDEODRIVER", "x11", 1);
  viewertest::PrepareViewerTest();
  std::string error;
  ASSERT_TRUE(platform::InitVideo(&error)) << error;
  sessiontest::LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  sessiontest::GlobalSession session;
  ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
  auto store = std::make_unique<CGraphicStore>();
  const CKTRect rect(0, 0, 320, 240);
  auto wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
  ASSERT_TRUE(wnd->RegisterWindowClass());
  wnd->ShowMainWindow();
  std::string id;
  for (int i = 0; i < 200 && id.empty(); ++i) {
    Pump(wnd.get());
    id = viewertest::FindWindowNow(getpid(), nullptr);
  }
  ASSERT_FALSE(id.empty());

  // 20156: volume, clip level, a wide title beyond Latin-1, the font part (size 0).
  CKTMSG settings(0, 20156, 64, 0);
  settings.WriteI32(60);
  settings.WriteI32(40);
  WriteWide(&settings, u"Salle \u00e0 manger \u2013 \u6d77");
  settings.WriteI32(0);
  settings.WriteString(CKTString(""));
  settings.WriteI32(0);
  Dispatch(wnd.get(), &settings);
  // The loop's next pass sends what the title change left in the connection's buffer.
  for (int i = 0; i < 5; ++i) Pump(wnd.get());
  EXPECT_EQ(TrimLine(RunCommand("xdotool getwindowname " + id)),
            "Salle \xc3\xa0 manger \xe2\x80\x93 \xe6\xb5\xb7");

  struct Case {
    std::u16string text;
    int subCode;
    std::string clipboard;  // UTF-8
  };
  const std::vector<Case> cases = {
      {u"plain text", 0, "plain text"},
      {u"\u00e9t\u00e9 \u20ac \U0001F600", 1, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // A NUL ends the text; a lone surrogate becomes U+FFFD.
      {std::u16string(u"cut\0here", 8), 0, "cut"},
      {std::u16string(u"a") + char16_t(0xD800) + u"b", 0, "a\xef\xbf\xbd" "b"},
  };
  int surfaceId = 100;
  for (const Case& c : cases) {
    CKTMSG msg(0, 21148, 64, 0);
    msg.WriteI32(++surfaceId);
    msg.WriteI32(c.subCode);
    WriteWide(&msg, c.text);
    Dispatch(wnd.get(), &msg);
    sessiontest::PeerPacket answer;
    ASSERT_TRUE(sessiontest::PeerReadPacket(pair.peer, &answer));
    EXPECT_EQ(answer.code, 20185);
    EXPECT_EQ(answer.body, sessiontest::Ints({surfaceId, 21149, 1})) << c.clipboard;
    EXPECT_EQ(ReadClipboard(wnd.get()), c.clipboard);
  }
  // Another sub-code leaves the clipboard as it was and answers 0.
  CKTMSG other(0, 21148, 16, 0);
  other.WriteI32(7);
  other.WriteI32(2);
  other.WriteString(CKTString("ignored"));
  Dispatch(wnd.get(), &other);
  sessiontest::PeerPacket answer;
  ASSERT_TRUE(sessiontest::PeerReadPacket(pair.peer, &answer));
  EXPECT_EQ(answer.body, sessiontest::Ints({7, 21149, 0}));
  EXPECT_EQ(ReadClipboard(wnd.get()), cases.back().clipboard);

  wnd.reset();
  store.reset();
  ClearShellServices();
}

}  // namespace
