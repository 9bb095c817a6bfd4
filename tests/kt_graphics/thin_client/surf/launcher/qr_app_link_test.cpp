// The QR code connect page and the app link page: their decoders as tables (payloads made
// with Python's bytes.hex() and base64), and both pages against the scripted controller on
// loopback (login codes 24 and 25, mysystems.dat read back by the Python tool).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "app_link_page.h"
#include "controller_fixture.h"
#include "controller_list.h"
#include "graphstore.h"
#include "ktserver.h"
#include "launcher_button.h"
#include "launcher_hooks.h"
#include "launcher_test_util.h"
#include "launcher_text.h"
#include "mainwnd_step.h"
#include "app_data_folder.h"
#include "serverpool.h"
#include "qr_scan_page.h"
#include "route_finder.h"
#include "session_test_util.h"
#include "start_page.h"
#include "surf_wait.h"
#include "session_pages_fixture.h"
#include "test_support.h"

namespace {

using logintest::ScriptedController;

// ---- QR payloads

TEST(QRPayload, DecodesThreeCountedHexFieldsAndRefusesBadCounts) {
  struct Case {
    const char* text;
    bool valid;
    const char* id;
    const char* name;
    const char* password;
    const char* why;
  };
  const Case cases[] = {
      {"0E3132372E302E302E313A3231393804486F6D6506736563726574", true, "127.0.0.1:2198", "Home",
       "secret", "bytes.hex() of three fields"},
      {"0e3132372e302e302e313a3231393804486f6d6506736563726574", true, "127.0.0.1:2198", "Home",
       "secret", "lower-case digits"},
      {"0E3132372E302E302E313A3231393804486F6D6506736563726574FF", true, "127.0.0.1:2198", "Home",
       "secret", "text after the third field is not read"},
      {"0041014201430", false, "", "", "", "a count of 00"},
      {"014101420043", false, "", "", "", "the third count is 00"},
      {"0641424301", false, "", "", "", "a count past the text"},
      {"0141014201", false, "", "", "", "the third field's digits missing"},
      {"014101420143F", true, "A", "B", "C", "an odd digit count: the last one is not read"},
      {"014101420", false, "", "", "", "a count of one digit"},
      {"0G41014201430", false, "", "", "", "\"0G\" reads 0"},
      {"014Z01420143", true, "\x04", "B", "C", "\"4Z\" reads 4"},
      {"", false, "", "", "", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QRPayloadFields fields;
    // The pattern holds no terminator, so the empty strings expected for refused texts show that
    // the decoder clears the fields itself, even when it returns false.
    std::memset(&fields, 0x55, sizeof fields);
    EXPECT_EQ(DecodeQRPayload(c.text, std::strlen(c.text), &fields), c.valid);
    EXPECT_STREQ(fields.systemId, c.id);
    EXPECT_STREQ(fields.name, c.name);
    EXPECT_STREQ(fields.password, c.password);
  }
  // "FF": 255 bytes and the terminator fit the 256-byte field.
  std::string text = "FF";
  for (int i = 0; i < 255; ++i) text += "41";
  text += "01420143";
  QRPayloadFields fields;
  ASSERT_TRUE(DecodeQRPayload(text.c_str(), text.size(), &fields));
  EXPECT_EQ(std::string(fields.systemId), std::string(255, 'A'));
  EXPECT_STREQ(fields.name, "B");
}

// ---- App link items

TEST(AppLinkItems, SplitAtTheFirstEqualsAndStopAtLongOrBareItems) {
  struct Case {
    const char* link;
    bool decoded;
    int mode;
    const char* id;
    const char* password;
    const char* why;
  };
  // The last column gives the decoded text or the rule at work. In the "p=q=" case the item is
  // split at its first "=", so the others stay in the password. In the last case the second
  // "applogin/" still decodes, as its letters and the slash are Base64 digits, but what comes out
  // holds no known key.
  const Case cases[] = {
      {"karv://applogin/bW9kZT1vbmJvYXJkLHN5c3RlbWlkPVgsc3lzdGVtbmFtZT1Ib21lLHBhc3N3b3JkPXB3", true,
       AppLinkItems::kOnboard, "X", "pw", "mode=onboard,systemid=X,systemname=Home,password=pw"},
      {"applogin/c3lzdGVtaWQ9YSxtb2RlPWNvbm5lY3Qsc3lzdGVtaWQ9YixwYXNzd29yZD1wPXE9LG1vZGU9b3RoZXI=",
       true, AppLinkItems::kConnect, "b", "p=q=",
       "later keys win, \"=\" in values, an unknown mode changes nothing"},
      {"applogin/bW9kZT1jb25uZWN0LHN5c3RlbWlkPWEsbm92YWx1ZSxwYXNzd29yZD16", true,
       AppLinkItems::kConnect, "a", "", "an item without \"=\" ends the list"},
      {"applogin/TW9kZT1jb25uZWN0LFNZU1RFTUlEPWEsc3lzdGVtaWQ9Yg==", true, AppLinkItems::kNone, "b",
       "", "keys in another case are unknown"},
      {"applogin/bW9kZT1jb25uZWN0LHN5c3RlbWlkPWEALHN5c3RlbWlkPWI=", true, AppLinkItems::kConnect,
       "a", "", "a NUL in the decoded bytes ends the text"},
      {"applogin/ bW9k\tZT1j\r\nb25uZWN0LHN5c3RlbWlkPWEsbm92YWx1ZSxwYXNzd29yZD16", true,
       AppLinkItems::kConnect, "a", "", "blanks and controls 7 to 13 are skipped"},
      {"applogin/bW9kZT1*", false, AppLinkItems::kNone, "", "", "invalid Base64: nothing"},
      {"bW9kZT1jb25uZWN0LHN5c3RlbWlkPWE=", false, AppLinkItems::kNone, "", "", "no applogin/"},
      {"applogin/applogin/bW9kZT1jb25uZWN0", true, AppLinkItems::kNone, "", "",
       "applogin/ twice: the second is Base64 text of the first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    AppLinkItems items;
    EXPECT_EQ(DecodeAppLink(c.link, &items), c.decoded);
    // For a refused link these checks see the values a fresh AppLinkItems starts with, so a failed
    // decode must leave the items alone.
    EXPECT_EQ(items.mode, c.mode);
    EXPECT_EQ(items.systemId, c.id);
    EXPECT_EQ(items.password, c.password);
  }
  // Items of 1023 characters are read; one of 1024 ends the parsing.
  for (size_t length : {size_t{1023}, size_t{1024}}) {
    // "systemid=" has 9 characters, so the whole item is exactly length characters long.
    const std::string item = "systemid=" + std::string(length - 9, 'a');
    const std::string text = "mode=connect," + item + ",password=x";
    AppLinkItems items;
    // ParseAppLinkItem returns the start of the next item, or null when parsing is over. An item
    // that is too long gives null as well, which is why the password behind it stays empty too.
    const char* next = text.c_str();
    while (next != nullptr) next = ParseAppLinkItem(next, &items);
    // 1023 less the 9 characters of the key leaves a value of 1014.
    EXPECT_EQ(items.systemId.size(), length == 1023 ? 1014u : 0u);
    EXPECT_EQ(items.password, length == 1023 ? "x" : "");
  }
  // The page shows the link only up to "applogin/": the rest carries the password.
  EXPECT_EQ(logintest::Narrow(AppLinkShownText(CKTString("karv://applogin/c2VjcmV0"))),
            "karv://applogin/");
  // With no "applogin/" there is nowhere to cut, and the text is shown whole.
  EXPECT_EQ(logintest::Narrow(AppLinkShownText(CKTString("no link"))), "no link");
}

// ---- Both pages against the scripted controller

std::atomic<int> g_pumpStarts{0};
std::string g_pumpSystem;
// Stands in for starting the pump thread and just notes the call. The name is written before the
// atomic count goes up, so a test that has seen the new count can read the finished name.
void RecordPumpStart(const CKTString& id) {
  g_pumpSystem = logintest::Narrow(id);
  ++g_pumpStarts;
}

const char kTool[] = "tools/fixtures/mysystems_file.py";

// Fixture for both connect pages. A test runs a page against the scripted controller and then
// looks at three things: the recorded pump start, the login the controller saw, and mysystems.dat.
class ConnectPagesTest : public launchertest::SessionPagesTest {
 protected:
  void SetUp() override {
    SessionPagesTest::SetUp();
    path_ = platform::AppDataFolder() + "/mysystems.dat";
    LauncherHooks hooks;
    // A successful connect ends in RecordPumpStart, so the tests can count it without a real pump
    // running on the session.
    hooks.startPumpThread = &RecordPumpStart;
    SetLauncherHooks(hooks);
    // These are globals shared by the tests of this process, so what an earlier test counted is
    // dropped.
    g_pumpStarts = 0;
    g_pumpSystem.clear();
    RegisterAppLinkPage();
  }
  void WriteSystems(const std::string& json) {
    bool ok = false;
    kttest::RunPython(kTool, {"write", path_, "9", json}, &ok);
    ASSERT_TRUE(ok);
  }
  // ReadBack gives the list as text for looking up single fields. Bytes gives the raw file, which
  // shows whether it was touched at all.
  std::string ReadBack() { return kttest::RunPython(kTool, {"read", path_}); }
  std::string Bytes() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The reverse of DecodeQRPayload: "Den" becomes 0344656E. The count has two hex digits, so a
  // field may hold at most 255 bytes.
  static std::string QRText(const std::string& id, const std::string& name,
                            const std::string& password) {
    std::string out;
    // Two digits and the terminator.
    char hex[3];
    for (const std::string* field : {&id, &name, &password}) {
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(field->size()));
      out += hex;
      // Read as unsigned char, a byte from 0x80 up stays two digits. A negative char would be
      // widened to FFFFFF80 and the like.
      for (unsigned char c : *field) {
        std::snprintf(hex, sizeof hex, "%02X", c);
        out += hex;
      }
    }
    return out;
  }
  static std::string Base64(const std::string& text) {
    return kttest::RunPython("tools/fixtures/app_link_text.py", {text});
  }

  std::string path_;
};

TEST_F(ConnectPagesTest, QRPageConnectsWithKind13AndSavesTheSystem) {
  ScriptedController controller({"--password", "secret", "--login-mode", "check"});
  ASSERT_TRUE(controller.Ok());
  struct Case {
    const char* password;
    bool connects;
  };
  // The wrong password goes first: the failed try expects no pump start and the good one exactly
  // one, and the count is not reset in between.
  for (const Case& c : {Case{"wrong", false}, Case{"secret", true}}) {
    SCOPED_TRACE(c.password);
    CControllerList list;
    CUserLaunchQRScan* page;
    {
      CKTLock lock(wnd->GetTreeLock());
      // The page gets no host here, so its menubar is created and added by hand below.
      page = new CUserLaunchQRScan(nullptr, CKTRect(0, 0, 400, 300), CKTRect(0, 0, 400, 300),
                                   CKTString(QRText(controller.Address(), "Den", c.password).c_str()),
                                   &list);
      wnd->AddChild(page);
      wnd->AddChild(page->CreateMenubar(nullptr, CKTRect(0, 0, 400, 60), CKTRect(0, 0, 400, 60)));
    }
    // Read under the tree lock, before the thread's progress texts replace the status.
    std::string status;
    // Neither 0 nor 1, so a button state that was never read cannot pass for a disabled button.
    int backEnabled = -1;
    ASSERT_TRUE(PumpUntil([&] {
      if (page->GetState() != CUserLaunchQRScan::kConnecting) return false;
      status = logintest::Narrow(page->GetStatusText()->GetText());
      backEnabled = page->GetMenubar()->GetBackButton()->IsEnabled();
      return true;
    }));
    EXPECT_EQ(status, "Connecting...");
    EXPECT_EQ(backEnabled, 0);
    // The result is looked at only once the connection attempt is over. Before that the status
    // text, the list and the file may still change.
    ASSERT_TRUE(PumpUntil([&] { return !page->IsConnecting(); }));
    const auto logins = controller.WaitRecords("27", 1);
    ASSERT_FALSE(logins.empty());
    // The QR page logs in with code 24 whether the password is right or not.
    EXPECT_EQ(logins.back().at("fields.login_code"), "24");
    EXPECT_EQ(session.server.GetClientKind(), 0);
    if (c.connects) {
      EXPECT_EQ(g_pumpStarts.load(), 1);
      EXPECT_EQ(g_pumpSystem, controller.Address());
      const std::string saved = ReadBack();
      EXPECT_NE(saved.find("\"id\": \"" + controller.Address() + "\""), std::string::npos) << saved;
      EXPECT_NE(saved.find("\"name\": \"Den\""), std::string::npos) << saved;
      EXPECT_NE(saved.find("\"named\": 1"), std::string::npos) << saved;
    } else {
      EXPECT_EQ(page->GetState(), CUserLaunchQRScan::kFailed);
      EXPECT_EQ(logintest::Narrow(page->GetStatusText()->GetText()), "Connection Failed");
      EXPECT_EQ(page->GetMenubar()->GetBackButton()->IsEnabled(), 1);
      EXPECT_EQ(g_pumpStarts.load(), 0);
      // A failed login must not leave the system in the list either.
      EXPECT_EQ(list.GetCount(), 0u);
    }
    // The session is shared by both cases, so it is closed before the next one connects.
    session.server.Close();
    CKTLock lock(wnd->GetTreeLock());
    // Takes the page out of the window while the list it was given still exists. The list goes at
    // the end of this round.
    wnd->RemoveAllChildren();
  }
}

TEST_F(ConnectPagesTest, QRPageShowsAnInvalidCodeWithoutConnecting) {
  CControllerList list;
  CKTLock lock(wnd->GetTreeLock());
  auto* page = new CUserLaunchQRScan(nullptr, CKTRect(0, 0, 400, 300), CKTRect(0, 0, 400, 300),
                                     CKTString("0041"), &list);
  wnd->AddChild(page);
  // The page moves on by timers. Two rounds must be enough to reach the failure, and the tree lock
  // is held throughout.
  wnd->CheckTimers();
  wnd->CheckTimers();
  EXPECT_EQ(page->GetState(), CUserLaunchQRScan::kFailed);
  EXPECT_EQ(logintest::Narrow(page->GetStatusText()->GetText()), "Invalid QR Code");
  EXPECT_FALSE(page->IsConnecting());
  // States 0 and 1: the status text takes the whole rect, the indicator is hidden (layout 1
  // is not the window's current one, so it is not animated).
  EXPECT_TRUE(launchertest::RectIs(page->GetStatusText()->GetRect(1), 0, 0, 400, 300));
  // A 55-pixel square centred in 400 x 300: 172.5 and 122.5, rounded up.
  EXPECT_TRUE(launchertest::RectIs(page->GetIndicator()->GetRect(1), 173, 123, 55, 55));
}

TEST_F(ConnectPagesTest, AppLinkConnectsOrOnboardsAndFallsBackToTheStartPage) {
  ScriptedController controller({"--password", "secret", "--login-mode", "check"});
  ASSERT_TRUE(controller.Ok());
  // The list starts with another system. That way a connect that writes nothing can be told from
  // an onboarding, which has to add its entry and keep this one.
  WriteSystems(R"({"auto": 1, "entries": [{"id": "other", "password": "o", "name": "Other"}]})");
  const std::string before = Bytes();
  struct Case {
    const char* mode;
    const char* password;
    const char* loginCode;
    bool connects;
  };
  // The order matters: the first two cases must leave the file as it was, and the last one changes
  // it. Mode connect logs in with 25 and onboard with 24.
  const Case cases[] = {
      {"connect", "secret", "25", true},
      {"onboard", "wrong", "24", false},
      {"onboard", "secret", "24", true},
  };
  // The controller keeps its records across the cases, so the n-th case waits for n logins and
  // looks at the last.
  size_t logins = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.password);
    g_pumpStarts = 0;
    const std::string link = "karv://applogin/" +
                             Base64(std::string("mode=") + c.mode + ",systemid=" +
                                    controller.Address() + ",systemname=Den,password=" +
                                    c.password);
    CUserLaunchPage* host;
    {
      CKTLock lock(wnd->GetTreeLock());
      host = new CUserLaunchPage(wnd, wnd->GetLayoutSizeRect(0), wnd->GetLayoutSizeRect(1), 0,
                                 link.c_str());
      wnd->AddChild(host);
    }
    // A host that is given a link opens on the app link page instead of the start page.
    auto* page = dynamic_cast<CUserLaunchAppLink*>(host->GetPage(0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(logintest::Narrow(page->GetTextLine()->GetText()), "karv://applogin/");
    if (c.connects) {
      // The pump start alone is not the end of the attempt. The next wait lets the page finish
      // before the file is read.
      ASSERT_TRUE(PumpUntil([&] { return g_pumpStarts.load() == 1; }));
      ASSERT_TRUE(PumpUntil([&] { return !page->IsConnecting(); }));
      if (std::string(c.mode) == "connect") {
        // Mode connect uses the link once and does not store the system.
        EXPECT_EQ(Bytes(), before);
      } else {
        const std::string saved = ReadBack();
        EXPECT_NE(saved.find("\"id\": \"" + controller.Address() + "\""), std::string::npos)
            << saved;
        EXPECT_NE(saved.find("\"named\": 1"), std::string::npos) << saved;
        // Saving has to keep the entry that was already in the list.
        EXPECT_NE(saved.find("\"id\": \"other\""), std::string::npos) << saved;
      }
    } else {
      ASSERT_TRUE(PumpUntil([&] {
        return logintest::Narrow(page->GetTextLine()->GetText()) == "Connection Failed";
      }));
      // 1000 ms later the start page is the only page.
      ASSERT_TRUE(PumpUntil([&] {
        return dynamic_cast<CUserLaunchContentStart*>(host->GetPage(0)) != nullptr;
      }));
      // The start page has replaced the link page rather than covering it, so page is not used
      // from here on.
      EXPECT_EQ(host->GetPageCount(), 1);
      EXPECT_EQ(g_pumpStarts.load(), 0);
      EXPECT_EQ(Bytes(), before);
    }
    ++logins;
    const auto records = controller.WaitRecords("27", logins);
    ASSERT_EQ(records.size(), logins);
    EXPECT_EQ(records.back().at("fields.login_code"), c.loginCode);
    EXPECT_EQ(session.server.GetClientKind(), 0);
    // Closed before the host goes, so that the next case logs in on a fresh connection.
    session.server.Close();
    CKTLock lock(wnd->GetTreeLock());
    wnd->RemoveChild(host);
    delete host;
  }
}

TEST_F(ConnectPagesTest, AppLinkWithAFullListConnectsAndSavesNothing) {
  ScriptedController controller({"--password", "secret", "--login-mode", "check"});
  ASSERT_TRUE(controller.Ok());
  std::string entries;
  // 64 entries fill the list, so the system being onboarded finds no room.
  for (int i = 0; i < 64; ++i) {
    entries += std::string(i > 0 ? "," : "") + "{\"id\": \"s" + std::to_string(i) + "\"}";
  }
  WriteSystems("{\"auto\": 1, \"entries\": [" + entries + "]}");
  const std::string before = Bytes();
  const std::string link = "applogin/" + Base64("mode=onboard,systemid=" + controller.Address() +
                                                ",password=secret");
  CUserLaunchPage* host;
  {
    CKTLock lock(wnd->GetTreeLock());
    host = new CUserLaunchPage(wnd, wnd->GetLayoutSizeRect(0), wnd->GetLayoutSizeRect(1), 0,
                               link.c_str());
    wnd->AddChild(host);
  }
  auto* page = dynamic_cast<CUserLaunchAppLink*>(host->GetPage(0));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return g_pumpStarts.load() == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return !page->IsConnecting(); }));
  // Mode onboard would normally add the system. With the list full the connection still goes
  // ahead, and the file must stay the same byte for byte.
  EXPECT_EQ(Bytes(), before);
  session.server.Close();
}

TEST_F(ConnectPagesTest, AppLinkWithoutAModeMakesTheStartPageTheOnlyPage) {
  // Three ways to end up without a mode: text that is not valid Base64, a link that decodes but
  // names no mode, and a text without "applogin/".
  for (const char* link : {"applogin/bW9kZT1*", "applogin/c3lzdGVtaWQ9YQ==", "plain text"}) {
    SCOPED_TRACE(link);
    CUserLaunchPage* host;
    {
      CKTLock lock(wnd->GetTreeLock());
      host = new CUserLaunchPage(wnd, wnd->GetLayoutSizeRect(0), wnd->GetLayoutSizeRect(1), 0, link);
      wnd->AddChild(host);
    }
    // A link that cannot be used still opens the app link page first. It is the page that notices
    // and hands over to the start page.
    ASSERT_NE(dynamic_cast<CUserLaunchAppLink*>(host->GetPage(0)), nullptr);
    ASSERT_TRUE(PumpUntil([&] {
      return dynamic_cast<CUserLaunchContentStart*>(host->GetPage(0)) != nullptr;
    }));
    EXPECT_EQ(host->GetPageCount(), 1);
    // Host and children are removed and deleted under the tree lock, which is held until this
    // round ends, so the next link starts with a window free of the old host.
    CKTLock lock(wnd->GetTreeLock());
    wnd->RemoveChild(host);
    delete host;
  }
}

}  // namespace
