/*
 * Fills the kind table with a constructor function per entity class, which lets
 * CPlanLayout::CreateEntity turn the kind number of a record into an object without knowing the
 * classes. The mesh kind is entered through its own module.
 */
#include "plan_arc.h"
#include "plan_image.h"
#include "plan_layout.h"
#include "plan_marks.h"
#include "plan_mesh.h"
#include "plan_ortho_wall.h"
#include "plan_polygon.h"
#include "plan_region.h"
#include "plan_sensor_field.h"
#include "plan_stairs.h"

namespace {

template <typename Kind>
CPlanLayoutEntity* New(CPlanLayout* owner) {
  return new Kind(owner);
}

CPlanLayoutEntity* NewPolygon(CPlanLayout* owner) { return new CPlanLayoutPolygon(owner); }
CPlanLayoutEntity* NewPolygonImage(CPlanLayout* owner) { return new CPlanLayoutPolygonImage(owner); }
CPlanLayoutEntity* NewRegion(CPlanLayout* owner) { return new CPlanLayoutRegion(owner); }

}  // namespace

// Runs once, on the first CreateEntity of the process, before the table is read. The table keeps
// the last constructor given for a kind, so one registered earlier for a kind listed here is
// replaced.
void RegisterBasicPlanEntityClasses() {
  RegisterPlanEntityClass(kPlanKindPolygon, NewPolygon);
  RegisterPlanEntityClass(kPlanKindPolygonImage, NewPolygonImage);
  RegisterPlanEntityClass(kPlanKindRegion, NewRegion);
  RegisterPlanEntityClass(kPlanKindText, New<CPlanLayoutText>);
  RegisterPlanEntityClass(kPlanKindOrthoWall, New<CPlanLayoutOrthoWall>);
  RegisterPlanEntityClass(kPlanKindPoint, New<CPlanLayoutPoint>);
  RegisterPlanEntityClass(kPlanKindArc, New<CPlanLayoutArc>);
  RegisterPlanEntityClass(kPlanKindImage, New<CPlanLayoutImage>);
  RegisterPlanEntityClass(kPlanKindStairs, New<CPlanLayoutStairs>);
  RegisterPlanEntityClass(kPlanKindSensorField, New<CPlanLayoutSensorField>);
  RegisterPlanMeshClass();
}
