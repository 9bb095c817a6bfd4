// Arbitrary bytes as the controller's TCP stream, cut into packets by the session and
// dispatched to a receiver. Invariants: every packet handed over has a body of the length
// its header announced and lies inside what was sent; the session either goes on or
// closes the link for a bad length, never reads outside its buffer (ASan).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_loopback.h"
#include "fuzz_quiet.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "lumoconnection.h"
#include "socketsink.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

size_t g_handedOver = 0;
size_t g_sent = 0;

class CountingSink : public CSocketSink {
 public:
  CountingSink() : CSocketSink(uint16_t{1}) {}
  void OnMessage(CKTMSG* message) override {
    Check(message->GetLength() >= 0);
    g_handedOver += static_cast<size_t>(message->GetLength()) + CKTMSG::kHeaderSize;
    Check(g_handedOver <= g_sent);
    // Every reader stays inside the body.
    while (message->GetCursor() < message->GetLength() && !message->HasError()) message->ReadU8();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One session for the run, closed after every input: its 3 MB receive buffer, made and
  // freed per input, cost more than the input itself (ASan maps, poisons and quarantines
  // it). The session's constructor installs its own assertion sender, hence the order.
  static CKTServer& server = *[] {
    auto* session = new CKTServer;
    fuzzsupport::SilenceLogAndReports();
    return session;
  }();
  fuzzsupport::LoopbackPair pair;
  if (!pair.Ok()) return 0;
  if (server.GetConnection()->AttachSocket(pair.client) != 1001) return 0;
  CountingSink sink;
  SetMainWindowSink(&sink);
  g_handedOver = 0;
  g_sent = size;
  if (size > 0) platform::SendAll(pair.peer, data, size);
  platform::ShutdownAndClose(pair.peer);
  pair.peer = -1;
  for (int pumps = 0; pumps < 64; ++pumps) {
    if (server.Pump(0) == CKTServer::kPumpIdle && pumps > 4) break;
  }
  SetMainWindowSink(nullptr);
  server.Close();
  return 0;
}
