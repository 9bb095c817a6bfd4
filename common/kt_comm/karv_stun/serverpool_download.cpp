// The downloads that replace a server list from a relay server.
#include <cstdio>
#include <cstring>

#include "connectionlistener.h"
#include "ktreport.h"
#include "ktstring.h"
#include "serverpool.h"
#include "stun_packets.h"
#include "stun_transport.h"

namespace {

constexpr int kListReplyWaitMs = 5000;
constexpr int kReplyBufferBytes = 2048;

void Report(CConnectionListener* listener, const char* text) {
  if (listener) listener->OnProgressText(CKTString(text), 0);
}

}  // namespace

// Runs the version 1 exchange on the caller's socket: one version request to learn the count, then
// one request per entry. Returns 1 once the new list is in use, whatever Save answers, and 0
// otherwise. Without a usable version reply the pool stays as it was.
int CServerPool::DownloadV1(int socket, const uint8_t* address, int addressLength, int32_t value,
                            CConnectionListener* listener) {
  uint8_t request[kSTUNListVersionRequestBytes];
  uint8_t reply[kReplyBufferBytes];
  STUN_BuildListVersionRequest(value, request);
  int got = STUN_Transact(socket, address, addressLength, kSTUN_ListReply, request, sizeof(request), reply,
                          sizeof(reply));
  uint32_t checksum = 0;
  uint32_t announced = 0;
  if (got == 0 || !STUN_ReadListVersionReply(reply, got, &checksum, &announced)) {
    LogError("ERROR: No server list version from relay");
    return 0;
  }
  // The cap is applied to the unsigned value before the cast, so a huge count cannot turn
  // negative: 40 announced servers become 32, and so does 0xFFFFFFFF.
  int count = announced > kMaxRecords ? kMaxRecords : static_cast<int>(announced);
  // Entries gather here first, so the pool's own list stays untouched while the exchange is still
  // running.
  STUNServerRecord received[kMaxRecords];
  char text[128];
  std::snprintf(text, sizeof(text), "Found %d Servers", count);
  Report(listener, text);
  for (int i = 0; i < count; ++i) {
    uint8_t entryRequest[kSTUNListEntryRequestBytes];
    STUN_BuildListEntryRequest(i, value, entryRequest);
    got = STUN_Transact(socket, address, addressLength, kSTUN_ListReply, entryRequest, sizeof(entryRequest), reply,
                        sizeof(reply));
    STUNServerRecord record;
    if (got == 0 || !STUN_ReadListEntryReply(reply, got, &record)) {
      // A broken exchange must never leave a partial list in use.
      LogError("ERROR: Server list entry %d not received; back to the built-in list", i);
      SetDefaults(m_kind);
      return 0;
    }
    received[i] = record;
    std::snprintf(text, sizeof(text), "Found %s", record.name);
    Report(listener, text);
  }
  if (!ReplaceList(received, count)) return 0;
  // ReplaceList leaves the old checksum in place, so it is recomputed here; the mapped-address and
  // ping exchanges compare it with the one a server reports.
  UpdateChecksum();
  Save();
  m_loaded = true;
  return 1;
}

// One request is enough here, because a single reply carries all entries. Returns 1 when that
// reply was read to its end and its list accepted.
int CServerPool::DownloadV2(int socket, int serverIndex, int mode, int32_t value) {
  STUNServerRecord* server = GetEntry(serverIndex);
  if (server == nullptr) return 0;
  uint8_t serverAddress[kSTUNAddrImageBytes];
  std::memcpy(serverAddress, server->resolved.address, sizeof(serverAddress));
  uint8_t request[6];
  STUN_BuildListRequestV2(value, request);
  if (!STUN_SendToServer(this, serverIndex, mode, socket, request, sizeof(request))) {
    LogError("Error Sending packet to server");
    return 0;
  }
  uint8_t reply[kReplyBufferBytes];
  int got = mode == 0 ? STUN_ReceiveFrom(socket, serverAddress, reply, sizeof(reply), kListReplyWaitMs)
                      : STUN_ReceiveFrame(1, socket, reply, sizeof(reply), kListReplyWaitMs);
  if (got < 8) {
    LogError("ERROR: No server list from relay");
    return 0;
  }
  uint32_t checksum = 0;
  bool complete = false;
  STUNServerRecord records[kMaxRecords];
  int read = STUN_ReadListReplyV2(reply, got, &checksum, records, &complete);
  // A complete reply with zero entries passes this test and goes on to ReplaceList as an empty
  // list.
  if (read == 0 && !complete) {
    LogError("ERROR: Relay server list reply not understood");
    return 0;
  }
  // The entries read so far stay, as they always have, unless one of them is bad.
  if (!ReplaceList(records, read)) return 0;
  // After an incomplete reply the checksum, the list file and the loaded flag are left as they
  // were.
  if (!complete) return 0;
  UpdateChecksum();
  Save();
  m_loaded = true;
  return 1;
}
