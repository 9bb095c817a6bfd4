// Adding, editing and deleting systems and the app pass code on the viewer's real X11
// window under Xvfb, 640 x 480, clicked and typed by xdotool. One controller peer (the
// scripted controller with its password, tests/panorix_ts_opengl/x11/saved_systems_peer.py)
// answers the launcher's local probes (KT_LAN_PROBE) with its own id "127.0.0.1:<port>"
// and a second system, "Ferienhaus". The welcome's search fills the first in; the scan page
// lists both and only the unsaved one can be selected; passcode.dat is read back by the
// independent tool; a restart opens on the lock page, and after the right code the saved
// system connects by itself; when the controller ends the link the start page comes back
// with no second lock page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "recorded_messages.h"
#include "test_support.h"
#include "system_peer.h"
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "x11_shot.h"
#include "x11_tools.h"

namespace {

using viewertest::RunCommand;
using viewertest::SystemPeer;
using viewertest::TrimLine;
using viewertest::ViewerProcess;

const char kFolder[] = "/Karv Home Systems/Karv Connect Pro";
const char kPassword[] = "kw-61";

// Where the 640 x 480 window shows what the test clicks, and the pixels that tell a page.
struct Point {
  int x, y;
};
constexpr Point kWelcomeOutline{120, 399};  // the welcome's first button, drawn (red > 80)
constexpr Point kConfigure{320, 451};       // the welcome's "Configure my System Now"
constexpr Point kDone{588, 30};             // the add page's "Done"
constexpr Point kDoneText{605, 31};         // its label: red > 180 once enabled, 110 dimmed
constexpr Point kPasswordBox{320, 233};
constexpr Point kScan{610, 449};            // adding: the scan button; editing: delete
constexpr Point kDelete{610, 449};
constexpr Point kConfirmOk{418, 282};
constexpr Point kPadlock{507, 30};          // shown in edit mode, left of the plus
constexpr Point kPlus{558, 30};
constexpr Point kGear{611, 30};
constexpr Point kFirstRow{320, 395};
constexpr Point kSecondRow{300, 448};
constexpr Point kStartPageMark{320, 410};   // the first row's body (red > 20)
constexpr Point kFirstSelectOutline{428, 219};  // the scan rows' Select outlines (red > 50)
constexpr Point kSecondSelectOutline{428, 274};
constexpr Point kSecondSelect{472, 273};

// The pass code pad: 70-pixel keys 8 apart, centred below the menubar; 0 under 8.
Point Key(int digit) {
  const int k = digit == 0 ? 9 : digit - 1;
  const int column = k == 9 ? 1 : k % 3;
  return {207 + 78 * column + 35, 118 + 78 * (k / 3) + 35};
}
// The left edge of the 5 (red above 100): the pad is shown.
constexpr Point kPadOutline{286, 232};
// The middle of the first of the four entry dots above the pad (white while a digit is in).
constexpr Point kFirstDot{248, 89};

class AddSystemX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
    home_ = viewertest::PrivateDataHome() + "/add_system";
    RunCommand("rm -rf '" + home_ + "' && mkdir -p '" + home_ + kFolder + "' && chmod -R 700 '" + home_ + "'");
    record_ = viewertest::PrivateDataHome() + "/add_system.jsonl";
    std::remove(record_.c_str());
  }
  std::string File(const char* name) const { return home_ + kFolder + "/" + name; }
  std::unique_ptr<ViewerProcess> Start(const SystemPeer& peer) {
    auto viewer = std::make_unique<ViewerProcess>(
        std::vector<std::string>{"/WNDDX:640", "/WNDDY:480"},
        std::map<std::string, std::string>{{"XDG_DATA_HOME", home_},
                                           {"SDL_VIDEODRIVER", "x11"},
                                           {"LP_NUM_THREADS", "1"},
                                           {"KT_LAN_PROBE", "127.0.0.1:" + std::to_string(peer.Lan())}});
    window_ = viewertest::FindViewerWindow(viewer->Pid());
    return viewer;
  }
  // The saved systems as "id=password" entries, read by the independent tool.
  std::string Systems() const {
    return ReadAgainIfChanged(File("mysystems.dat"), &systems_, [&] {
      return TrimLine(RunCommand(
        "/usr/bin/python3 " + std::string(KT_SOURCE_ROOT) + "/tools/fixtures/mysystems_file.py read '" +
        File("mysystems.dat") + "' | /usr/bin/python3 -c 'import json,sys\n"
        "text = lambda s: s[\"wide\"] if isinstance(s, dict) else s\n"
        "print(\" \".join(text(e[\"id\"]) + \"=\" + text(e[\"password\"]) for e in json.load(sys.stdin)[\"entries\"]))'"
        " 2>&1"));
    });
  }
  std::string Passcode() const {
    return ReadAgainIfChanged(File("passcode.dat"), &passcode_, [&] {
      return TrimLine(RunCommand("/usr/bin/python3 " + std::string(KT_SOURCE_ROOT) +
                                 "/tools/fixtures/passcode_file.py read '" + File("passcode.dat") + "' 2>&1"));
    });
  }
  // A file's last reading by the tool, and the bytes and mode (or absence) it was read from.
  struct Reading {
    bool done = false;
    bool present = false;
    mode_t mode = 0;
    std::string bytes;
    std::string answer;
  };
  // The tool reads the file again only once its bytes changed: the waits poll every 100 ms,
  // and each look costs Python starts. The bytes are taken before the tool reads, so a write
  // in between only makes the next look read again.
  template <typename Read>
  static std::string ReadAgainIfChanged(const std::string& path, Reading* last, Read read) {
    struct stat info {};
    const bool present = stat(path.c_str(), &info) == 0;
    const std::string bytes = viewertest::ReadProcFile(path);
    if (!last->done || last->present != present || last->mode != info.st_mode || last->bytes != bytes) {
      last->done = true;
      last->present = present;
      last->mode = info.st_mode;
      last->bytes = bytes;
      last->answer = read();
    }
    return last->answer;
  }
  std::string Pixel(Point at) const { return viewertest::PixelNow(window_, at.x, at.y); }
  // Limits grown as the suite's are on fewer cores.
  template <typename Predicate>
  static bool WaitUntil(int timeoutMs, Predicate predicate) {
    return viewertest::WaitUntil(timeoutMs, predicate);
  }
  // The most red of the point and its eight neighbours: edges and strokes one pixel thin
  // are found whichever way the rasteriser rounds them.
  int Red(Point at) const {
    const viewertest::WindowShot shot = viewertest::CaptureWindow(window_);
    int most = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) most = std::max(most, std::atoi(shot.PixelOf(at.x + dx, at.y + dy).c_str()));
    }
    return most;
  }
  bool WaitRed(Point at, int above, int timeoutMs = 15000) const {
    return WaitUntil(timeoutMs, [&] { return Red(at) > above; });
  }
  // A click that changes the window, once the page under it has settled, and the wait until
  // the window changed and settled again: what the next click aims at is in place (a click on
  // a page still sliding is lost). Settled: two shots 150 ms apart differ in less than 1 % of
  // the window (a caret blinks, a wait indicator turns).
  void Click(Point at) const {
    EXPECT_TRUE(viewertest::WaitSettled(window_)) << "the window did not settle";
    EXPECT_TRUE(viewertest::ClickAndSettle(window_, at.x, at.y))
        << "the click at " << at.x << ", " << at.y << " changed nothing, or it did not settle";
  }
  // Typed once the window settled after the click that gave the field the keyboard, and done
  // when the window showed the typing and settled again.
  void Type(const std::string& text) const {
    EXPECT_TRUE(viewertest::WaitSettled(window_)) << "the window did not settle";
    const viewertest::WindowShot before = viewertest::CaptureWindow(window_);
    RunCommand("xdotool type --delay 40 '" + text + "'");
    EXPECT_TRUE(WaitUntil(10000, [&] {
      return viewertest::DifferingPixels(before, viewertest::CaptureWindow(window_)) > 0;
    })) << "typing '" << text << "' changed nothing";
    EXPECT_TRUE(viewertest::WaitSettled(window_)) << "the window did not settle";
  }
  void Digits(const std::string& digits) const {
    for (char c : digits) Click(Key(c - '0'));
  }
  int Messages(int code) const { return static_cast<int>(viewertest::RecordedMessages(record_, code).size()); }

  std::string home_;
  std::string record_;
  std::string window_;
  mutable Reading systems_;
  mutable Reading passcode_;
};

class FormsOnTheWindow : public AddSystemX11 {
 public:
  void TestBody() override {
    SystemPeer peer(record_, kPassword, "", {"Ferienhaus"});
    ASSERT_TRUE(peer.Ok());
    auto viewer = Start(peer);
    ASSERT_FALSE(window_.empty()) << viewer->Output();
    // The welcome's search fills in the first controller that answers; Done stores it.
    ASSERT_TRUE(WaitRed(kWelcomeOutline, 80, 20000)) << "no welcome screen";
    Click(kConfigure);
    ASSERT_TRUE(WaitRed(kDoneText, 180)) << "the search filled nothing in: " << Pixel(kDoneText);
    Click(kDone);
    const std::string id = peer.Id();
    ASSERT_TRUE(WaitUntil(30000, [&] { return Systems() == id + "="; })) << Systems();

    // Edit mode, the row, a new password, Done.
    Click(kGear);
    Click(kFirstRow);
    Click(kPasswordBox);
    Type(kPassword);
    Click(kDone);
    ASSERT_TRUE(WaitUntil(10000, [&] { return Systems() == id + "=" + kPassword; })) << Systems();

    // The plus, the scan page: the saved system has no Select, Ferienhaus has.
    Click(kGear);
    Click(kPlus);
    Click(kScan);
    ASSERT_TRUE(WaitRed(kSecondSelectOutline, 50)) << Pixel(kSecondSelectOutline);
    EXPECT_LT(Red(kFirstSelectOutline), 30) << "a saved system offers Select";
    Click(kSecondSelect);
    ASSERT_TRUE(WaitRed(kDoneText, 180)) << Pixel(kDoneText);
    Click(kDone);
    ASSERT_TRUE(WaitUntil(10000, [&] { return Systems() == id + "=" + kPassword + " Ferienhaus="; })) << Systems();

    // Deleting Ferienhaus after the question.
    Click(kGear);
    Click(kSecondRow);
    Click(kDelete);
    Click(kConfirmOk);
    ASSERT_TRUE(WaitUntil(10000, [&] { return Systems() == id + "=" + kPassword; })) << Systems();

    // The padlock: 1234 twice stores the code.
    Click(kGear);
    Click(kPadlock);
    ASSERT_TRUE(WaitRed(kPadOutline, 100)) << Pixel(kPadOutline);
    Digits("12341234");
    ASSERT_TRUE(WaitUntil(10000, [&] { return Passcode().find("\"code\": \"1234\"") != std::string::npos; }))
        << Passcode();
    EXPECT_NE(Passcode().find("\"size\": 16"), std::string::npos) << Passcode();
    EXPECT_NE(Passcode().find("\"mode\": \"600\""), std::string::npos) << Passcode();
    EXPECT_EQ(viewer->Output().find(kPassword), std::string::npos) << "never logged";
    int code = -1;
    EXPECT_TRUE(viewer->Terminate(&code));
  }
};

// A stored code: the next run opens on the lock page, which a wrong code keeps; the right
// one leads to the start page, whose one system connects by itself. The controller ends
// the link: the start page comes back (it reconnects), and after the user's own
// disconnect it is still the start page, not the lock page.
class LockedRestart : public AddSystemX11 {
 public:
  void TestBody() override {
    SystemPeer peer(record_, kPassword, "", {"Ferienhaus"});
    ASSERT_TRUE(peer.Ok());
    RunCommand("/usr/bin/python3 " + std::string(KT_SOURCE_ROOT) + "/tools/fixtures/mysystems_file.py write '" +
               File("mysystems.dat") + "' 9 '{\"auto\": 1, \"entries\": [{\"id\": \"" + peer.Id() +
               "\", \"password\": \"" + kPassword + "\", \"flags\": 1}]}'");
    RunCommand("/usr/bin/python3 " + std::string(KT_SOURCE_ROOT) + "/tools/fixtures/passcode_file.py write '" +
               File("passcode.dat") + "' 1234");
    ASSERT_EQ(Systems(), peer.Id() + "=" + kPassword);
    auto viewer = Start(peer);
    ASSERT_FALSE(window_.empty()) << viewer->Output();
    ASSERT_TRUE(WaitRed(kPadOutline, 100, 20000)) << "no lock page: " << Pixel(kPadOutline);
    const int noDot = Red(kFirstDot);
    Digits("999");
    ASSERT_TRUE(WaitRed(kFirstDot, noDot + 100)) << "no dot for a digit: " << Pixel(kFirstDot);
    Digits("9");
    // The page's answer to a wrong code: the digits go, the page stays.
    EXPECT_TRUE(WaitUntil(10000, [&] { return Red(kFirstDot) < noDot + 30; }))
        << "a wrong code kept its digits: " << Pixel(kFirstDot);
    EXPECT_GT(Red(kPadOutline), 100) << "a wrong code left the lock page";
    EXPECT_EQ(Messages(20000), 0);
    Digits("1234");
    ASSERT_TRUE(WaitUntil(30000, [&] { return Messages(20000) >= 1; }))
        << "the system did not connect by itself\n" << viewer->Output();

    peer.CloseLink();
    ASSERT_TRUE(WaitUntil(30000, [&] { return Messages(20000) >= 2; }))
        << "no start page after the link closed\n" << viewer->Output();
    // The start page made way for the controller's: the disconnect below is the user's own.
    ASSERT_TRUE(WaitUntil(30000, [&] { return Red(kStartPageMark) <= 20; }))
        << "the start page stayed after the link came back: " << Pixel(kStartPageMark);
    // The window takes the keyboard (the click need not change it).
    EXPECT_TRUE(viewertest::WaitSettled(window_)) << "the window did not settle";
    viewertest::Click(window_, 600, 460);
    RunCommand("xdotool key --clearmodifiers ctrl+shift+d");
    ASSERT_TRUE(WaitRed(kStartPageMark, 20, 20000)) << Pixel(kStartPageMark);
    EXPECT_LT(Red(kPadOutline), 30) << "the lock page came back";
    int code = -1;
    EXPECT_TRUE(viewer->Terminate(&code));
  }
};

// Registered for their own ctest job only (KT_X11_JOB=add_system): two viewer runs with
// their peers would stretch the shared X11 job past its time limit on a busy machine.
const bool kRegistered = [] {
  const char* job = std::getenv("KT_X11_JOB");
  if (job == nullptr || std::string(job) != "add_system") return false;
  ::testing::RegisterTest("AddSystemX11", "AddEditScanDeleteAndSetACode", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> AddSystemX11* { return new FormsOnTheWindow(); });
  ::testing::RegisterTest("AddSystemX11", "ARestartLocksUntilTheRightCodeAndALostLinkNeedsNoSecond", nullptr,
                          nullptr, __FILE__, __LINE__, []() -> AddSystemX11* { return new LockedRestart(); });
  return true;
}();

}  // namespace
