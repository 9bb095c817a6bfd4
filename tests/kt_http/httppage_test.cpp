// Page requests, redirects and the probe against the scripted HTTP peer.
#include <gtest/gtest.h>

#include <string>

#include "http_test_util.h"
#include "httphelp.h"

using httptest::Pattern;

namespace {

// Converts a copy, because ConvertTochar changes the object it is called on and the argument is
// const. The returned std::string is built before the copy is destroyed, so it holds its own
// bytes.
std::string S(const CKTString& text) {
  CKTString copy(text);
  copy.ConvertTochar();
  return copy.GetNarrow();
}

TEST(BuildRedirect, TemplateVersionAndHost) {
  CKTString host("old.test");
  // Path and query come from Location, and the remaining header lines from a fixed template.
  // `host` is read and written: it goes in as old.test and comes out as new.test:81, ready for the
  // next connection.
  CKTString request = BuildRedirectRequest("HTTP/1.1 301 Moved Permanently\r\nLocation: http://new.test:81/a?b\r\n\r\n",
                                           "GET /x HTTP/1.1\r\nHost: old.test\r\n\r\n", &host, nullptr);
  EXPECT_EQ(S(request),
            "GET /a?b HTTP/1.1\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "User-Agent: Karv OS\r\nHost: new.test:81\r\nConnection: Keep-Alive\r\n\r\n");
  EXPECT_EQ(S(host), "new.test:81");

  CKTString same("old.test");
  // The header name is found in lower case too. A Location without a host stays on the current
  // server, so old.test is used again and the Authorization line is carried over.
  request = BuildRedirectRequest("HTTP/1.0 302 Found\r\nlocation: /rel\r\n\r\n",
                                 "GET /x HTTP/1.0\r\nAuthorization: Basic dTpw\r\n\r\n", &same, nullptr);
  EXPECT_EQ(S(request),
            "GET /rel HTTP/1.0\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "User-Agent: Karv OS\r\nHost: old.test\r\nConnection: Keep-Alive\r\nAuthorization: Basic dTpw\r\n\r\n");

  CKTString kept("old.test");
  request = BuildRedirectRequest("HTTP/1.1 301 Moved\r\n\r\n", "GET /x HTTP/1.1\r\n\r\n", &kept, nullptr);
  // The 15 characters are the whole request line with its line end: "GET", two blanks with nothing
  // between them, "HTTP/1.1" and CR LF.
  EXPECT_EQ(S(request).substr(0, 15), "GET  HTTP/1.1\r\n") << "no Location: empty path on the previous host";
}

TEST(BuildRedirect, RefusalsAndCredentials) {
  CKTString host("a.test");
  // The last argument decides what an https target means. Without a place to report it the result
  // is empty; with one, the caller gets the request and sees the flag set to true.
  EXPECT_TRUE(BuildRedirectRequest("Location: https://b.test/x\r\n", "GET / HTTP/1.1\r\n", &host, nullptr).IsEmpty());
  bool https = false;
  EXPECT_FALSE(BuildRedirectRequest("Location: https://b.test/x\r\n", "GET / HTTP/1.1\r\n", &host, &https).IsEmpty());
  EXPECT_TRUE(https);

  CKTString other("a.test");
  // The value contains a carriage return that does not end the line. Copied into the new request
  // it could break up the header lines, so no request is built.
  EXPECT_TRUE(BuildRedirectRequest("Location: http://b.test/x\ry\r\n", "GET / HTTP/1.1\r\n", &other, nullptr).IsEmpty())
      << "control bytes in Location";
  CKTString elsewhere("a.test");
  std::string moved = S(BuildRedirectRequest("Location: http://evil.test/x\r\n",
                                             "GET / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\n", &elsewhere, nullptr));
  EXPECT_EQ(moved.find("Authorization"), std::string::npos) << "credentials stay with their host";
  CKTString port("a.test");
  // A host without a port means port 80, so a.test and a.test:8080 are different servers although
  // the name is the same.
  moved = S(BuildRedirectRequest("Location: http://a.test:8080/x\r\n",
                                 "GET / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\n", &port, nullptr));
  EXPECT_EQ(moved.find("Authorization"), std::string::npos) << "another port is another server";
  // The opposite case: names are compared without regard to case and a missing port equals 80, so
  // "A.test" and "a.test:80" are one server and the credentials stay.
  CKTString explicitPort("A.test");
  moved = S(BuildRedirectRequest("Location: http://a.test:80/x\r\n",
                                 "GET / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\n", &explicitPort, nullptr));
  EXPECT_NE(moved.find("Authorization: Basic c2VjcmV0\r\n"), std::string::npos);
}

class HTTPPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Started());
    port_ = httptest::PortOf(peer_);
    ASSERT_NE(port_, 0);
    SetSockAddrIPv4(&address_, 127, 0, 0, 1, port_);
  }
  // The caller owns the returned page, which is null when there is none to give. Each line in
  // `extra` has to bring its own CR LF, because the blank line that ends the header is added right
  // behind it.
  CHTMLPage* Get(const std::string& path, const std::string& extra = "") {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    return HTTP_GetPage(address_, request.c_str(), nullptr, 0, 3000);
  }
  kttest::PythonPeer peer_{"tools/peers/http_peer.py", {}};
  int port_ = 0;
  KTSockAddr address_{};
};

TEST_F(HTTPPage, AnswersAndRefusals) {
  struct Case {
    const char* path;
    bool page;
    const char* why;
  } cases[] = {
      {"/ok/10", true, "plain page"},
      {"/redirect/4", true, "four redirects are followed"},
      {"/redirect302/2", true, "302 Found is followed"},
      {"/redirect/5", false, "the fifth redirect ends it"},
      {"/loop", false, "a redirect loop ends after five"},
      {"/408/once", true, "408 is tried again"},
      {"/404", false, "404"},
      {"/400", false, "400"},
      {"/503", false, "503"},
      {"/502", false, "502"},
      {"/to-https", false, "https redirects give none"},
      {"/body-status", true, "a body quoting a status is still the page"},
      {"/held-page", false, "bytes cut off by the time-out are no page"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CHTMLPage> page(Get(c.path));
    EXPECT_EQ(page != nullptr, c.page) << c.why;
    // The conversion to std::string makes this a comparison of text; two char pointers would be
    // compared by address. The body check shows that the page is the one at the end of the
    // redirects, not one of the redirect replies.
    if (page && c.path == std::string("/redirect/4")) {
      EXPECT_EQ(std::string(page->GetBody(), page->GetBodyLength()), Pattern(10));
    }
  }
}

TEST_F(HTTPPage, CredentialsFollowOnlyToTheSameServer) {
  const std::string auth = "Authorization: Basic dXNlcjpwdw==\r\n";
  // The path names the host and port to be redirected to, and the page there shows the request it
  // was fetched with. The request's own Host line has no port, yet the peer's address and port
  // count as the same server.
  std::unique_ptr<CHTMLPage> same(Get("/to-host/127.0.0.1/" + std::to_string(port_), auth));
  ASSERT_TRUE(same);
  // The leading CR LF makes sure that the credentials stand at the start of a header line of their
  // own.
  EXPECT_NE(std::string(same->GetData()).find("\r\n" + auth), std::string::npos);
  // localhost leads to the same peer, but the host text differs from 127.0.0.1. The text decides,
  // not the address it resolves to, so the credentials are dropped.
  std::unique_ptr<CHTMLPage> other(Get("/to-host/localhost/" + std::to_string(port_), auth));
  ASSERT_TRUE(other);
  EXPECT_NE(std::string(other->GetData()).find("Host: localhost:"), std::string::npos);
  EXPECT_EQ(std::string(other->GetData()).find("Authorization"), std::string::npos);
}

TEST_F(HTTPPage, ByHostAndExchange) {
  const std::string request = "GET /chunked HTTP/1.1\r\nHost: x\r\n\r\n";
  std::unique_ptr<CHTMLPage> page(
      HTTP_GetPageByHost("localhost", request.c_str(), nullptr, 0, port_, 3000));
  ASSERT_TRUE(page);
  // The chunk sizes are gone and the pieces are joined: the body reads as if it had been sent in
  // one go.
  EXPECT_EQ(std::string(page->GetBody()), "helloabc");

  CHTTPConnectionTCP connection;
  ASSERT_TRUE(connection.ConnectHost("localhost", port_, 3000));
  std::unique_ptr<CHTMLPage> terminated(
      HTTP_Exchange(&connection, CKTString("GET /ok/5 HTTP/1.1\r\n\r\n"), "\r\n\r\n", 4, 3000));
  ASSERT_TRUE(terminated);
  EXPECT_NE(std::string(terminated->GetData()).find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_EQ(HTTP_Exchange(nullptr, CKTString("x"), nullptr, 0, 0), nullptr);
}

TEST(HTTPPageNoServer, ThreeConnectFailuresGiveNone) {
  KTSockAddr nowhere;
  SetSockAddrIPv4(&nowhere, 127, 0, 0, 1, 1);
  // Port 1 has no listener, and each function reports that in its own way: a null page,
  // kProbeNoReply or the socket value -1. A time-out of 0 gives -1 as well.
  EXPECT_EQ(HTTP_GetPage(nowhere, "GET / HTTP/1.1\r\n\r\n", nullptr, 0, 500), nullptr);
  EXPECT_EQ(HTTP_Probe(nowhere, nullptr, nullptr, 0), kProbeNoReply);
  EXPECT_EQ(HTTP_Connect(nowhere, 500), -1);
  EXPECT_EQ(HTTP_Connect(nowhere, 0), -1);
}

TEST_F(HTTPPage, ProbeAnswers404AsReachable) {
  // The peer has no page at "/": its 404 still proves a server answers.
  EXPECT_EQ(HTTP_Probe(address_, "user", "pw", 1), kProbeOK);
}

}  // namespace
