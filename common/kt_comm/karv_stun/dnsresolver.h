#pragma once
// CDNSResolver: resolves relay host names on a worker thread and keeps the results for
// the run, so route finding never blocks long on the name service.
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ktsemaphore.h"
#include "ktthread.h"
#include "stun_records.h"

// Resolves a host (IPv4) into address records carrying the port; false when it fails.
// Replaceable so tests resolve loopback names only.
using DNSLookupFunction = bool (*)(const char* host, int port, std::vector<STUNAddressRecord>* results);
bool DNS_SystemLookup(const char* host, int port, std::vector<STUNAddressRecord>* results);

class CDNSResolver {
 public:
  static constexpr int kMaxEntries = 64;
  static constexpr int kMaxHostChars = 127;
  // A failing name is tried again after 1 s, doubling up to 30 s.
  static constexpr uint32_t kFirstRetryMs = 1000;
  static constexpr uint32_t kMaxRetryMs = 30000;

  explicit CDNSResolver(DNSLookupFunction lookup = DNS_SystemLookup);
  virtual ~CDNSResolver();
  CDNSResolver(const CDNSResolver&) = delete;
  CDNSResolver& operator=(const CDNSResolver&) = delete;

  // The first address of the cached result, waiting up to `waitMs` for the worker; false
  // when nothing resolved in time.
  bool Resolve(const char* host, int port, uint32_t waitMs, STUNAddressRecord* first);
  static bool ResolveGlobal(const char* host, int port, uint32_t waitMs, STUNAddressRecord* first);
  // The global resolver (created on first use). Tests replace its lookup before use.
  static CDNSResolver* Global();
  static void SetGlobalLookup(DNSLookupFunction lookup);
  void SetLookup(DNSLookupFunction lookup);

  int GetEntryCount();
  // Drops every cached name (tests start from an empty cache).
  void Clear();

 private:
  struct Entry {
    char host[kMaxHostChars + 1];
    int port;
    bool resolved;
    std::vector<STUNAddressRecord> results;
    uint32_t nextAttemptTick;
    uint32_t retryMs;
    // m_useClock at the entry's last look-up: a full cache lets the least recently used
    // resolved name go.
    uint64_t lastUse;
  };

  static uint32_t WorkerEntry(void* self);
  void RunWorker();
  // The index of the entry for host and port, or -1; callers hold m_lock.
  int FindLocked(const char* host, int port) const;
  // A slot for a new name: a free one, else the least recently used resolved entry (a
  // pending one may be inside the worker's look-up); -1 when every entry is pending.
  int TakeSlotLocked();

  DNSLookupFunction m_lookup;
  std::mutex m_lock;
  Entry m_entries[kMaxEntries];
  int m_count = 0;
  uint64_t m_useClock = 0;
  // Counts Clear() calls, so a look-up finished after one is not stored into a reused slot.
  uint32_t m_generation = 0;
  bool m_workerRunning = false;
  bool m_stopping = false;
  std::condition_variable m_wake;
  CKTThread m_worker;
  CKTManualSemaphore m_resolvedEvent;
};

// Fills the record's resolved-address area (through the worker when asked, with a
// 250-ms wait); 1 when the record has an address.
int STUN_ResolveServer(STUNServerRecord* record, bool useWorker = true);
