/*
 * Turns host names into address records and caches them in a fixed table shared between callers
 * and one worker thread. Resolve finds or adds an entry, starts the worker if none runs, and waits
 * on an event until its entry is resolved or its time is up. The worker walks the table, runs the
 * look-up outside m_lock, stores the result and signals the event, then ends once nothing is
 * pending. STUN_ResolveServer sits on top and fills a server record from a numeric address, the
 * global resolver or a direct look-up.
 */
#include "dnsresolver.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "ipv4text.h"
#include "ktreport.h"
#include "ktticks.h"
#include "name_lookup.h"
#include "stun_packets.h"

namespace {

constexpr uint32_t kWorkerPollMs = 20;
constexpr uint32_t kServerResolveWaitMs = 250;
// Guarded by gGlobalLock. The global resolver takes its function from here when it is created, and
// the direct path of STUN_ResolveServer reads it on each look-up.
DNSLookupFunction gGlobalLookup = DNS_SystemLookup;
std::mutex gGlobalLock;

}  // namespace

bool DNS_SystemLookup(const char* host, int port, std::vector<STUNAddressRecord>* results) {
  std::vector<uint32_t> addresses;
  if (!platform::LookupIPv4(host, &addresses)) return false;
  for (uint32_t address : addresses) {
    // The record is zeroed first so that the bytes the address image does not cover have a defined
    // value.
    STUNAddressRecord record;
    std::memset(&record, 0, sizeof(record));
    STUN_MakeAddrImage(address, static_cast<uint16_t>(port), record.address);
    record.length = kSTUNAddrImageBytes;
    record.family = kSTUNFamilyIPv4;
    results->push_back(record);
  }
  return true;
}

CDNSResolver::CDNSResolver(DNSLookupFunction lookup) : m_lookup(lookup ? lookup : DNS_SystemLookup) {}

CDNSResolver::~CDNSResolver() {
  {
    // The flag changes under the lock the worker's timed wait uses, so the stop cannot slip in
    // between the worker's test of it and its sleep.
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  // The worker sees the stop only between look-ups, and one may block on the name service
  // for long; let go, it would go on working on this freed object. So the wait has no
  // limit, and does not count ticks (a replaced clock could end it at once).
  m_worker.StopAndJoin();
}

CDNSResolver* CDNSResolver::Global() {
  std::lock_guard<std::mutex> hold(gGlobalLock);
  static CDNSResolver* resolver = new CDNSResolver(gGlobalLookup);  // lives for the run
  return resolver;
}

void CDNSResolver::SetGlobalLookup(DNSLookupFunction lookup) {
  // Global() takes gGlobalLock itself, and std::mutex is not recursive, so it has to return before
  // the lock is taken here.
  CDNSResolver* resolver = Global();
  std::lock_guard<std::mutex> hold(gGlobalLock);
  gGlobalLookup = lookup ? lookup : DNS_SystemLookup;
  resolver->SetLookup(gGlobalLookup);
}

// The worker copies the function before each look-up, so one already in progress finishes with the
// old function.
void CDNSResolver::SetLookup(DNSLookupFunction lookup) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_lookup = lookup ? lookup : DNS_SystemLookup;
}

bool CDNSResolver::ResolveGlobal(const char* host, int port, uint32_t waitMs, STUNAddressRecord* first) {
  return Global()->Resolve(host, port, waitMs, first);
}

int CDNSResolver::GetEntryCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_count;
}

// A Resolve still waiting for a dropped name no longer finds its entry. Unless another call adds
// the name again, it waits out its time and returns false.
void CDNSResolver::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  for (int i = 0; i < m_count; ++i) m_entries[i].results.clear();
  m_count = 0;
  ++m_generation;
}

int CDNSResolver::TakeSlotLocked() {
  if (m_count < kMaxEntries) return m_count++;
  int oldest = -1;
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].resolved && (oldest < 0 || m_entries[i].lastUse < m_entries[oldest].lastUse)) oldest = i;
  }
  return oldest;
}

// The comparison is exact: the same host with another port, or spelt in another letter case, has
// its own entry.
int CDNSResolver::FindLocked(const char* host, int port) const {
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].port == port && std::strcmp(m_entries[i].host, host) == 0) return i;
  }
  return -1;
}

bool CDNSResolver::Resolve(const char* host, int port, uint32_t waitMs, STUNAddressRecord* first) {
  // Refusing long names here means the copy into the entry is not cut short. A cut name would not
  // match in FindLocked, and the wait below could not find its own entry.
  if (host == nullptr || std::strlen(host) > kMaxHostChars) {
    LogError("ERROR: Host name too long to resolve");
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    int index = FindLocked(host, port);
    if (index >= 0) {
      // A counter rather than a tick gives every use a distinct value, so the eviction order has
      // no ties.
      m_entries[index].lastUse = ++m_useClock;
      if (m_entries[index].resolved) {
        *first = m_entries[index].results.front();
        return true;
      }
    } else {
      index = TakeSlotLocked();
      if (index < 0) {
        LogError("ERROR: DNS cache full, %s not resolved", host);
        return false;
      }
      Entry& entry = m_entries[index];
      std::snprintf(entry.host, sizeof(entry.host), "%s", host);
      entry.port = port;
      entry.resolved = false;
      entry.results.clear();
      // The first attempt is due at once; the retry delay applies after a failure.
      entry.nextAttemptTick = GetTickCount();
      entry.retryMs = kFirstRetryMs;
      entry.lastUse = ++m_useClock;
    }
    // The worker clears this flag under the same lock, and does so after finding no pending entry
    // unless it is stopping. A name added here is therefore seen by the running worker or starts a
    // new one.
    if (!m_workerRunning) {
      m_workerRunning = true;
      m_worker.Start(WorkerEntry, this, 0, "DNS Resolver");
    }
  }
  // Another name resolving also sets the event: wait on until ours is in or time is up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      int index = FindLocked(host, port);
      if (index >= 0 && m_entries[index].resolved) {
        *first = m_entries[index].results.front();
        return true;
      }
      // The worker sets the event while holding m_lock. Resetting it under that lock, after the
      // check, keeps a result that arrives before the wait from being erased.
      m_resolvedEvent.Reset();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A waitMs of 0 still gets one look at the cache and then returns without waiting.
    if (left.count() <= 0) return false;
    m_resolvedEvent.Wait(static_cast<uint32_t>(left.count()));
  }
}

uint32_t CDNSResolver::WorkerEntry(void* self) {
  static_cast<CDNSResolver*>(self)->RunWorker();
  return 0;
}

void CDNSResolver::RunWorker() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_stopping) {
        m_workerRunning = false;
        return;
      }
    }
    bool anyPending = false;
    // The lock is taken anew for each entry and m_count is read again, so callers get in between
    // look-ups and names added during a pass are reached in it.
    for (int i = 0;; ++i) {
      char host[kMaxHostChars + 1];
      int port;
      DNSLookupFunction lookup;
      uint32_t generation;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        if (i >= m_count) break;
        Entry& entry = m_entries[i];
        if (entry.resolved) continue;
        anyPending = true;
        // The signed difference keeps working when the tick count wraps: at tick 5 an attempt due
        // at 0xFFFFFFF0 gives 21 and is run.
        if (static_cast<int32_t>(GetTickCount() - entry.nextAttemptTick) < 0) continue;
        std::memcpy(host, entry.host, sizeof(host));
        port = entry.port;
        lookup = m_lookup;
        generation = m_generation;
      }
      // The name service may block for seconds: never while holding the lock.
      std::vector<STUNAddressRecord> results;
      // An empty answer counts as a failure, which is what lets Resolve call front() on a resolved
      // entry without a check.
      bool ok = lookup(host, port, &results) && !results.empty();
      std::lock_guard<std::mutex> hold(m_lock);
      if (generation != m_generation) break;
      // With the generation unchanged, slot i still holds the same name, because TakeSlotLocked
      // gives away resolved entries and this one was pending.
      Entry& entry = m_entries[i];
      if (ok) {
        entry.results = std::move(results);
        entry.resolved = true;
        m_resolvedEvent.Set();
      } else {
        LogError("Resolve Failed %s", host);
        entry.nextAttemptTick = GetTickCount() + entry.retryMs;
        // The delays run 1000, 2000, 4000, 8000, 16000 and then 30000 ms, where 32000 would pass
        // the limit.
        entry.retryMs = entry.retryMs * 2 > kMaxRetryMs ? kMaxRetryMs : entry.retryMs * 2;
      }
    }
    if (!anyPending) {
      // A name may have been added after the pass ended, while m_workerRunning was still true and
      // kept Resolve from starting a thread. Looking again under the lock keeps that name from
      // being left without a worker.
      std::lock_guard<std::mutex> hold(m_lock);
      bool newWork = false;
      for (int i = 0; i < m_count; ++i) newWork = newWork || !m_entries[i].resolved;
      if (!newWork) {
        m_workerRunning = false;
        return;
      }
      continue;
    }
    // Retries are paced by the tick count (which tests replace), polled in real time.
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_wake.wait_for(hold, std::chrono::milliseconds(kWorkerPollMs), [this] { return m_stopping; })) {
      m_workerRunning = false;
      return;
    }
  }
}

int STUN_ResolveServer(STUNServerRecord* record, bool useWorker) {
  // A record that already has an address is left as it is, so its name is not looked up again.
  if (record->resolved.length != 0) return 1;
  // The extra byte allows for a host field that is filled to its end without a terminator.
  char host[sizeof(record->host) + 1];
  std::memcpy(host, record->host, sizeof(record->host));
  host[sizeof(record->host)] = 0;
  if (IsDottedQuad(host)) {
    std::memset(&record->resolved, 0, sizeof(record->resolved));
    STUN_MakeAddrImage(ParseDottedQuad(host), static_cast<uint16_t>(record->port), record->resolved.address);
    record->resolved.length = kSTUNAddrImageBytes;
    record->resolved.family = kSTUNFamilyIPv4;
    return 1;
  }
  STUNAddressRecord first;
  if (useWorker) {
    // Running out of time leaves the name pending in the cache, so a later call may find it
    // resolved.
    if (!CDNSResolver::ResolveGlobal(host, record->port, kServerResolveWaitMs, &first)) return 0;
  } else {
    std::vector<STUNAddressRecord> results;
    DNSLookupFunction lookup;
    {
      // The function is copied out so that a slow look-up does not hold gGlobalLock.
      std::lock_guard<std::mutex> hold(gGlobalLock);
      lookup = gGlobalLookup;
    }
    if (!lookup(host, record->port, &results) || results.empty()) {
      LogError("Resolve Failed %s", host);
      return 0;
    }
    first = results.front();
  }
  record->resolved = first;
  LogInfo("Resolve Success");
  return 1;
}
