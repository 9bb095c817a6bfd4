// HTTP_Get of a 100 MB file from nginx on loopback against a raw recv loop reading the
// same response in the same run, and de-chunking a 10 MB chunked page against a memcpy of
// its bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "htmlpage.h"
#include "httphelp.h"
#include "ktmemoryfile.h"
#include "net_socket.h"
#include "python_peer.h"
#include "test_support.h"

namespace {

// An exact multiple of the 1 MiB block written below, so the file comes to 104,857,600 bytes after
// 100 writes and downloads can be checked against this figure.
constexpr int64_t kFileBytes = 100 * 1024 * 1024;

struct Server {
  Server() {
    std::ofstream file(dir.File("big.bin"), std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    for (int64_t written = 0; written < kFileBytes; written += static_cast<int64_t>(block.size())) {
      file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Closed before the peer starts, so buffered data is on disk when the first request asks for
    // it.
    file.close();
    peer.reset(new kttest::PythonPeer("tools/peers/nginx_peer.py", {dir.Path(), "kt", "pw"}));
    // A line that does not match leaves port at 0, which both benchmarks take as "no server" and
    // skip.
    std::sscanf(peer->FirstLine().c_str(), "LISTENING 127.0.0.1 %d", &port);
  }
  // Declared before peer: members are destroyed in reverse order, so the peer goes before the
  // directory it was given.
  kttest::TempDir dir;
  std::unique_ptr<kttest::PythonPeer> peer;
  int port = 0;
};

// Built on the first call and shared by both download benchmarks, so the file is written once,
// outside their timed loops.
Server& SharedServer() {
  static Server server;
  return server;
}

void BM_HTTPGet100MB(benchmark::State& state) {
  Server& server = SharedServer();
  if (server.port == 0) {
    state.SkipWithError("nginx peer did not start (apt-get install nginx-light)");
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/big.bin";
  CMemoryFile out(0, 1 << 20, 0);
  out.Reserve(static_cast<uint32_t>(kFileBytes) + 1);
  for (auto _ : state) {
    // Emptied on each pass, so the length check below measures one download and not a running sum.
    out.Truncate(0);
    if (!HTTP_Get(url.c_str(), &out, nullptr, nullptr) || out.GetLength() != kFileBytes) {
      state.SkipWithError("download failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_HTTPGet100MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// The baseline: the same request and a bare recv loop, the bytes dropped.
void BM_RawRecv100MB(benchmark::State& state) {
  Server& server = SharedServer();
  if (server.port == 0) {
    state.SkipWithError("nginx peer did not start");
    return;
  }
  // Connection: close makes the server end the connection after the body. On a kept-alive
  // connection the receive loop would wait for more data after the last byte.
  const std::string request = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                              "\r\nConnection: close\r\nUser-Agent: Karv OS\r\nAccept: */*\r\n\r\n";
  std::vector<char> buffer(32768);
  for (auto _ : state) {
    int socket = platform::CreateTcpSocket();
    platform::StartConnectIPv4(socket, 0x0100007F, static_cast<uint16_t>(server.port));
    platform::SendAll(socket, request.data(), request.size());
    int64_t total = 0;
    for (;;) {
      int64_t n = platform::ReceiveSome(socket, buffer.data(), buffer.size());
      if (n <= 0) break;
      total += n;
    }
    platform::ShutdownAndClose(socket);
    // total includes the response headers, so a full reply exceeds kFileBytes.
    if (total < kFileBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_RawRecv100MB)->Unit(benchmark::kMillisecond)->Iterations(5);

std::string ChunkedReply(size_t bodyBytes, size_t chunk) {
  std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  char sizeLine[32];
  for (size_t at = 0; at < bodyBytes; at += chunk) {
    // The last chunk may be shorter: 10000 bytes in chunks of 8192 give size lines "2000" and
    // "710" (1808 in hex).
    size_t n = std::min(chunk, bodyBytes - at);
    std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", n);
    reply += sizeLine;
    reply.append(n, static_cast<char>('a' + at % 26));
    reply += "\r\n";
  }
  // The zero-size chunk and blank line mark the end of a chunked body.
  return reply + "0\r\n\r\n";
}

// Fed as HTTP_Exchange feeds it: 32000-byte reads, a completion check after each.
void BM_Dechunk10MB(benchmark::State& state) {
  const std::string reply = ChunkedReply(10 * 1024 * 1024, 8192);
  for (auto _ : state) {
    CHTMLPage page;
    bool complete = false;
    // The reply is 47 header bytes, 1280 chunks of 8200 bytes with framing and a 5-byte end,
    // 10,496,052 in all: 328 full reads and one of 52, which holds the end marker.
    for (size_t at = 0; at < reply.size() && !complete; at += 32000) {
      page.Append(reply.data() + at, static_cast<int>(std::min<size_t>(32000, reply.size() - at)));
      complete = page.IsComplete();
    }
    if (!complete) state.SkipWithError("not complete");
    benchmark::DoNotOptimize(page.GetData());
  }
  // Counts the framing too, as the memcpy baseline does, so the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_Dechunk10MB)->Unit(benchmark::kMillisecond);

void BM_Memcpy10MBChunked(benchmark::State& state) {
  const std::string reply = ChunkedReply(10 * 1024 * 1024, 8192);
  std::vector<char> target(reply.size());
  for (auto _ : state) {
    std::memcpy(target.data(), reply.data(), reply.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_Memcpy10MBChunked)->Unit(benchmark::kMillisecond);

}  // namespace
