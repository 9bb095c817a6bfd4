#pragma once
// The id index of the surfaces: every live surface is entered under its id when it is
// made, and leaves when it is detached or deleted. A look-up of an id that one surface
// holds then costs the climb from that surface to the scope instead of a walk of the
// whole tree. Ids held by several surfaces still need the walk: the first in depth-first
// order is the answer, and sibling reorders change which one that is.
//
// A message's look-ups share one work bound (surfaces visited); once it is spent the
// look-ups answer nothing and the message's router drops the rest with one log line.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class CSurf;

// The index's table, visible to every unit so that the main window's look-up is inline.
// Open addressing over one flat array: a look-up of an id held once reads one entry (and
// the surface). Fields are atomics so that a look-up may read them while a change is
// written (it then throws its reading away): it reads between two reads of the change
// count, which is odd while a change is written.
namespace surf_id_detail {
// 16 bytes, four to a line: a look-up in a large tree misses on its entry, and a smaller
// table misses less often. The holder is the one surface of an id held once, or (low bit
// set) the vector of the holders of an id held more than once.
struct Entry {
  std::atomic<int32_t> id{0};
  std::atomic<uint32_t> state{0};
  std::atomic<uintptr_t> holder{0};
};
static_assert(sizeof(Entry) == 16, "an index entry is an id and a pointer");
constexpr uint32_t kEmpty = 0;
constexpr uint32_t kUsed = 1;
constexpr uint32_t kRemoved = 2;
constexpr uintptr_t kSharedMark = 1;

struct Array {
  std::unique_ptr<Entry[]> entries;
  size_t mask = 0;
};

inline std::atomic<Array*> g_table{nullptr};
inline std::atomic<uint32_t> g_changes{0};

inline size_t Home(int32_t id, size_t mask) {
  // Controller ids are mostly consecutive, and a page's surfaces come in a run: ids keep
  // their order within each run of 65,536, so neighbours share lines and a large tree's
  // entries fill 16 bytes an id instead of spreading over the whole table. The runs are
  // placed by Fibonacci hashing of the high bits (0 for the first run), so that ids
  // differing only there, such as a page number above an item number, do not pile up on
  // one home.
  const uint32_t bits = static_cast<uint32_t>(id);
  const uint64_t run = static_cast<uint64_t>(bits >> 16) * 0x9E3779B97F4A7C15ull;
  return (static_cast<size_t>(bits) ^ static_cast<size_t>(run >> 32)) & mask;
}
}  // namespace surf_id_detail

class CSurfIdIndex {
 public:
  static void Add(CSurf* surf);
  // No effect for a surface that is not entered.
  static void Remove(CSurf* surf);
  // Enters each surface not entered yet, except the client's own (a page built apart).
  static void AddAll(CSurf* const* surfs, size_t count);
  // Grows the table now for `more` further ids, so that entering a large page later (under
  // the tree lock) does not.
  static void Reserve(size_t more);
  // The surface's id changes from `oldId` to its present one.
  static void Rekey(CSurf* surf, int oldId);
  // The one surface holding `id` (null when none); `shared` tells that several do.
  static CSurf* FindOnly(int id, bool* shared);
  // The one surface holding `id` when its entry is its home and no change is being
  // written; null otherwise (FindOnly then answers). Inline, without a call or a loop.
  static CSurf* FindAtHome(int id) {
    using namespace surf_id_detail;
    const uint32_t before = g_changes.load(std::memory_order_acquire);
    if ((before & 1) != 0) return nullptr;
    const Array* table = g_table.load(std::memory_order_acquire);
    if (table == nullptr) return nullptr;
    const Entry& entry = table->entries[Home(id, table->mask)];
    if (entry.state.load(std::memory_order_acquire) != kUsed ||
        entry.id.load(std::memory_order_acquire) != id) {
      return nullptr;
    }
    const uintptr_t holder = entry.holder.load(std::memory_order_acquire);
    if ((holder & kSharedMark) != 0 || g_changes.load(std::memory_order_relaxed) != before) return nullptr;
    return reinterpret_cast<CSurf*>(holder);
  }
  // The main window's look-up of `id` (`root` is the main window, every controller
  // message asks it) when FindAtHome answers it; false for anything else, which the
  // long way (CSurf::FindSurfById) answers. Defined in surf.h.
  static bool FindFromMainWnd(const CSurf* root, int id, CSurf** found);
  // Starts fetching where a look-up of `id` will read, without the lock, so that the look-ups
  // of a message's next entries overlap their cache misses with the present one's work.
  static void Prefetch(int id);
  // Whether one of the last `checked` surfaces entered under `id` has `scope` among its
  // parents (or is it); allocates nothing.
  static bool HasUnder(int id, const CSurf* scope, size_t checked);
  static size_t CountForTests(int id);
  // Off: every look-up walks the tree, unbounded, as before the index (benchmarks compare
  // both in one run). On by default.
  static void SetUsedForBenchmarks(bool used) { s_used.store(used); }
  static bool IsUsed() { return s_used.load(std::memory_order_relaxed); }

 private:
  static inline std::atomic<bool> s_used{true};
  static void AddLocked(CSurf* surf, int id);
  static void RemoveLocked(CSurf* surf, int id);
};

// Installs a work bound for the look-ups of one message on this thread; the previous
// bound (or none) returns when it ends. Inline, with the thread's bound in a variable every
// unit sees defined: a message's bound and each of its look-ups' charges cost a few
// instructions, not a call and a thread-local wrapper each.
class CSurfWorkBound;
namespace surf_work_detail {
inline thread_local CSurfWorkBound* t_bound = nullptr;
inline thread_local int64_t t_done = 0;
// The charge that spent the bound: logs once per message.
bool Spent(CSurfWorkBound* bound);
}  // namespace surf_work_detail

class CSurfWorkBound {
 public:
  CSurfWorkBound(int code, int64_t units)
      : m_previous(surf_work_detail::t_bound), m_code(code), m_left(units) {
    surf_work_detail::t_bound = this;
  }
  ~CSurfWorkBound() { surf_work_detail::t_bound = m_previous; }
  CSurfWorkBound(const CSurfWorkBound&) = delete;
  CSurfWorkBound& operator=(const CSurfWorkBound&) = delete;

 private:
  CSurfWorkBound* m_previous;
  int m_code;
  int64_t m_left;
  bool m_logged = false;
  friend bool ChargeSurfWork(int64_t units);
  friend bool SurfWorkSpent();
  friend bool surf_work_detail::Spent(CSurfWorkBound* bound);
};

// Work of one message's look-ups: 1 unit per surface visited.
constexpr int64_t kSurfWorkPerMessage = int64_t{1} << 24;

// Counts `units` against the bound of this thread, if any; false (and one log line per
// message) once the bound is spent.
inline bool ChargeSurfWork(int64_t units) {
  surf_work_detail::t_done += units;
  CSurfWorkBound* bound = surf_work_detail::t_bound;
  if (bound == nullptr) return true;
  bound->m_left -= units;
  return bound->m_left >= 0 || surf_work_detail::Spent(bound);
}
inline bool SurfWorkSpent() {
  const CSurfWorkBound* bound = surf_work_detail::t_bound;
  return bound != nullptr && bound->m_left < 0;
}
// Surfaces visited by look-ups on this thread since it started (for tests and benchmarks).
inline int64_t SurfWorkDone() { return surf_work_detail::t_done; }
