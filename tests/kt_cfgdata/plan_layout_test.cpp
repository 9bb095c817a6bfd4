// The level: its fields, factory, contents, editing operations, view state and the
// operations of the entity base that it runs over its entities.
#include <gtest/gtest.h>

#include <cmath>

#include "draw_list.h"
#include "ktmemoryfile.h"
#include "ktmsg.h"
#include "plan_binding.h"
#include "plan_mesh.h"
#include "plan_polygon.h"
#include "plan_region.h"
#include "plan_test_util.h"
#include "report_capture.h"

using namespace plantest;

namespace {

// The layout's factory makes the entity and counts it among its own, so callers use the returned
// pointer without deleting it. Corners run from (x, y) around the square, which makes point 2 the
// far corner (x + size, y + size); fields other than the id keep their defaults.
CPlanLayoutPolygon* AddSquare(CPlanLayout* layout, float x, float y, float z, float size, int32_t id) {
  auto* polygon = static_cast<CPlanLayoutPolygon*>(layout->CreateEntity(kPlanKindPolygon));
  polygon->AddPoint(x, y, z);
  polygon->AddPoint(x + size, y, z);
  polygon->AddPoint(x + size, y + size, z);
  polygon->AddPoint(x, y + size, z);
  polygon->id = id;
  return polygon;
}

// Same corner order as AddSquare, but region points have no z. Tests on height therefore see a
// region contribute to x and y alone.
CPlanLayoutRegion* AddRegion(CPlanLayout* layout, float x, float y, float size, int32_t id) {
  auto* region = static_cast<CPlanLayoutRegion*>(layout->CreateEntity(kPlanKindRegion));
  region->AddPoint(x, y);
  region->AddPoint(x + size, y);
  region->AddPoint(x + size, y + size);
  region->AddPoint(x, y + size);
  region->id = id;
  return region;
}

// A stand-in for a mesh of the level type: it answers the floor and ceiling elevations.
class ElevationEntity : public CPlanLayoutPolygon {
 public:
  ElevationEntity(CPlanLayout* owner, float ceiling) : CPlanLayoutPolygon(owner), ceiling_(ceiling) {}
  // The return value tells the level whether this entity answered. On 0 the value is left
  // untouched and the search moves on, so a wrong return here would hide a later entity's answer.
  int GetFloatProperty(int key, float* value) override {
    if (key != 1) return 0;
    *value = ceiling_;
    return 1;
  }

 private:
  float ceiling_;
};

}  // namespace

TEST(PlanLayout, FreshLevelAndForwardersWithoutDelegate) {
  CPlanLayout layout;
  EXPECT_EQ(layout.levelId, -1);
  EXPECT_EQ(layout.levelAlpha, 255);
  EXPECT_EQ(layout.rebuildFlags, 1);
  EXPECT_EQ(layout.layoutId, 0x7fff);
  EXPECT_EQ(layout.stateValue0, 255);
  EXPECT_EQ(layout.nextBindingSerial(), 1000);
  // The reference line starts out spanning x -5 to 5.
  EXPECT_EQ(layout.referenceLine[0], -5.0f);
  EXPECT_EQ(layout.referenceLine[2], 5.0f);
  EXPECT_EQ(layout.GetViewParam(186), -1);
  // No delegate has been set, so these two calls pass simply by returning; a forwarder that used
  // the delegate unchecked would crash here.
  layout.AnimateDeviceState(nullptr, 0, 255, 10);
  layout.SendDeviceCommand(nullptr, 1, 0, 0);
  EXPECT_EQ(layout.GetFloatProperty(0), 0.0f);
  // With no entity to answer, each key has its own fallback: 2.5 for key 1 and 0 for keys 0 and 7.
  EXPECT_EQ(layout.GetFloatProperty(1), 2.5f);
  EXPECT_EQ(layout.GetFloatProperty(7), 0.0f);
  EXPECT_EQ(layout.GetBounds(), 0.0f);
  EXPECT_EQ(layout.BuildDownlight(nullptr), nullptr);
  // Index 3 is outside what the level stores: the write is dropped without disturbing value 0, and
  // reading it back later gives 0.
  layout.SetStateValue(3, 9);
  EXPECT_EQ(layout.GetStateValue(0), 255);
  layout.SetStateValue(0, 9);
  EXPECT_EQ(layout.GetStateValue(0), 9);
  EXPECT_EQ(layout.GetStateValue(3), 0);
}

TEST(PlanLayout, FactoryMakesOnlyTheRegisteredKinds) {
  CPlanLayout layout;
  for (int32_t kind : {0, 1, 2, 3, 4, 6, 7, 8, 10, 12}) {
    CPlanLayoutEntity* entity = layout.CreateEntity(kind);
    ASSERT_NE(entity, nullptr) << kind;
    EXPECT_EQ(entity->kind(), kind);
    EXPECT_EQ(entity->owner(), &layout);
  }
  // The last value is the smallest 32-bit integer, written as a subtraction because the literal
  // 2147483648 does not fit an int. A refused kind must also add nothing, which the count of 10
  // below confirms.
  for (int32_t kind : {5, 9, 13, 14, -1, -2147483647 - 1}) EXPECT_EQ(layout.CreateEntity(kind), nullptr) << kind;
  EXPECT_EQ(layout.GetEntityCount(), 10);
  // Builds a draw list so that Clear has one to discard. The list hands out plain entity pointers,
  // so keeping it past Clear would leave them dangling.
  layout.GetDrawList();
  layout.Clear();
  EXPECT_EQ(layout.GetEntityCount(), 0);
  EXPECT_EQ(layout.drawList(), nullptr);
}

TEST(PlanLayout, EntityDefaults) {
  CPlanLayout layout;
  CPlanLayoutEntity* entity = layout.CreateEntity(kPlanKindPolygon);
  EXPECT_EQ(entity->objectType, 0);
  // 0x7fff marks an id as not assigned. IsAssignedId also rejects 0 but accepts negative ids, so a
  // test for "greater than zero" would not be equivalent.
  EXPECT_EQ(entity->id, 0x7fff);
  EXPECT_EQ(entity->colour1, 0x00FFFFFFu);
  EXPECT_EQ(entity->colour2, 0x00FFFFFFu);
  EXPECT_EQ(entity->storedBytes[0], 255);
  EXPECT_EQ(entity->storedBytes[1], 255);
  EXPECT_EQ(entity->displayAlpha, 255);
  EXPECT_EQ(entity->alphaA, 255);
  EXPECT_EQ(entity->alphaB, 255);
  EXPECT_EQ(entity->targetAlpha, 255);
  EXPECT_EQ(entity->selection, 0u);
  EXPECT_EQ(entity->binding(), nullptr);
  EXPECT_EQ(entity->GetLayerMask(), 1u);
  EXPECT_EQ(entity->GetPickTarget(), entity);
  EXPECT_FALSE(CPlanLayoutEntity::IsAssignedId(0));
  EXPECT_FALSE(CPlanLayoutEntity::IsAssignedId(0x7fff));
  EXPECT_TRUE(CPlanLayoutEntity::IsAssignedId(-3));
}

TEST(PlanLayout, RemoveCloneAndFind) {
  CPlanLayout layout;
  CPlanLayoutPolygon* a = AddSquare(&layout, 0, 0, 0, 1, 10);
  CPlanLayoutPolygon* b = AddSquare(&layout, 2, 0, 0, 1, 11);
  // Type 47 together with an assigned reference A gives the polygon a device address; without
  // both, BindDevice would leave the binding null.
  b->objectType = 47;
  b->deviceRefA = 5;
  b->AddValue(3);
  b->BindDevice();
  ASSERT_NE(b->binding(), nullptr);
  EXPECT_EQ(layout.FindEntityById(11), b);
  EXPECT_EQ(layout.FindEntityById(12), nullptr);
  EXPECT_EQ(layout.CountEntitiesOfType(47), 1);
  // Cloning copies every field of the newest format, but binds nothing.
  CPlanLayoutEntity* copy = layout.CloneEntity(b);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(layout.GetEntityCount(), 3);
  EXPECT_EQ(copy->id, 11);
  EXPECT_EQ(copy->deviceRefA, 5);
  EXPECT_TRUE(copy->HasValue(3));
  EXPECT_EQ(static_cast<CPlanLayoutPolygon*>(copy)->GetPoint(2).x, 3.0f);
  EXPECT_EQ(copy->binding(), nullptr);
  // The count would be 2 if the clone had taken a share of the source's binding.
  EXPECT_EQ(b->binding()->referenceCount(), 1);
  // The list is built first so that the removal below has to drop it; otherwise the null check
  // would pass without proving anything.
  layout.GetDrawList();
  layout.RemoveEntity(a);
  EXPECT_EQ(layout.GetEntityCount(), 2);
  EXPECT_EQ(layout.drawList(), nullptr);
  // Removal closes the gap: b moves from index 1 to 0, so an index held across a removal can refer
  // to another entity.
  EXPECT_EQ(layout.GetEntity(0), b);
  EXPECT_EQ(layout.GetEntityStatus(11), nullptr);
  EXPECT_EQ(layout.GetCoordinateProvider(11), nullptr);
  CPlanLayoutRegion* region = AddRegion(&layout, 0, 0, 1, 20);
  // The cast yields the address of the provider base inside the region. A polygon gives no
  // provider, as the null for id 11 shows, so callers have to check the result.
  EXPECT_EQ(layout.GetCoordinateProvider(20), static_cast<CScreenCoordinateProvider*>(region));
}

// Ids come from the controller and can repeat: removing an invalid top-level entity (as a
// read does) takes that entity, not an earlier mesh's part that carries the same id.
TEST(PlanLayout, RemovingAnInvalidEntityKeepsAMeshPartWithTheSameId) {
  CPlanLayout layout;
  auto* mesh = static_cast<CPlanLayoutMesh*>(layout.CreateEntity(kPlanKindMesh));
  ASSERT_NE(mesh, nullptr);
  mesh->id = 1;
  // A child belongs to its mesh and is not counted as an entity of the level, which is why one
  // entity is expected after the removal.
  CPlanLayoutMesh* part = mesh->AddChild(0, CKTString("part"));
  ASSERT_NE(part, nullptr);
  part->id = 7;
  CPlanLayoutEntity* invalid = layout.CreateEntity(kPlanKindPolygon);
  invalid->id = 7;
  // A polygon without points is invalid, the state this case needs.
  ASSERT_FALSE(invalid->IsValid());
  layout.RemoveEntity(invalid);
  ASSERT_EQ(layout.GetEntityCount(), 1);
  EXPECT_EQ(layout.GetEntity(0), mesh);
  ASSERT_EQ(mesh->GetChildCount(), 1);
  EXPECT_EQ(mesh->GetChild(0), part);
  // The id search descends into mesh parts. A removal that looked up id 7 this way would reach the
  // part before the polygon, so it has to go by pointer.
  EXPECT_EQ(layout.FindEntityById(7), part);
}

// A kind whose records never read back (kind 5 is not built here; the test lends it).
class UnreadableEntity : public CPlanLayoutPolygon {
 public:
  explicit UnreadableEntity(CPlanLayout* owner) : CPlanLayoutPolygon(owner, 5) {}
  bool ReadFile(CKTFile& file, int version, int mode) override {
    // The header is read before the failure is reported, and that is how the id 66 reaches the
    // copy even though the read returns false.
    ReadHeader(file, version, mode);
    return false;
  }
};

TEST(PlanLayout, CloneOfAnUnreadableRecordStillGivesTheCopy) {
  // The registration takes no level, so it is shared by all of them and outlasts this one.
  RegisterPlanEntityClass(5, [](CPlanLayout* owner) -> CPlanLayoutEntity* { return new UnreadableEntity(owner); });
  CPlanLayout layout;
  CPlanLayoutEntity* source = layout.CreateEntity(5);
  source->id = 66;
  kttest::ReportCapture reports;
  CPlanLayoutEntity* copy = layout.CloneEntity(source);
  // Undone before the first ASSERT, because a failing ASSERT leaves the test at once. Kind 5 would
  // then stay creatable and break the factory test, which expects null for it.
  RegisterPlanEntityClass(5, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(layout.GetEntityCount(), 2);
  EXPECT_EQ(copy->id, 66);
  EXPECT_EQ(copy->binding(), nullptr);
  EXPECT_TRUE(reports.LogContains("read back incomplete"));
}

TEST(PlanLayout, BoundsAndHeightOrder) {
  CPlanLayout low, high, equal;
  AddSquare(&low, 0, 0, -1.0f, 1, 1);
  AddSquare(&high, 0, 0, 3.0f, 1, 1);
  AddSquare(&high, 0, 0, 5.0f, 1, 2);
  AddSquare(&equal, 4, 4, -1.0f, 2, 1);
  EXPECT_EQ(low.GetBounds(), -1.0f);
  // The level's height is its lowest z: 3 here, although another square lies at 5.
  EXPECT_EQ(high.GetBounds(), 3.0f);
  EXPECT_EQ(ComparePlanLayoutsByHeight(&low, &high), -1);
  EXPECT_EQ(ComparePlanLayoutsByHeight(&high, &low), 1);
  // Equal heights give 1 whichever level comes first, not 0, so a result of 1 does not by itself
  // mean that the first level is higher.
  EXPECT_EQ(ComparePlanLayoutsByHeight(&low, &equal), 1);
  EXPECT_EQ(ComparePlanLayoutsByHeight(&equal, &low), 1);
  // Regions widen only x and y.
  CPlanLayout withRegion;
  AddRegion(&withRegion, -3, -3, 10, 1);
  PlanBounds box;
  withRegion.CollectBounds(&box, 0x40000000u);
  EXPECT_EQ(box.valid, 1);
  EXPECT_EQ(box.minX, -3.0f);
  EXPECT_EQ(box.maxY, 7.0f);
  EXPECT_EQ(box.minZ, 0.0f);
  EXPECT_EQ(box.maxZ, 0.0f);
}

TEST(PlanLayout, FloatPropertiesComeFromTheFirstEntityThatAnswers) {
  CPlanLayout layout;
  layout.AddEntity(new ElevationEntity(&layout, 3.5f));
  layout.AddEntity(new ElevationEntity(&layout, 9.0f));
  // Entities are asked in the order they were added, so 3.5 is returned and the 9.0 of the second
  // has no effect. For key 0 both decline and the level's fallback of 0 applies.
  EXPECT_EQ(layout.GetFloatProperty(1), 3.5f);
  EXPECT_EQ(layout.GetFloatProperty(0), 0.0f);
}

TEST(PlanLayout, VisibilitySelectionAndTheLayerTest) {
  CPlanLayout layout;
  RecordingDelegate delegate;
  layout.layoutId = 4;
  CPlanLayoutPolygon* plain = AddSquare(&layout, 0, 0, 0, 1, 1);
  CPlanLayoutPolygon* device = AddSquare(&layout, 0, 0, 0, 1, 2);
  device->objectType = 47;
  CPlanLayoutRegion* zone = AddRegion(&layout, 0, 0, 1, 3);
  zone->objectType = 52;
  // An entity of the default type passes even an empty mask, whereas a type 47 device needs its
  // own bit 0x800 or the bit 0x40000000.
  EXPECT_TRUE(plain->IsInMask(0));
  EXPECT_FALSE(device->IsInMask(0));
  EXPECT_TRUE(device->IsInMask(0x800));
  EXPECT_TRUE(device->IsInMask(0x40000000));
  EXPECT_EQ(zone->GetLayerMask(), 0x1000u);
  // Without a delegate only the mask is kept.
  layout.SetVisibilityMask(0x1000);
  EXPECT_EQ(layout.visibilityMask, 0x1000u);
  layout.delegate = &delegate;
  // The mask already has this value, yet the delegate is still told, so an early return for an
  // unchanged mask would break this. Of the three entities the zone matches 0x1000 and the plain
  // square passes any mask tried here, which leaves one call, for device 2.
  layout.SetVisibilityMask(0x1000);
  ASSERT_EQ(delegate.calls.size(), 1u);
  EXPECT_EQ(delegate.calls[0].what, "entity");
  EXPECT_EQ(delegate.calls[0].serial, 2);  // the entity id
  EXPECT_EQ(delegate.calls[0].a, 4);
  EXPECT_EQ(delegate.calls[0].b, 46);
  EXPECT_EQ(delegate.calls[0].c, 255);
  EXPECT_EQ(delegate.calls[0].d, 0);
  // Selecting one id touches the others too: the match is marked selected and the plain square
  // dimmed.
  layout.SetSelection(2);
  EXPECT_EQ(device->selection, static_cast<uint32_t>(kPlanSelected));
  EXPECT_EQ(plain->selection, static_cast<uint32_t>(kPlanSelectDimmed));
  // The unassigned id clears the selection. Treating it as an ordinary id that matches nothing
  // would dim everything instead.
  layout.SetSelection(0x7fff);
  EXPECT_EQ(device->selection, 0u);
  EXPECT_EQ(plain->selection, 0u);
}

TEST(PlanLayout, RotateTranslateHeadingAndCentre) {
  CPlanLayout layout;
  CPlanLayoutPolygon* polygon = AddSquare(&layout, 1, 0, 0.5f, 1, 1);
  CPlanLayoutRegion* region = AddRegion(&layout, 1, 0, 1, 2);
  // Moves the square's first corner from (1, 0, 0.5) to (3, 3, 1.5).
  layout.Translate(2.0f, 3.0f, 1.0f);
  EXPECT_EQ(polygon->GetPoint(0).x, 3.0f);
  EXPECT_EQ(polygon->GetPoint(0).z, 1.5f);
  EXPECT_EQ(region->GetPoint(0).x, 1.0f);  // regions stay where they are
  float cx = 0, cy = 0;
  layout.GetCenter(&cx, &cy);
  // The centre is the accumulated translation (2, 3), not the middle of the contents, which for
  // this square would be (3.5, 3.5).
  EXPECT_EQ(cx, 2.0f);
  EXPECT_EQ(cy, 3.0f);
  EXPECT_NEAR(layout.GetHeadingDegrees(), 0.0, 1e-9);
  // Move shifts a single region, the way to displace one given that Translate leaves it alone: x
  // goes from 1 to 0 and y from 0 to 0.5.
  region->Move(-1.0f, 0.5f);
  EXPECT_EQ(region->GetPoint(0).x, 0.0f);
  EXPECT_EQ(region->GetPoint(0).y, 0.5f);
  // The turn is counter-clockwise about the origin, not about the centre: (3, 3) becomes (-3, 3),
  // while a turn about (2, 3) would give (2, 4). Regions do take part, so (0, 0.5) becomes (-0.5,
  // 0).
  layout.Rotate(90.0);
  EXPECT_NEAR(layout.GetHeadingDegrees(), 90.0, 1e-4);
  EXPECT_NEAR(polygon->GetPoint(0).x, -3.0f, 1e-5);
  EXPECT_NEAR(polygon->GetPoint(0).y, 3.0f, 1e-5);
  EXPECT_EQ(polygon->GetPoint(0).z, 1.5f);
  EXPECT_NEAR(region->GetPoint(0).x, -0.5f, 1e-5);
  EXPECT_NEAR(region->GetPoint(0).y, 0.0f, 1e-5);
}

TEST(PlanLayout, EditorOrderings) {
  EXPECT_TRUE(IsSolidKind(0));
  EXPECT_TRUE(IsSolidKind(4));
  EXPECT_TRUE(IsSolidKind(10));
  EXPECT_FALSE(IsSolidKind(7));
  EXPECT_FALSE(IsSolidKind(12));
  CPlanLayout layout;
  CPlanLayoutEntity* a = AddSquare(&layout, 0, 0, 0, 1, 1);
  CPlanLayoutEntity* b = AddSquare(&layout, 0, 0, 0, 1, 2);
  a->drawOrder = 5;
  b->drawOrder = 2;
  // The lower draw order sorts first: 5 against 2 gives 1. Equal orders give 0 although the ids
  // differ, so the id is no tie-breaker.
  EXPECT_EQ(CompareEntitiesForImages(a, b), 1);
  EXPECT_EQ(CompareEntitiesForImages(b, a), -1);
  b->drawOrder = 5;
  EXPECT_EQ(CompareEntitiesForImages(a, b), 0);
}

TEST(PlanEntity, ValueSet) {
  CPlanLayout layout;
  CPlanLayoutEntity* entity = layout.CreateEntity(kPlanKindPolygon);
  EXPECT_TRUE(entity->AddValue(4));
  // Adding a value that is already held succeeds without storing it twice; true means the value is
  // in the set, not that it was new.
  EXPECT_TRUE(entity->AddValue(4));
  EXPECT_EQ(entity->GetValueCount(), 1);
  EXPECT_EQ(entity->GetValue(0), 4);
  // An index outside the set reads as 0, which looks the same as a stored 0, so callers need
  // GetValueCount for the range.
  EXPECT_EQ(entity->GetValue(1), 0);
  EXPECT_EQ(entity->GetValue(-1), 0);
  // The values 100 to 1122 are 1023 new ones and do not include the 4 already held, so the set
  // ends exactly at its limit of 1024.
  for (int32_t v = 100; v < 100 + 1023; ++v) ASSERT_TRUE(entity->AddValue(v));
  EXPECT_EQ(entity->GetValueCount(), 1024);
  // The 1025th is refused, so no record is written that cannot be read back.
  kttest::ReportCapture reports;
  EXPECT_FALSE(entity->AddValue(7));
  EXPECT_EQ(entity->GetValueCount(), 1024);
  EXPECT_TRUE(reports.LogContains("already holds 1024 values"));
  CMemoryFile file(1024, 1024, 0);
  ASSERT_TRUE(entity->WriteFile(file, 1744, 1));
  // Writing leaves the position at the end of the record, so it has to go back to the start before
  // the read, which uses the same version and mode.
  file.Seek(0, CKTFile::kSeekBegin);
  CPlanLayoutEntity* copy = layout.CreateEntity(kPlanKindPolygon);
  EXPECT_TRUE(copy->ReadFile(file, 1744, 1));
  EXPECT_EQ(copy->GetValueCount(), 1024);
  const int32_t keep[] = {4, 100, 55};
  // False reports that something was dropped. Of the list only 4 and 100 are held, so two remain
  // and 55 is not added; repeating the call drops nothing and returns true.
  EXPECT_FALSE(entity->RetainValues(keep, 3));
  EXPECT_EQ(entity->GetValueCount(), 2);
  EXPECT_TRUE(entity->RetainValues(keep, 3));
  entity->ClearValues();
  EXPECT_EQ(entity->GetValueCount(), 0);
}

TEST(PlanEntity, ExtendBoundsAndCollectDeviceStates) {
  PlanBounds box;
  // The first point sets both ends of each axis, so the box does not stretch to the origin. The
  // second then widens it: x becomes -1 to 1 and the lowest z falls from 3 to 2.
  CPlanLayoutEntity::ExtendBounds(&box, 1, 2, 3);
  EXPECT_EQ(box.valid, 1);
  EXPECT_EQ(box.minX, 1.0f);
  EXPECT_EQ(box.maxZ, 3.0f);
  CPlanLayoutEntity::ExtendBounds(&box, -1, 5, 2);
  EXPECT_EQ(box.minX, -1.0f);
  EXPECT_EQ(box.maxX, 1.0f);
  EXPECT_EQ(box.maxY, 5.0f);
  EXPECT_EQ(box.minZ, 2.0f);

  CPlanLayout layout;
  CPlanLayoutPolygon* first = AddSquare(&layout, 0, 0, 0, 1, 31);
  CPlanLayoutPolygon* second = AddSquare(&layout, 0, 0, 0, 1, 32);
  CPlanLayoutPolygon* other = AddSquare(&layout, 0, 0, 0, 1, 33);
  CPlanLayoutPolygon* unaddressed = AddSquare(&layout, 0, 0, 0, 1, 34);
  for (CPlanLayoutPolygon* p : {first, second, other, unaddressed}) p->objectType = 47;
  // Two entities on one address must merge into one record, while the fourth square keeps the
  // unassigned reference and yields none. Four entities thus give two records.
  first->deviceRefA = second->deviceRefA = 6;
  second->flags = 0x800;
  other->deviceRefA = 7;
  other->flags = 0x1400;  // 0x1000 wins over 0x400
  PlanDeviceAddress records[4];
  int count = 0;
  // The count is threaded through the calls: each entity gets the number of records so far, merges
  // into one of them or appends, and returns the new number.
  for (int i = 0; i < layout.GetEntityCount(); ++i) count = layout.GetEntity(i)->CollectDeviceStates(records, count, 4);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(records[0].values[PlanDeviceAddress::kClass], 7);
  EXPECT_EQ(records[0].values[PlanDeviceAddress::kFirstEntityId], 31);
  // The record keeps two ids: 31 from the entity that opened it and 32 from the one whose flag
  // 0x800 set the state kind to 4.
  EXPECT_EQ(records[0].values[PlanDeviceAddress::kStateFlagEntityId], 32);
  EXPECT_EQ(records[0].values[PlanDeviceAddress::kStateKind], 4);
  EXPECT_EQ(records[1].values[PlanDeviceAddress::kReferenceA], 7);
  EXPECT_EQ(records[1].values[PlanDeviceAddress::kStateKind], 1);
  EXPECT_EQ(records[1].values[PlanDeviceAddress::kStateFlagEntityId], 33);
  // A full table takes nothing more.
  EXPECT_EQ(first->CollectDeviceStates(records, 2, 2), 2);
}

TEST(PlanBinding, SharedStatesSerialsAndLimits) {
  CPlanLayout layout;
  // The type and both references must be set before BindDevice, since the address it looks up is
  // derived from them.
  auto bound = [&](int32_t refA, int32_t refB, int32_t id) {
    CPlanLayoutPolygon* p = AddSquare(&layout, 0, 0, 0, 1, id);
    p->objectType = 47;
    p->deviceRefA = refA;
    p->deviceRefB = refB;
    p->BindDevice();
    return p;
  };
  CPlanLayoutPolygon* a = bound(6, 1, 1);
  CPlanLayoutPolygon* b = bound(6, 1, 2);
  ASSERT_NE(a->binding(), nullptr);
  EXPECT_EQ(a->binding(), b->binding());
  EXPECT_EQ(a->binding()->referenceCount(), 2);
  EXPECT_EQ(a->binding()->serial(), 1000);
  PlanLayoutDeviceBinding* shared = a->binding();
  // Addresses that differ only after their third value match.
  PlanDeviceAddress key;
  // The first three values are the class 7 that type 47 yields, reference A and reference B, the
  // part that decides a match.
  key.values[0] = 7;
  key.values[1] = 6;
  key.values[2] = 1;
  key.values[5] = 99;
  EXPECT_EQ(layout.FindBinding(key), shared);
  EXPECT_EQ(layout.FindBindingBySerial(1000), shared);
  EXPECT_EQ(layout.FindBindingBySerial(1001), nullptr);
  // Code 17 is not one the binding stores, so the write is ignored and it reads 0, whereas code 90
  // below keeps its value.
  shared->SetState(17, 5);
  EXPECT_EQ(shared->GetState(17), 0);
  EXPECT_EQ(shared->GetState(0), 0);
  shared->SetState(90, 128);
  EXPECT_EQ(shared->GetState(90), 128);
  EXPECT_EQ(shared->GetRedrawInterval(), 0);
  // A properties message with the same references keeps the binding and its states.
  CKTMSG properties(0, 0, 64, 0);
  // The 6 and 1 repeat the references and 47 the type, so the address is unchanged; 0x11 arrives
  // as the first colour. Letting the binding go before taking it again could lose state 90 once
  // nothing else shared it.
  for (uint32_t v : {0u, 6u, 1u, 0x11u, 0x22u, 47u}) properties.WriteI32(static_cast<int32_t>(v));
  properties.Rewind();
  a->ReadPropertiesMessage(properties);
  EXPECT_EQ(a->binding(), shared);
  EXPECT_EQ(shared->GetState(90), 128);
  EXPECT_EQ(a->colour1, 0x11u);
  // The binding outlives a because b still holds a reference; removing b drops the count to zero
  // and takes it out of the table.
  layout.RemoveEntity(a);
  EXPECT_EQ(layout.GetBindingCount(), 1);
  EXPECT_EQ(shared->referenceCount(), 1);
  layout.RemoveEntity(b);
  EXPECT_EQ(layout.GetBindingCount(), 0);
  CPlanLayoutPolygon* c = bound(6, 1, 3);
  // The address is the same as before, but the serial moves on from 1000 to 1001, so an old serial
  // cannot reach the new binding.
  EXPECT_EQ(c->binding()->serial(), 1001);
  layout.ReleaseBinding(nullptr);
  PlanLayoutDeviceBinding stranger;
  stranger.Init(key, 5);
  // A binding that is not in the level's table is left alone: its count stays at the 1 that Init
  // gave it. A null pointer is ignored as well.
  layout.ReleaseBinding(&stranger);
  EXPECT_EQ(stranger.referenceCount(), 1);
  // 128 bindings fill the table; the next entity stays unbound.
  for (int i = 0; i < 127; ++i) bound(100 + i, 0, 100 + i);
  // The binding of c plus 127 with references 100 to 226, all distinct and none equal to 6, makes
  // exactly 128.
  EXPECT_EQ(layout.GetBindingCount(), 128);
  CPlanLayoutPolygon* late = bound(999, 0, 999);
  EXPECT_EQ(late->binding(), nullptr);
  // Type 47 without an assigned reference A has no address.
  CPlanLayoutPolygon* none = bound(0x7fff, 0, 1000);
  EXPECT_EQ(none->binding(), nullptr);
  EXPECT_EQ(none->GetDeviceAddress(nullptr), 0);
}

TEST(PlanBinding, RedrawIntervalOfFlaggedDevices) {
  PlanDeviceAddress address;
  address.values[PlanDeviceAddress::kFlag] = 1;
  PlanLayoutDeviceBinding binding;
  binding.Init(address, 1000);
  // The flag alone is not enough; state 90 has to be non-zero too. The shared binding of the
  // previous test had state 90 at 128 but no flag and also gave 0.
  EXPECT_EQ(binding.GetRedrawInterval(), 0);
  binding.SetState(90, 1);
  EXPECT_EQ(binding.GetRedrawInterval(), 20);
  PlanDeviceAddress copy;
  binding.GetAddress(&copy);
  EXPECT_EQ(copy.values[PlanDeviceAddress::kFlag], 1);
  binding.GetAddress(nullptr);
  EXPECT_FALSE(binding.Matches(nullptr));
}

TEST(PlanDrawList, RulesAndOpaqueCount) {
  CPlanLayout layout;
  CPlanLayoutPolygon* opaque = AddSquare(&layout, 0, 0, 0, 1, 1);
  CPlanLayoutPolygon* late = AddSquare(&layout, 0, 0, 0, 1, 2);
  late->objectType = 12;
  CPlanLayoutRegion* dim = AddRegion(&layout, 0, 0, 1, 3);
  dim->displayAlpha = 128;
  CPlanLayoutRegion* bright = AddRegion(&layout, 0, 0, 1, 4);
  CPlanLayoutPolygon* hidden = AddSquare(&layout, 0, 0, 0, 1, 5);
  hidden->displayAlpha = 0;
  CPlanLayoutPolygon* dropped = static_cast<CPlanLayoutPolygon*>(layout.CreateEntity(kPlanKindPolygon));
  dropped->AddPoint(0, 0, 0);
  CDrawList* list = layout.GetDrawList();
  // Six entities give four items: the one with display alpha 0 and the polygon with a single point
  // are left out.
  ASSERT_EQ(list->GetCount(), 4);
  // Opaque items come first, so this count is also the index where the others begin. Regions fall
  // behind that border even at full alpha.
  EXPECT_EQ(list->GetOpaqueCount(), 2);
  EXPECT_EQ(list->GetItem(0), opaque);
  EXPECT_EQ(list->GetItem(1), late);
  // Added after the dim region but listed before it: among these regions the higher alpha comes
  // first.
  EXPECT_EQ(list->GetItem(2), bright);
  EXPECT_EQ(list->GetItem(3), dim);
  EXPECT_EQ(CompareDrawItems(late, opaque), 1);
  EXPECT_EQ(CompareDrawItems(opaque, late), -1);
  EXPECT_EQ(CompareDrawItems(dim, opaque), 1);
  EXPECT_EQ(CompareDrawItems(bright, dim), -1);
  EXPECT_EQ(CompareDrawItems(opaque, opaque), 0);
  late->objectType = 13;
  // An item compared with itself must give 0 even when its type has a rule of its own, or the sort
  // would get contradictory answers.
  EXPECT_EQ(CompareDrawItems(late, late), 0);
  // A built list is kept until invalidated; an alpha change alone does not reorder it.
  dim->displayAlpha = 255;
  bright->displayAlpha = 10;
  EXPECT_EQ(layout.GetDrawList(), list);
  EXPECT_EQ(list->GetItem(2), bright);
  // Rebuild clears bit 0 of the flags, which a fresh level has set, and the order then follows the
  // new alphas, 255 before 10.
  layout.Rebuild();
  EXPECT_EQ(layout.rebuildFlags & 1, 0);
  EXPECT_EQ(layout.GetDrawList()->GetItem(2), dim);
  layout.InvalidateDrawList();
  EXPECT_EQ(layout.drawList(), nullptr);
  CPlanLayout empty;
  // An empty level still gives a list, with no items, so callers need no null check for that case.
  EXPECT_EQ(empty.GetDrawList()->GetCount(), 0);
  EXPECT_EQ(empty.GetDrawList()->GetOpaqueCount(), 0);
}

TEST(PlanDrawList, OrderFollowsTheRulesForRandomLevels) {
  // The fixed seed makes the 20 levels repeatable, so a failing round can be run again on the same
  // C library.
  std::srand(7);
  for (int round = 0; round < 20; ++round) {
    CPlanLayout layout;
    for (int i = 0; i < 60; ++i) {
      CPlanLayoutEntity* e = std::rand() % 2 ? static_cast<CPlanLayoutEntity*>(AddSquare(&layout, 0, 0, 0, 1, i))
                                             : AddRegion(&layout, 0, 0, 1, i);
      // The alphas are 0, 100 or 200. Zeros produce entities that must be missing from the list,
      // and so few values produce many ties.
      e->displayAlpha = std::rand() % 3 * 100;
      e->alphaB = std::rand() % 3 * 100;
      e->objectType = std::rand() % 4 == 0 ? 12 : 0;
    }
    CDrawList* list = layout.GetDrawList();
    int opaque = 0;
    for (int i = 0; i < list->GetCount(); ++i) {
      EXPECT_NE(list->GetItem(i)->GetRenderClass(), kRenderNone);
      if (list->GetItem(i)->GetRenderClass() == kRenderOpaque) ++opaque;
      // Compares every pair, not just neighbours, so a comparison that is not transitive is caught
      // too. Ties may stand in either order, hence the test for at most 0.
      for (int j = i + 1; j < list->GetCount(); ++j) {
        EXPECT_LE(CompareDrawItems(list->GetItem(i), list->GetItem(j)), 0) << i << " " << j;
      }
    }
    // The tally comes from the items' own render classes, independent of the count the list keeps.
    EXPECT_EQ(list->GetOpaqueCount(), opaque);
  }
}
