// The app pass code: passcode.dat against the independent Python reader and writer, the
// settings page's states, the lock page as the launcher's first page.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "launcher_button.h"
#include "launcher_pages_fixture.h"
#include "launcher_text.h"
#include "message_dialog.h"
#include "passcode_page.h"

namespace {

const char kTool[] = "tools/fixtures/passcode_file.py";

// Fixture for the pass code tests. The code lives in two places, the file at path_ and an unlock
// state that outlasts a page host, so a test puts the file in place first and then builds the host
// or page that reads it.
class PasscodeTest : public launchertest::LauncherPagesTest {
 protected:
  void SetUp() override {
    LauncherPagesTest::SetUp();
    // The unlock state is kept outside the host. Left over from a test that unlocked, it would let
    // the next host skip the lock page, so it is cleared here and again in TearDown.
    ResetPasscodeUnlockForTests();
    RegisterPasscodePages();
    path_ = DataFile("passcode.dat");
  }
  void TearDown() override {
    LauncherPagesTest::TearDown();
    ResetPasscodeUnlockForTests();
  }
  // A failed ASSERT_TRUE leaves just this helper. The calling test goes on with the failure
  // recorded.
  void Tool(const std::vector<std::string>& args) {
    bool ok = false;
    kttest::RunPython(kTool, args, &ok);
    ASSERT_TRUE(ok);
  }
  std::string ReadBack() { return kttest::RunPython(kTool, {"read", path_}); }
  // GetNarrow runs on a local copy, and its result becomes a std::string before that copy goes
  // away.
  static std::string Narrow(const CKTString& text) {
    CKTString copy(text);
    return copy.GetNarrow();
  }
  void Type(CPasscodePage* page, const std::string& digits) {
    CKTLock lock(wnd_->GetTreeLock());
    for (char c : digits) {
      // Keys 0 to 8 carry the digits 1 to 9 and key 9 carries 0, so '1' gives 0, '9' gives 8 and
      // '0' gives 9. Other characters would give an index outside the keypad.
      const int key = c == '0' ? 9 : c - '1';
      EXPECT_EQ(page->OnChildAction(page->GetKey(key), 0), 1);
    }
  }
  // Reaches the page through the start page's own OpenPage. The result is null when another kind
  // of page is on top, so callers assert on it before use.
  CPasscodePage* OpenSettings() {
    MakeHost();
    CKTLock lock(wnd_->GetTreeLock());
    Start()->OpenPage(StartPageTarget::kPasscode, nullptr, 0);
    return dynamic_cast<CPasscodePage*>(host_->GetTopPage());
  }
  std::string path_;
};

TEST_F(PasscodeTest, StoredFilesReadAsACodeOnlyWhenTheyHoldFourDigits) {
  struct Case {
    const char* what;
    std::vector<std::string> tool;  // after the path
    const char* code;
  };
  // The raw cases spell out the file: a 32-bit little-endian version, a 32-bit length whose top
  // bit marks UTF-16, then the characters. "07000080" is thus 7 bytes of UTF-16, which is no whole
  // number of characters, and "a9610000" claims 25001 bytes although four follow.
  const std::vector<Case> cases = {
      {"UTF-16 digits", {"write", "1234"}, "1234"},
      {"8-bit digits", {"write", "1234", "--narrow"}, "1234"},
      {"any version", {"write", "4321", "--version", "99"}, "4321"},
      {"removed", {"write", ""}, ""},
      {"five digits", {"write", "12345"}, ""},
      {"a letter", {"write", "12a4"}, ""},
      {"odd UTF-16 length", {"raw", "01000000" "07000080" "31003200330034"}, ""},
      {"length over the record limit", {"raw", "01000000" "a9610000" "31323334"}, ""},
      {"header cut short", {"raw", "010000"}, ""},
  };
  for (const Case& c : cases) {
    // The first word is the subcommand and stands before the path, the others after it: {"write",
    // "1234", "--narrow"} runs as write, path, 1234, --narrow.
    std::vector<std::string> args = {c.tool[0], path_};
    args.insert(args.end(), c.tool.begin() + 1, c.tool.end());
    Tool(args);
    EXPECT_EQ(Narrow(ReadPasscode()), c.code) << c.what;
  }
  // A valid file cut at every byte never reads as a code.
  Tool({"write", path_, "2580"});
  const std::string whole = ReadFileBytes(path_);
  // 4 bytes of version, 4 of length and four 2-byte digits. The loop below relies on this size to
  // cut inside the header as well as inside the digits.
  ASSERT_EQ(whole.size(), 16u);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    // The temporary stream is closed at the end of this statement, so the shortened file is on
    // disk before ReadPasscode opens it. A cut at 14 leaves three whole digits, which must not
    // pass as a code.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
    EXPECT_TRUE(ReadPasscode().IsEmpty()) << cut << " bytes";
  }
  ::unlink(path_.c_str());
  EXPECT_TRUE(ReadPasscode().IsEmpty()) << "missing";
  // mkdir fails if the name exists, so the file has to be unlinked first.
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  EXPECT_TRUE(ReadPasscode().IsEmpty()) << "a folder in its place";
  EXPECT_FALSE(WritePasscode(CKTString("1234")));
}

TEST_F(PasscodeTest, WrittenCodesAreUtf16OwnerOnlyAndRemovalLeavesEightBytes) {
  // The Python tool works on path_ and the functions under test on GetPasscodePath(). The
  // comparisons below mean something just when both name the same file.
  EXPECT_EQ(Narrow(GetPasscodePath()), path_);
  // The leading zero has to survive, so the code must be handled as text and not as a number.
  ASSERT_TRUE(WritePasscode(CKTString("0815")));
  EXPECT_EQ(ReadBack(), "{\"code\": \"0815\", \"mode\": \"600\", \"size\": 16, \"version\": 1, \"wide\": true}\n");
  EXPECT_EQ(Narrow(ReadPasscode()), "0815");
  // An empty code does not delete the file: the 8-byte header stays, with no digits after it.
  ASSERT_TRUE(WritePasscode(CKTString()));
  EXPECT_EQ(ReadBack(), "{\"code\": \"\", \"mode\": \"600\", \"size\": 8, \"version\": 1, \"wide\": false}\n");
}

TEST_F(PasscodeTest, TheSettingsPageSetsConfirmsAndRemovesTheCode) {
  CPasscodePage* page = OpenSettings();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetState(), CPasscodePage::kStateDisabled);
  EXPECT_EQ(page->GetPrompt()->GetText(), CKTString("Passcode is DISABLED, enter new code to enable"));
  // The settings page lies on the start page, so its menubar has index 1.
  auto* bar = dynamic_cast<CPasscodeMenubar*>(host_->GetMenubar(1));
  ASSERT_NE(bar, nullptr);
  EXPECT_NE(bar->GetBackButton(), nullptr);
  EXPECT_EQ(bar->GetTitle()->GetText(), CKTString("App Pass Code"));

  // The first digit hides the prompt and shows the rings with one dot.
  Type(page, "1");
  EXPECT_EQ(page->GetPrompt()->GetAlpha(), 0);
  EXPECT_EQ(page->GetRing(3)->GetAlpha(), 255);
  EXPECT_EQ(page->GetDot(0)->GetAlpha(), 255);
  EXPECT_EQ(page->GetDot(1)->GetAlpha(), 0);
  Type(page, "234");
  // The fourth digit acts at once, with no enter key. It moves the page on to the confirmation and
  // empties the entry.
  EXPECT_EQ(page->GetState(), CPasscodePage::kStateConfirm);
  EXPECT_EQ(page->GetPrompt()->GetText(), CKTString("Reenter new passcode to confirm"));
  EXPECT_EQ(page->GetRing(0)->GetAlpha(), 0) << "empty rings hidden behind the prompt";
  // A confirmation that differs: back to DISABLED, nothing written.
  Type(page, "1235");
  EXPECT_EQ(page->GetState(), CPasscodePage::kStateDisabled);
  EXPECT_EQ(::access(path_.c_str(), F_OK), -1);
  // The first four digits are the new code and the last four confirm it. This also shows that the
  // failed confirmation above did not leave "1234" waiting: the page asks for both rounds again.
  Type(page, "12341234");
  EXPECT_EQ(page->GetState(), CPasscodePage::kStateNewEnabled);
  EXPECT_EQ(page->GetPrompt()->GetText(), CKTString("New Passcode is ENABLED, enter code to disable"));
  // The explicit 16 keeps the string from ending at the first NUL. The literal is split because
  // "\x80" would otherwise take the following 1 as another hex digit, and "\0" would take the
  // following 2 as an octal one.
  EXPECT_EQ(ReadFileBytes(path_), std::string("\x01\0\0\0\x08\0\0\x80" "1\0" "2\0" "3\0" "4\0", 16));
  // A wrong code keeps it; the right one removes it.
  Type(page, "4321");
  EXPECT_EQ(page->GetState(), CPasscodePage::kStateNewEnabled);
  EXPECT_TRUE(page->GetEntry().IsEmpty());
  Type(page, "1234");
  EXPECT_EQ(page->GetState(), CPasscodePage::kStateDisabled);
  EXPECT_EQ(ReadFileBytes(path_).size(), 8u);
  // Back twice while the page slides out: one pop.
  {
    CKTLock lock(wnd_->GetTreeLock());
    EXPECT_EQ(bar->OnChildAction(bar->GetBackButton(), 0), 1);
    // The second press is still reported as handled, but it must not pop the start page beneath.
    EXPECT_EQ(bar->OnChildAction(bar->GetBackButton(), 0), 1);
  }
  EXPECT_EQ(host_->GetPageCount(), 1);
}

TEST_F(PasscodeTest, ACodeThatCannotBeStoredSaysSoAndLeavesTheStateUnchanged) {
  // The folder is made before the page opens. Reading it yields no code, so the page starts out
  // disabled, and the later write fails.
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);  // nothing can replace a folder
  CPasscodePage* page = OpenSettings();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetState(), CPasscodePage::kStateDisabled);
  // Both rounds agree, so the page gets as far as storing the code, and that is the step that
  // fails.
  Type(page, "55665566");
  EXPECT_EQ(page->GetState(), CPasscodePage::kStateDisabled);
  EXPECT_TRUE(page->GetEntry().IsEmpty());
  auto* dialog = dynamic_cast<CMessageDialog*>(host_->GetDialog());
  ASSERT_NE(dialog, nullptr);
  CKTLock lock(wnd_->GetTreeLock());
  dialog->GetContent()->OnChildAction(dialog->GetContent()->GetOkButton(), 0);
  EXPECT_EQ(host_->GetDialog(), nullptr);
}

TEST_F(PasscodeTest, TheLockPageComesFirstAndOnlyTheRightCodeLeadsOn) {
  // The file must exist before MakeHost, since the host picks its first page while it is being
  // built.
  Tool({"write", path_, "1234", "--narrow"});  // 8-bit digits unlock with the same keys
  MakeHost();
  auto* lock = dynamic_cast<CPasscodePage*>(host_->GetPage(0));
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->GetState(), CPasscodePage::kStateLock);
  auto* bar = dynamic_cast<CPasscodeMenubar*>(host_->GetMenubar(0));
  ASSERT_NE(bar, nullptr);
  // Without a back button the lock page offers no way past the code.
  EXPECT_EQ(bar->GetBackButton(), nullptr);
  {
    CKTLock treeLock(wnd_->GetTreeLock());
    lock->Layout(CKTRect(0, 0, 800, 480), 1);
  }
  // Unlike the settings page, the lock page shows its empty rings from the start and no prompt.
  EXPECT_EQ(lock->GetPrompt()->GetAlpha(), 0);
  EXPECT_EQ(lock->GetRing(0)->GetAlpha(), 255);
  EXPECT_EQ(lock->GetDot(0)->GetAlpha(), 0);
  Type(lock, "12");
  EXPECT_EQ(lock->GetDot(1)->GetAlpha(), 255);
  EXPECT_EQ(lock->GetDot(2)->GetAlpha(), 0);
  // "1235" is wrong in its last digit alone. The entry is cleared for another try, and neither the
  // page count nor the unlock state changes.
  Type(lock, "35");
  EXPECT_TRUE(lock->GetEntry().IsEmpty());
  EXPECT_EQ(host_->GetPageCount(), 1);
  EXPECT_EQ(IsPasscodeUnlocked(), 0);
  Type(lock, "1234");
  EXPECT_EQ(IsPasscodeUnlocked(), 1);
  ASSERT_EQ(host_->GetPageCount(), 2);
  auto* start = dynamic_cast<CUserLaunchContentStart*>(host_->GetTopPage());
  ASSERT_NE(start, nullptr);
  // A host built later in the same run (after a link loss) opens on the start page.
  {
    // The old host is taken out of the window and deleted under the tree lock, and the lock is
    // released before MakeHost builds the next one.
    CKTLock treeLock(wnd_->GetTreeLock());
    wnd_->RemoveChild(host_);
    delete host_;
    host_ = nullptr;
  }
  MakeHost();
  // passcode.dat still holds the code. It is the unlock state that brings up the start page here.
  EXPECT_NE(Start(), nullptr);
}

TEST_F(PasscodeTest, KeypadRingsAndPromptFollowTheLayoutTable) {
  CPasscodePage* page = OpenSettings();
  ASSERT_NE(page, nullptr);
  CKTLock lock(wnd_->GetTreeLock());
  page->Layout(CKTRect(0, 0, 800, 480), 1);
  // Below the 60-row strip, the keypad of 226 x 304 in the middle of (0, 60, 800, 420).
  const int kx = 287, ky = 118;
  struct Key {
    int index, column, row;
  };
  for (const Key& k : {Key{0, 0, 0}, Key{4, 1, 1}, Key{8, 2, 2}, Key{9, 1, 3}}) {
    EXPECT_TRUE(launchertest::RectIs(page->GetKey(k.index)->GetRect(1), kx + 78 * k.column, ky + 78 * k.row, 70, 70))
        << "key " << k.index;
  }
  EXPECT_EQ(page->GetKey(9)->GetCaption()->GetText(), CKTString("0"));
  // The prompt fills the 58 rows between the strip and the keypad (118 - 60), with 8 pixels free
  // at either side.
  EXPECT_TRUE(launchertest::RectIs(page->GetPrompt()->GetRect(1), 8, 60, 784, 58));
  // Four rings of 40 with gaps of 8 take 184 pixels, so the first starts at (800 - 184) / 2 = 308.
  // In the 58 free rows they start at 60 + (58 - 40) / 2 = 69.
  EXPECT_TRUE(launchertest::RectIs(page->GetRing(0)->GetRect(1), 308, 69, 40, 40));
  EXPECT_TRUE(launchertest::RectIs(page->GetRing(3)->GetRect(1), 308 + 144, 69, 40, 40));
  // Ring 1 is at 308 + 48 = 356, and a dot of 30 centred in a ring of 40 sits 5 pixels in: 361 and
  // 74.
  EXPECT_TRUE(launchertest::RectIs(page->GetDot(1)->GetRect(1), 361, 74, 30, 30));
}

// Where the rows above a centred keypad are too few for the rings (a window about 400 rows
// high), the keys shrink: the rings stand clear of the first key row and the keypad ends
// above the page's bottom. Tall enough, the keypad keeps its 70-pixel keys.
TEST_F(PasscodeTest, OnAShortPageTheRingsStandClearOfTheKeys) {
  CPasscodePage* page = OpenSettings();
  ASSERT_NE(page, nullptr);
  CKTLock lock(wnd_->GetTreeLock());
  for (const int height : {480, 424, 400, 360, 300}) {  // 476 rows hold 70-pixel keys and the rings
    SCOPED_TRACE(height);
    page->Layout(CKTRect(0, 0, 640, height), 0);
    const CKTRect first = page->GetKey(0)->GetRect(0);
    const CKTRect last = page->GetKey(9)->GetRect(0);
    EXPECT_EQ(first.width, first.height);
    // 60 is the strip, 56 the rings with 8 pixels above and below, and 32 the three key gaps plus
    // 8 below the last row. Height 400 gives 252 / 4 = 63, height 300 gives 38. From 476 on, half
    // of the space left by a 304-pixel keypad, (476 - 60 - 304) / 2 = 56, is enough for the rings.
    EXPECT_EQ(first.width, height >= 476 ? 70 : std::min(70, (height - 60 - 56 - 32) / 4));
    for (int i = 0; i < CPasscodePage::kDigits; ++i) {
      const CKTRect ring = page->GetRing(i)->GetRect(0);
      EXPECT_GE(ring.y, 60) << "under the menubar strip";
      EXPECT_LE(ring.y + ring.height + 8, first.y) << "ring " << i << " covers the first key row";
    }
    EXPECT_LE(last.y + last.height, height) << "the 0 key leaves the page";
    // A shrunken keypad keeps the 8 pixels below it that the key size was worked out with.
    if (height < 476) EXPECT_LE(last.y + last.height + 8, height);
  }
}

}  // namespace
