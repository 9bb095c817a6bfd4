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

class CSurf;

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
