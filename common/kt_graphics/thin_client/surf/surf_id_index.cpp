#include "surf_id_index.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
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

std::unordered_map<int, std::vector<CSurf*>>& Index() {
  static auto* index = new std::unordered_map<int, std::vector<CSurf*>>();
  return *index;
}

std::atomic<bool> g_indexUsed{true};
thread_local CSurfWorkBound* t_bound = nullptr;
thread_local int64_t t_workDone = 0;

}  // namespace

void CSurfIdIndex::RemoveLocked(CSurf* surf, int id) {
  const size_t slot = surf->m_idSlot;
  if (slot == CSurf::kNotInIdIndex) return;
  auto found = Index().find(id);
  if (found == Index().end() || slot >= found->second.size() || found->second[slot] != surf) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  std::vector<CSurf*>& holders = found->second;
  // Swap-remove: the moved surface learns its new slot, so no removal walks the list.
  holders[slot] = holders.back();
  holders[slot]->m_idSlot = slot;
  holders.pop_back();
  surf->m_idSlot = CSurf::kNotInIdIndex;
  if (holders.empty()) Index().erase(found);
}

void CSurfIdIndex::AddLocked(CSurf* surf, int id) {
  std::vector<CSurf*>& holders = Index()[id];
  surf->m_idSlot = holders.size();
  holders.push_back(surf);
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
  const auto found = Index().find(id);
  *shared = found != Index().end() && found->second.size() > 1;
  if (found == Index().end() || *shared) return nullptr;
  return found->second.front();
}

bool CSurfIdIndex::HasUnder(int id, const CSurf* scope, size_t checked) {
  std::lock_guard<std::mutex> lock(IndexLock());
  const auto found = Index().find(id);
  if (found == Index().end()) return false;
  const std::vector<CSurf*>& holders = found->second;
  const size_t stop = holders.size() > checked ? holders.size() - checked : 0;
  for (size_t i = holders.size(); i > stop; --i) {
    // New surfaces know their parent before they are linked.
    for (const CSurf* walk = holders[i - 1]; walk != nullptr; walk = walk->GetParent()) {
      if (walk == scope) return true;
    }
  }
  return false;
}

size_t CSurfIdIndex::CountForTests(int id) {
  std::lock_guard<std::mutex> lock(IndexLock());
  const auto found = Index().find(id);
  return found == Index().end() ? 0 : found->second.size();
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
