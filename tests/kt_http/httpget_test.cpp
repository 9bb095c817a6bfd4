// HTTP_Get and HTTP_DownloadFile against the scripted HTTP peer on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "file_io.h"
#include "http_test_util.h"
#include "httphelp.h"
#include "ktmemoryfile.h"
#include "test_support.h"
#include "tick_clock.h"

using httptest::LogCapture;
using httptest::Pattern;

namespace {

// Records the reports in the order they arrive and replies to each with the same `answer`. A test
// sets `answer` to false beforehand to refuse the download at its first report.
class Sink : public CHTTPDownloadSink {
 public:
  bool OnProgress(uint32_t received, uint32_t expected) override {
    reports.push_back({received, expected});
    return answer;
  }
  std::vector<std::pair<uint32_t, uint32_t>> reports;
  bool answer = true;
};

// Googletest builds a new fixture object for each test, so each test starts its own peer process
// and learns that peer's port. What one test asks of the peer cannot change the replies another
// test gets.
class HTTPGet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Started());
    port_ = httptest::PortOf(peer_);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to build URLs
    // with port 0.
    ASSERT_NE(port_, 0) << peer_.FirstLine();
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string Content(const CMemoryFile& file) const {
    // The length is passed explicitly, so a zero byte in the body does not end the string early.
    return std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength());
  }

  kttest::PythonPeer peer_{"tools/peers/http_peer.py", {}};
  int port_ = 0;
};

// Fails each name at once and without a DNS query, which makes the connect attempts below quick
// and independent of the machine's network.
bool NoLookup(const std::string&, std::vector<uint32_t>*) { return false; }

TEST(HTTPGetURL, RefusedBeforeAnyNetworkActivity) {
  // The look-up outlives this test unless it is put back. Only EXPECT checks follow, which do not
  // return early, so the reset in the last line is reached even when a check fails.
  HTTP_SetHostLookup(NoLookup);
  struct Case {
    std::string url;
    const char* trace;
  } cases[] = {
      {"ftp://host/file", "Unsupported URL scheme"},
      {"http://host-without-path", "Invalid URL (no path)"},
      {"http:///path", "Invalid host length"},
      {"http://" + std::string(256, 'h') + "/x", "Invalid host length"},
      {"https://host/x", "SSL not supported"},
      {"http://host/a\r\nX-Injected: 1", "Invalid characters in URL or cookie"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    CMemoryFile out(0, 1024, 0);
    EXPECT_FALSE(HTTP_Get(c.url.c_str(), &out, nullptr, nullptr)) << c.url;
    EXPECT_TRUE(log.Contains(c.trace)) << c.url << "\n" << log.All();
    // Both the connect failures ("Connection failed (attempt 3)") and the retry lines ("Download
    // attempt 1 failed") contain this word. Its absence shows that the URL was turned down before
    // the first try.
    EXPECT_FALSE(log.Contains("attempt")) << c.url;
  }
  // 255 characters pass the check and fail only at the connect.
  LogCapture log;
  CMemoryFile out(0, 1024, 0);
  EXPECT_FALSE(HTTP_Get(("http://" + std::string(255, 'h') + "/x").c_str(), &out, nullptr, nullptr));
  EXPECT_TRUE(log.Contains("Connection failed (attempt 3)")) << log.All();
  EXPECT_TRUE(log.Contains("Download failed after 3 attempts"));
  // A line feed in the cookie would begin a new header line in the request, so the call must fail,
  // as it must for a null URL.
  EXPECT_FALSE(HTTP_Get("http://h/x", &out, nullptr, "a\nb"));
  EXPECT_FALSE(HTTP_Get(nullptr, &out, nullptr, nullptr));
  HTTP_SetHostLookup(nullptr);
}

TEST_F(HTTPGet, RequestBytesWithAndWithoutCookie) {
  CMemoryFile plain(0, 1024, 0);
  // The peer returns the request it received as the body, so the saved content is what the client
  // sent. An empty cookie counts as none: no Cookie line may appear.
  ASSERT_TRUE(HTTP_Get(URL("/echo").c_str(), &plain, nullptr, ""));
  EXPECT_EQ(Content(plain), "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nConnection: close\r\nUser-Agent: Karv OS\r\nAccept: */*\r\n\r\n");
  CMemoryFile withCookie(0, 1024, 0);
  ASSERT_TRUE(HTTP_Get(URL("/echo").c_str(), &withCookie, nullptr, "session=42"));
  EXPECT_EQ(Content(withCookie), "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                     "\r\nConnection: close\r\nUser-Agent: Karv OS\r\nAccept: */*\r\n"
                                     "Cookie: session=42\r\n\r\n");
}

TEST_F(HTTPGet, BodyAndFinalProgress) {
  Sink sink;
  CMemoryFile out(0, 1024, 0);
  ASSERT_TRUE(HTTP_Get(URL("/ok/300000").c_str(), &out, &sink, nullptr));
  EXPECT_EQ(Content(out), Pattern(300000));
  ASSERT_FALSE(sink.reports.empty());
  // Only the last report is compared, because how many come before it depends on timing. It must
  // show the full size on both sides.
  EXPECT_EQ(sink.reports.back(), std::make_pair(300000u, 300000u));

  Sink noLength;
  CMemoryFile unannounced(0, 1024, 0);
  ASSERT_TRUE(HTTP_Get(URL("/nolength/5000").c_str(), &unannounced, &noLength, nullptr));
  EXPECT_EQ(Content(unannounced), Pattern(5000));
  // Reports are spaced by the tick count. A body of 5000 bytes over loopback is complete before a
  // timed report is due, which leaves just the final one.
  ASSERT_EQ(noLength.reports.size(), 1u);
  EXPECT_EQ(noLength.reports.back(), std::make_pair(5000u, 0u)) << "expected 0 without Content-Length";
}

TEST_F(HTTPGet, StatusIsReadFromTheStatusLineOnly) {
  LogCapture log;
  CMemoryFile out(0, 1024, 0);
  EXPECT_FALSE(HTTP_Get(URL("/status1200").c_str(), &out, nullptr, nullptr));
  EXPECT_EQ(out.GetLength(), 0u) << "a 404 page is never saved";
  EXPECT_TRUE(log.Contains("HTTP error:\nHTTP/1.1 404 Not Found")) << log.All();
  // An HTTP error status counts as a failed attempt like a broken connection does, so the 404 is
  // asked for again until the third attempt has failed too.
  EXPECT_TRUE(log.Contains("Download attempt 3 failed, retrying..."));
}

TEST_F(HTTPGet, TruncatedBodiesRetryAndLeaveNothing) {
  LogCapture log;
  CMemoryFile out(0, 1024, 0);
  // The four bytes already in the output separate two outcomes that an empty file could not:
  // cutting back to the position at the call leaves "keep", while emptying the file would leave
  // nothing.
  ASSERT_TRUE(out.Write("keep", 4));
  EXPECT_FALSE(HTTP_Get(URL("/truncated").c_str(), &out, nullptr, nullptr));
  EXPECT_TRUE(log.Contains("Download truncated: got 50 expected 100")) << log.All();
  EXPECT_TRUE(log.Contains("Download failed after 3 attempts"));
  EXPECT_EQ(Content(out), "keep") << "the output is back where it stood at the call";
}

TEST_F(HTTPGet, RetryStartsFromTheOutputAtTheCall) {
  CMemoryFile out(0, 1024, 0);
  ASSERT_TRUE(out.Write("head", 4));
  // Bytes left over from a failed attempt would show up between "head" and the pattern, or make
  // the content longer than 4 + 4000 bytes.
  ASSERT_TRUE(HTTP_Get(URL("/flaky/memory/4000").c_str(), &out, nullptr, nullptr));
  EXPECT_EQ(Content(out), "head" + Pattern(4000));

  kttest::TempDir folder;
  const std::string path = folder.File("flaky.bin");
  // With the fourth argument false the body goes straight to the file, so the rule that a retry
  // starts afresh is checked on disk as well as in memory.
  ASSERT_TRUE(HTTP_DownloadFile(URL("/flaky/disk/7000").c_str(), CKTString(path.c_str()), nullptr, false, nullptr));
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), Pattern(7000));
}

TEST_F(HTTPGet, PeerFaults) {
  struct Case {
    const char* path;
    const char* trace;
  } cases[] = {
      {"/early-close", "Read failed"},
      {"/huge-header", "HTTP header too large"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    CMemoryFile out(0, 1024, 0);
    EXPECT_FALSE(HTTP_Get(URL(c.path).c_str(), &out, nullptr, nullptr)) << c.path;
    EXPECT_TRUE(log.Contains(c.trace)) << c.path << "\n" << log.All();
    EXPECT_EQ(out.GetLength(), 0u) << c.path;
  }
  // Nobody listening: three connection failures.
  LogCapture log;
  CMemoryFile out(0, 1024, 0);
  EXPECT_FALSE(HTTP_Get("http://127.0.0.1:1/x", &out, nullptr, nullptr));
  EXPECT_TRUE(log.Contains("Connection failed (attempt 1)"));
  EXPECT_TRUE(log.Contains("Connection failed (attempt 3)"));
}

// The tick count runs ten times faster than the system clock: an attempt's deadline passes
// in a tenth of its time while the peer's drips keep their real pace.
class FastTicks : public platform::TickSource {
 public:
  // The product wraps modulo 2^32, but the unsigned difference of two readings is still ten times
  // the real interval: readings 100 ms apart differ by 1000, also across the wrap.
  uint32_t TickCount() override { return platform::SystemTickCount32() * 10; }
  // Only the counter is multiplied and the frequency stays as it is. Elapsed time is counter
  // difference over frequency, so scaling both would cancel out and leave the normal speed.
  int64_t PerfCounter() override { return platform::SystemPerfCounter() * 10; }
  int64_t PerfFrequency() override { return platform::kSystemPerfFrequency; }
  // Pauses keep their real length, so by the tick count they last ten times as long: a sleep of 50
  // ms moves it on by about 500.
  void Sleep(uint32_t milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
};

TEST_F(HTTPGet, HostilePeers) {
  struct Case {
    const char* path;
    bool ok;
    const char* trace;
    int attempts;  // attempts logged as failed
  } cases[] = {
      {"/drip-header/50", false, "Read failed: the reply is slower than its deadline", 3},
      {"/drip-body/50", false, "Read failed: the reply is slower than its deadline", 3},
      {"/endless", false, "Download refused: a body without a length passes 128000000 bytes", 0},
      {"/split-header/5000", true, nullptr, 0},
  };
  for (const Case& c : cases) {
    FastTicks ticks;
    platform::SetTickSource(&ticks);
    LogCapture log;
    kttest::TempDir folder;
    // On disk: the endless body reaches the cap without holding it in memory.
    CKTFile out(CKTString(folder.File("out.bin").c_str()));
    ASSERT_TRUE(out.Open(CKTFile::kModeWrite, 0, 0));
    EXPECT_EQ(HTTP_Get(URL(c.path).c_str(), &out, nullptr, nullptr), c.ok) << c.path << "\n" << log.All();
    // The system clock has to be back before `ticks` is destroyed at the end of this pass of the
    // loop, since the installed source is only a pointer to it.
    platform::SetTickSource(nullptr);
    if (c.trace != nullptr) {
      EXPECT_TRUE(log.Contains(c.trace)) << c.path << "\n" << log.All();
    }
    for (int attempt = 1; attempt <= 3; ++attempt) {
      const std::string line = "Download attempt " + std::to_string(attempt) + " failed";
      // With `attempts` 3 the lines for 1, 2 and 3 must all be there; with 0 none may be. So a
      // reply slower than its deadline is tried again, while the endless body is refused for good
      // on the first attempt.
      EXPECT_EQ(log.Contains(line), attempt <= c.attempts) << c.path << " " << line;
    }
    if (c.ok) {
      // Closed before a second stream opens the same file, so the comparison does not depend on
      // bytes the writer may still hold.
      out.Close();
      std::ifstream in(folder.File("out.bin"), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      EXPECT_EQ(bytes.str(), Pattern(5000)) << c.path;
    } else {
      // The position is read while the file is still open. The download began at 0, so 0 is where
      // each failed case must end.
      EXPECT_EQ(out.GetPosition(), 0u) << c.path << ": the output is back where it stood at the call";
      out.Close();
    }
  }
}

TEST_F(HTTPGet, SilentPeerTimesOutAndTheNextAttemptSucceeds) {
  LogCapture log;
  CMemoryFile out(0, 1024, 0);
  // No tick source is installed here, so the first attempt waits out its time-out in real time
  // before the second one gets the 64 bytes.
  ASSERT_TRUE(HTTP_Get(URL("/silent/once/64").c_str(), &out, nullptr, nullptr));
  EXPECT_TRUE(log.Contains("Read failed")) << log.All();
  EXPECT_TRUE(log.Contains("Download attempt 1 failed, retrying..."));
  EXPECT_EQ(Content(out), Pattern(64));
}

// Every reading of the tick count moves it on by 300 ms, so each read reaches the sink.
class SteppingTicks : public platform::TickSource {
 public:
  // The addition returns the new value, so successive readings are 300, 600, 900 and so on,
  // however little real time passes between them.
  uint32_t TickCount() override { return tick_ += 300; }
  int64_t PerfCounter() override { return 0; }
  int64_t PerfFrequency() override { return 10000000; }
  // Returning at once makes pauses between attempts free. Time moves here only when the tick count
  // is read.
  void Sleep(uint32_t) override {}

 private:
  // The tick source is installed for the whole process, so other threads may read it too. The
  // atomic addition gives each reading a step of its own.
  std::atomic<uint32_t> tick_{0};
};

TEST_F(HTTPGet, SinkRefusalEndsTheAttempt) {
  SteppingTicks ticks;
  platform::SetTickSource(&ticks);
  LogCapture log;
  Sink sink;
  sink.answer = false;
  CMemoryFile out(0, 1024, 0);
  EXPECT_FALSE(HTTP_Get(URL("/ok/2000").c_str(), &out, &sink, nullptr));
  platform::SetTickSource(nullptr);
  EXPECT_TRUE(log.Contains("Download cancelled by sink")) << log.All();
  // A refusal ends the attempt but not the download: the next attempt starts, reports once and is
  // refused again. Three attempts with one report each make 3.
  EXPECT_EQ(sink.reports.size(), 3u) << "asked once per attempt";
  EXPECT_EQ(out.GetLength(), 0u);
}

TEST_F(HTTPGet, DownloadFileDirectAndViaMemory) {
  kttest::TempDir folder;
  for (bool viaMemory : {false, true}) {
    // The two passes use different file names, so the second cannot succeed on a file the first
    // one left behind.
    const std::string good = folder.File(viaMemory ? "m.bin" : "d.bin");
    ASSERT_TRUE(HTTP_DownloadFile(URL("/ok/1234").c_str(), CKTString(good.c_str()), nullptr, viaMemory, nullptr));
    std::ifstream in(good, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), Pattern(1234));

    const std::string bad = folder.File(viaMemory ? "m404.bin" : "d404.bin");
    EXPECT_FALSE(HTTP_DownloadFile(URL("/404").c_str(), CKTString(bad.c_str()), nullptr, viaMemory, nullptr));
    platform::FileStatus status;
    EXPECT_FALSE(platform::GetPathStatus(bad, true, &status)) << "a failed download leaves no file";
  }
  LogCapture log;
  // The parent folder does not exist, so opening the file fails however the download itself would
  // go. The log must name the path as the caller gave it.
  const std::string unwritable = folder.File("missing-folder/x.bin");
  EXPECT_FALSE(HTTP_DownloadFile(URL("/ok/1").c_str(), CKTString(unwritable.c_str()), nullptr, false, nullptr));
  EXPECT_TRUE(log.Contains("Error: cannot open " + unwritable + " for writing")) << log.All();
}

}  // namespace
