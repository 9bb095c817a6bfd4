// Arbitrary bytes as relayed-stream input: the controller's open and close messages
// (21222, 21223) read by a stream, and the relay's byte stream (data 20125, keep-alive
// 21224, ready 20245 packets) read through a stream's frame and data readers on a loopback
// connection. Invariants: an open message read gives a port in 1..65535 and a terminated
// host; no frame hands over more than the reader's buffer; reads stay inside (ASan).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_loopback.h"
#include "fuzz_quiet.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "turn_stream.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReadMessages(const uint8_t* data, size_t size) {
  for (uint16_t code : {uint16_t{21222}, uint16_t{21223}, uint16_t{21224}}) {
    CKTMSG msg(0, code, 0, 0);
    if (size > 0 && !msg.WriteBytes(data, static_cast<int>(size))) return;
    msg.Rewind();
    CTURNStream* stream = new CTURNStream();
    if (stream->ReadFromMessage(&msg)) {
      Check(stream->GetPort() >= 1 && stream->GetPort() <= 65535);
      Check(std::memchr(stream->GetHost(), 0, 256) != nullptr);
      CKTMSG back(0, 21222, 0, 0);
      Check(stream->WriteToMessage(&back));
    }
    uint8_t id[kTURNStreamIdBytes] = {};
    std::memcpy(id, data, size < sizeof id ? size : sizeof id);
    stream->HasId(id);
    stream->Release();
  }
}

void ReadFrames(const uint8_t* data, size_t size) {
  uint16_t port = 0;
  const int listener = fuzzsupport::Listen(&port);
  if (listener < 0) return;
  uint8_t id[kTURNStreamIdBytes] = {'f', 'u', 'z', 'z'};
  CTURNStream* stream = new CTURNStream("127.0.0.1", port, id, 1, 0);
  if (stream->Init()) {
    const int relay = platform::AcceptConnection(listener);
    if (relay >= 0) {
      if (size > 0) platform::SendAll(relay, data, size);
      platform::ShutdownAndClose(relay);
      char buffer[300];
      for (int i = 0; i < 256; ++i) {
        const int got = (i & 1) ? stream->ReceiveFrame(buffer, sizeof buffer, 20)
                                : stream->ReadData(buffer, sizeof buffer);
        Check(got >= -1 && got <= static_cast<int>(sizeof buffer));
        if (got <= 0 && stream->GetSocket() < 0) break;
        if (got == 0 && (i & 1)) break;
      }
    }
  }
  stream->Close();
  stream->Release();
  platform::ShutdownAndClose(listener);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool setUp = [] {
    fuzzsupport::SilenceLog();
    return true;
  }();
  (void)setUp;
  if (size == 0) return 0;
  if (data[0] & 1) {
    ReadFrames(data + 1, size - 1);
  } else {
    ReadMessages(data + 1, size - 1);
  }
  return 0;
}
