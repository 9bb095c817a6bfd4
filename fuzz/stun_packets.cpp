// Arbitrary bytes as a relay reply, read by every relay packet reader, and as a
// controller message frame read field by field.
// Invariants: nothing is read outside the input (ASan, the input is copied into an
// exactly sized buffer), strings read into records stay terminated inside their fields,
// counts never exceed their caps, and the frame cursor never passes the body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stun_bytes.h"
#include "stun_packets.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

void CheckRecord(const STUNServerRecord& record) {
  Check(Terminated(record.name, sizeof(record.name)));
  Check(Terminated(record.host, sizeof(record.host)));
  Check(Terminated(record.label, sizeof(record.label)));
  Check(record.port >= 0 && record.port <= 65535);
}

void ReadReplies(const uint8_t* data, int length) {
  uint8_t image[kSTUNAddrImageBytes];
  uint32_t checksum, count, session;
  uint16_t port;
  int32_t load, state;
  STUN_ReadMappedReply(data, length, image, &checksum);
  STUN_ReadPingReply(data, length, &checksum, &load);
  STUN_ReadListVersionReply(data, length, &checksum, &count);
  STUNServerRecord record;
  if (STUN_ReadListEntryReply(data, length, &record)) CheckRecord(record);
  STUNServerRecord records[kSTUNMaxListEntries];
  bool complete = false;
  int read = STUN_ReadListReplyV2(data, length, &checksum, records, &complete);
  Check(read >= 0 && read <= kSTUNMaxListEntries);
  for (int i = 0; i < read; ++i) CheckRecord(records[i]);
  uint8_t flags[kSTUNMaxActiveNames];
  int32_t indexes[kSTUNMaxActiveNames];
  int names = -1;
  if (STUN_ReadActiveReply(data, length, flags, indexes, &names)) Check(names >= 0 && names <= kSTUNMaxActiveNames);
  STUN_ReadTurnGrant(data, length, &session, &port);
  STUN_ReadPeerAddress(data, length, kSTUN_FindAck, image);
  STUN_ReadPeerAddress(data, length, kSTUN_Direct, image);
  STUN_ReadRegistered(data, length, image, &state);
  if (length >= kSTUNFrameHeaderBytes) {
    int payload = STUN_ReadFrameHeader(data);
    Check(payload >= -1 && payload <= 0xFFFF);
  }
  if (length >= kSTUNAddrImageBytes) STUN_FormatAddr(data);
  if (length >= 24) STUN_FormatSockAddr6(data);
}

void ReadFrame(std::vector<uint8_t>& bytes) {
  int length = static_cast<int>(bytes.size());
  CSTUNMessageFrame frame(bytes.data(), length, length);
  uint8_t block[64];
  for (int step = 0; step < 64; ++step) {
    int before = frame.GetCursor();
    uint32_t word;
    uint16_t half;
    uint8_t byte;
    int blockLength = 0;
    int ok = 0;
    switch (bytes.empty() ? 0 : bytes[step % bytes.size()] % 5) {
      case 0: ok = frame.ReadU32(&word); break;
      case 1: ok = frame.ReadU16(&half); break;
      case 2: ok = frame.ReadByte(&byte); break;
      case 3: ok = frame.SkipAddress(); break;
      default:
        ok = frame.ReadBlock(block, sizeof(block), &blockLength);
        if (ok) Check(blockLength >= 0 && blockLength < static_cast<int>(sizeof(block)));
        break;
    }
    if (!ok) Check(frame.GetCursor() == before);
    Check(frame.GetCursor() <= (length > 8 ? length - 8 : 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<uint8_t> exact(data, data + size);
  ReadReplies(exact.data(), static_cast<int>(exact.size()));
  ReadFrame(exact);
  return 0;
}
