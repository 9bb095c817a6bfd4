#pragma once
// CPlanLayout: one level (storey) of a floor plan: its entities in record order, the
// device bindings they share, a lazily built draw list, a cached bounding box, a
// reference line and the delegate (the plan view) through which entities animate device
// states and send device commands. The viewer reads levels from controller messages; the
// file form, the writers and the editing operations serve the configurator's plan editor.
#include <cstdint>
#include <cstddef>
#include <vector>

#include "ktstring.h"
#include "plan_entity.h"
#include "plan_geometry.h"

class CKTFile;
class CKTMSG;
class CDrawList;
class CRenderDelegate;
class CRenderDownlight;
class CPlanLayout;
class PlanLayoutDeviceBinding;

class CPlanLayoutUIDelegate {
 public:
  virtual ~CPlanLayoutUIDelegate() = default;
  virtual void AnimateDeviceState(CPlanLayout* level, PlanLayoutDeviceBinding* binding, int code,
                                  int target, int durationMs) = 0;
  virtual void SendDeviceCommand(CPlanLayout* level, PlanLayoutDeviceBinding* binding,
                                 int command, int x, int y) = 0;
  virtual int GetViewParam(int id) = 0;
  virtual void AnimateEntityValue(int32_t layoutId, int32_t entityId, int property, int from,
                                  int to) = 0;
};

// The factory is a table by kind, filled by the modules that own the kinds.
using PlanEntityConstructor = CPlanLayoutEntity* (*)(CPlanLayout* owner);
bool RegisterPlanEntityClass(int32_t kind, PlanEntityConstructor constructor);
// The kinds of this module, the mesh (11) among them.
void RegisterBasicPlanEntityClasses();

enum PlanEntityKind : int32_t {
  kPlanKindPolygon = 0,
  kPlanKindText = 1,
  kPlanKindOrthoWall = 2,
  kPlanKindPoint = 3,
  kPlanKindArc = 4,
  kPlanKindImage = 6,
  kPlanKindPolygonImage = 7,
  kPlanKindStairs = 8,
  kPlanKindSensorField = 10,
  kPlanKindMesh = 11,
  kPlanKindRegion = 12,
  kPlanKindCount = 13
};

// Light-cone input of BuildDownlight; the cones are built by the mesh module.
struct PlanLightConeParams;

class CPlanLayout {
 public:
  static constexpr int kMaxBindings = 128;
  static constexpr int32_t kFirstBindingSerial = 1000;
  // The smallest entity in a message: its kind and its length.
  static constexpr int kMinEntityBytes = 8;
  static constexpr int32_t kFirstFileVersion = 1200;

  CPlanLayout();
  CPlanLayout(const CPlanLayout&) = delete;
  CPlanLayout& operator=(const CPlanLayout&) = delete;
  virtual ~CPlanLayout();

  void Clear();
  CPlanLayoutEntity* CreateEntity(int32_t kind);
  void AddEntity(CPlanLayoutEntity* entity);
  void RemoveEntity(CPlanLayoutEntity* entity);
  CPlanLayoutEntity* CloneEntity(CPlanLayoutEntity* entity);
  CPlanLayoutEntity* FindEntityById(int32_t entityId);
  int CountEntitiesOfType(int32_t objectType);
  CRenderDelegate* GetEntityStatus(int32_t key);
  CScreenCoordinateProvider* GetCoordinateProvider(int32_t entityId);
  int GetEntityCount() const { return static_cast<int>(entities_.size()); }
  CPlanLayoutEntity* GetEntity(int index) const { return entities_[static_cast<size_t>(index)]; }

  // The message form answers false (with a log line) when the record was malformed; what
  // was read before the fault stays in the level.
  bool ReadMessage(CKTMSG& message, int mode, int version);
  bool WriteMessage(CKTMSG& message, int mode, int version);
  bool ReadFile(CKTFile& file, int version, int mode);
  bool WriteFile(CKTFile& file, int version, int mode);

  CDrawList* GetDrawList();
  void BuildDrawList();
  void Rebuild();
  void InvalidateDrawList();
  // A cone of rays cut by the level's entities (plan_downlight.cpp); null without bounds.
  CRenderDownlight* BuildDownlight(const PlanLightConeParams* params);
  float GetFloatProperty(int key);
  float GetBounds();
  void CollectBounds(PlanBounds* box, uint32_t mask);
  void CollectScreenBounds(PlanBounds* box, uint32_t mask, const float* matrix, int width,
                           int height);

  PlanLayoutDeviceBinding* AcquireBinding(const PlanDeviceAddress& address);
  void ReleaseBinding(PlanLayoutDeviceBinding* binding);
  PlanLayoutDeviceBinding* FindBinding(const PlanDeviceAddress& address);
  PlanLayoutDeviceBinding* FindBindingBySerial(int32_t serial);
  int GetBindingCount() const { return static_cast<int>(bindings_.size()); }
  PlanLayoutDeviceBinding* GetBinding(int index) const { return bindings_[static_cast<size_t>(index)]; }
  void SetStateValue(int code, int value);
  int GetStateValue(int code) const;

  void AnimateDeviceState(PlanLayoutDeviceBinding* binding, int code, int target, int durationMs);
  void SendDeviceCommand(PlanLayoutDeviceBinding* binding, int command, int x, int y);
  int GetViewParam(int id);

  void SetVisibilityMask(uint32_t mask);
  void SetSelection(int32_t entityId);
  void Rotate(double degrees);
  void Translate(float dx, float dy, float dz);
  double GetHeadingDegrees() const;
  void GetCenter(float* x, float* y) const;

  int32_t levelId = -1;
  int32_t levelAlpha = 255;
  int32_t rebuildFlags = 1;
  CKTString name;
  int32_t layoutId = kPlanNoId;
  uint32_t visibilityMask = 0;
  int32_t stateValue0 = 255;
  PlanBounds boundsCache;
  CPlanLayoutUIDelegate* delegate = nullptr;
  float referenceLine[4] = {-5.0f, 0.0f, 5.0f, 0.0f};
  // The pixel size of the view's layout rectangle: the touch tests of arcs, sensor fields
  // and walls and the sensor samples' screen places project into it. The view sets it.
  int32_t viewWidth = 0;
  int32_t viewHeight = 0;

  int32_t nextBindingSerial() const { return nextSerial_; }
  CDrawList* drawList() const { return drawList_; }

 private:
  bool ReadMessageEntities(CKTMSG& message, int mode, int version, int32_t count);

  std::vector<CPlanLayoutEntity*> entities_;
  CDrawList* drawList_ = nullptr;
  std::vector<PlanLayoutDeviceBinding*> bindings_;
  int32_t nextSerial_ = kFirstBindingSerial;
};

bool IsSolidKind(int32_t kind);
// Images before everything else, then by draw order ascending.
int CompareEntitiesForImages(CPlanLayoutEntity* a, CPlanLayoutEntity* b);
// -1 when the first level is lower, otherwise 1 (never 0).
int ComparePlanLayoutsByHeight(CPlanLayout* a, CPlanLayout* b);
