/*
 * Orders a level's entities for drawing and counts the opaque ones. CompareDrawItems applies its
 * rules from strongest to weakest: render class, late types, points, images, then opacity. Sort
 * uses it and refreshes the count, so Sort must follow changes to the list.
 */
#include "draw_list.h"

#include <algorithm>

#include "plan_entity.h"
#include "plan_layout.h"

namespace {

bool IsLateType(const CPlanLayoutEntity* entity) {
  return entity->objectType == 12 || entity->objectType == 13;
}

}  // namespace

int CompareDrawItems(CPlanLayoutEntity* p, CPlanLayoutEntity* q) {
  const int classP = p->GetRenderClass();
  const int classQ = q->GetRenderClass();
  if (classP != classQ) return classP < classQ ? -1 : 1;
  const bool lateP = IsLateType(p);
  const bool lateQ = IsLateType(q);
  // Late types go last in their class; two of them tie and no later rule is tried.
  if (lateP || lateQ) return lateP == lateQ ? 0 : (lateP ? 1 : -1);
  const bool pointP = p->kind() == kPlanKindPoint;
  const bool pointQ = q->kind() == kPlanKindPoint;
  if (pointP || pointQ) return pointP == pointQ ? 0 : (pointP ? 1 : -1);
  const bool imageP = p->kind() == kPlanKindImage;
  const bool imageQ = q->kind() == kPlanKindImage;
  if (imageP != imageQ) return imageP ? -1 : 1;
  // Higher opacity goes first: 200 * 200 = 40000 precedes 255 * 128 = 32640. 64 bits keep the
  // product from overflowing.
  const int64_t productP = int64_t{p->displayAlpha} * p->alphaB;
  const int64_t productQ = int64_t{q->displayAlpha} * q->alphaB;
  if (productP != productQ) return productP > productQ ? -1 : 1;
  return 0;
}

void CDrawList::Sort() {
  // The rules form a strict weak order, so std::sort may use them; equal items end in
  // any order, as the view expects.
  std::sort(items_.begin(), items_.end(), [](CPlanLayoutEntity* p, CPlanLayoutEntity* q) {
    return CompareDrawItems(p, q) < 0;
  });
  opaqueCount_ = 0;
  for (CPlanLayoutEntity* item : items_) {
    if (item->GetRenderClass() == kRenderOpaque) ++opaqueCount_;
  }
}
