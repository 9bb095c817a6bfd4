// The LiDAR scans page: its file list in a real application-data folder (names from the
// Python naming reference), "New Scan", deleting after the confirm dialog, and the upload
// to the scripted controller found through the LAN responder, rebuilt from the recorded
// request bodies, with its failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_data_folder.h"
#include "controller_fixture.h"
#include "controller_list.h"
#include "graphstore.h"
#include "ktfile_path.h"
#include "ktserver.h"
#include "launcher_button.h"
#include "launcher_hooks.h"
#include "launcher_icon.h"
#include "launcher_test_util.h"
#include "launcher_text.h"
#include "lidar_page.h"
#include "mainwnd_step.h"
#include "message_dialog.h"
#include "python_peer.h"
#include "route_finder.h"
#include "serverpool.h"
#include "session_pages_fixture.h"
#include "session_test_util.h"
#include "test_support.h"

namespace {

using logintest::ScriptedController;
namespace fs = std::filesystem;

std::string g_linkFolder;
std::string g_linkPrefix;
std::string g_linkLabel;
// Takes the place of the app link that "New Scan" calls. The three texts are copied into strings,
// so the test can compare them after the call without relying on the caller's buffers.
int RecordAppLink(const char* folder, const char* prefix, const char* label) {
  g_linkFolder = folder;
  g_linkPrefix = prefix;
  g_linkLabel = label;
  return 0;
}

using launchertest::LanResponder;

// Binary mode keeps the bytes as they are, so the result can be compared with what was written.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two digits make one byte and a single digit left at the end is dropped: "4d5" gives the one byte
// 0x4d.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Copies the bytes because the offset need not be aligned. When fewer than four bytes are left the
// answer is 0, as for offset 4 in a body of 7 bytes.
int32_t I32At(const std::string& body, size_t offset) {
  int32_t v = 0;
  if (offset + 4 <= body.size()) std::memcpy(&v, body.data() + offset, 4);
  return v;
}

// Prepares a system whose id determines the prefix of its scan files in the application-data
// folder, and drives the page both directly and through whole uploads. The tests write files under
// that prefix with Scan and Write, then look at what the page lists, deletes or sends.
class LiDARPageTest : public launchertest::SessionPagesTest {
 protected:
  static constexpr const char* kSystemId = "LidarHome";

  void SetUp() override {
    SessionPagesTest::SetUp();
    // A fatal failure in the base only leaves the base's own SetUp, so without this check the rest
    // would go on with a fixture that is half set up.
    if (HasFatalFailure()) return;
    folder_ = platform::AppDataFolder();
    LauncherHooks hooks;
    hooks.handleAppLink = &RecordAppLink;
    SetLauncherHooks(hooks);
    system_.SetID(CKTString(kSystemId));
    system_.SetPassword(CKTString("secret"));
    // The prefix from the independent naming reference.
    const std::string hash = kttest::RunPython("tools/oracles/naming_reference.py",
                                               {"hash", kttest::ToHex(kSystemId, 9)});
    char prefix[32];
    // The number follows the first space of the script's answer and is padded to eight digits:
    // 1234 would give "scan00001234".
    std::snprintf(prefix, sizeof prefix, "scan%08d", std::atoi(hash.substr(hash.find(' ') + 1).c_str()));
    prefix_ = prefix;
  }
  std::string Scan(const std::string& label) { return folder_ + "/" + prefix_ + label + ".usdz"; }
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the next line of a test runs.
  void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  CUserLaunchLiDAR* MakePage(CUserLaunchPage* host = nullptr) {
    // Adding the page changes the window's tree, so it is built and laid out under the tree lock.
    CKTLock lock(wnd->GetTreeLock());
    auto* page = new CUserLaunchLiDAR(host, CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480), &system_);
    wnd->AddChild(page);
    page->LayoutAll();
    return page;
  }
  std::vector<std::string> Labels(CUserLaunchLiDAR* page) {
    std::vector<std::string> out;
    for (int i = 0; i < page->GetScanCount(); ++i) {
      out.push_back(logintest::Narrow(page->GetScan(i)->GetLabel()->GetText()));
    }
    // A folder is read in no fixed order, so the labels are sorted before a test compares them.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Sends the scan through the page's overlay; answers the last status text, once the
  // overlay has gone again.
  std::string Upload(CUserLaunchLiDAR* page, const std::string& label,
                     const std::function<void()>& whileRunning = nullptr) {
    {
      CKTLock lock(wnd->GetTreeLock());
      page->StartTransmit(CKTString(Scan(label).c_str()), CKTString(label.c_str()));
    }
    std::string status;
    bool ran = false;
    bool ignoredChecked = false;
    // The overlay is fetched again on each pass because it disappears when the upload ends. Its
    // text is stored each time it is still there, so what remains is the last status it showed.
    PumpUntil([&] {
      CTransmitScanOverlay* overlay = page->GetOverlay();
      if (overlay == nullptr) return true;
      if (!ignoredChecked && overlay->IsUploading()) {
        // While the overlay shows, back and a second send change nothing.
        ignoredChecked = true;
        EXPECT_EQ(page->OnBack(), 1);
        EXPECT_EQ(page->StartTransmit(CKTString(Scan(label).c_str()), CKTString("again")), 1);
        EXPECT_EQ(page->GetOverlay(), overlay);
      }
      // Runs the caller's hook once, on the first pass that finds the upload under way.
      if (!ran && whileRunning && overlay->IsUploading()) {
        ran = true;
        whileRunning();
      }
      status = logintest::Narrow(overlay->GetStatusText()->GetText());
      return false;
    }, 60);
    return status;
  }

  // The page is given this object's address, so a password changed here reaches the next upload
  // without a new page.
  CSavedSystemDef system_;
  std::string folder_;
  std::string prefix_;
};

TEST_F(LiDARPageTest, ListsTheSystemsScansCaseBlindOnThePrefixOnly) {
  Write(Scan("Kitchen"), "k");
  Write(folder_ + "/" + prefix_ + "Den.USDZ", "x");                      // extension in capitals
  std::string upper = prefix_;
  upper[0] = 'S';
  upper[1] = 'C';
  Write(folder_ + "/" + upper + "Hall.usdz", "h");                        // prefix in capitals
  Write(folder_ + "/scan00000001Other.usdz", "o");                       // another system
  Write(Scan("\xce\xa9mega"), "w");                                       // not Latin-1
  // A folder with a matching name must not become a row.
  fs::create_directory(Scan("Folder"));
  CUserLaunchLiDAR* page = MakePage();
  // The file with the capital extension, the other system's file and the folder are left out, and
  // the omega shows as a question mark, which sorts before the letters.
  EXPECT_EQ(Labels(page), (std::vector<std::string>{"?mega", "Hall", "Kitchen"}));
  EXPECT_EQ(page->GetEmptyText()->GetAlpha(), 0);
  // The row of a name that is not 8-bit text still names its own file.
  for (int i = 0; i < page->GetScanCount(); ++i) {
    EXPECT_TRUE(fs::exists(PathToUtf8(page->GetScan(i)->GetPath())))
        << PathToUtf8(page->GetScan(i)->GetPath());
  }
  EXPECT_EQ(page->ScanExists(CKTString("Kitchen")), 1);
  EXPECT_EQ(page->ScanExists(CKTString("Den")), 0);

  // 33 matching files: 32 rows; the list scrolls, so rows leave room for the bar.
  for (int i = 0; i < 33; ++i) Write(Scan("Many" + std::to_string(i)), "m");
  {
    CKTLock lock(wnd->GetTreeLock());
    // Activating the page makes it read the folder again, now with more matching files than it has
    // rows for.
    page->OnActivate(2);
  }
  EXPECT_EQ(page->GetScanCount(), CUserLaunchLiDAR::kMaxScans);
  // Rows are 55 high, so the second one starts at 55; 24 of the width is left to the scroll bar.
  EXPECT_TRUE(launchertest::RectIs(page->GetScan(1)->GetRect(1), 0, 55, 800 - 24, 55));
}

TEST_F(LiDARPageTest, NewScanHandsTheFolderPrefixAndFirstFreeLabel) {
  CUserLaunchLiDAR* page = MakePage();
  EXPECT_EQ(page->GetEmptyText()->GetAlpha(), 255);
  // These files appear after the page has listed an empty folder, so the free label has to come
  // from the disk and not from the page's rows.
  Write(Scan("Scan1"), "1");
  Write(Scan("Scan3"), "3");
  EXPECT_EQ(page->OnMenubarButton2(), 1);
  EXPECT_EQ(g_linkFolder, "file://" + folder_);
  EXPECT_EQ(g_linkPrefix, prefix_);
  EXPECT_EQ(g_linkLabel, "Scan2");
  // With 1 to 99 taken, the search has to go on to a number of three digits.
  for (int i = 1; i <= 99; ++i) Write(Scan("Scan" + std::to_string(i)), "n");
  EXPECT_EQ(logintest::Narrow(page->NextScanLabel()), "Scan100");
}

TEST_F(LiDARPageTest, DeleteAsksFirstAndRefreshes) {
  Write(Scan("Attic"), "a");
  Write(Scan("Basement"), "b");
  CUserLaunchPage* host;
  {
    CKTLock lock(wnd->GetTreeLock());
    host = new CUserLaunchPage(wnd, wnd->GetLayoutSizeRect(0), wnd->GetLayoutSizeRect(1), 0, nullptr);
    wnd->AddChild(host);
  }
  CUserLaunchLiDAR* page = MakePage(host);
  ASSERT_EQ(page->GetScanCount(), 2);
  CLiDARScan* row = page->GetScan(0);
  // The path is copied now because the row no longer exists once the deletion is confirmed.
  const std::string path = PathToUtf8(row->GetPath());
  CKTLock lock(wnd->GetTreeLock());
  EXPECT_EQ(row->OnChildAction(row->GetDeleteButton(), 0), 1);
  ASSERT_NE(dynamic_cast<CConfirmDialog*>(host->GetDialog()), nullptr);
  row->OnDialogCancel();
  EXPECT_EQ(host->GetDialog(), nullptr);
  EXPECT_TRUE(fs::exists(path));
  // Asking again after a cancel shows that the row still works and can open a second dialog.
  row->OnChildAction(row->GetDeleteButton(), 0);
  row->OnDialogOK();  // the row goes with the refresh
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(page->GetScanCount(), 1);
  EXPECT_EQ(host->GetDialog(), nullptr);
}

// 21474837 is the smallest size whose product with 100, 2147483700, no longer fits in 32 bits;
// 21474836 still fits. The result is rounded down, so 64000 of 64001 is 99, and a total of 0 gives
// 0 without a division.
TEST(ScanUpload, PercentIsComputedIn64Bits) {
  struct Case {
    int64_t sent, total;
    int percent;
  } cases[] = {
      {0, 0, 0}, {64000, 64001, 99}, {64001, 64001, 100}, {21474837, 21474837, 100},
      {64000, 21474837, 0}, {21474836, 21474837, 99}, {2147483647, 2147483647, 100},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanUploadPercent(c.sent, c.total), c.percent) << c.sent;
}

TEST_F(LiDARPageTest, UploadRebuildsTheFileOnTheController) {
  kttest::TempDir scriptDir;
  std::vector<std::string> args = ScriptedController::ScriptArgs(
      scriptDir, R"({"steps": [{"on_code": 20264, "times": 0,
                      "send": {"sink": "$sink", "code": "$code+1", "fields": [["i32", 1]]}}]})");
  for (const char* a : {"--password", "secret", "--login-mode", "check"}) args.push_back(a);
  ScriptedController controller(args);
  ASSERT_TRUE(controller.Ok());
  LanResponder responder(kSystemId, controller.Port());
  ASSERT_TRUE(responder.Ok());
  CUserLaunchLiDAR* page = MakePage();
  // The controller keeps the records of all sizes in one list, so this counts those that belong to
  // earlier uploads.
  size_t seen = 0;
  // The sizes cover no data, a single byte, 64000 and one byte more, and a file of several chunks.
  for (size_t size : {size_t{0}, size_t{1}, size_t{64000}, size_t{64001}, size_t{200000}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // The pattern repeats after 2048 bytes, and 64000 is not a multiple of that, so chunks sent
    // twice or in the wrong order would change the rebuilt file.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7919 + 13) >> 3);
    const std::string label = "Size" + std::to_string(size);
    Write(Scan(label), content);
    EXPECT_EQ(Upload(page, label), "Done");
    EXPECT_FALSE(session.server.IsConnected());
    // Rounds up, so a last partial chunk counts as one. An empty file has no chunks and sends its
    // header alone.
    const size_t chunks = (size + kScanChunkBytes - 1) / kScanChunkBytes;
    const auto records = controller.WaitRecords("20264", seen + 1 + chunks);
    ASSERT_EQ(records.size(), seen + 1 + chunks);
    const std::string header = FromHex(records[seen].at("body"));
    // The header body holds a 0 to mark its kind, the length of the label, and the label's text
    // from byte 8 on.
    EXPECT_EQ(I32At(header, 0), 0);
    EXPECT_EQ(I32At(header, 4), static_cast<int32_t>(label.size()));
    EXPECT_EQ(header.substr(8, label.size()), label);
    std::string rebuilt;
    int64_t remaining = static_cast<int64_t>(size);
    for (size_t i = 1; i <= chunks; ++i) {
      ASSERT_EQ(records[seen + i].count("body_cut"), 0u);
      const std::string body = FromHex(records[seen + i].at("body"));
      const int32_t n = I32At(body, 4);
      remaining -= n;
      EXPECT_EQ(I32At(body, 0), 1);
      // Each chunk also tells how many bytes come after it, so the last one must say 0.
      EXPECT_EQ(I32At(body, 8), remaining);
      // Twelve bytes of fields come before the data, which is padded to a multiple of four: one
      // byte of data makes a body of 16. Only the n real bytes are taken over below.
      EXPECT_EQ(body.size(), 12 + ((static_cast<size_t>(n) + 3) & ~size_t{3}));
      rebuilt += body.substr(12, n);
    }
    // Compared as a truth value so that a failure prints the size and not the whole content.
    EXPECT_TRUE(rebuilt == content) << "rebuilt " << rebuilt.size() << " bytes";
    EXPECT_EQ(Bytes(Scan(label)), content);  // the file stays
    seen += 1 + chunks;
  }
}

TEST_F(LiDARPageTest, UploadFailuresCloseTheSessionAndKeepTheFile) {
  const std::string reply =
      R"({"on_code": 20264, "times": 0, "send": {"sink": "$sink", "code": "$code+1", "fields": [["i32", 1]]}})";
  // The script is either a JSON list of steps, used as it stands, or one of the words kill,
  // delete, sparse and truncate, which the loop turns into a script or an action on the file.
  struct Case {
    const char* name;
    const char* script;
    const char* password;
    bool responder;
    size_t size;
    const char* status;
  };
  const Case cases[] = {
      {"no responder", "[]", "secret", false, 10, scanstatus::kCannotLocate},
      {"wrong password", "[]", "wrong", true, 10, scanstatus::kCannotConnect},
      {"closed on the header", R"([{"on_code": 20264, "close": true}])", "secret", true, 10,
       scanstatus::kHeaderFailed},
      {"closed after chunk 2", "kill", "secret", true, 200000, scanstatus::kChunkFailed},
      {"deleted before the open", "delete", "secret", true, 10, scanstatus::kOpenFailed},
      {"sparse over 2^31 - 1", "sparse", "secret", true, 0, scanstatus::kOpenFailed},
      {"truncated while a reply is held", "truncate", "secret", true, 200000,
       scanstatus::kChunkFailed},
  };
  // One page serves all cases, so each case also shows that the failure before it left the page
  // able to send again.
  CUserLaunchLiDAR* page = MakePage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mode = c.script;
    kttest::TempDir scriptDir;
    std::string script = "[" + reply + "]";
    if (mode == "kill") {
      // Three answers cover the header and two chunks, so the third chunk gets none.
      script = R"([{"on_code": 20264, "times": 3, "send": {"sink": "$sink", "code": "$code+1", "fields": [["i32", 1]]}}])";
    } else if (mode == "truncate") {
      // Each reply is held for 1500 ms, which gives the helper time to shorten the file between
      // two chunks.
      script = R"([{"on_code": 20264, "times": 0, "after_ms": 1500, "send": {"sink": "$sink", "code": "$code+1", "fields": [["i32", 1]]}}])";
    } else if (mode[0] == '[') {
      script = mode;
    }
    std::vector<std::string> args = ScriptedController::ScriptArgs(scriptDir, "{\"steps\": " + script + "}");
    for (const char* a : {"--password", "secret", "--login-mode", "check"}) args.push_back(a);
    // Held by pointer so that the kill case can end the controller in the middle of an upload.
    auto controller = std::make_unique<ScriptedController>(args);
    ASSERT_TRUE(controller->Ok());
    std::unique_ptr<LanResponder> responder;
    if (c.responder) responder = std::make_unique<LanResponder>(kSystemId, controller->Port());
    system_.SetPassword(CKTString(c.password));
    // The case's position in the table gives each one a file of its own, "Fail0" to "Fail6".
    const std::string label = std::string("Fail") + std::to_string(&c - cases);
    const std::string path = Scan(label);
    Write(path, std::string(c.size, 'x'));
    // Grows the empty file to 2147483648 bytes, one more than a signed 32-bit size can hold,
    // without writing any data.
    if (mode == "sparse") fs::resize_file(path, (uintmax_t{1} << 31));
    std::function<void()> during;
    if (mode == "kill") {
      during = [&] {
        controller->WaitRecords("20264", 3, 20000);
        controller.reset();
      };
    } else if (mode == "delete") {
      // The file is gone before the upload starts, so locating and connecting still work and only
      // the opening fails.
      fs::remove(path);
    } else if (mode == "truncate") {
      during = [&] {
        // The second record is the first chunk. While its reply is held, the file shrinks from
        // 200000 to 70000 bytes, less than the upload has announced.
        controller->WaitRecords("20264", 2, 20000);
        fs::resize_file(path, 70000);
      };
    }
    // A hook that waits would hold the tree lock: it runs on a helper thread.
    std::thread helper;
    // The hook handed to Upload only starts the thread and returns at once. A case with nothing to
    // do passes an empty function, which Upload skips.
    std::function<void()> start = during ? std::function<void()>([&] { helper = std::thread(during); })
                                         : std::function<void()>();
    EXPECT_EQ(Upload(page, label, start), c.status);
    // The thread uses the controller and the path of this pass by reference, so it must end before
    // they go; destroying a thread that was not joined would also end the program.
    if (helper.joinable()) helper.join();
    EXPECT_FALSE(session.server.IsConnected());
    if (mode != "delete") {
      EXPECT_TRUE(fs::exists(path));
    }
    if (mode == "sparse") fs::remove(path);
  }
}

}  // namespace
