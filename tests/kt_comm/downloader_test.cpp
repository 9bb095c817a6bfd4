// File downloads served by the scripted controller on loopback into real files.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "controller_fixture.h"
#include "downloader.h"
#include "folder_ops.h"
#include "ktmsg.h"
#include "ktserver.h"
#include "socketsink.h"

namespace {

using logintest::JumpClock;
using logintest::LogCapture;
using logintest::ScriptedController;
using logintest::TickSourceScope;

// Serves scripted files to a logged-in session and compares what reaches the disk, the tracker,
// the log and the downloader's state with what each script promises. Start has to run before
// Download, because it creates the controller, publishes the global server and logs in; the
// request code below must also stand in the script's download_codes. Download blocks, so tests
// that must act in the middle of a transfer do it from the tracker's cancel poll. The last test
// needs no session and calls the progress callback directly.
constexpr int kRequestCode = 20123;

// Keeps the reports in the order they came. Without an onCheck callback it never cancels; with
// one, the callback gets the tracker itself, so it can decide from the progress seen so far.
class RecordingTracker : public CDownloadTracker {
 public:
  void OnProgress(int done, int total) override { progress.emplace_back(done, total); }
  void OnError(CKTString text) override { errors.push_back(logintest::Narrow(text)); }
  bool IsCancelled() override {
    // Counted before the callback runs, so the callback sees the current poll included: a test for
    // cancelChecks > 10 first holds on the eleventh poll.
    ++cancelChecks;
    return onCheck ? onCheck(*this) : false;
  }
  std::vector<std::pair<int, int>> progress;
  std::vector<std::string> errors;
  int cancelChecks = 0;
  std::function<bool(RecordingTracker&)> onCheck;
};

// A file that is missing reads as an empty string, just like an empty file, so a caller that
// expects empty content has to check that the path exists as well.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FillPattern(int n) {
  std::string out;
  // Byte i is i * 7 modulo 256, for example 259 & 0xFF = 3 for i = 37. The size_fill files are
  // compared with this, so the controller's script has to fill them by the same rule. The run
  // repeats only every 256 bytes, so a chunk written at the wrong offset shows up unless it is off
  // by a multiple of 256.
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(i * 7 & 0xFF));
  return out;
}

// A logged-in session to a controller that serves the files of `filesJson`.
class DownloadFixture : public ::testing::Test {
 protected:
  void Start(const std::string& filesJson) {
    // filesJson is pasted in unquoted as the value of "files", so it must be a complete JSON
    // object with its own braces.
    std::string script = std::string("{\"download_codes\": [") + std::to_string(kRequestCode) +
                         "], \"files\": " + filesJson + "}";
    controller_ = std::make_unique<ScriptedController>(ScriptedController::ScriptArgs(scripts_, script));
    ASSERT_TRUE(controller_->Ok());
    SetMainWindowSink(nullptr);
    // The global pointer refers to a member of the fixture, which is why TearDown clears it before
    // the members are destroyed.
    SetGlobalServer(&server_);
    server_.SetLogin(14, CKTString(controller_->Address().c_str()), CKTString(""), CKTString(""),
                     CKTString(""), 0);
    ASSERT_EQ(server_.Connect(nullptr), 1001);
  }
  void TearDown() override { SetGlobalServer(nullptr); }

  bool Download(CFileDownloader& downloader, const char* name) {
    // The request carries the downloader's sink id, by which the replies find their way back to
    // it. The name is the key in the script; the path written to was fixed when the downloader was
    // built.
    CKTMSG request(downloader.GetSinkId(), kRequestCode, 0, 0);
    request.WriteString(CKTString(name));
    return downloader.Download(&request);
  }

  std::string Target(const char* name) const { return files_.File(name); }

  // Members are destroyed from the bottom up: the controller goes first, then the session, and the
  // two folders last, after everything that uses files in them.
  kttest::TempDir scripts_;
  kttest::TempDir files_;
  CKTServer server_;
  std::unique_ptr<ScriptedController> controller_;
};

TEST_F(DownloadFixture, ChunkedFileReportsProgressAndIsWrittenWhole) {
  Start(R"({"big.bin": {"size_fill": 100000, "reply_code": 8301, "chunk_sizes": [60000, 40000]},
            "odd.bin": {"size_fill": 10001, "reply_code": 8333, "chunk_size": 4999}})");
  RecordingTracker tracker;
  CFileDownloader downloader(&tracker, CKTString(Target("big.bin").c_str()));
  EXPECT_TRUE(Download(downloader, "big.bin"));
  // Each report gives the bytes held before the chunk that has just come, so two chunks give 0 and
  // 60000. The finished 100000 is not reported.
  EXPECT_EQ(tracker.progress, (std::vector<std::pair<int, int>>{{0, 100000}, {60000, 100000}}));
  EXPECT_EQ(ReadWholeFile(Target("big.bin")), FillPattern(100000));
  EXPECT_TRUE(tracker.errors.empty());

  // Chunk lengths that are not multiples of 4 arrive padded.
  CFileDownloader odd(nullptr, CKTString(Target("odd.bin").c_str()));
  // 10001 bytes in steps of 4999 make chunks of 4999, 4999 and 3, each one byte short of a
  // multiple of 4. Padding that slipped into the file would shift the second chunk and change the
  // length.
  EXPECT_TRUE(Download(odd, "odd.bin"));
  EXPECT_EQ(ReadWholeFile(Target("odd.bin")), FillPattern(10001));
}

TEST_F(DownloadFixture, SingleMessageFilesOfEveryCode) {
  Start(R"({"a.bin": {"text": "hello", "reply_code": 8131},
            "b.bin": {"size_fill": 70000, "reply_code": 8132},
            "c.bin": {"hex": "00ff10", "reply_code": 8149},
            "empty.bin": {"text": "", "reply_code": 8131}})");
  // The length 3 is given explicitly because the content starts with a zero byte, at which a plain
  // C string would end.
  const std::pair<const char*, std::string> cases[] = {
      {"a.bin", "hello"}, {"b.bin", FillPattern(70000)}, {"c.bin", std::string("\x00\xff\x10", 3)},
      {"empty.bin", ""}};
  for (const auto& c : cases) {
    RecordingTracker tracker;
    CFileDownloader downloader(&tracker, CKTString(Target(c.first).c_str()));
    EXPECT_TRUE(Download(downloader, c.first)) << c.first;
    // Needed for empty.bin: a download of no bytes must still create the file, and reading alone
    // could not tell the two apart.
    EXPECT_TRUE(platform::PathExists(Target(c.first))) << c.first;
    EXPECT_EQ(ReadWholeFile(Target(c.first)), c.second) << c.first;
    EXPECT_EQ(downloader.GetState(), CFileDownloader::kDone);
  }
}

TEST_F(DownloadFixture, BadFilesFailWithoutWritingAFile) {
  Start(R"({"zero.bin":    {"text": "", "reply_code": 8301},
            "oversize.bin": {"text": "0123456789", "reply_code": 8131, "size": 1000},
            "negsize.bin":  {"text": "0123456789", "reply_code": 8131, "size": -1},
            "overrun.bin":  {"text": "abcdefgh", "reply_code": 8301, "chunk_size": 3, "total": 4},
            "bigfield.bin": {"text": "abcdefgh", "reply_code": 8301, "chunk_size": 4, "chunk_field": 1000},
            "negfield.bin": {"text": "abcdefgh", "reply_code": 8301, "chunk_size": 4, "chunk_field": -4},
            "negtotal.bin": {"text": "abcdefgh", "reply_code": 8333, "chunk_size": 4, "total": -5},
            "huge.bin":     {"text": "abcdefgh", "reply_code": 8301, "chunk_size": 4, "total": 268435457},
            "unexpected.bin": {"text": "abcd", "reply_code": 8200}})");
  // A null logPart or trackerError means that this channel is not checked for the case.
  struct Case {
    const char* name;
    const char* logPart;
    const char* trackerError;
  };
  // In overrun.bin the first chunk of 3 fits the total of 4, but the second would make 6. The
  // total in huge.bin is 256 MB plus one byte, the smallest that is too large.
  const Case cases[] = {
      {"zero.bin", "expected 0", nullptr},
      {"oversize.bin", "announces 1000 bytes but carries 10", nullptr},
      {"negsize.bin", "announces -1 bytes", nullptr},
      {"overrun.bin", "runs past the total of 4", nullptr},
      {"bigfield.bin", "chunk of 1000 bytes carries only 4", nullptr},
      {"negfield.bin", "chunk of -4 bytes", nullptr},
      {"negtotal.bin", "impossible total of -5", nullptr},
      {"huge.bin", "impossible total of 268435457", nullptr},
      {"unexpected.bin", nullptr, "Unexpected message from system controller"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    RecordingTracker tracker;
    CFileDownloader downloader(&tracker, CKTString(Target(c.name).c_str()));
    EXPECT_FALSE(Download(downloader, c.name)) << c.name;
    EXPECT_EQ(downloader.GetState(), CFileDownloader::kFailed) << c.name;
    EXPECT_FALSE(platform::PathExists(Target(c.name))) << c.name;
    if (c.logPart != nullptr) {
      EXPECT_TRUE(log.Contains(c.logPart)) << c.name;
    }
    if (c.trackerError != nullptr) {
      EXPECT_EQ(tracker.errors, std::vector<std::string>{c.trackerError}) << c.name;
    }
    // A refused file must not cost the session its link; the following cases also run over this
    // same connection.
    EXPECT_TRUE(server_.IsConnected()) << c.name;
  }
}

TEST_F(DownloadFixture, LaterChunkWithAnotherTotalKeepsTheFirst) {
  Start(R"({"t.bin": {"text": "abcdefgh", "reply_code": 8301, "chunk_size": 4, "totals": [8, 6]}})");
  LogCapture log;
  CFileDownloader downloader(nullptr, CKTString(Target("t.bin").c_str()));
  EXPECT_TRUE(Download(downloader, "t.bin"));
  // The total of 8 from the first chunk stays in force, so both chunks of 4 are taken; the 6 in
  // the second header is only logged.
  EXPECT_EQ(ReadWholeFile(Target("t.bin")), "abcdefgh");
  EXPECT_TRUE(log.Contains("total of 6 after 8"));
}

// The process's mapped memory in kB (VmSize).
long MappedKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the seven characters of the label; stol then passes over the blanks and stops before
    // the unit. If the line is not found the answer is -1, which the caller's check for a positive
    // value catches.
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

// A chunk header is the controller's word only: a file announced at the 256 MB limit holds
// memory for the bytes that came, not for the announcement, whether the controller then
// sends nothing, a few bytes, or the link goes.
TEST_F(DownloadFixture, AnnouncedTotalReservesNothingBeforeTheBytesCome) {
  // 256 * 1024 * 1024, the largest total that is still accepted.
  constexpr int kAnnounced = 268435456;
  const struct {
    const char* name;   // also the file's name
    const char* serve;  // the file's entry in the controller's script, less the total
    size_t chunks;      // progress reports before the memory is read
    bool linkLost;      // the controller goes away then (last); else the download is cancelled
  } cases[] = {
      {"header-only.bin", R"({"text": "", "reply_code": 8301)", 1, false},
      {"eight-in-two.bin", R"({"text": "abcdefgh", "reply_code": 8301, "chunk_size": 4)", 2, false},
      {"ten.bin", R"({"text": "0123456789", "reply_code": 8333, "chunk_size": 10)", 1, false},
      {"ten-then-link-lost.bin", R"({"text": "0123456789", "reply_code": 8301)", 1, true},
  };
  std::string files = "{";
  for (const auto& c : cases) {
    if (files.size() > 1) files += ", ";
    // The serve texts lack their closing brace, so that the total can be added as the last member
    // before it.
    files += std::string("\"") + c.name + "\": " + c.serve +
             ", \"total\": " + std::to_string(kAnnounced) + "}";
  }
  Start(files + "}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTracker tracker;
    CFileDownloader downloader(&tracker, CKTString(Target(c.name).c_str()));
    const long before = MappedKb();
    ASSERT_GT(before, 0);
    long during = -1;
    // The controller sends no more: the download is given up (or the link taken away) once
    // the chunks are in.
    tracker.onCheck = [&](RecordingTracker& t) {
      // Waits for the expected number of reports and measures once: after that, during is no
      // longer negative and later polls do nothing.
      if (t.progress.size() < c.chunks || during >= 0) return false;
      during = MappedKb();
      if (!c.linkLost) return true;
      // Returns false after taking the controller away, so that the lost link and not a cancel has
      // to end the download.
      controller_.reset();
      return false;
    };
    EXPECT_FALSE(Download(downloader, c.name));
    ASSERT_EQ(tracker.progress.size(), c.chunks);
    EXPECT_EQ(tracker.progress.front(), std::make_pair(0, kAnnounced));
    // Mapped memory counts address space even if it is never touched, so reserving the announced
    // total would add 262144 kB, far above the 32768 allowed here.
    EXPECT_LT(during - before, 32 * 1024) << "kB mapped for the bytes received";
    EXPECT_FALSE(platform::PathExists(Target(c.name)));
    EXPECT_NE(server_.IsConnected(), c.linkLost);
  }
}

TEST_F(DownloadFixture, TargetThatCannotBeCreatedIsReported) {
  Start(R"({"a.bin": {"text": "hello", "reply_code": 8131},
            "c.bin": {"text": "hello", "reply_code": 8301}})");
  // One file comes in a single message and the other in chunks, as both ways of receiving must
  // report the failed open, and just once.
  for (const char* name : {"a.bin", "c.bin"}) {
    RecordingTracker tracker;
    std::string target = files_.File("missing-folder/") + name;
    CFileDownloader downloader(&tracker, CKTString(target.c_str()));
    EXPECT_FALSE(Download(downloader, name));
    EXPECT_EQ(tracker.errors, std::vector<std::string>{"ERROR: Cannot open file for writing"});
  }
}

TEST_F(DownloadFixture, MessagesForAnotherSinkAreIgnoredUntilCancelled) {
  Start(R"({"other.bin": {"text": "hello", "reply_code": 8131, "sink": 9999},
            "slow.bin": {"size_fill": 4000, "reply_code": 8301, "chunk_size": 1000, "delay_ms": 200}})");
  RecordingTracker tracker;
  tracker.onCheck = [](RecordingTracker& t) { return t.cancelChecks > 10; };
  CFileDownloader downloader(&tracker, CKTString(Target("other.bin").c_str()));
  EXPECT_FALSE(Download(downloader, "other.bin"));
  // Cancelling leaves the state at running; failed is for files that were refused.
  EXPECT_EQ(downloader.GetState(), CFileDownloader::kRunning);
  EXPECT_FALSE(platform::PathExists(Target("other.bin")));

  // Cancelled after the first chunk: false, and nothing is written.
  RecordingTracker cancelling;
  cancelling.onCheck = [](RecordingTracker& t) { return !t.progress.empty(); };
  CFileDownloader slow(&cancelling, CKTString(Target("slow.bin").c_str()));
  EXPECT_FALSE(Download(slow, "slow.bin"));
  // The 200 ms between chunks leave time for a poll to see the first report before the second
  // chunk arrives.
  EXPECT_EQ(cancelling.progress.size(), 1u);
  EXPECT_FALSE(platform::PathExists(Target("slow.bin")));
}

TEST_F(DownloadFixture, StalledDownloadGivesUpAfter45SecondsOfSilence) {
  Start(R"({"stall.bin": {"text": "abcdefgh", "reply_code": 8301, "chunk_size": 2, "stall_after": 1}})");
  // Installed only after Start, so the login has run on the ordinary clock.
  JumpClock clock;
  TickSourceScope scope(&clock);
  RecordingTracker tracker;
  int checksBeforeJump = 0;
  tracker.onCheck = [&](RecordingTracker& t) {
    // A few quiet pumps after the first chunk, then the clock leaps past the limit
    // in one step (a slower leap would let the session declare the link dead first).
    if (!t.progress.empty() && ++checksBeforeJump == 5) clock.Jump(45001);
    return false;
  };
  CFileDownloader downloader(&tracker, CKTString(Target("stall.bin").c_str()));
  EXPECT_FALSE(Download(downloader, "stall.bin"));
  // The counter moves only once a chunk has come. Fewer than 5 means the download ended too early,
  // and more than 5 that it went on polling after the leap.
  EXPECT_EQ(checksBeforeJump, 5) << "gave up before the limit";
  EXPECT_TRUE(server_.IsConnected()) << "the stall, not the link, ended the download";
  EXPECT_EQ(downloader.GetState(), CFileDownloader::kRunning);
  EXPECT_FALSE(platform::PathExists(Target("stall.bin")));
}

TEST_F(DownloadFixture, LostLinkEndsTheDownload) {
  Start(R"({"x.bin": {"text": "abcdefgh", "reply_code": 8301, "stall_after": 0}})");
  controller_.reset();  // the controller goes away
  CFileDownloader downloader(nullptr, CKTString(Target("x.bin").c_str()));
  EXPECT_FALSE(Download(downloader, "x.bin"));
  // The downloader must have left the session's sinks on failure too, or the session would keep a
  // pointer to a destroyed object.
  EXPECT_FALSE(server_.IsSinkRegistered(&downloader));
}

TEST(FileDownloader, ReceiveProgressReachesTheTrackerForSingleFilesOnly) {
  RecordingTracker tracker;
  CFileDownloader downloader(&tracker, CKTString("/nonexistent/never-written"));
  downloader.OnReceiveProgress(8131, 0, 5, 10);
  downloader.OnReceiveProgress(8149, 0, 7, 10);
  downloader.OnReceiveProgress(8301, 0, 9, 10);
  // 8131 + 65536 has the same low 16 bits as 8131, so a comparison on a shortened code would
  // wrongly let it through. Code 8301 is left out because chunked files report from their chunk
  // headers.
  downloader.OnReceiveProgress(8131 + 65536, 0, 9, 10);
  EXPECT_EQ(tracker.progress, (std::vector<std::pair<int, int>>{{5, 10}, {7, 10}}));
}

}  // namespace
