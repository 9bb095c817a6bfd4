// The viewer's pool of relayed streams (opened and closed by controller messages), the
// stream identity record and the process-wide cache of resolved relay hosts.

#include <strings.h>

#include <cstring>
#include <mutex>

#include "ktmsg.h"
#include "ktreport.h"
#include "serverpool.h"
#include "socketsink.h"
#include "stun_nat.h"
#include "stun_packets.h"
#include "turn_stream.h"
#include "session_codes.h"

namespace {

constexpr int kHostCacheSlots = 8;
constexpr int kHostTextBytes = 128;

std::mutex g_hostCacheLock;
STUNServerRecord* g_hostCache = nullptr;

// At most 128 bytes are compared, and case matters here, unlike in the server list check below.
bool SameHost(const char* a, const char* b) { return std::strncmp(a, b, kHostTextBytes) == 0; }

// A dotted IPv4 address of four decimal parts 0-255, first octet lowest; false for names.
bool ParseDottedIPv4(const char* text, uint32_t* address) {
  uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *text++ != '.') return false;
    int octet = 0;
    int digits = 0;
    // Up to four digits are taken so that "1234" ends with digits == 4 and is refused below;
    // stopping at three would leave the fourth to be mistaken for a separator error.
    while (*text >= '0' && *text <= '9' && digits < 4) {
      octet = octet * 10 + (*text++ - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || octet > 255) return false;
    value |= static_cast<uint32_t>(octet) << (8 * part);
  }
  if (*text != 0) return false;
  *address = value;
  return true;
}

bool OnServerList(const char* host, int kind) {
  // The lists as the session reads them: saved downloads, else the built-in list.
  CServerPool* list = CServerPool::CreateSessionPool(kind);
  bool found = false;
  for (int i = 0; i < list->GetCount() && !found; ++i) {
    const char* listed = list->GetEntry(i)->host;
    // Blank entries are skipped, and the loop ends at the first match so that the list is released
    // on a single path.
    found = listed[0] != 0 && ::strcasecmp(listed, host) == 0;
  }
  list->Release();
  return found;
}

bool InRelayTable(uint32_t address) {
  const STUNServerTable table = STUN_GetServerTable();
  // The loop is bounded by the slot count as well as by the table's own count, so a large count
  // cannot index past the slots.
  for (int i = 0; i < table.count && i < kSTUNTableSlots; ++i) {
    const STUNAddressRecord& server = table.servers[i];
    if (server.family == kSTUNFamilyIPv4 && server.length > 0 &&
        STUN_ImageAddress(server.address) == address) {
      return true;
    }
  }
  return false;
}


}  // namespace

bool TURN_IsTrustedRelayHost(const char* host, uint32_t controllerAddress) {
  if (host == nullptr || host[0] == 0) return false;
  uint32_t address = 0;
  if (ParseDottedIPv4(host, &address)) {
    if (address == 0) return false;
    if (address == controllerAddress || InRelayTable(address)) return true;
  }
  // Names arrive here, and so do dotted addresses that matched nothing above; both are compared as
  // text with the two lists.
  return OnServerList(host, CServerPool::kKindV1) || OnServerList(host, CServerPool::kKindV2);
}

void TURN_CacheHost(const STUNServerRecord& record) {
  std::lock_guard<std::mutex> guard(g_hostCacheLock);
  if (g_hostCache == nullptr) g_hostCache = new STUNServerRecord[kHostCacheSlots]();
  for (int i = 0; i < kHostCacheSlots; ++i) {
    // Slots fill from the front and are not emptied again, so the first blank one proves the host
    // is not stored further on. A host already present is overwritten, even if its port differs.
    // With all eight slots taken by other hosts, the record is not stored.
    if (SameHost(g_hostCache[i].host, record.host) || g_hostCache[i].host[0] == 0) {
      g_hostCache[i] = record;
      return;
    }
  }
}

bool TURN_LookupHost(STUNServerRecord* record) {
  std::lock_guard<std::mutex> guard(g_hostCacheLock);
  if (g_hostCache == nullptr) return false;
  for (int i = 0; i < kHostCacheSlots; ++i) {
    const STUNServerRecord& slot = g_hostCache[i];
    // A slot answers when host and port both agree and it holds a resolved address. Just
    // `resolved` is copied out; on a miss the caller's record is unchanged.
    if (SameHost(slot.host, record->host) && slot.resolved.length != 0 && slot.port == record->port) {
      record->resolved = slot.resolved;
      return true;
    }
  }
  return false;
}

CTURNStreamRef::CTURNStreamRef(int role, const char* host, int port, const uint8_t id[kTURNStreamIdBytes])
    : m_role(role), m_port(port) {
  // The array starts zeroed and at most 255 characters are copied, so the text stays terminated; a
  // longer host is cut.
  if (host != nullptr) std::strncpy(m_host, host, sizeof m_host - 1);
  if (id != nullptr) std::memcpy(m_id, id, kTURNStreamIdBytes);
}

void CTURNStreamRef::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  if (m_refCount.fetch_sub(1) == 1) delete this;
}

CTURNStreamPool::CTURNStreamPool(CSocketSink* owner) : m_owner(owner) {}

CTURNStreamPool::~CTURNStreamPool() {
  LogInfo("CTURNStreamPool dtor() ->start");
  ReleaseAll();
  LogInfo("CTURNStreamPool dtor() ->end");
}

void CTURNStreamPool::OnFrame(CKTMSG* message) {
  // Relayed messages are not acknowledged by the main window.
  message->SetRelayed(true);
  if (m_owner != nullptr) m_owner->OnMessage(message);
}

void CTURNStreamPool::StopAll() {
  std::lock_guard<std::mutex> guard(m_slotLock);
  for (CTURNStream* stream : m_slots) {
    // Streams are signalled but keep their slots; ReleaseAll or a later HandleMessage takes them
    // out.
    if (stream != nullptr) stream->SignalStop();
  }
}

void CTURNStreamPool::ReleaseAll() {
  CTURNStream* released[kSlots] = {};
  {
    // The pointers are moved out under the lock and the streams released after it is dropped, so
    // other users of the pool do not wait while streams shut down.
    std::lock_guard<std::mutex> guard(m_slotLock);
    for (int i = 0; i < kSlots; ++i) {
      released[i] = m_slots[i];
      m_slots[i] = nullptr;
    }
  }
  for (CTURNStream* stream : released) {
    if (stream == nullptr) continue;
    stream->SignalStop();
    stream->ReleaseFrom(this);
  }
}

int CTURNStreamPool::GetStreamCount() {
  std::lock_guard<std::mutex> guard(m_slotLock);
  int count = 0;
  for (CTURNStream* stream : m_slots) count += stream != nullptr ? 1 : 0;
  return count;
}

CTURNStream* CTURNStreamPool::GetStream(int slot) {
  std::lock_guard<std::mutex> guard(m_slotLock);
  // An empty slot and an index outside 0 to 3 both give null. No reference is added for the
  // caller.
  return slot >= 0 && slot < kSlots ? m_slots[slot] : nullptr;
}

void CTURNStreamPool::HandleMessage(CKTMSG* message, uint32_t controllerAddress) {
  const uint16_t code = message->GetCode();
  if (code != kCodeOpenRelayStream && code != kCodeCloseRelayStream) return;
  CTURNStream* released[kSlots] = {};
  int freeSlot = -1;
  {
    std::lock_guard<std::mutex> guard(m_slotLock);
    for (int i = 0; i < kSlots; ++i) {
      // Both message codes first collect streams that are no longer active, so their slots can be
      // reused at once. With slot 0 live, slot 1 finished and slot 2 empty, slot 1 is cleared and
      // becomes `freeSlot`.
      if (m_slots[i] != nullptr && !m_slots[i]->IsActive()) {
        released[i] = m_slots[i];
        m_slots[i] = nullptr;
      }
      if (m_slots[i] == nullptr && freeSlot < 0) freeSlot = i;
    }
  }
  for (CTURNStream*& stream : released) {
    if (stream != nullptr) stream->ReleaseFrom(this);
    // The close path below fills the same array again, so a pointer left here would be released
    // twice.
    stream = nullptr;
  }
  message->Rewind();
  if (code == kCodeOpenRelayStream) {
    if (freeSlot < 0) {
      LogError("ERROR: relayed stream refused, all %d slots in use", kSlots);
      KT_ASSERT(freeSlot >= 0);
      return;
    }
    CTURNStream* stream = new CTURNStream();
    // The new stream starts with one reference and its destructor is protected, so each refusal
    // path gives it up through Release.
    if (!stream->ReadFromMessage(message)) {
      stream->Release();
      return;
    }
    // The relay host comes from the message: only the controller's relays, or the
    // controller itself, are connected to.
    if (!TURN_IsTrustedRelayHost(stream->GetHost(), controllerAddress)) {
      LogError("ERROR: relayed stream to %s refused: neither a listed relay nor the controller",
               stream->GetHost());
      stream->Release();
      return;
    }
    stream->StartThread(this, 0);
    std::lock_guard<std::mutex> guard(m_slotLock);
    // The reference from construction passes to the slot, so no AddRef is needed.
    m_slots[freeSlot] = stream;
    return;
  }
  uint8_t id[kTURNStreamIdBytes];
  if (!message->ReadBytesPadded(id, kTURNStreamIdBytes)) {
    LogError("ERROR: relayed-stream close message of %d bytes has no stream id", message->GetLength());
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_slotLock);
    for (int i = 0; i < kSlots; ++i) {
      // The scan does not stop at a match: every stream with this id is closed, and an unknown id
      // changes nothing.
      if (m_slots[i] != nullptr && m_slots[i]->HasId(id)) {
        released[i] = m_slots[i];
        m_slots[i] = nullptr;
      }
    }
  }
  for (CTURNStream* stream : released) {
    if (stream == nullptr) continue;
    stream->SignalStop();
    stream->ReleaseFrom(this);
  }
}
