/*
 * Runs plain HTTP requests over the connection class in three ways: downloads into a file object,
 * request and reply exchanges that yield a page object, and a probe that only classifies a
 * server's answer. A download checks and builds its request once, then repeats whole attempts on
 * fresh connections, resetting the output to its starting point between them. Page fetching
 * connects, exchanges and inspects the status line in a loop that retries time-outs and follows
 * redirects with a rebuilt request. Pages are handed to the caller, who must delete them; null
 * means that no usable page was obtained.
 */
#include "httphelp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base64.h"
#include "folder_ops.h"
#include "ipv4text.h"
#include "ktfile_path.h"
#include "ktmemoryfile.h"
#include "ktreport.h"
#include "ktstring_units.h"
#include "ktticks.h"
#include "net_socket.h"

namespace {

// Header injection: no control byte may reach a request line or header value.
bool HasControlBytes(const std::string& text) {
  // The unsigned type matters: where char is signed, a UTF-8 byte such as 0xC3 would be negative,
  // fall below 0x20 and be refused.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The offset of the first CR LF CR LF's last byte, or -1. Bytes before `from` were searched
// already: only the new ones are, with the three before them that may start the sequence.
int64_t FindHeaderEnd(const char* data, int64_t length, int64_t from) {
  // p is the last byte of a candidate, so it starts at 3 at the earliest. With 10 bytes searched
  // before, p = 10 checks bytes 7 to 10 and finds a sequence split between two reads.
  for (int64_t p = from > 3 ? from : 3; p < length; ++p) {
    if (data[p] == '\n' && data[p - 1] == '\r' && data[p - 2] == '\n' && data[p - 3] == '\r') return p;
  }
  return -1;
}

// The status code of the status line "HTTP/x.y nnn ..." is 200.
bool StatusIs200(const std::string& header) {
  size_t lineEnd = header.find("\r\n");
  std::string line = header.substr(0, lineEnd);
  size_t blank = line.find(' ');
  if (blank == std::string::npos || line.compare(0, 5, "HTTP/") != 0) return false;
  // For "HTTP/1.1 200 OK" the blank is at 8, the code at 9 to 11 and the next blank at 12.
  // Requiring that blank or the line's end keeps "2000" from passing as 200.
  return line.compare(blank + 1, 3, "200") == 0 && (line.size() == blank + 4 || line[blank + 4] == ' ');
}

// Reads an optional sign and digits and stops at the first other character, so text without digits
// gives 0. Digits are no longer taken once the value reaches 2^40, which keeps the multiplication
// from overflowing. A negative or that large result can never equal the 32-bit count of received
// bytes, so the attempt fails its length check.
int64_t ParseLength(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t value = 0;
  while (*text >= '0' && *text <= '9' && value < (int64_t{1} << 40)) value = value * 10 + (*text++ - '0');
  return negative ? -value : value;
}

// Where the output stood at the call, so a retry can drop a failed attempt's bytes.
uint32_t OutputMark(CKTFile* output) {
  CMemoryFile* memory = dynamic_cast<CMemoryFile*>(output);
  return memory != nullptr ? memory->GetLength() : output->GetPosition();
}

struct ParsedURL {
  std::string host;
  std::string path;
  int port = 80;
  bool secure = false;
};

enum class URLCheck { kOK, kFailed };

URLCheck ParseURL(const std::string& url, ParsedURL* parsed) {
  size_t schemeLength = 0;
  if (url.compare(0, 8, "https://") == 0) {
    schemeLength = 8;
    parsed->port = 443;
    parsed->secure = true;
  } else if (url.compare(0, 7, "http://") == 0) {
    schemeLength = 7;
  } else {
    LogError("Unsupported URL scheme");
    return URLCheck::kFailed;
  }
  // The search starts behind the scheme, whose own slashes would otherwise match. A URL without a
  // slash after the host is refused, so `path` always begins with one.
  size_t slash = url.find('/', schemeLength);
  if (slash == std::string::npos) {
    LogError("Invalid URL (no path)");
    return URLCheck::kFailed;
  }
  parsed->host = url.substr(schemeLength, slash - schemeLength);
  if (parsed->host.empty() || parsed->host.size() > 255) {
    LogError("Invalid host length");
    return URLCheck::kFailed;
  }
  parsed->path = url.substr(slash);
  return URLCheck::kOK;
}

enum class AttemptResult { kDone, kRetry, kGiveUp };

AttemptResult RunAttempt(int attempt, const ParsedURL& url, const char* request, int requestLength,
                         CKTFile* output, CHTTPDownloadSink* sink) {
  // Each attempt has its own connection, so no unread bytes of a failed reply can reach the next
  // one.
  std::unique_ptr<CHTTPConnectionTCP> connection(new CHTTPConnectionTCP());
  if (!connection->ConnectHost(url.host.c_str(), url.port, kHTTPConnectTimeoutMs)) {
    LogError("Connection failed (attempt %d)", attempt);
    return AttemptResult::kRetry;
  }
  if (!connection->Write(request, requestLength)) {
    LogError("Send failed (attempt %d)", attempt);
    return AttemptResult::kRetry;
  }

  bool headerComplete = false;
  int headerBytes = 0;
  uint32_t received = 0;
  int64_t expected = 0;
  bool announced = false;
  bool failed = false;
  uint32_t progressTimer = GetTickCount();
  const uint32_t attemptStart = progressTimer;
  // The extra byte holds the terminating zero when the header buffer is filled exactly to the
  // limit.
  std::unique_ptr<char[]> header(new char[kHTTPHeaderLimit + 1]);
  std::unique_ptr<char[]> buffer(new char[kHTTPReadSize]);
  uint64_t replyBytes = 0;
  for (;;) {
    // The deadline moves out as bytes arrive, by one millisecond per kHTTPMinBytesPerMs bytes. A
    // long download may thus take its time, while a peer that sends a few bytes now and then
    // cannot hold the attempt open by restarting the read time-out.
    const uint64_t deadline = kHTTPAttemptDeadlineMs + replyBytes / kHTTPMinBytesPerMs;
    const uint32_t elapsed = ElapsedMs(attemptStart);
    if (elapsed >= deadline) {
      LogError("Read failed: the reply is slower than its deadline (%llu ms)", static_cast<unsigned long long>(deadline));
      failed = true;
      break;
    }
    // The check above guarantees at least 1 ms here; taking the smaller value keeps a single read
    // from waiting past the deadline.
    const int waitMs = static_cast<int>(std::min<uint64_t>(kHTTPReadTimeoutMs, deadline - elapsed));
    int n = connection->Read(buffer.get(), kHTTPReadSize, waitMs);
    // The request asks for "Connection: close", so the peer's close marks the end of the body.
    // Whether the body is whole is decided after the loop, against the announced length.
    if (n == 0 && headerComplete) break;
    if (n <= 0) {
      // A close before the header's blank line is a failure too.
      LogError("Read failed");
      failed = true;
      break;
    }
    replyBytes += static_cast<uint64_t>(n);
    const char* body = buffer.get();
    int bodyBytes = n;
    if (!headerComplete) {
      // The limit also covers body bytes that came in the same read as the end of the header,
      // since the whole read is copied before the end is searched.
      if (headerBytes + n > kHTTPHeaderLimit) {
        LogError("HTTP header too large");
        failed = true;
        break;
      }
      std::memcpy(header.get() + headerBytes, buffer.get(), static_cast<size_t>(n));
      // The old count is kept because FindHeaderEnd needs the index of the first new byte.
      const int searched = headerBytes;
      headerBytes += n;
      header[headerBytes] = 0;
      int64_t end = FindHeaderEnd(header.get(), headerBytes, searched);
      if (end < 0) continue;
      std::string block(header.get(), static_cast<size_t>(end + 1));
      // The upper-case copy makes the status and header name tests independent of case. It has the
      // same length as the original, and the reply itself stays unchanged for the body and the
      // log.
      std::string upper(block);
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
      if (!StatusIs200(upper)) {
        LogError("HTTP error:\n%s", std::string(header.get(), static_cast<size_t>(headerBytes)).c_str());
        failed = true;
        break;
      }
      size_t lengthAt = upper.find("CONTENT-LENGTH:");
      if (lengthAt != std::string::npos) {
        // The 15 skips "CONTENT-LENGTH:"; blanks after the colon are left to ParseLength.
        expected = ParseLength(upper.c_str() + lengthAt + 15);
        announced = true;
      }
      headerComplete = true;
      // Body bytes behind the header must not be lost: with a 100-byte header and 150 bytes read,
      // end is 99, so the body starts at 100 and has 50 bytes.
      body = header.get() + end + 1;
      bodyBytes = static_cast<int>(headerBytes - (end + 1));
    }
    if (bodyBytes > 0) {
      // Without an announced length nothing else bounds the size of the body, so the page limit is
      // applied before the bytes are written.
      if (!announced && received + static_cast<int64_t>(bodyBytes) > CHTMLPage::kMaxCapacity) {
        // Another attempt would only draw the same endless body again.
        LogError("Download refused: a body without a length passes %lld bytes",
                 static_cast<long long>(CHTMLPage::kMaxCapacity));
        return AttemptResult::kGiveUp;
      }
      if (!output->WriteBytes(body, bodyBytes)) {
        LogError("Write failed");
        failed = true;
        break;
      }
      received += static_cast<uint32_t>(bodyBytes);
    }
    if (sink != nullptr && ElapsedMs(progressTimer) > kHTTPProgressIntervalMs) {
      if (!sink->OnProgress(received, announced ? static_cast<uint32_t>(expected) : 0)) {
        LogError("Download cancelled by sink");
        failed = true;
        break;
      }
      progressTimer = GetTickCount();
    }
  }
  connection.reset();
  if (failed) {
    LogError("Download attempt %d failed, retrying...", attempt);
    return AttemptResult::kRetry;
  }
  // The count has to match exactly, so a connection closed early and a body longer than announced
  // both lead to another attempt.
  if (announced && static_cast<int64_t>(received) != expected) {
    LogError("Download truncated: got %u expected %u", received, static_cast<uint32_t>(expected));
    return AttemptResult::kRetry;
  }
  // The closing report ignores the sink's answer because the download is already complete. A total
  // of 0 stands for a length that was not announced.
  if (sink != nullptr) sink->OnProgress(received, announced ? static_cast<uint32_t>(expected) : 0);
  return AttemptResult::kDone;
}

}  // namespace

bool HTTP_Get(const char* url, CKTFile* output, CHTTPDownloadSink* sink, const char* cookie) {
  if (url == nullptr || output == nullptr) return false;
  ParsedURL parsed;
  if (ParseURL(url, &parsed) != URLCheck::kOK) return false;
  const bool withCookie = cookie != nullptr && cookie[0] != 0;
  // This has to come before the texts are formatted into the request, where a CR LF in one of them
  // would start a header line of its own.
  if (HasControlBytes(parsed.host) || HasControlBytes(parsed.path) || (withCookie && HasControlBytes(cookie))) {
    LogError("Invalid characters in URL or cookie");
    return false;
  }
  std::unique_ptr<char[]> request(new char[kHTTPRequestBufferSize]);
  int requestLength =
      withCookie ? std::snprintf(request.get(), kHTTPRequestBufferSize,
                                 "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\nUser-Agent: Karv OS\r\n"
                                 "Accept: */*\r\nCookie: %s\r\n\r\n",
                                 parsed.path.c_str(), parsed.host.c_str(), cookie)
                 : std::snprintf(request.get(), kHTTPRequestBufferSize,
                                 "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\nUser-Agent: Karv OS\r\n"
                                 "Accept: */*\r\n\r\n",
                                 parsed.path.c_str(), parsed.host.c_str());
  // snprintf answers the length the full text would have had, so a value at or above the buffer
  // size means the request was cut.
  if (requestLength < 1 || requestLength >= kHTTPRequestBufferSize) {
    LogError("Request too large");
    return false;
  }
  if (parsed.secure) {
    LogError("SSL not supported");
    return false;
  }
  // The output may already hold data from the caller; everything before the mark is kept through
  // retries and failure.
  const uint32_t mark = OutputMark(output);
  for (int attempt = 1; attempt <= kHTTPAttempts; ++attempt) {
    // Each attempt writes from where the output stood at the call.
    if (OutputMark(output) != mark && !output->Truncate(mark)) {
      LogError("ERROR: download output cannot be reset");
      return false;
    }
    const AttemptResult result = RunAttempt(attempt, parsed, request.get(), requestLength, output, sink);
    if (result == AttemptResult::kDone) return true;
    if (result == AttemptResult::kGiveUp) {
      if (OutputMark(output) != mark) output->Truncate(mark);
      return false;
    }
  }
  // After the last failed attempt the partial body is removed, so a failed call leaves the output
  // at the length it was given with.
  if (OutputMark(output) != mark) output->Truncate(mark);
  LogError("Download failed after %d attempts", kHTTPAttempts);
  return false;
}

bool HTTP_DownloadFile(const char* url, const CKTString& path, CHTTPDownloadSink* sink, bool viaMemory,
                       const char* cookie) {
  if (viaMemory) {
    CMemoryFile memory(0, 1024, 0);
    // The target file is not opened until the download has succeeded, so a failure here leaves an
    // existing file at the path untouched.
    if (!HTTP_Get(url, &memory, sink, cookie)) return false;
    CKTFile file(path);
    if (!file.Open(CKTFile::kModeWrite, 0, 0)) return false;
    // An empty body counts as written without calling WriteBytes, leaving an empty file.
    bool written = memory.GetLength() == 0 || file.WriteBytes(memory.GetData(), static_cast<int>(memory.GetLength()));
    file.Close();
    return written;
  }
  CKTFile file(path);
  if (!file.Open(CKTFile::kModeWrite, 0, 0)) {
    CKTString narrow(path);
    narrow.ConvertTochar();
    LogError("Error: cannot open %s for writing", narrow.GetNarrow());
    return false;
  }
  bool ok = HTTP_Get(url, &file, sink, cookie);
  file.Close();
  if (!ok) {
    // Here the file was opened before the download, so a failure removes it; it is closed first.
    // What stood at this path earlier is not restored.
    platform::RemoveFile(PathToUtf8(path));
    return false;
  }
  return true;
}

CHTMLPage* HTTP_Exchange(CHTTPConnection* connection, const void* request, int requestLength,
                         const char* terminator, int terminatorLength, int timeoutMs) {
  if (connection == nullptr || !connection->Write(request, requestLength)) return nullptr;
  std::unique_ptr<CHTMLPage> page(new CHTMLPage());
  // Zero and negative values select the default, so an exchange has a limit even when the caller
  // gave none.
  if (timeoutMs < 1) timeoutMs = kHTTPDefaultExchangeTimeoutMs;
  const uint32_t start = GetTickCount();
  std::unique_ptr<char[]> buffer(new char[kHTTPPageReadSize]);
  bool complete = false;
  bool timedOut = false;
  while (!complete) {
    const uint32_t elapsed = ElapsedMs(start);
    if (elapsed >= static_cast<uint32_t>(timeoutMs)) {
      timedOut = true;
      break;
    }
    // The time-out covers the whole exchange, so each read gets what is left: with 5000 ms in all
    // and 1200 gone, 3800.
    int n = connection->Read(buffer.get(), kHTTPPageReadSize, timeoutMs - static_cast<int>(elapsed));
    if (n == -1) timedOut = true;
    if (n < 1) break;
    if (!page->Append(buffer.get(), n)) return nullptr;
    if (terminator != nullptr) {
      // A given terminator alone decides where the page ends; without one the page judges by its
      // own content through IsComplete. Both are asked after every read, once the new bytes are
      // appended.
      complete = page->IsTerminated(n, terminator, terminatorLength);
      if (complete && page->GetLength() == 0) ReportAssertion("httphelp", 332, 1);
    } else {
      complete = page->IsComplete();
    }
    if (page->IsFailed()) {
      LogError("WARN: HTTP reply dropped: its framing is broken");
      return nullptr;
    }
  }
  // Bytes cut off by the time-out are no page; a peer that closes ends its page.
  if (page->GetLength() < 1 || (timedOut && !complete)) return nullptr;
  // release() hands the page to the caller; on the earlier returns the unique_ptr deletes it.
  return page.release();
}

CHTMLPage* HTTP_Exchange(CHTTPConnection* connection, const CKTString& request, const char* terminator,
                         int terminatorLength, int timeoutMs) {
  // The length comes from the converted string, not from a search for a zero byte, so the request
  // is sent at its full size.
  const std::string narrow = ToNarrowBytes(request);
  return HTTP_Exchange(connection, narrow.c_str(), static_cast<int>(narrow.size()), terminator, terminatorLength,
                       timeoutMs);
}

CHTMLPage* HTTP_ExchangeOnSocket(int socket, const char* request, const char* terminator, int terminatorLength,
                                 int timeoutMs) {
  if (request == nullptr) return nullptr;
  // With owns false the destructor leaves the socket open; HTTP_GetPage closes it after this call
  // returns.
  CHTTPConnectionTCP connection(socket, false);
  return HTTP_Exchange(&connection, request, static_cast<int>(std::strlen(request)), terminator, terminatorLength,
                       timeoutMs);
}

namespace {

// "host" or "host:port" split, port 80 when absent; the host compared without case.
void SplitHostPort(const std::string& text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  *port = 80;
  *host = text;
  if (colon != std::string::npos) {
    *host = text.substr(0, colon);
    *port = std::atoi(text.c_str() + colon + 1);
  }
  for (char& c : *host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

// "Server" and "server:80" match, because case is folded and a missing port becomes 80;
// "server:8080" does not match either of them. Names are compared as text and are not resolved.
bool SameHostAndPort(const std::string& a, const std::string& b) {
  std::string hostA, hostB;
  int portA = 0, portB = 0;
  SplitHostPort(a, &hostA, &portA);
  SplitHostPort(b, &hostB, &portB);
  return hostA == hostB && portA == portB;
}

std::string NarrowOf(const CKTString& text) {
  return ToNarrowBytes(text);
}

}  // namespace

// Turns a redirect reply into the next request; an empty string means it cannot be followed.
// `host` goes in as the current server and comes out as the new one when Location names one. The
// new request is a GET whatever the method before, and of the previous request only the HTTP
// version and, for the same server, the Authorization line are carried over.
CKTString BuildRedirectRequest(const char* response, const char* previousRequest, CKTString* host, bool* https) {
  CKTString none(CKTString::kNarrow);
  if (response == nullptr || previousRequest == nullptr || host == nullptr) return none;
  const std::string reply(response);
  const std::string previous(previousRequest);
  std::string url;
  size_t name = reply.find("Location: ");
  if (name == std::string::npos) name = reply.find("location: ");
  if (name != std::string::npos) {
    size_t lineEnd = reply.find("\r\n", name);
    if (lineEnd != std::string::npos && lineEnd > name + 10) {
      // "Location: " has 10 characters, so the value runs from name + 10 up to the line end.
      url = reply.substr(name + 10, lineEnd - (name + 10));
      bool secure = reply.substr(name, lineEnd - name).find("https:") != std::string::npos;
      if (https != nullptr) *https = secure;
      // A caller that passes null for `https` has no way to learn that the target is secure, so
      // the redirect is refused. HTTP_GetPage does this.
      if (secure && https == nullptr) return none;
    }
  }
  // The value is about to become part of a request line and a Host header, where a stray control
  // byte could break the framing.
  if (HasControlBytes(url)) {
    LogError("WARN: redirect Location holds control characters");
    return none;
  }
  std::string rest = url;
  size_t slashes = rest.find("//");
  if (slashes != std::string::npos) rest = rest.substr(slashes + 2);
  std::string newHost, path;
  size_t slash = rest.find('/');
  if (slash == std::string::npos) {
    newHost = rest;
  } else {
    newHost = rest.substr(0, slash);
    path = rest.substr(slash);
  }
  // Taken before *host is overwritten below, since the Authorization check has to compare the new
  // server with the old one.
  const std::string previousHost = NarrowOf(*host);
  if (newHost.empty()) {
    newHost = previousHost;
  } else {
    *host = CKTString(newHost.c_str());
  }
  // Credentials go only back to the server they were meant for.
  std::string authorization;
  size_t auth = previous.find("Authorization: ");
  if (auth != std::string::npos && SameHostAndPort(newHost, previousHost)) {
    size_t authEnd = previous.find("\r\n", auth);
    // The 2 keeps the line's own CR LF, so the text can be placed straight before the blank line
    // that ends the header.
    authorization = authEnd == std::string::npos ? previous.substr(auth) : previous.substr(auth, authEnd + 2 - auth);
  }
  const char* version = previous.find("HTTP/1.1") != std::string::npos ? "HTTP/1.1" : "HTTP/1.0";
  if (newHost.empty()) return none;
  std::string request = "GET " + path + " " + version +
                        "\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\nUser-Agent: Karv OS\r\n"
                        "Host: " + newHost + "\r\nConnection: Keep-Alive\r\n" + authorization + "\r\n";
  CKTString result(CKTString::kNarrow);
  result.AssignRange(request.data(), request.data() + request.size());
  return result;
}

// Each target gets up to three tries, and a redirect starts the count again. The fifth redirect
// ends the loop, so at most four are followed, which bounds the work at 5 * 3 = 15 connections.
// The caller owns the returned page.
CHTMLPage* HTTP_GetPage(const KTSockAddr& address, const char* request, const char* terminator,
                        int terminatorLength, int timeoutMs) {
  if (request == nullptr) return nullptr;
  int tries = 0;
  int redirects = 0;
  CKTString host(CKTString::kNarrow);
  std::string current(request);
  KTSockAddr target = address;
  CHTMLPage* page = nullptr;
  const uint32_t start = GetTickCount();
  while (tries < 3 && redirects < 5) {
    ++tries;
    // `host` stays empty until the first redirect, so until then the caller's address is used
    // unchanged. Afterwards it is resolved anew for each try, with 80 when the text has no port.
    if (!host.IsEmpty()) {
      KTSockAddr resolved;
      if (!ResolveHostAddress(host, &resolved, 80)) return nullptr;
      target = resolved;
    }
    int socket = HTTP_Connect(target, timeoutMs);
    if (socket != kInvalidSocket) {
      // Each path back to the loop's start leaves `page` null; the assertion reports a change that
      // breaks this, and the delete prevents a leak.
      if (page != nullptr) {
        ReportAssertion("httphelp", 182, 1);
        delete page;
      }
      page = HTTP_ExchangeOnSocket(socket, current.c_str(), terminator, terminatorLength, timeoutMs);
      CloseSocket(socket);
    }
    // The clock runs across tries and redirects but is checked only after an exchange, and each
    // one gets the full timeoutMs. Once it has run out, the result goes back as it is, before its
    // status is looked at. A value of 0 or less turns this check off.
    if (timeoutMs > 0 && ElapsedMs(start) > static_cast<uint32_t>(timeoutMs)) return page;
    if (page == nullptr) continue;
    // Status texts count only in the status line: a body may quote any of them.
    if (page->StatusLineContains("408 Request Time-out")) {
      delete page;
      page = nullptr;
      continue;
    }
    if (page->StatusLineContains("301 Moved Permanently") || page->StatusLineContains("302 Found") ||
        page->StatusLineContains("301 Redirected")) {
      ++redirects;
      tries = 0;
      // On the first redirect the server is known only as an address, so its text form becomes the
      // host, for instance "a.b.c.d:8080". Because hosts are compared as text, a redirect from
      // there to a name does not carry the Authorization line.
      if (host.IsEmpty()) {
        // The current port goes with the address, so a relative Location keeps the server.
        std::string dotted = NarrowOf(SockAddrToText(target));
        int port = GetSockAddrPort(target);
        if (port != 80) dotted += ":" + std::to_string(port);
        host = CKTString(dotted.c_str());
      }
      // This must run before the page is deleted, because it reads the reply from the page's own
      // data.
      CKTString next = BuildRedirectRequest(page->GetData(), current.c_str(), &host, nullptr);
      delete page;
      page = nullptr;
      if (next.IsEmpty() || host.IsEmpty()) return nullptr;
      current = NarrowOf(next);
      continue;
    }
    // Only these statuses are turned into null. A page with another one, such as 500, goes back to
    // the caller, who has to check it.
    if (page->StatusLineContains("404 Not Found") || page->StatusLineContains("400 Bad Request") ||
        page->StatusLineContains("503 Service Unavailable") || page->StatusLineContains("502 Bad Gateway")) {
      delete page;
      return nullptr;
    }
    return page;
  }
  delete page;
  return nullptr;
}

CHTMLPage* HTTP_GetPageByHost(const char* host, const char* request, const char* terminator,
                              int terminatorLength, int port, int timeoutMs) {
  KTSockAddr address;
  // A ":port" inside `host` takes the place of the `port` argument. The request is sent as given,
  // so its Host header is up to the caller.
  if (!ResolveHostAddress(host, &address, port)) return nullptr;
  return HTTP_GetPage(address, request, terminator, terminatorLength, timeoutMs);
}

// Sends one GET for "/" and reduces the answer to a probe code. The connect is blocking, without a
// limit of its own. Mode 1 adds Basic credentials, with null user or password taken as empty; mode
// 2 reports an assertion and carries on without credentials.
int HTTP_Probe(const KTSockAddr& address, const char* user, const char* password, int mode) {
  int socket = platform::CreateTcpSocket();
  if (socket < 0) return kProbeNoSocket;
  if (platform::StartConnectIPv4(socket, GetSockAddrIPv4(address), static_cast<uint16_t>(GetSockAddrPort(address))) !=
      platform::ConnectStart::kConnected) {
    CloseSocket(socket);
    return kProbeNoReply;
  }
  std::string line;
  if (mode == 1) {
    // Sized to the credentials: long ones are sent whole, never cut.
    std::string joined = std::string(user ? user : "") + ":" + (password ? password : "");
    Base64Coder coder;
    coder.Encode(joined.data(), joined.size());
    line = std::string("Authorization: Basic ") + coder.GetEncoded();
  } else if (mode == 2) {
    ReportAssertion("htmlpage", 711, 1);
  }
  // Without credentials `line` is empty, so the header's closing blank line comes right after the
  // request line.
  const std::string request = "GET / HTTP/1.0\r\n" + line + "\r\n\r\n";
  if (platform::SendAll(socket, request.data(), request.size()) != static_cast<int64_t>(request.size())) {
    CloseSocket(socket);
    return kProbeNoReply;
  }
  constexpr int kReplySize = 16000;
  std::unique_ptr<char[]> reply(new char[kReplySize + 1]);
  int received = 0;
  const uint32_t sent = GetTickCount();
  // One-second waits let the loop check the five-second total while the server is silent. It also
  // ends when the buffer is full or the peer closes, and whatever arrived by then is judged.
  while (received < kReplySize && ElapsedMs(sent) < 5000) {
    if (!WaitReadable(socket, 1000)) continue;
    int64_t n = platform::ReceiveSome(socket, reply.get() + received, static_cast<size_t>(kReplySize - received));
    if (n <= 0) break;
    received += static_cast<int>(n);
  }
  CloseSocket(socket);
  if (received == 0) return kProbeNoReply;
  const std::string text(reply.get(), static_cast<size_t>(received));
  // A 404 counts as success because it shows that a web server answered. The texts are matched
  // with exact case anywhere in the reply; one with none of them, such as a 401, gives
  // kProbeOtherReply.
  if (text.find(" 204 NOT") != std::string::npos || text.find(" 404 Not") != std::string::npos) return kProbeOK;
  if (text.find(" 200 OK") != std::string::npos || text.find(" 200 Ok") != std::string::npos) return kProbeOK;
  return kProbeOtherReply;
}
