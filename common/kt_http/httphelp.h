#pragma once
// The HTTP/1.1 client: GET into a file with retries and progress, page requests that
// follow redirects, a small authorisation probe and the Windows Sockets error texts.
// There is no TLS: https URLs are refused.
#include "htmlpage.h"
#include "httpconnection.h"
#include "ktfile.h"
#include "ktstring.h"

class CHTTPDownloadSink {
 public:
  virtual ~CHTTPDownloadSink() = default;
  // expected is 0 when the server announced no length; false cancels the attempt.
  virtual bool OnProgress(uint32_t received, uint32_t expected) = 0;
};

constexpr int kHTTPRequestBufferSize = 12288;
constexpr int kHTTPHeaderLimit = 65536;
constexpr int kHTTPReadSize = 32768;
constexpr int kHTTPReadTimeoutMs = 5000;
constexpr int kHTTPConnectTimeoutMs = 50000;
constexpr int kHTTPAttempts = 3;
constexpr uint32_t kHTTPProgressIntervalMs = 250;
constexpr int kHTTPPageReadSize = 32000;
constexpr int kHTTPDefaultExchangeTimeoutMs = 15000;
// One deadline for the whole reply of an attempt, so a peer dripping bytes within each
// read's time-out cannot hold a download for hours: this base, plus the time the bytes
// received so far take at kHTTPMinBytesPerMs (a large file on a real link must not fail).
constexpr int kHTTPAttemptDeadlineMs = kHTTPReadTimeoutMs * 3 < 60000 ? kHTTPReadTimeoutMs * 3 : 60000;
constexpr uint32_t kHTTPMinBytesPerMs = 8;  // 8000 bytes/s (64 kbit/s)

// url and cookie are 8-bit texts; a null or empty cookie sends no Cookie line.
bool HTTP_Get(const char* url, CKTFile* output, CHTTPDownloadSink* sink, const char* cookie);
bool HTTP_DownloadFile(const char* url, const CKTString& path, CHTTPDownloadSink* sink, bool viaMemory,
                       const char* cookie);

// The caller owns the page answered; null when nothing arrived.
CHTMLPage* HTTP_Exchange(CHTTPConnection* connection, const void* request, int requestLength,
                         const char* terminator, int terminatorLength, int timeoutMs);
CHTMLPage* HTTP_Exchange(CHTTPConnection* connection, const CKTString& request, const char* terminator,
                         int terminatorLength, int timeoutMs);
// The socket stays open.
CHTMLPage* HTTP_ExchangeOnSocket(int socket, const char* request, const char* terminator, int terminatorLength,
                                 int timeoutMs);
CHTMLPage* HTTP_GetPage(const KTSockAddr& address, const char* request, const char* terminator,
                        int terminatorLength, int timeoutMs);
CHTMLPage* HTTP_GetPageByHost(const char* host, const char* request, const char* terminator,
                              int terminatorLength, int port, int timeoutMs);
// The request that follows the redirect reply; empty when none can be built. `host` holds
// the previous host and receives the new one.
CKTString BuildRedirectRequest(const char* response, const char* previousRequest, CKTString* host, bool* https);

enum { kProbeOK = 0, kProbeNoSocket = 2, kProbeNoReply = 3, kProbeOtherReply = 6 };
// mode 1 sends Basic authorisation.
int HTTP_Probe(const KTSockAddr& address, const char* user, const char* password, int mode);

const char* WinsockErrorText(int code);
const char* WinsockLastErrorText(int* code);
// Rows of the table (89).
int WinsockErrorCount();
