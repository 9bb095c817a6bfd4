/*
 * Finds out how the local network maps UDP ports and which relay servers answer. One socket asks
 * two servers for its mapped address, and the difference between the two ports decides the network
 * state. The pool-based calls also compare list checksums and download a new list when they
 * differ, after which the caller has to start over because the entries may have changed. The
 * controller's server table and the last network state are kept in process-wide variables behind
 * one lock, and mapped sockets are created from them.
 */
#include "stun_nat.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "connectionlistener.h"
#include "dnsresolver.h"
#include "ktreport.h"
#include "ktownedsocket.h"
#include "ktsocket.h"
#include "ktstring.h"
#include "serverpool.h"
#include "stun_packets.h"
#include "stun_transport.h"

namespace {

constexpr int kMappedAttempts = 5;
constexpr int kMappedWaitMs = 1000;
constexpr int kPingAttemptsUDP = 5;
constexpr int kPingWaitMs = 2000;
constexpr int kBestRoutePasses = 10;
constexpr int kReplyBufferBytes = 2048;

// Guards the table and the state below. It is held just for the copy in or out and not during
// network waits, so a get followed by a set is not one atomic step.
std::mutex gTableLock;
STUNServerTable gServerTable;
int gNetworkState = kNetInitialize;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Report(CConnectionListener* listener, const char* text) {
  if (listener) listener->OnProgressText(CKTString(text), 0);
}

// The exchange of opcode 10 with one server; the reply's checksum is handed back.
int AskMapped(int socket, const STUNAddressRecord& server, int32_t value, uint8_t mapped[kSTUNAddrImageBytes],
              uint32_t* checksum) {
  uint8_t request[kSTUNMappedRequestBytes];
  STUN_BuildMappedRequest(value, request);
  uint32_t ip;
  uint16_t port;
  if (server.length == 0 || !STUN_ImageTarget(server.address, server.length, &ip, &port)) {
    LogError("Error Sending packet to server");
    return 1;
  }
  uint8_t reply[kReplyBufferBytes];
  for (int attempt = 0; attempt < kMappedAttempts; ++attempt) {
    if (SendToIPv4(socket, request, sizeof(request), ip, port) != sizeof(request)) {
      LogError("Error Sending packet to server");
      return 1;
    }
    int wait = kMappedWaitMs;
    for (;;) {
      int got = STUN_ReceiveFrom(socket, server.address, reply, sizeof(reply), wait);
      if (got < 0) {
        LogError("Bad read from server");
        return 2;
      }
      if (got == 0) break;
      if (reply[0] == kSTUN_MappedReply) {
        if (STUN_ReadMappedReply(reply, got, mapped, checksum)) return 0;
        LogError("ERROR: Short mapped-address reply (%d bytes) ignored", got);
      }
      // Packets with another opcode or a short reply do not end the attempt at once, since the
      // wanted reply may be queued behind them. With a wait of 0 the loop ends as soon as the
      // queue is empty, so stray traffic cannot prolong it by a full wait per packet.
      wait = 0;  // drain what is queued before the next attempt
    }
  }
  LogError("Timeout: %s", STUN_FormatAddr(server.address));
  return 2;
}

// Compares just the ports the two servers saw for the same socket. 40000 and 40000 give delta 0
// and kNetAsymmetricNAT; 40000 and 40002 give delta 2 and kNetSymmetricNAT.
int PortDeltaState(const uint8_t first[kSTUNAddrImageBytes], const uint8_t second[kSTUNAddrImageBytes],
                   int64_t startedMs) {
  int delta = static_cast<int>(STUN_ImagePort(second)) - static_cast<int>(STUN_ImagePort(first));
  LogInfo("Port Delta: %d resolution %d msec", delta, static_cast<int>(NowMs() - startedMs));
  return delta == 0 ? kNetAsymmetricNAT : kNetSymmetricNAT;
}

}  // namespace

int STUN_RequestMappedAddress(int socket, const STUNAddressRecord& server, uint8_t mapped[kSTUNAddrImageBytes]) {
  uint32_t checksum;
  return AskMapped(socket, server, 0, mapped, &checksum);
}

namespace {

constexpr int kChecksumDiffers = 4;

// As STUN_RequestMappedAddressChecked; without `mayReload` a differing checksum gives
// kChecksumDiffers and downloads nothing.
int RequestChecked(int32_t value, int socket, CServerPool* pool, int index, uint8_t mapped[kSTUNAddrImageBytes],
                   CConnectionListener* listener, bool mayReload) {
  STUNServerRecord* record = pool->GetEntry(index);
  if (record == nullptr) return 1;
  if (!STUN_ResolveServer(record, true)) LogError("Error: Can't resolve");
  uint32_t checksum = 0;
  uint8_t answer[kSTUNAddrImageBytes];
  int result = AskMapped(socket, record->resolved, value, answer, &checksum);
  if (result != 0) return result;
  if (checksum == pool->GetChecksum()) {
    std::memcpy(mapped, answer, kSTUNAddrImageBytes);
    return 0;
  }
  if (!mayReload) return kChecksumDiffers;
  Report(listener, "Loading Server List");
  STUNAddressRecord server = record->resolved;  // the download rewrites the records
  pool->DownloadV1(socket, server.address, server.length, value, listener);
  // The same 3 is returned whether or not the download worked, so callers must treat the pool's
  // entries as changed in both cases.
  return 3;
}

}  // namespace

int STUN_RequestMappedAddressChecked(int32_t value, int socket, CServerPool* pool, int index,
                                     uint8_t mapped[kSTUNAddrImageBytes], CConnectionListener* listener) {
  return RequestChecked(value, socket, pool, index, mapped, listener, true);
}

// Needs answers from two pool entries under one and the same list. An empty pool skips the resolve
// step and the loop and ends as kNetServerError, as does a pool where fewer than two servers
// answer.
int STUN_DiscoverNetwork(CServerPool* pool, CConnectionListener* listener) {
  int64_t started = NowMs();
  if (pool->GetCount() > 0 && !STUN_ResolveServer(pool->GetEntry(0), true)) return kNetInitialize;
  CKTOwnedSocket owned(CreateUDPSocket(0, false, false));
  const int socket = owned.Get();
  if (socket < 0) {
    LogError("ERROR: Could not make a socket");
    return kNetInitialize;
  }
  int state = kNetServerError;
  uint8_t answers[2][kSTUNAddrImageBytes];
  int answered = 0;
  int reloads = 0;
  // The index is advanced inside the body because a reload restarts at 0, and the count is read
  // again each time because a download can change it.
  for (int index = 0; index < pool->GetCount() && answered < 2;) {
    // With a limit of 3, the first three mismatches each trigger a download and the fourth ends
    // the discovery.
    int result = RequestChecked(pool->GetVariant(), socket, pool, index, answers[answered], listener,
                                reloads < kSTUNMaxListReloads);
    if (result == 0) {
      ++answered;
      ++index;
    } else if (result == kChecksumDiffers) {
      LogError("ERROR: Server list still differs after %d reloads", kSTUNMaxListReloads);
      answered = 0;
      break;
    } else if (result == 3) {
      ++reloads;
      // Answers gathered under the old list are dropped, so both ports compared at the end come
      // from servers that agree with the current one.
      answered = 0;
      index = 0;
    } else {
      ++index;
    }
  }
  if (answered == 2) state = PortDeltaState(answers[0], answers[1], started);
  return state;
}

// Does the same two-server comparison for the controller's table, which has no checksum and so
// never reloads.
int STUN_DetectNATType(const STUNServerTable& table) {
  int64_t started = NowMs();
  // Family 0 is let through because a cleared table has it; with a count of 0 the loop below asks
  // nobody and the result is kNetServerError.
  if (table.servers[0].family != kSTUNFamilyIPv4 && table.servers[0].family != 0) {
    LogError("ERROR: Could not make a socket");
    return kNetInitialize;
  }
  CKTOwnedSocket owned(CreateUDPSocket(0, false, false));
  const int socket = owned.Get();
  if (socket < 0) {
    LogError("ERROR: Could not make a socket");
    return kNetInitialize;
  }
  uint8_t answers[2][kSTUNAddrImageBytes];
  int answered = 0;
  int count = table.count > kSTUNTableSlots ? kSTUNTableSlots : table.count;
  for (int index = 0; index < count && answered < 2; ++index) {
    if (STUN_RequestMappedAddress(socket, table.servers[index], answers[answered]) == 0) ++answered;
  }
  return answered == 2 ? PortDeltaState(answers[0], answers[1], started) : kNetServerError;
}

// Returns a socket together with the path learned on it, or kInvalidSocket. The address was
// reported for this very socket, so the caller must go on using it rather than open another.
int STUN_CreateMappedSocket(uint8_t path[kSTUNPathRecordBytes]) {
  // Works on a copy, so a table set by another thread meanwhile does not change the servers
  // halfway through.
  STUNServerTable table = STUN_GetServerTable();
  if (table.count < 1 || table.count > 15) {
    LogError("Bad server count");
    return kInvalidSocket;
  }
  if (table.active < 0 || table.active >= table.count) {
    LogError("ERROR: Bad active server index %d", table.active);
    return kInvalidSocket;
  }
  // Detection runs while the state is still kNetInitialize. Any other result, kNetServerError
  // included, is kept and reused until someone sets the state again.
  if (STUN_GetNetworkState() == kNetInitialize) STUN_SetNetworkState(STUN_DetectNATType(table));
  CKTOwnedSocket owned(CreateUDPSocket(0, false, false));
  const int socket = owned.Get();
  if (socket < 0) return kInvalidSocket;
  uint8_t mapped[kSTUNAddrImageBytes];
  const STUNAddressRecord& active = table.servers[table.active];
  if (STUN_GetNetworkState() == kNetAsymmetricNAT) {
    bool ok = STUN_RequestMappedAddress(socket, active, mapped) == 0;
    if (!ok) {
      LogError("WARN: Could not get STUN path through default server");
      // Each silent server adds its full set of waits: with 3 servers and none answering, the
      // active one plus this loop can take about 4 x 5 = 20 seconds.
      for (int i = 0; i < table.count && !ok; ++i) ok = STUN_RequestMappedAddress(socket, table.servers[i], mapped) == 0;
    }
    if (ok) {
      std::memcpy(path, mapped, kSTUNAddrImageBytes);
      // Both halves hold the mapped address here, so STUN_IsAddrSet answers false for this path.
      // The other branch puts the active server's address in the first half instead.
      std::memcpy(path + kSTUNAddrImageBytes, mapped, kSTUNAddrImageBytes);
      return owned.Release();
    }
  } else if (STUN_RequestMappedAddress(socket, active, mapped) == 0) {
    std::memcpy(path, active.address, kSTUNAddrImageBytes);
    std::memcpy(path + kSTUNAddrImageBytes, mapped, kSTUNAddrImageBytes);
    return owned.Release();
  }
  return kInvalidSocket;
}

// Returns 0 without a valid reply, 1 when the checksum matches and load and latency were stored,
// and 2 when it differs and a download was tried on the same socket.
int STUN_PingServer(CServerPool* pool, int index, int mode) {
  STUNServerRecord* record = pool->GetEntry(index);
  if (record == nullptr) return 0;
  int64_t started = NowMs();
  CKTOwnedSocket owned(STUN_OpenServerSocket(pool, index, mode));
  const int socket = owned.Get();
  if (socket < 0) return 0;
  uint8_t ping[kSTUNPingBytes];
  STUN_BuildPing(ping);
  uint8_t reply[kReplyBufferBytes];
  int got = 0;
  int attempts = mode == 0 ? kPingAttemptsUDP : 1;
  for (int attempt = 0; attempt < attempts && got != kSTUNPingReplyBytes; ++attempt) {
    if (!STUN_SendToServer(pool, index, mode, socket, ping, sizeof(ping))) break;
    got = mode == 0 ? STUN_ReceiveFrom(socket, record->resolved.address, reply, sizeof(reply), kPingWaitMs)
                    : STUN_ReceiveFrame(1, socket, reply, sizeof(reply), kPingWaitMs);
  }
  int result = 0;
  uint32_t checksum;
  int32_t load;
  if (got == kSTUNPingReplyBytes && STUN_ReadPingReply(reply, got, &checksum, &load)) {
    if (checksum == pool->GetChecksum()) {
      record->load = load;
      // The clock started before the socket was opened, so the latency includes the connection
      // set-up and any unanswered attempts before the good one.
      record->latency = static_cast<int32_t>(NowMs() - started);
      result = 1;
    } else {
      pool->DownloadV2(socket, index, mode, pool->GetVariant());
      result = 2;
    }
  }
  return result;
}

// Measures the servers and leaves the results in the pool's records; picking one from them is up
// to the caller. A single entry that cannot be resolved ends the search with kNetInitialize.
int STUN_FindBestTCPRoute(CServerPool* pool) {
  bool anyAnswered = false;
  for (int pass = 0; pass < kBestRoutePasses; ++pass) {
    anyAnswered = false;
    for (int i = 0; i < pool->GetCount(); ++i) {
      pool->GetEntry(i)->latency = kSTUNNoLatency;
      pool->GetEntry(i)->load = 0;
    }
    for (int i = 0; i < pool->GetCount(); ++i) {
      if (!STUN_ResolveServer(pool->GetEntry(i), true)) return kNetInitialize;
    }
    bool reloaded = false;
    for (int i = 0; i < pool->GetCount() && !reloaded; ++i) {
      int result = STUN_PingServer(pool, i, 1);
      anyAnswered = anyAnswered || result == 1;
      // A list download makes the measurements of this pass worthless, so the next pass resets,
      // resolves and pings from the first entry again. The pass limit keeps a server whose
      // checksum never matches from holding the loop for ever.
      reloaded = result == 2;
    }
    if (!reloaded) break;
  }
  return anyAnswered ? kNetTCPBestRoute : kNetServerError;
}

void STUN_SetServerTable(const uint8_t* table) {
  if (table == nullptr) return;
  STUNServerTable parsed;
  // Parsing goes into a local table before the lock is taken, so other threads see either the old
  // table or the whole new one.
  STUN_ReadServerTable(table, &parsed);
  std::lock_guard<std::mutex> hold(gTableLock);
  gServerTable = parsed;
}

void STUN_ClearServerTable() {
  std::lock_guard<std::mutex> hold(gTableLock);
  // The zeroed count makes STUN_CreateMappedSocket refuse the table. The network state is separate
  // and keeps its value.
  std::memset(&gServerTable, 0, sizeof(gServerTable));
}

STUNServerTable STUN_GetServerTable() {
  std::lock_guard<std::mutex> hold(gTableLock);
  return gServerTable;
}

int STUN_GetNetworkState() {
  std::lock_guard<std::mutex> hold(gTableLock);
  return gNetworkState;
}

void STUN_SetNetworkState(int state) {
  std::lock_guard<std::mutex> hold(gTableLock);
  gNetworkState = state;
}
