// The main window's services: the file dialogs answered by a scripted runner, their
// answers (20209, 20236) decoded by the scripted controller's own reader
// (tools/peers/controller/file_reports.py), web addresses, user activity on the
// hand-driven clock, volume, the cursor's scrolling ancestors and the constants.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_data_folder.h"
#include "caplayer.h"
#include "desktop_tools.h"
#include "fake_wave_backend.h"
#include "graphstore.h"
#include "ktfile.h"
#include "ktmsg.h"
#include "ktticks.h"
#include "lumoconnection.h"
#include "mainwnd.h"
#include "surf_cursor.h"
#include "session_test_util.h"
#include "shell_services.h"
#include "test_support.h"
#include "tick_clock.h"
#include "viewer_test_env.h"

namespace {

// Time moves only when a test changes ms or code under test calls Sleep, so limits can be checked
// to the exact millisecond without real waiting.
class ManualTicks : public platform::TickSource {
 public:
  // The cast keeps the low 32 bits, so the count wraps to 0 after 4294967295 while ms itself runs
  // on.
  uint32_t TickCount() override { return static_cast<uint32_t>(ms); }
  // Counts are microseconds, in step with TickCount: ms 100000 gives 100000000 counts, which at
  // 1000000 a second is the same 100 seconds.
  int64_t PerfCounter() override { return static_cast<int64_t>(ms) * 1000; }
  int64_t PerfFrequency() override { return 1000000; }
  void Sleep(uint32_t milliseconds) override { ms += milliseconds; }
  uint64_t ms = 100000;
};

// An ancestor with a fixed scrolling answer. It counts the calls, so a test can tell that a
// surface was asked even when its answer has no effect.
class ScrollingSurf : public CSurf {
 public:
  ScrollingSurf(CSurf* parent, int id, int answer)
      : CSurf(parent, id, CKTRect(0, 0, 50, 50), CKTRect(0, 0, 50, 50), 0), answer_(answer) {}
  int ScrollIntoView(CSurf*) override {
    ++asked;
    return answer_;
  }
  int asked = 0;

 private:
  int answer_;
};

class MainWndServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before AppDataFolder is asked for below, so that the folder tree is made inside
    // the private environment.
    viewertest::UsePrivateEnvironment();
    InitTimerFrequencyB();
    platform::EnsureFolderTree(platform::AppDataFolder(), 0700);
    ASSERT_TRUE(pair.Ok());
    // The window's messages leave through this connection, so the tests read them at the pair's
    // other end, pair.peer.
    ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
    store = std::make_unique<CGraphicStore>();
    const CKTRect rect(0, 0, 320, 240);
    wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
    // A writable array because mkdtemp replaces the X characters in place; the finished name is
    // copied to folder afterwards.
    char pattern[] = "/tmp/kt_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    // The dialogs answer by script through the platform's seam, as every file dialog does.
    platform::SetFileDialogRunner([this](const platform::FileDialogRequest& request,
                                         std::string* path) {
      // Recorded before the answer is looked at, so a cancelled dialog leaves an entry too. Of the
      // filter texts only the lengths are kept.
      asked.push_back({request.save, request.title, static_cast<int>(request.filterName.size()),
                       static_cast<int>(request.filterPattern.size())});
      if (answer.empty()) return false;
      *path = answer;
      return true;
    });
  }
  void TearDown() override {
    // The runner captures this fixture, so it must be gone before the fixture is destroyed.
    platform::SetFileDialogRunner(nullptr);
    // The window goes before the graphic store, the reverse of the order in SetUp.
    wnd.reset();
    store.reset();
    std::system(("rm -rf " + folder).c_str());
  }
  void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  // The next message the viewer sent: its code and, for 20236, the controller's reading.
  std::pair<int, std::string> NextAnswer() {
    // Read here: a 3,000,000-byte file makes a body above the shared reader's limit.
    sessiontest::PeerPacket packet;
    // Bytes 2 and 3 hold the code and 4 to 7 the body length, both low byte first: C0 C6 2D 00 is
    // 3,000,000. Bytes 0 and 1 are not looked at.
    unsigned char header[8];
    // A timeout gives code 0 and an empty text, which equals none of the expected answers, so a
    // missing message fails the comparison.
    if (!sessiontest::PeerRead(pair.peer, header, 8, 10000)) return {0, ""};
    packet.code = static_cast<uint16_t>(header[2] | header[3] << 8);
    const uint32_t length = static_cast<uint32_t>(header[4] | header[5] << 8 | header[6] << 16) |
                            (static_cast<uint32_t>(header[7]) << 24);
    // Bounds the allocation below when the header is misread, yet leaves room for the largest file
    // sent, 3,000,000 bytes, with its fields.
    if (length > 4000000) return {-1, "too long"};
    packet.body.resize(length);
    if (length > 0 && !sessiontest::PeerRead(pair.peer, packet.body.data(), length, 10000)) {
      return {-1, "cut short"};
    }
    if (packet.code != 20236) {
      // For other codes the answer is the body's first two bytes as a number, so 20209 for request
      // 21 reads "21". A body under 4 bytes gives "-1".
      int value = packet.body.size() >= 4 ? packet.body[0] | packet.body[1] << 8 : -1;
      return {packet.code, std::to_string(value)};
    }
    bool ok = false;
    std::string out = kttest::RunPythonWithInput(
        "tools/peers/controller/file_reports.py", {},
        kttest::ToHex(packet.body.data(), packet.body.size()), &ok);
    EXPECT_TRUE(ok) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return {packet.code, out};
  }
  // Waits 200 ms for silence. A message of any code makes this false, and it is consumed by the
  // read.
  bool NothingSent() {
    sessiontest::PeerPacket packet;
    return !sessiontest::PeerReadPacket(pair.peer, &packet, 200);
  }

  struct Asked {
    bool save;
    std::string title;
    int nameLength;
    int patternLength;
  };
  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  std::unique_ptr<CGraphicStore> store;
  std::unique_ptr<CMainWnd> wnd;
  std::string folder;
  // The path the next dialog returns, read when the dialog runs; it stays set from one request to
  // the next until changed. Empty means cancelled.
  std::string answer;
  std::vector<Asked> asked;
};

TEST_F(MainWndServicesTest, OpenDialogSendsTheFileByTheNameRule) {
  std::system(("mkdir -p " + folder + "/docs").c_str());
  WriteFile(folder + "/docs/notes.txt", "0123456789");
  answer = folder + "/docs/notes.txt";
  // The expected text is request id, name, extension, flag, size and the bytes in hex. The wanted
  // extension "TXT" accepts "txt", so case does not matter.
  wnd->OpenFileDialog(7, CKTString("Text"), CKTString("*.txt"), CKTString("Pick"), CKTString("TXT"));
  // 10 bytes and 2 of padding (the reader checks the padding).
  EXPECT_EQ(NextAnswer(), std::make_pair(20236, std::string("7 notes txt 1 10 30313233343536373839")));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].save);
  EXPECT_EQ(asked[0].title, "Pick");

  // a.jpeg: the rule's four characters give "a." and "peg" (and so no match for JPG).
  WriteFile(folder + "/a.jpeg", "x");
  answer = folder + "/a.jpeg";
  wnd->OpenFileDialog(8, CKTString("Pictures"), CKTString("*.jpg"), CKTString("Pick"), CKTString("jpg"));
  // A refusal ends at the flag: no size and no bytes follow the 0.
  EXPECT_EQ(NextAnswer(), std::make_pair(20236, std::string("8 a. peg 0")));
  // No extension: refused with the flag 0.
  WriteFile(folder + "/README", "hello");
  answer = folder + "/README";
  wnd->OpenFileDialog(9, CKTString("Any"), CKTString("*"), CKTString("Pick"), CKTString("txt"));
  // The rule cuts by position, not by looking for a dot: the last three characters are the
  // extension, the one before them is dropped, so README loses its "A".
  EXPECT_EQ(NextAnswer(), std::make_pair(20236, std::string("9 RE DME 0")));
  // Exactly 3,000,000 bytes are sent; one more is refused.
  WriteFile(folder + "/big.bin", std::string(3000000, 'b'));
  answer = folder + "/big.bin";
  wnd->OpenFileDialog(10, CKTString("Any"), CKTString("*"), CKTString("Pick"), CKTString("BIN"));
  std::pair<int, std::string> big = NextAnswer();
  // The 21 characters run up to and including the space after the size; the file's 6,000,000 hex
  // digits after it are not compared.
  EXPECT_EQ(big.second.substr(0, 21), "10 big bin 1 3000000 ");
  WriteFile(folder + "/big.bin", std::string(3000001, 'b'));
  wnd->OpenFileDialog(11, CKTString("Any"), CKTString("*"), CKTString("Pick"), CKTString("bin"));
  EXPECT_EQ(NextAnswer(), std::make_pair(20236, std::string("11 big bin 0")));
  // Cancelled, or a file that cannot be opened: no answer at all.
  answer.clear();
  wnd->OpenFileDialog(12, CKTString("Any"), CKTString("*"), CKTString("Pick"), CKTString("bin"));
  answer = folder + "/missing.txt";
  wnd->OpenFileDialog(13, CKTString("Any"), CKTString("*"), CKTString("Pick"), CKTString("txt"));
  // Checked once after both requests, so an answer to either would be caught.
  EXPECT_TRUE(NothingSent());
}

TEST_F(MainWndServicesTest, SaveDialogOpensTheFileAndASecondRequestTakesOver) {
  answer = folder + "/first.txt";
  wnd->SaveFileDialog(21, CKTString("Text"), CKTString("*.txt"), CKTString("Save"), CKTString("txt"));
  EXPECT_EQ(NextAnswer(), std::make_pair(20209, std::string("21")));
  ASSERT_NE(wnd->GetReceivedFile(), nullptr);
  // The file is left open here, so the next request finds an earlier one to close.
  ASSERT_TRUE(wnd->GetReceivedFile()->Write("abc", 3));
  answer = folder + "/second.txt";
  wnd->SaveFileDialog(22, CKTString("Text"), CKTString("*.txt"), CKTString("Save"), CKTString("txt"));
  EXPECT_EQ(NextAnswer(), std::make_pair(20209, std::string("22")));
  // The first file was closed where it stood.
  std::ifstream first(folder + "/first.txt", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>()), "abc");
  // A folder that does not exist: no file, no answer.
  answer = folder + "/none/x.txt";
  wnd->SaveFileDialog(23, CKTString("Text"), CKTString("*.txt"), CKTString("Save"), CKTString("txt"));
  EXPECT_TRUE(NothingSent());
  // The failed request has also given up second.txt, which was open until then.
  EXPECT_EQ(wnd->GetReceivedFile(), nullptr);
  // Filter texts beyond the dialog's 509 characters are cut, the pattern after the name.
  const std::string longName(600, 'n');
  answer.clear();
  wnd->SaveFileDialog(24, CKTString(longName.c_str()), CKTString("*.txt"), CKTString("Save"), CKTString("txt"));
  ASSERT_FALSE(asked.empty());
  // The name is cut from 600 to 509 and uses the whole allowance, which leaves 0 for the pattern.
  // The dialog was cancelled, but its request was still recorded.
  EXPECT_EQ(asked.back().nameLength, 509);
  EXPECT_EQ(asked.back().patternLength, 0);
  EXPECT_TRUE(asked.back().save);
}

TEST_F(MainWndServicesTest, OnlyWebAddressesAreOpened) {
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "http://", "-e http://x",
                          "https://a.b/\x01", "https://a b", "ftp://x", "/usr/bin/id",
                          "http://x;rm -rf ~"}) {
    EXPECT_FALSE(platform::IsWebAddress(bad)) << bad;
    EXPECT_FALSE(wnd->OpenURL(CKTString(bad))) << bad;
  }
  // These go to the check alone and not to OpenURL, so no browser is started. The scheme may be in
  // capitals.
  for (const char* good : {"http://example.invalid/a?b=c", "HTTPS://example.invalid/"}) {
    EXPECT_TRUE(platform::IsWebAddress(good)) << good;
  }
}

TEST_F(MainWndServicesTest, VolumeReachesThePlayersWaveDevice) {
  kttest::FakeWaveBackend fake;
  wnd->SetVolume(0, 30);  // no player: stored only
  EXPECT_EQ(wnd->GetVolume(), 30);
  // A level that none of the cases produces, so the first case cannot pass on a value left from
  // before.
  platform::WaveSetVolume(0, 0x12341234);
  CClientAudioPlayer player;
  SetClientAudioPlayer(&player);
  // Volumes are first limited to 0 to 100, then scaled to 16 bits and repeated in both halves: 1
  // is a hundredth of the full scale, 655 or 0x028F, giving 0x028F028F. 300 counts as 100 and -4
  // as 0.
  const struct { int volume; int stored; uint32_t level; } cases[] = {
      {50, 50, 0x80008000u}, {0, 0, 0}, {300, 100, 0xFFFFFFFFu}, {-4, 0, 0}, {1, 1, 0x028F028Fu}};
  for (const auto& c : cases) {
    wnd->SetVolume(7, c.volume);
    EXPECT_EQ(wnd->GetVolume(), c.stored) << c.volume;
    EXPECT_EQ(platform::WaveGetVolume(0), c.level) << c.volume;  // both channels
  }
  // The player is a local object, so the global pointer to it is cleared before it goes out of
  // scope.
  SetClientAudioPlayer(nullptr);
  wnd->SetVolume(0, 60);
  // Still the level of the last case, volume 1: without a player the 60 is stored and the device
  // is left alone.
  EXPECT_EQ(platform::WaveGetVolume(0), 0x028F028Fu);
  platform::WaveSetVolume(0, 0xFFFFFFFF);
}

TEST_F(MainWndServicesTest, ActivityVolumeCursorAndConstants) {
  ManualTicks ticks;
  platform::SetTickSource(&ticks);
  EXPECT_FALSE(wnd->IsUserActive());
  wnd->NoteUserActivity();
  EXPECT_TRUE(wnd->IsUserActive());
  // The limit is inclusive: 5000 ms after the activity the user still counts as active, at 5001 no
  // longer.
  ticks.ms += 5000;
  EXPECT_TRUE(wnd->IsUserActive());
  ticks.ms += 1;
  EXPECT_FALSE(wnd->IsUserActive());
  // Back to 100000, the very moment of the activity. A plain comparison of times would say active
  // again, so the expired query must have dropped the activity.
  ticks.ms -= 5001;  // cleared stays cleared
  EXPECT_FALSE(wnd->IsUserActive());
  // The clock is a local object; the global source must not point to it after the test.
  platform::SetTickSource(nullptr);

  // The volume of a new window, before any SetVolume.
  EXPECT_EQ(wnd->GetVolume(), 50);
  wnd->SetVolume(0, 80);
  EXPECT_EQ(wnd->GetVolume(), 80);
  wnd->SetVolume(0, 300);
  EXPECT_EQ(wnd->GetVolume(), 100);

  // Builds the chain window, outer, inner, target; the two ancestors answer 400 and 0.
  auto* outer = new ScrollingSurf(wnd.get(), 1, 400);
  wnd->AddChild(outer);
  auto* inner = new ScrollingSurf(outer, 2, 0);
  outer->AddChild(inner);
  auto* target = new CSurf(inner, 3, CKTRect(0, 0, 5, 5), CKTRect(0, 0, 5, 5), 0);
  inner->AddChild(target);
  // The parent answers 0, the grandparent 400: 400 replaces the duration.
  EXPECT_EQ(wnd->PointCursorAt(3, 1, 2, 10, 4, 250), 400);
  // An answer of 0 does not end the walk: both ancestors are asked, once each.
  EXPECT_EQ(inner->asked, 1);
  EXPECT_EQ(outer->asked, 1);
  ASSERT_NE(wnd->GetCursor(), nullptr);
  EXPECT_EQ(wnd->GetCursor()->GetTargetId(), 3);
  EXPECT_EQ(wnd->GetCursor()->GetInset(), 8);
  EXPECT_EQ(wnd->PointCursorAt(99, 1, 2, 3, 4, 250), -1);
  EXPECT_EQ(wnd->GetCursor()->GetTargetId(), 3) << "a missing surface leaves the cursor";

  EXPECT_EQ(wnd->GetCapabilityFlags(), 0x8528B5FEu);
  EXPECT_EQ(wnd->GetFeatureFlags(), 0x0ACE7BFCu);
  EXPECT_EQ(wnd->GetCapabilityExtra(), 1);
  EXPECT_EQ(wnd->HandleAppLink("a", "b", "c"), 0);
  // Without a text entry nothing is sent.
  wnd->EndModalDialog(3, 1, CKTString("x"));
  EXPECT_TRUE(NothingSent());
}

}  // namespace
