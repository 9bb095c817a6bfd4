#pragma once
// CDrawList: a level's entities in drawing order (opaque first, then translucent, with a
// few kinds at fixed places) and how many of them are opaque, so that the view switches
// blending on at the right item. It does not own the entities.
#include <cstddef>
#include <vector>

class CPlanLayoutEntity;

// -1 when p goes first, 1 when q does, 0 when the rules leave them unordered.
int CompareDrawItems(CPlanLayoutEntity* p, CPlanLayoutEntity* q);

class CDrawList {
 public:
  CDrawList() = default;
  virtual ~CDrawList() = default;

  void Add(CPlanLayoutEntity* entity) { items_.push_back(entity); }
  void Clear() { items_.clear(); }
  void Sort();

  int GetCount() const { return static_cast<int>(items_.size()); }
  CPlanLayoutEntity* GetItem(int index) const { return items_[static_cast<size_t>(index)]; }
  int GetOpaqueCount() const { return opaqueCount_; }

 private:
  std::vector<CPlanLayoutEntity*> items_;
  int opaqueCount_ = 0;
};
