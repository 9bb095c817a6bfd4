// The add and edit system page on the start page's host: its two modes, "Done" into
// mysystems.dat (read back by the independent Python tool), the delete question, the
// welcome screen's search against a LAN responder on loopback, and its layouts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "add_ctlr_page.h"
#include "lidar_page.h"
#include "controller_list.h"
#include "controller_list_ctrl.h"
#include "edit_box.h"
#include "launcher_button.h"
#include "launcher_check_box.h"
#include "launcher_pages_fixture.h"
#include "launcher_text.h"
#include "message_dialog.h"
#include "net_scan_page.h"
#include "python_peer.h"
#include "surf_wait.h"
#include "syslocator.h"

namespace {

const char kSystemsTool[] = "tools/fixtures/mysystems_file.py";

// Setting 0x800000 turns the word into 0x85A8B5FE. The plain viewer word below has that bit clear,
// so the two sources differ in the LiDAR capability alone.
uint32_t LidarCapable() { return 0x8528B5FE | CUserLaunchAddCtlr::kLidarCapability; }
uint32_t ViewerFlags() { return 0x8528B5FE; }

// The page maker is a plain function pointer and cannot capture anything, so the system it was
// given reaches the test through this global.
CSavedSystemDef* g_lidarSystem = nullptr;
CUserLaunchContent* MakeLidarPage(CUserLaunchPage* host, CSavedSystemDef* system) {
  g_lidarSystem = system;
  return new CUserLaunchContent(host, CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1));
}

class AddCtlrTest : public launchertest::LauncherPagesTest {
 protected:
  void SetUp() override {
    LauncherPagesTest::SetUp();
    RegisterAddSystemPages();
    // Tests start without the LiDAR capability; those that want the button switch the source
    // before opening the page.
    SetLauncherCapabilitySource(&ViewerFlags);
    // Searches go to loopback instead of the network. Nothing is expected to answer on this port,
    // which the last test depends on.
    CSysLocator::SetProbeTarget(launchertest::kLoopbackAddress, 9);
  }
  void TearDown() override {
    LauncherPagesTest::TearDown();
    // The sources, the page maker and the probe target are shared by the whole process, so they
    // are put back once the base class has taken the pages down.
    SetLauncherCapabilitySource(nullptr);
    RegisterLidarScansPageMaker(nullptr);
    CSysLocator::SetProbeTarget(0, 0);
  }
  void WriteSystems(const std::string& json) {
    bool ok = false;
    kttest::RunPython(kSystemsTool, {"write", DataFile("mysystems.dat"), "9", json}, &ok);
    // A failed ASSERT leaves only this helper. The calling test goes on, though already marked as
    // failed.
    ASSERT_TRUE(ok);
  }
  std::string ReadBack() { return kttest::RunPython(kSystemsTool, {"read", DataFile("mysystems.dat")}); }
  CUserLaunchAddCtlr* Open(StartPageTarget target, int index, int fromWelcome) {
    // The host is made on first use, so a test can write its systems file before calling Open.
    if (host_ == nullptr) MakeHost();
    CKTLock lock(wnd_->GetTreeLock());
    CControllerList* list = Start()->GetListCtrl()->GetList();
    // A negative index passes no system, as for adding one. The cast below gives null if another
    // kind of page is on top, so callers check the result before using it.
    Start()->OpenPage(target, index >= 0 ? list->GetAt(static_cast<unsigned>(index)) : nullptr, fromWelcome);
    return dynamic_cast<CUserLaunchAddCtlr*>(host_->GetTopPage());
  }
  void Type(CEditBox* box, const std::string& text) {
    CKTLock lock(wnd_->GetTreeLock());
    box->GetEditText()->SetFocus();
    // Goes through focus and single characters as a keyboard would, so the page reacts to the
    // edits, for example by enabling "Done".
    for (char c : text) box->GetEditText()->OnChar(c, 0);
  }
  int Done(CUserLaunchAddCtlr* page) {
    CKTLock lock(wnd_->GetTreeLock());
    CAddCtlrMenubar* bar = page->GetAddMenubar();
    // Hands the action to the menubar as if its button had been pressed; no pointer events are
    // involved.
    return bar->OnChildAction(bar->GetDoneButton(), 0);
  }
  static std::string Narrow(const CKTString& text) {
    CKTString copy(text);
    return copy.GetNarrow();
  }
};

TEST_F(AddCtlrTest, ThePlusOpensAnEmptyFormThatFocusesAndStoresANewSystem) {
  CUserLaunchAddCtlr* page = Open(StartPageTarget::kAddSystem, -1, 0);
  ASSERT_NE(page, nullptr);
  CAddCtlrMenubar* bar = page->GetAddMenubar();
  EXPECT_EQ(bar->GetTitle()->GetText(), CKTString("Add new System"));
  EXPECT_EQ(bar->GetDoneButton()->IsEnabled(), 0) << "dimmed while the name is empty";
  EXPECT_NE(page->GetScanButton(), nullptr);
  EXPECT_EQ(page->GetDeleteButton(), nullptr);
  EXPECT_EQ(page->GetLidarButton(), nullptr);
  EXPECT_EQ(page->GetSaveBox()->IsChecked(), 1);
  EXPECT_EQ(page->GetPasswordBox()->GetEditText()->GetMaskFlags() & 1, 1);
  EXPECT_EQ(page->GetWaitGraphic(), nullptr);
  // The name box takes the key focus 250 ms after opening.
  CSurfEditText* name = page->GetNameBox()->GetEditText();
  wnd_->CheckTimers();
  // The first timer check comes right after opening and must not move the focus yet.
  EXPECT_EQ(name->IsFocused(), 0);
  ASSERT_TRUE(launchertest::WaitUntil([&] {
    // Timers advance only when the test calls CheckTimers, so the wait has to drive them itself.
    wnd_->CheckTimers();
    return name->IsFocused() != 0;
  }, 2000));
  // An empty id from the scan page leaves "Done" dimmed; this page stays on top.
  {
    CKTLock lock(wnd_->GetTreeLock());
    page->SelectLocalSystem(CKTString());
  }
  EXPECT_EQ(bar->GetDoneButton()->IsEnabled(), 0);
  EXPECT_EQ(host_->GetTopPage(), page);
  Type(page->GetNameBox(), "Haus");
  EXPECT_EQ(bar->GetDoneButton()->IsEnabled(), 1);
  Type(page->GetPasswordBox(), "pw1");
  // "Done" twice within the slide-out: one entry, one pop.
  EXPECT_EQ(Done(page), 1);
  // The popped page still exists while it slides out, which is why the pointer may be used again.
  // The second press must neither store a second entry nor pop the start page.
  EXPECT_EQ(Done(page), 1);
  EXPECT_EQ(host_->GetPageCount(), 1);
  CControllerListCtrl* list = Start()->GetListCtrl();
  ASSERT_EQ(list->GetList()->GetCount(), 1u);
  EXPECT_EQ(list->GetAlpha(), 255) << "the welcome screen gave way to the list";
  const std::string file = ReadBack();
  // Text entered in the form reads back in its wide form. The stored 1 in flags goes with the
  // checked save box.
  EXPECT_NE(file.find("\"id\": {\"wide\": \"Haus\"}"), std::string::npos) << file;
  EXPECT_NE(file.find("\"password\": {\"wide\": \"pw1\"}"), std::string::npos) << file;
  EXPECT_NE(file.find("\"flags\": 1"), std::string::npos) << file;
}

TEST_F(AddCtlrTest, EditingShowsTheStoredValuesAndDeleteOnlyBesideAnotherSystem) {
  // Flags 5 has a second bit set beside the lowest one, so the 0 expected after "Done" proves that
  // the whole word is cleared and not just the save bit.
  WriteSystems(R"({"entries": [{"id": "a", "password": "pa", "flags": 5, "login": 2}]})");
  CUserLaunchAddCtlr* page = Open(StartPageTarget::kEditSystem, 0, 0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetAddMenubar()->GetTitle()->GetText(), CKTString("Edit System"));
  EXPECT_EQ(Narrow(page->GetNameBox()->GetText()), "a");
  EXPECT_EQ(Narrow(page->GetPasswordBox()->GetText()), "pa");
  EXPECT_EQ(page->GetSaveBox()->IsChecked(), 1);
  EXPECT_EQ(page->GetDeleteButton(), nullptr) << "the only system";
  EXPECT_EQ(page->GetScanButton(), nullptr);
  // The stored login value 2 already meets the other condition for this button, so the capability
  // word alone decides here.
  EXPECT_EQ(page->GetLidarButton(), nullptr) << "the viewer's capability word lacks 0x800000";
  EXPECT_EQ(page->GetAddMenubar()->GetDoneButton()->IsEnabled(), 1);
  // Unchecking empties and disables the password box; "Done" then clears every flag bit.
  {
    CKTLock lock(wnd_->GetTreeLock());
    page->GetSaveBox()->SetChecked(0);
    // The test notifies the page itself after changing the box; the page empties and disables the
    // password in this handler.
    page->OnCheckChanged(page->GetSaveBox(), 0);
  }
  EXPECT_TRUE(page->GetPasswordBox()->GetText().IsEmpty());
  EXPECT_EQ(page->GetPasswordBox()->GetEditText()->IsEnabled(), 0);
  Done(page);
  const std::string file = ReadBack();
  EXPECT_NE(file.find("\"flags\": 0"), std::string::npos) << file;
  EXPECT_NE(file.find("\"password\": \"\""), std::string::npos) << file;
  // The form has no field for the login value, so storing the page must carry it over unchanged.
  EXPECT_NE(file.find("\"login\": 2"), std::string::npos) << file;
}

TEST_F(AddCtlrTest, TheLiDARButtonOpensTheRegisteredScansPage) {
  WriteSystems(R"({"entries": [{"id": "a"}, {"id": "b", "login": 2}]})");
  SetLauncherCapabilitySource(&LidarCapable);
  // Registers the real scans page, whereas the delete test below uses MakeLidarPage to look at the
  // argument.
  RegisterLiDARPage();
  CUserLaunchAddCtlr* page = Open(StartPageTarget::kEditSystem, 1, 0);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->GetLidarButton(), nullptr);
  CKTLock lock(wnd_->GetTreeLock());
  EXPECT_EQ(page->OnChildAction(page->GetLidarButton(), 0), 1);
  // The three pages are the start page, the edit page and the scans page on top.
  ASSERT_EQ(host_->GetPageCount(), 3);
  EXPECT_NE(dynamic_cast<CUserLaunchLiDAR*>(host_->GetTopPage()), nullptr);
  host_->PopPage();
}

TEST_F(AddCtlrTest, ConfirmingTheDeleteQuestionRemovesTheRowAndGoesBack) {
  WriteSystems(R"({"entries": [{"id": "a"}, {"id": "b", "login": 2}]})");
  SetLauncherCapabilitySource(&LidarCapable);
  RegisterLidarScansPageMaker(&MakeLidarPage);
  CUserLaunchAddCtlr* page = Open(StartPageTarget::kEditSystem, 1, 0);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->GetDeleteButton(), nullptr);
  ASSERT_NE(page->GetLidarButton(), nullptr) << "capability 0x800000 and login value 2";
  {
    CKTLock lock(wnd_->GetTreeLock());
    EXPECT_EQ(page->OnChildAction(page->GetLidarButton(), 0), 1);
  }
  // Compares pointers: the scans page must receive the list's own entry, not a copy of it.
  EXPECT_EQ(g_lidarSystem, Start()->GetListCtrl()->GetList()->GetAt(1));
  EXPECT_EQ(host_->GetPageCount(), 3);
  {
    CKTLock lock(wnd_->GetTreeLock());
    // Removes the scans page first, so that the edit page is on top again when its delete button
    // is used.
    host_->PopPage();
    EXPECT_EQ(page->OnChildAction(page->GetDeleteButton(), 0), 1);
  }
  auto* dialog = dynamic_cast<CConfirmDialog*>(host_->GetDialog());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->GetContent()->GetTitle()->GetText(), CKTString("Delete b, are you sure?"));
  {
    CKTLock lock(wnd_->GetTreeLock());
    // Confirming closes the dialog, pops the edit page, removes the row and rewrites the file. The
    // page pointer is not used after this.
    dialog->GetContent()->OnChildAction(dialog->GetContent()->GetOkButton(), 0);
  }
  EXPECT_EQ(host_->GetDialog(), nullptr);
  EXPECT_EQ(host_->GetPageCount(), 1);
  ASSERT_EQ(Start()->GetListCtrl()->GetList()->GetCount(), 1u);
  // Checks the file as well, since a row removed only from the list in memory would return at the
  // next load.
  EXPECT_EQ(ReadBack().find("\"id\": \"b\""), std::string::npos);
}

TEST_F(AddCtlrTest, ANamedSystemShowsOnlyItsNameAndDoneKeepsTheId) {
  WriteSystems(R"({"entries": [{"id": "ID-7", "named": 1, "name": "Villa", "password": "pw", "flags": 0}]})");
  CUserLaunchAddCtlr* page = Open(StartPageTarget::kEditSystem, 0, 0);
  ASSERT_NE(page, nullptr);
  // A named system gets neither box, so code that touches them has to allow for null.
  EXPECT_EQ(page->GetPasswordBox(), nullptr);
  EXPECT_EQ(page->GetSaveBox(), nullptr);
  EXPECT_EQ(Narrow(page->GetNameBox()->GetText()), "Villa");
  {
    CKTLock lock(wnd_->GetTreeLock());
    page->GetNameBox()->SetText(CKTString("Chalet"));
    page->OnKeyboard(1);  // no check box: nothing to hide
  }
  Done(page);
  const std::string file = ReadBack();
  EXPECT_NE(file.find("\"id\": \"ID-7\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"name\": {\"wide\": \"Chalet\"}"), std::string::npos) << file;
  // The flags started at 0 and no check box was shown, yet "Done" stores 1 for a named system. The
  // password survives although the form never offered it.
  EXPECT_NE(file.find("\"flags\": 1"), std::string::npos) << file;
  EXPECT_NE(file.find("\"password\": \"pw\""), std::string::npos) << file;
}

TEST_F(AddCtlrTest, PageAndMenubarFollowTheLayoutTable) {
  CUserLaunchAddCtlr* page = Open(StartPageTarget::kAddSystem, -1, 0);
  ASSERT_NE(page, nullptr);
  CKTLock lock(wnd_->GetTreeLock());
  // The second argument picks one of the stored layouts, and GetRect with the same number reads it
  // back.
  page->Layout(CKTRect(0, 0, 800, 480), 1);
  // The strip (0, 420, 800, 60) moved in by 8: the scan button at its right end.
  EXPECT_TRUE(launchertest::RectIs(page->GetScanButton()->GetRect(1), 800 - 8 - 44, 428, 44, 44));
  // The form: 400 x 200 in the middle of (0, 0, 800, 420), moved up by 50 in layout 1.
  const int fx = 200, fy = 110 - 50;
  // The form's top is (420 - 200) / 2 = 110, less 50, so 60. Labels are 16 high and boxes 40, with
  // 8 between a label and its box and 16 between groups; the last box ends at 160 + 40 = 200, the
  // form's height.
  EXPECT_TRUE(launchertest::RectIs(page->GetNameLabel()->GetRect(1), fx, fy, 400, 16));
  EXPECT_TRUE(launchertest::RectIs(page->GetNameBox()->GetRect(1), fx, fy + 24, 400, 40));
  EXPECT_TRUE(launchertest::RectIs(page->GetPasswordLabel()->GetRect(1), fx, fy + 80, 400, 16));
  EXPECT_TRUE(launchertest::RectIs(page->GetPasswordBox()->GetRect(1), fx, fy + 104, 400, 40));
  EXPECT_TRUE(launchertest::RectIs(page->GetSaveBox()->GetRect(1), fx, fy + 160, 400, 40));
  page->Layout(CKTRect(0, 0, 800, 480), 0);
  // Layout 0 has no upward shift, so the label stays at the centred 110.
  EXPECT_EQ(page->GetNameLabel()->GetRect(0).y, 110);
  CAddCtlrMenubar* bar = page->GetAddMenubar();
  bar->Layout(CKTRect(0, 0, 800, 60), 1);
  // The title spans the full inner width of 784, and both buttons lie over its ends.
  EXPECT_TRUE(launchertest::RectIs(bar->GetTitle()->GetRect(1), 8, 8, 784, 44));
  EXPECT_TRUE(launchertest::RectIs(bar->GetDoneButton()->GetRect(1), 792 - 88, 8, 88, 44));
  EXPECT_TRUE(launchertest::RectIs(bar->GetBackButton()->GetRect(1), 8, 8, 44, 44));
  // The keyboard hides the check box.
  page->OnKeyboard(1);
  // The box is hidden through its alpha and stays in the page, so closing the keyboard can bring
  // it back.
  EXPECT_EQ(page->GetSaveBox()->GetAlpha(), 0);
  page->OnKeyboard(0);
  EXPECT_EQ(page->GetSaveBox()->GetAlpha(), 255);
}

TEST_F(AddCtlrTest, TheWelcomeSearchFillsTheNameFromALocalController) {
  kttest::PythonPeer responder("tools/peers/route_peers/lan_responder.py", {"--name", "Haus-LAN"});
  ASSERT_TRUE(responder.Started());
  // The responder's first output line is its port number. The target has to be set before the
  // welcome screen starts the search.
  CSysLocator::SetProbeTarget(launchertest::kLoopbackAddress,
                              static_cast<uint16_t>(std::atoi(responder.FirstLine().c_str())));
  MakeHost();
  {
    CKTLock lock(wnd_->GetTreeLock());
    Start()->AddSystemFromWelcome();
  }
  auto* page = dynamic_cast<CUserLaunchAddCtlr*>(host_->GetTopPage());
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->GetWaitGraphic(), nullptr);
  // The test waits without holding the tree lock and takes it again only to read the widgets.
  ASSERT_TRUE(launchertest::WaitUntil([&] { return !page->IsSearchRunning(); }, 4000));
  CKTLock lock(wnd_->GetTreeLock());
  EXPECT_EQ(Narrow(page->GetNameBox()->GetText()), "Haus-LAN");
  EXPECT_EQ(page->GetNameBox()->GetEditText()->IsEnabled(), 1);
  EXPECT_EQ(page->GetAddMenubar()->GetDoneButton()->IsEnabled(), 1);
  // The indicator still exists at this point; a running alpha animation is the sign that it is on
  // its way out.
  EXPECT_NE(page->GetWaitGraphic()->FindAnimation(surfkind::kAlpha), nullptr) << "the indicator fades out";
}

TEST_F(AddCtlrTest, TheWelcomeSearchWithNobodyAnsweringEndsEmptyAfterTwoSeconds) {
  MakeHost();
  // The clock starts before the search does, so the measured time cannot come out shorter than the
  // search itself.
  const auto start = std::chrono::steady_clock::now();
  {
    CKTLock lock(wnd_->GetTreeLock());
    Start()->AddSystemFromWelcome();
  }
  auto* page = dynamic_cast<CUserLaunchAddCtlr*>(host_->GetTopPage());
  ASSERT_NE(page, nullptr);
  {
    CKTLock lock(wnd_->GetTreeLock());
    // The name box is locked while the search runs, so typing cannot collide with a name that is
    // found; it is enabled again at the end in either outcome.
    EXPECT_EQ(page->GetNameBox()->GetEditText()->IsEnabled(), 0);
  }
  ASSERT_TRUE(launchertest::WaitUntil([&] { return !page->IsSearchRunning(); }, 4000));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Allows 100 ms below the two seconds for timer tolerance; the upper limit is the 4000 ms of the
  // wait.
  EXPECT_GE(ms, 1900);
  CKTLock lock(wnd_->GetTreeLock());
  EXPECT_TRUE(page->GetNameBox()->GetText().IsEmpty());
  EXPECT_EQ(page->GetNameBox()->GetEditText()->IsEnabled(), 1);
  // An unsuccessful search leaves the name empty, so "Done" stays dimmed just as on a freshly
  // opened form.
  EXPECT_EQ(page->GetAddMenubar()->GetDoneButton()->IsEnabled(), 0);
}

}  // namespace
