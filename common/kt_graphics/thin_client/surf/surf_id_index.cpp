#include "surf_id_index.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "ktreport.h"
#include "surf.h"

namespace {

// Surfaces are made on the pump thread and freed on the UI thread: the index has its own
// lock, taken inside the tree lock and never around anything else.
std::mutex& IndexLock() {
  static std::mutex lock;
  return lock;
}

// Open addressing over one flat array: a look-up of an id held once reads one entry (and
// the surface), where a map of vectors reads a bucket, a node and a vector first. That
// difference is what a large tree pays in cache misses. Ids held by several surfaces keep
// their holders in a vector of their own.
class IdTable {
 public:
  struct Entry {
    int32_t id = 0;
    uint8_t state = kEmpty;
    CSurf* only = nullptr;                   // the holder of an id held once
    std::vector<CSurf*>* shared = nullptr;   // the holders of an id held more than once
  };
  static constexpr uint8_t kEmpty = 0;
  static constexpr uint8_t kUsed = 1;
  static constexpr uint8_t kRemoved = 2;

  Entry* Find(int32_t id) {
    if (m_entries.empty()) return nullptr;
    for (size_t at = Home(id);; at = (at + 1) & m_mask) {
      Entry& entry = m_entries[at];
      if (entry.state == kEmpty) return nullptr;
      if (entry.state == kUsed && entry.id == id) return &entry;
    }
  }

  Entry& FindOrAdd(int32_t id) {
    if (Entry* found = Find(id)) return *found;
    // Removed entries count as taken so that a probe always meets an empty one.
    if ((m_used + m_removed + 1) * 2 > m_entries.size()) Grow();
    size_t at = Home(id);
    while (m_entries[at].state == kUsed) at = (at + 1) & m_mask;
    Entry& entry = m_entries[at];
    if (entry.state == kRemoved) --m_removed;
    entry = Entry{id, kUsed, nullptr, nullptr};
    ++m_used;
    return entry;
  }

  void Erase(Entry* entry) {
    delete entry->shared;
    *entry = Entry{0, kRemoved, nullptr, nullptr};
    --m_used;
    ++m_removed;
  }

  // Where a look-up of `id` starts reading, without the lock: the array and its mask are
  // read apart and may belong to different sizes, which only makes the address useless.
  const void* ProbeAddress(int32_t id) const {
    const Entry* entries = m_published.load(std::memory_order_relaxed);
    if (entries == nullptr) return nullptr;
    return entries + Home(id, m_publishedMask.load(std::memory_order_relaxed));
  }

 private:
  static size_t Home(int32_t id, size_t mask) {
    // Fibonacci hashing: controller ids are often consecutive, so spread them.
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(id)) * 0x9E3779B97F4A7C15ull) >>
                               32) & mask;
  }
  size_t Home(int32_t id) const { return Home(id, m_mask); }

  void Grow() {
    std::vector<Entry> old;
    old.swap(m_entries);
    size_t capacity = 64;
    while (capacity < (m_used + 1) * 4) capacity *= 2;
    m_entries.assign(capacity, Entry{});
    m_mask = capacity - 1;
    m_removed = 0;
    for (const Entry& entry : old) {
      if (entry.state != kUsed) continue;
      size_t at = Home(entry.id);
      while (m_entries[at].state == kUsed) at = (at + 1) & m_mask;
      m_entries[at] = entry;
    }
    m_published.store(m_entries.data(), std::memory_order_relaxed);
    m_publishedMask.store(m_mask, std::memory_order_relaxed);
  }

  std::vector<Entry> m_entries;
  size_t m_mask = 0;
  size_t m_used = 0;
  size_t m_removed = 0;
  // For ProbeAddress: only ever turned into an address to prefetch, never read through.
  std::atomic<const Entry*> m_published{nullptr};
  std::atomic<size_t> m_publishedMask{0};
};

IdTable& Index() {
  static auto* index = new IdTable();
  return *index;
}

std::atomic<bool> g_indexUsed{true};
thread_local CSurfWorkBound* t_bound = nullptr;
thread_local int64_t t_workDone = 0;

size_t HolderCount(const IdTable::Entry& entry) {
  return entry.shared != nullptr ? entry.shared->size() : 1;
}

CSurf* HolderAt(const IdTable::Entry& entry, size_t slot) {
  return entry.shared != nullptr ? (*entry.shared)[slot] : entry.only;
}

}  // namespace

void CSurfIdIndex::RemoveLocked(CSurf* surf, int id) {
  const size_t slot = surf->m_idSlot;
  if (slot == CSurf::kNotInIdIndex) return;
  IdTable::Entry* entry = Index().Find(id);
  if (entry == nullptr || slot >= HolderCount(*entry) || HolderAt(*entry, slot) != surf) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  surf->m_idSlot = CSurf::kNotInIdIndex;
  if (entry->shared == nullptr) {
    Index().Erase(entry);
    return;
  }
  std::vector<CSurf*>& holders = *entry->shared;
  // Swap-remove: the moved surface learns its new slot, so no removal walks the list. The
  // last holder moves nowhere (it would give itself its old slot back).
  if (slot + 1 != holders.size()) {
    holders[slot] = holders.back();
    holders[slot]->m_idSlot = slot;
  }
  holders.pop_back();
  if (holders.size() == 1) {
    // Held once again: back to the flat entry.
    entry->only = holders.front();
    delete entry->shared;
    entry->shared = nullptr;
  }
}

void CSurfIdIndex::AddLocked(CSurf* surf, int id) {
  IdTable::Entry& entry = Index().FindOrAdd(id);
  if (entry.only == nullptr && entry.shared == nullptr) {
    entry.only = surf;
    surf->m_idSlot = 0;
    return;
  }
  if (entry.shared == nullptr) {
    entry.shared = new std::vector<CSurf*>{entry.only};
    entry.only = nullptr;
  }
  surf->m_idSlot = entry.shared->size();
  entry.shared->push_back(surf);
}

void CSurfIdIndex::Add(CSurf* surf) {
  std::lock_guard<std::mutex> lock(IndexLock());
  if (surf->m_idSlot != CSurf::kNotInIdIndex) return;
  AddLocked(surf, surf->GetId());
}

void CSurfIdIndex::Remove(CSurf* surf) {
  std::lock_guard<std::mutex> lock(IndexLock());
  RemoveLocked(surf, surf->GetId());
}

void CSurfIdIndex::Rekey(CSurf* surf, int oldId) {
  std::lock_guard<std::mutex> lock(IndexLock());
  if (surf->m_idSlot == CSurf::kNotInIdIndex) return;
  RemoveLocked(surf, oldId);
  AddLocked(surf, surf->GetId());
}

CSurf* CSurfIdIndex::FindOnly(int id, bool* shared) {
  std::lock_guard<std::mutex> lock(IndexLock());
  const IdTable::Entry* entry = Index().Find(id);
  *shared = entry != nullptr && entry->shared != nullptr;
  if (entry == nullptr || *shared) return nullptr;
  return entry->only;
}

void CSurfIdIndex::Prefetch(int id) {
  // A hint only: a stale address (the table grew since) costs a wasted fetch, no fault.
  if (const void* at = Index().ProbeAddress(id)) __builtin_prefetch(at);
}

bool CSurfIdIndex::HasUnder(int id, const CSurf* scope, size_t checked) {
  std::lock_guard<std::mutex> lock(IndexLock());
  const IdTable::Entry* entry = Index().Find(id);
  if (entry == nullptr) return false;
  const size_t count = HolderCount(*entry);
  const size_t stop = count > checked ? count - checked : 0;
  for (size_t i = count; i > stop; --i) {
    // New surfaces know their parent before they are linked.
    for (const CSurf* walk = HolderAt(*entry, i - 1); walk != nullptr; walk = walk->GetParent()) {
      if (walk == scope) return true;
    }
  }
  return false;
}

size_t CSurfIdIndex::CountForTests(int id) {
  std::lock_guard<std::mutex> lock(IndexLock());
  const IdTable::Entry* entry = Index().Find(id);
  return entry == nullptr ? 0 : HolderCount(*entry);
}

void CSurfIdIndex::SetUsedForBenchmarks(bool used) { g_indexUsed.store(used); }

bool CSurfIdIndex::IsUsed() { return g_indexUsed.load(); }

CSurfWorkBound::CSurfWorkBound(int code, int64_t units)
    : m_previous(t_bound), m_code(code), m_left(units) {
  t_bound = this;
}

CSurfWorkBound::~CSurfWorkBound() { t_bound = m_previous; }

bool ChargeSurfWork(int64_t units) {
  t_workDone += units;
  CSurfWorkBound* bound = t_bound;
  if (bound == nullptr) return true;
  bound->m_left -= units;
  if (bound->m_left >= 0) return true;
  if (!bound->m_logged) {
    bound->m_logged = true;
    LogError("surface message %d: its look-ups exceed the work bound, the rest is dropped",
             bound->m_code);
  }
  return false;
}

bool SurfWorkSpent() { return t_bound != nullptr && t_bound->m_left < 0; }

int64_t SurfWorkDone() { return t_workDone; }
