#include "surf_id_index.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ktreport.h"
#include "surf.h"

namespace {

// Surfaces are made on the pump thread and freed on the UI thread: changes to the index
// take its lock. Look-ups take none (every controller message makes one per entry, and
// the lock's round trip cost as much as the rest of a small message): a look-up reads the
// table between two reads of its change count, and reads again when a change came between.
std::mutex& IndexLock() {
  static std::mutex lock;
  return lock;
}

// Open addressing over one flat array: a look-up of an id held once reads one entry (and
// the surface), where a map of vectors reads a bucket, a node and a vector first. That
// difference is what a large tree pays in cache misses. Ids held by several surfaces keep
// their holders in a vector of their own. Fields are atomics so that a look-up may read
// them while a change is written (it then throws its reading away); writers store with
// release and readers load with acquire, which orders each reading before the second
// read of the change count, and the count's odd store before the writer's fields.
class IdTable {
 public:
  using Entry = surf_id_detail::Entry;
  using Array = surf_id_detail::Array;
  static constexpr uint32_t kEmpty = surf_id_detail::kEmpty;
  static constexpr uint32_t kUsed = surf_id_detail::kUsed;
  static constexpr uint32_t kRemoved = surf_id_detail::kRemoved;
  static constexpr uintptr_t kSharedMark = surf_id_detail::kSharedMark;

  static CSurf* Only(uintptr_t holder) {
    return (holder & kSharedMark) != 0 ? nullptr : reinterpret_cast<CSurf*>(holder);
  }
  static std::vector<CSurf*>* Shared(uintptr_t holder) {
    return (holder & kSharedMark) != 0 ? reinterpret_cast<std::vector<CSurf*>*>(holder & ~kSharedMark) : nullptr;
  }
  static uintptr_t HolderOf(CSurf* only, std::vector<CSurf*>* shared) {
    return shared != nullptr ? reinterpret_cast<uintptr_t>(shared) | kSharedMark : reinterpret_cast<uintptr_t>(only);
  }

  // Writers (under the index lock).
  Entry* Find(int32_t id) { return FindIn(m_table.load(std::memory_order_relaxed), id); }

  Entry& FindOrAdd(int32_t id) {
    if (Entry* found = Find(id)) return *found;
    // Removed entries count as taken so that a probe always meets an empty one.
    if ((m_used + m_removed + 1) * 2 > Capacity()) Grow(m_used + 1);
    Array* table = m_table.load(std::memory_order_relaxed);
    size_t at = Home(id, table->mask);
    const size_t step = Step(id);
    while (table->entries[at].state.load(std::memory_order_relaxed) == kUsed) at = (at + step) & table->mask;
    Entry& entry = table->entries[at];
    if (entry.state.load(std::memory_order_relaxed) == kRemoved) --m_removed;
    Set(entry, id, kUsed, nullptr, nullptr);
    ++m_used;
    return entry;
  }

  // Room for `more` further ids without growing.
  void Reserve(size_t more) {
    if ((m_used + m_removed + more) * 2 > Capacity()) Grow(m_used + more);
  }

  void Erase(Entry* entry) {
    delete Shared(entry->holder.load(std::memory_order_relaxed));
    Set(*entry, 0, kRemoved, nullptr, nullptr);
    --m_used;
    ++m_removed;
  }

  // A change to the table: its count is odd while the change is written.
  void BeginChange() { m_changes.store(m_changes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
  void EndChange() { m_changes.store(m_changes.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Readers, without the lock: the one holder of `id` (null when none or several).
  CSurf* ReadOnly(int32_t id, bool* shared) const {
    for (;;) {
      const uint32_t before = m_changes.load(std::memory_order_acquire);
      if ((before & 1) == 0) {
        CSurf* only = nullptr;
        bool several = false;
        if (const Entry* entry = FindIn(m_table.load(std::memory_order_acquire), id)) {
          const uintptr_t holder = entry->holder.load(std::memory_order_acquire);
          several = (holder & kSharedMark) != 0;
          only = Only(holder);
        }
        if (m_changes.load(std::memory_order_relaxed) == before) {
          *shared = several;
          return only;
        }
      }
      std::this_thread::yield();
    }
  }

  // Where a look-up of `id` starts reading.
  const void* ProbeAddress(int32_t id) const {
    const Array* table = m_table.load(std::memory_order_acquire);
    if (table == nullptr) return nullptr;
    return table->entries.get() + Home(id, table->mask);
  }

  static void Set(Entry& entry, int32_t id, uint32_t state, CSurf* only, std::vector<CSurf*>* shared) {
    entry.id.store(id, std::memory_order_release);
    entry.state.store(state, std::memory_order_release);
    entry.holder.store(HolderOf(only, shared), std::memory_order_release);
  }

 private:
  static size_t Home(int32_t id, size_t mask) { return surf_id_detail::Home(id, mask); }

  // The stride past a taken home. Consecutive ids make runs of taken entries as long as a
  // page, so a step of one would walk such a run to its end for an id that merely lands in
  // it (or for a look-up that misses, through a run left removed): each id jumps by a
  // stride of its own instead. Odd, so that it reaches every entry of the table.
  static size_t Step(int32_t id) {
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(id)) * 0x9E3779B97F4A7C15ull) >> 32) | 1;
  }

  static Entry* FindIn(const Array* table, int32_t id) {
    if (table == nullptr) return nullptr;
    const size_t step = Step(id);
    for (size_t at = Home(id, table->mask);; at = (at + step) & table->mask) {
      Entry& entry = table->entries[at];
      const uint32_t state = entry.state.load(std::memory_order_acquire);
      if (state == kEmpty) return nullptr;
      if (state == kUsed && entry.id.load(std::memory_order_acquire) == id) return &entry;
    }
  }

  size_t Capacity() const {
    const Array* table = m_table.load(std::memory_order_relaxed);
    return table != nullptr ? table->mask + 1 : 0;
  }

  void Grow(size_t ids) {
    Array* old = m_table.load(std::memory_order_relaxed);
    size_t capacity = 64;
    while (capacity < ids * 4) capacity *= 2;
    auto* grown = new Array{std::unique_ptr<Entry[]>(new Entry[capacity]), capacity - 1};
    m_removed = 0;
    if (old != nullptr) {
      for (size_t i = 0; i <= old->mask; ++i) {
        const Entry& entry = old->entries[i];
        if (entry.state.load(std::memory_order_relaxed) != kUsed) continue;
        const int32_t id = entry.id.load(std::memory_order_relaxed);
        size_t at = Home(id, grown->mask);
        const size_t step = Step(id);
        while (grown->entries[at].state.load(std::memory_order_relaxed) == kUsed) at = (at + step) & grown->mask;
        grown->entries[at].id.store(id, std::memory_order_relaxed);
        grown->entries[at].state.store(kUsed, std::memory_order_relaxed);
        grown->entries[at].holder.store(entry.holder.load(std::memory_order_relaxed), std::memory_order_relaxed);
      }
      // A look-up may still read the old array: it is kept (the arrays grow by doubling,
      // so what is kept is less than the table itself).
      m_retired.emplace_back(old);
    }
    m_table.store(grown, std::memory_order_release);
  }

  // The table and the change count are surf_id_detail's, read inline by the main
  // window's look-up.
  std::atomic<Array*>& m_table = surf_id_detail::g_table;
  std::vector<std::unique_ptr<Array>> m_retired;
  size_t m_used = 0;
  size_t m_removed = 0;
  std::atomic<uint32_t>& m_changes = surf_id_detail::g_changes;
};

IdTable& Index() {
  static auto* index = new IdTable();
  return *index;
}


// Under the index lock.
std::vector<CSurf*>* SharedOf(const IdTable::Entry& entry) {
  return IdTable::Shared(entry.holder.load(std::memory_order_relaxed));
}

CSurf* OnlyOf(const IdTable::Entry& entry) { return IdTable::Only(entry.holder.load(std::memory_order_relaxed)); }

void SetHolder(IdTable::Entry& entry, CSurf* only, std::vector<CSurf*>* shared) {
  entry.holder.store(IdTable::HolderOf(only, shared), std::memory_order_release);
}

size_t HolderCount(const IdTable::Entry& entry) {
  const std::vector<CSurf*>* shared = SharedOf(entry);
  return shared != nullptr ? shared->size() : 1;
}

CSurf* HolderAt(const IdTable::Entry& entry, size_t slot) {
  const std::vector<CSurf*>* shared = SharedOf(entry);
  return shared != nullptr ? (*shared)[slot] : OnlyOf(entry);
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
  std::vector<CSurf*>* shared = SharedOf(*entry);
  if (shared == nullptr) {
    Index().Erase(entry);
    return;
  }
  std::vector<CSurf*>& holders = *shared;
  // Swap-remove: the moved surface learns its new slot, so no removal walks the list. The
  // last holder moves nowhere (it would give itself its old slot back).
  if (slot + 1 != holders.size()) {
    holders[slot] = holders.back();
    holders[slot]->m_idSlot = slot;
  }
  holders.pop_back();
  if (holders.size() == 1) {
    // Held once again: back to the flat entry.
    SetHolder(*entry, holders.front(), nullptr);
    delete shared;
  }
}

void CSurfIdIndex::AddLocked(CSurf* surf, int id) {
  IdTable::Entry& entry = Index().FindOrAdd(id);
  if (entry.holder.load(std::memory_order_relaxed) == 0) {
    SetHolder(entry, surf, nullptr);
    surf->m_idSlot = 0;
    return;
  }
  std::vector<CSurf*>* shared = SharedOf(entry);
  if (shared == nullptr) {
    shared = new std::vector<CSurf*>{OnlyOf(entry)};
    SetHolder(entry, nullptr, shared);
  }
  surf->m_idSlot = shared->size();
  shared->push_back(surf);
}

void CSurfIdIndex::Add(CSurf* surf) {
  std::lock_guard<std::mutex> lock(IndexLock());
  if (surf->m_idSlot != CSurf::kNotInIdIndex) return;
  Index().BeginChange();
  AddLocked(surf, surf->GetId());
  Index().EndChange();
}

void CSurfIdIndex::Remove(CSurf* surf) {
  std::lock_guard<std::mutex> lock(IndexLock());
  if (surf->m_idSlot == CSurf::kNotInIdIndex) return;
  Index().BeginChange();
  RemoveLocked(surf, surf->GetId());
  Index().EndChange();
}

void CSurfIdIndex::Rekey(CSurf* surf, int oldId) {
  std::lock_guard<std::mutex> lock(IndexLock());
  if (surf->m_idSlot == CSurf::kNotInIdIndex) return;
  Index().BeginChange();
  RemoveLocked(surf, oldId);
  AddLocked(surf, surf->GetId());
  Index().EndChange();
}

void CSurfIdIndex::AddAll(CSurf* const* surfs, size_t count) {
  // A look-up waits while a change is written: a few hundred entries a change keep that
  // wait short, and the lock taken once a chunk keeps a large page cheap to enter.
  constexpr size_t kChunk = 512;
  for (size_t at = 0; at < count; at += kChunk) {
    const size_t end = count - at > kChunk ? at + kChunk : count;
    std::lock_guard<std::mutex> lock(IndexLock());
    Index().BeginChange();
    Index().Reserve(end - at);
    for (size_t i = at; i < end; ++i) {
      CSurf* surf = surfs[i];
      if (surf->m_idSlot == CSurf::kNotInIdIndex && !surf->IsClientMade()) {
        AddLocked(surf, surf->GetId());
      }
    }
    Index().EndChange();
  }
}

void CSurfIdIndex::Reserve(size_t more) {
  std::lock_guard<std::mutex> lock(IndexLock());
  Index().BeginChange();
  Index().Reserve(more);
  Index().EndChange();
}

CSurf* CSurfIdIndex::FindOnly(int id, bool* shared) { return Index().ReadOnly(id, shared); }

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

bool surf_work_detail::Spent(CSurfWorkBound* bound) {
  if (!bound->m_logged) {
    bound->m_logged = true;
    LogError("surface message %d: its look-ups exceed the work bound, the rest is dropped",
             bound->m_code);
  }
  return false;
}
