// The HTTP client against nginx on loopback: static files, chunked replies and Basic
// authorisation made with `openssl passwd`.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "http_test_util.h"
#include "httphelp.h"
#include "ktmemoryfile.h"
#include "test_support.h"

namespace {

std::string Bytes(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>("abcdefghij\r\n@@xyz"[i % 17]);
  return bytes;
}

class Nginx : public ::testing::Test {
 protected:
  void Start(const std::string& mode) {
    ASSERT_TRUE(kttest::ProgramAvailable("nginx", "nginx-light"));
    ASSERT_TRUE(kttest::ProgramAvailable("openssl", "openssl"));
    std::ofstream(root_.File("index.html")) << "<html>index</html>";
    std::ofstream(root_.File("big.bin"), std::ios::binary) << Bytes(1500000);
    peer_.reset(new kttest::PythonPeer("tools/peers/nginx_peer.py", {root_.Path(), "kt", "s3cret", mode}));
    ASSERT_TRUE(peer_->Started());
    port_ = httptest::PortOf(*peer_);
    ASSERT_NE(port_, 0) << "nginx peer: " << peer_->FirstLine();
    SetSockAddrIPv4(&address_, 127, 0, 0, 1, port_);
  }
  kttest::TempDir root_;
  std::unique_ptr<kttest::PythonPeer> peer_;
  int port_ = 0;
  KTSockAddr address_{};
};

TEST_F(Nginx, StaticFileAndChunkedReply) {
  Start("open");
  CMemoryFile out(0, 1024, 0);
  ASSERT_TRUE(HTTP_Get(("http://127.0.0.1:" + std::to_string(port_) + "/big.bin").c_str(), &out, nullptr, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), out.GetLength()), Bytes(1500000));

  // sub_filter makes nginx send the file chunked; "@@" becomes "!!".
  std::string expected = Bytes(1500000);
  for (size_t at = expected.find("@@"); at != std::string::npos; at = expected.find("@@", at)) expected.replace(at, 2, "!!");
  CHTTPConnectionTCP connection;
  ASSERT_TRUE(connection.ConnectAddress(address_, kttest::ScaledMs(3000)));
  std::unique_ptr<CHTMLPage> page(HTTP_Exchange(
      &connection, CKTString("GET /chunked/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"),
      nullptr, 0, kttest::ScaledMs(5000)));
  ASSERT_TRUE(page);
  ASSERT_NE(page->GetFlags() & CHTMLPage::kChunked, 0u) << page->GetData();
  EXPECT_EQ(std::string(page->GetData() + page->GetHeaderLength(), page->GetLength() - page->GetHeaderLength()),
            expected);

  std::unique_ptr<CHTMLPage> missing(
      HTTP_GetPage(address_, "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", nullptr, 0,
                   kttest::ScaledMs(3000)));
  EXPECT_EQ(missing, nullptr);
}

TEST_F(Nginx, HundredMegabyteBodyIntoMemory) {
  {
    std::ofstream sparse(root_.File("huge.bin"), std::ios::binary);
    sparse.seekp(100 * 1024 * 1024 - 1);
    sparse.put('z');
  }
  Start("open");
  // 16 MB growth steps: the block still grows while the body arrives, but is copied seven
  // times instead of a hundred (the sanitizer's copies and fresh pages were most of the
  // test's minute); 1 KB steps would copy it on every read.
  CMemoryFile out(0, 16 << 20, 0);
  ASSERT_TRUE(HTTP_Get(("http://127.0.0.1:" + std::to_string(port_) + "/huge.bin").c_str(), &out, nullptr, nullptr));
  ASSERT_EQ(out.GetLength(), 100u * 1024 * 1024);
  EXPECT_EQ(out.GetData()[out.GetLength() - 1], 'z');
  EXPECT_EQ(out.GetData()[12345], 0);
}

TEST_F(Nginx, ProbeWithBasicAuthorisation) {
  Start("auth-all");
  EXPECT_EQ(HTTP_Probe(address_, "kt", "s3cret", 1), kProbeOK);
  EXPECT_EQ(HTTP_Probe(address_, "kt", "wrong", 1), kProbeOtherReply) << "401";
  EXPECT_EQ(HTTP_Probe(address_, nullptr, nullptr, 0), kProbeOtherReply);
  // Credentials longer than the old fixed buffers are sent whole.
  EXPECT_EQ(HTTP_Probe(address_, std::string(200, 'u').c_str(), std::string(300, 'p').c_str(), 1), kProbeOtherReply);
}

}  // namespace
