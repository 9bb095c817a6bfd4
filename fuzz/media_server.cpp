// Arbitrary bytes as the body of a media-server sub-message of 20300 (first byte even) and
// as datagrams on a client's return path (first byte odd).
// Invariants: nothing is read outside the body, the list never holds more than 16 clients,
// a client's frame-rate step stays in 0..8 and its bit rate within its limits.
// Path records are pointed at 127.0.0.1 before the server reads them, so that no attach
// reaches beyond loopback; names resolve to nothing (a relayed stream naming a listed
// relay by name goes nowhere); the recorder is a silent one (no audio device).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dnsresolver.h"
#include "fuzz_quiet.h"
#include "ktmsg.h"
#include "rtsp_server.h"
#include "stun_nat.h"
#include "stun_packets.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr uint32_t kLoopback = 0x0100007F;

class SilentServer : public CRTSPServer {
 protected:
  CAudioRecorder* MakeRecorder() override { return new CAudioRecorder(this); }
};

class Encoder : public CVideoEncoder {
 public:
  void SetBitrate(uint32_t) override {}
};

CVideoEncoder* MakeEncoder(CRTSPServer*, uint32_t) { return new Encoder(); }

bool NoLookup(const char*, int, std::vector<STUNAddressRecord>*) { return false; }

// Rewrites the path record at `offset` of the body (when it is there) to loopback,
// keeping the ports the input gave.
void PointAtLoopback(std::vector<uint8_t>& body, size_t offset) {
  if (body.size() < offset + kSTUNPathRecordBytes) return;
  for (int half = 0; half < 2; ++half) {
    uint8_t* image = body.data() + offset + half * kSTUNAddrImageBytes;
    STUN_MakeAddrImage(kLoopback, STUN_ImagePort(image), image);
  }
}

void SubMessage(SilentServer& server, const uint8_t* data, size_t size) {
  if (size < 4) return;
  int32_t subCode;
  std::memcpy(&subCode, data, 4);
  std::vector<uint8_t> body(data + 4, data + size);
  if (subCode == 4) PointAtLoopback(body, 20);
  if (subCode == 6) PointAtLoopback(body, 12);
  CKTMSG message(0, 20300, static_cast<int>(body.size()), 0);
  message.WriteBytes(body.data(), static_cast<int>(body.size()));
  message.Rewind();
  server.HandleSTUNData(subCode, &message);
  Check(message.GetCursor() <= message.GetLength());
  Check(server.GetClientCount() <= CRTSPServer::kMaxClients);
  // Keep the list from filling up for the inputs that follow.
  if (server.GetClientCount() >= 12) server.DetachAll();
}

struct ReturnPath {
  ReturnPath() {
    receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
    STUN_MakeAddrImage(kLoopback, ntohs(address.sin_port), path);
    STUN_MakeAddrImage(kLoopback, ntohs(address.sin_port), path + kSTUNAddrImageBytes);
  }
  // A client whose first hello told the receiver where to answer.
  CRTSPClient* Client(CRTSPServer* server, int kind) {
    CRTSPClient*& client = kind == CRTSPClient::kKindVideo ? video : audio;
    if (client == nullptr || client->IsClosed()) {
      delete client;
      client = new CRTSPClient(server, 1, path, nullptr, kind, nullptr, 0, 320, 240);
      client->BindLocalSocket(0);
      client->TransmitLoop();
      uint8_t hello[64];
      socklen_t length = sizeof from;
      ::recvfrom(receiver, hello, sizeof hello, 0, reinterpret_cast<sockaddr*>(&from), &length);
    }
    return client;
  }
  int receiver;
  uint8_t path[kSTUNPathRecordBytes];
  sockaddr_in from{};
  CRTSPClient* video = nullptr;
  CRTSPClient* audio = nullptr;
};

void Datagrams(SilentServer& server, ReturnPath& path, const uint8_t* data, size_t size) {
  if (size < 2) return;
  CRTSPClient* client = path.Client(&server, (data[0] & 2) != 0 ? CRTSPClient::kKindVideo : CRTSPClient::kKindAudio);
  for (int i = 0; i < (data[1] & 7); ++i) client->NextSequenceNumber();
  // The rest is cut into datagrams at each 0xA5 byte.
  size_t start = 2;
  for (size_t at = 2; at <= size; ++at) {
    if (at < size && data[at] != 0xA5) continue;
    ::sendto(path.receiver, data + start, at - start, 0, reinterpret_cast<sockaddr*>(&path.from), sizeof path.from);
    for (int spin = 0; spin < 3; ++spin) client->TransmitLoop();
    client->WantsVideoFrame();
    client->WantsAudio();
    start = at + 1;
  }
  const QoSLimits& qos = client->GetQoS();
  Check(client->GetFrameRateStep() >= 0 && client->GetFrameRateStep() <= CRTSPClient::kMaxStep);
  Check(qos.current >= qos.minimum && qos.current <= qos.maximum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet =
      (fuzzsupport::SilenceLogAndReports(), STUN_ClearServerTable(), CDNSResolver::SetGlobalLookup(NoLookup), true);
  (void)quiet;
  static SilentServer server;
  static ReturnPath path;
  static bool started = (server.SetVideoEncoderMaker(MakeEncoder), server.StartService(1), true);
  (void)started;
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    SubMessage(server, data + 1, size - 1);
  } else {
    Datagrams(server, path, data + 1, size - 1);
  }
  return 0;
}
