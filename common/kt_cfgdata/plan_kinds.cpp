#include "plan_layout.h"
#include "plan_polygon.h"
#include "plan_region.h"

namespace {

CPlanLayoutEntity* NewPolygon(CPlanLayout* owner) { return new CPlanLayoutPolygon(owner); }
CPlanLayoutEntity* NewPolygonImage(CPlanLayout* owner) { return new CPlanLayoutPolygonImage(owner); }
CPlanLayoutEntity* NewRegion(CPlanLayout* owner) { return new CPlanLayoutRegion(owner); }

}  // namespace

void RegisterBasicPlanEntityClasses() {
  RegisterPlanEntityClass(kPlanKindPolygon, NewPolygon);
  RegisterPlanEntityClass(kPlanKindPolygonImage, NewPolygonImage);
  RegisterPlanEntityClass(kPlanKindRegion, NewRegion);
}
