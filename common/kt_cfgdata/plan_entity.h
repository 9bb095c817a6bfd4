#pragma once
// CPlanLayoutEntity: the base of every object on a plan level. It holds what all kinds
// share, reads and writes the common header of the versioned entity record, wraps a
// record into controller messages and binds the entity to its level's device states.
#include <cstdint>

#include "floatrect.h"
#include "ktrect.h"
#include "ktstring.h"
#include "plan_geometry.h"

class CKTFile;
class CKTMSG;
class CPlanLayout;
class CPlanLayoutUIDelegate;
class CRenderDelegate;
class CDrawList;
class PlanLayoutDeviceBinding;
struct CRenderPass;

// Flag bits of the entity header.
enum PlanEntityFlag : uint32_t {
  kPlanFlagTouch = 0x04,
  kPlanFlagHighlightA = 0x08,
  kPlanFlagHighlightB = 0x10,
  kPlanFlagAdditive = 0x20,
  kPlanFlagsClearedBefore1373 = 0xC0,
  kPlanFlagStateKinds = 0x1E00,
  kPlanFlagGeometryFromMessage = 0x10000000,
  kPlanFlagStaleBuffers = 0x20000000,
  // The configurator's name for the same bit: the geometry changed since it was last
  // written (or read); the geometry exchange clears it both ways.
  kPlanFlagGeometryChanged = 0x10000000,
};

enum PlanSelectionBit : uint32_t {
  kPlanSelectPressed = 0x01,
  kPlanSelectDimmed = 0x02,
  kPlanSelected = 0x04,
};

enum PlanRenderClass { kRenderOpaque = 0, kRenderTranslucent = 1, kRenderLate = 2, kRenderNone = 3 };

// Ids 0 and 0x7fff mean "none".
constexpr int32_t kPlanNoId = 0x7fff;
// The newest version of the record format; cloning writes and reads at it.
constexpr int32_t kPlanFormatNewest = 1744;
// The reader refuses longer value sets, so nothing longer is ever kept.
constexpr int32_t kPlanMaxValues = 1024;
// Display alpha is property 46 of the view's entity animations.
constexpr int32_t kPlanPropertyDisplayAlpha = 46;

// Placing screen items (labels, overlays) on an entity.
class CScreenCoordinateProvider {
 public:
  virtual ~CScreenCoordinateProvider() = default;
  virtual PlanScreenPoint GetScreenAnchor(const float* matrix, int originX, int originY, int width,
                                          int height) = 0;
  virtual CKTRect GetScreenRect(const float* matrix, int originX, int originY, int width,
                                int height) = 0;
  virtual int GetEffectiveAlpha() = 0;
  virtual int GetSecondaryAlpha() = 0;
  virtual int OnPress(int pressed, int x, int y) = 0;
};

// The configurator's drag record: what a drag started with.
struct EntityDragState {
  int kind = 0;          // 0 no drag, else 1..8
  int handle = -1;       // child or handle of the drag; -1 the entity itself
  int planeMode = 0;     // 1 top, 2 front (normal Y), 3 side (normal X), 0 none
  int startX = 0;
  int startY = 0;
  float startWorld[3] = {0.0f, 0.0f, 0.0f};
};

// The answer of a placement probe: where the pointer touches a floor or a wall.
struct PlacementHit {
  float point[3] = {0.0f, 0.0f, 0.0f};
  float normal[3] = {0.0f, 0.0f, 0.0f};
  int32_t reserved[12] = {};
  int32_t found = 0;
};
static_assert(sizeof(PlacementHit) == 76, "the editor sends this record's layout");

// Drag kinds of the configurator's editing.
enum PlanDragKind : int {
  kDragNone = 0,
  kDragFront = 1,
  kDragTop = 2,
  kDragSide = 3,
  kDragRotate = 4,
  kDragWidth = 5,
  kDragDepth = 6,
  kDragHeight = 7,
  kDragPointZ = 8,
};

class CPlanLayoutEntity {
 public:
  CPlanLayoutEntity(int32_t kind, CPlanLayout* owner);
  CPlanLayoutEntity(const CPlanLayoutEntity&) = delete;
  CPlanLayoutEntity& operator=(const CPlanLayoutEntity&) = delete;

  virtual ~CPlanLayoutEntity();
  virtual void ReadMessage(CKTMSG& message, int mode, int version);
  virtual void WriteMessage(CKTMSG& message, int mode, int version);
  virtual void ExchangeGeometry(CKTMSG& message, int direction);
  virtual CKTString GetName();
  virtual CPlanLayoutEntity* FindById(int32_t id);
  virtual int GetChildCount();
  virtual CPlanLayoutEntity* GetChild(int index);
  virtual void SetSelection(int32_t id);
  virtual int RemoveChildById(int32_t id);
  virtual int GetDeviceAddress(PlanDeviceAddress* address);
  virtual void BindDevice();
  virtual int CollectDeviceStates(PlanDeviceAddress* records, int count, int capacity);
  virtual uint32_t GetLayerMask();
  virtual bool IsInMask(uint32_t mask);
  virtual void Rotate(double degrees);
  virtual void Translate(float dx, float dy, float dz);
  virtual void RefreshStateFlags(int value);
  virtual void AddToDrawList(CDrawList* list);
  virtual bool ReadFile(CKTFile& file, int version, int mode) = 0;
  virtual bool WriteFile(CKTFile& file, int version, int mode) = 0;
  virtual bool IsValid() = 0;
  virtual int GetRenderClass() = 0;
  virtual void ClearSamples();
  virtual void AddSample(const void* sample);
  virtual int GetSampleCount();
  virtual const void* GetSample(int index);
  virtual int GetSampleValue(int index, int valueKind);
  virtual void SetSampleValue(int index, int valueKind, int value);
  virtual int GetRedrawInterval();
  virtual CScreenCoordinateProvider* GetScreenCoordinateProvider();
  virtual void CollectBounds(PlanBounds* box, uint32_t mask, int flag);
  virtual void CollectScreenBounds(PlanBounds* box, uint32_t mask, const float* matrix, int width,
                                   int height);
  virtual int CheckSiblingOverlap();
  virtual void ReadPropertiesMessage(CKTMSG& message);
  virtual int GetTouchMode(CPlanLayout* layout, int x, int y, const float* matrix);
  virtual int HitTest(int x, int y, const float* matrix, int originX, int originY, int width,
                      int height, float* depth);
  virtual CPlanLayoutEntity* GetPickTarget();
  virtual int OnTouchDown(int x, int y, int keyFlags, const float* matrix, int originX,
                          int originY, int width, int height, int reserved);
  virtual int OnTouchUp(int x, int y, const float* matrix, int originX, int originY, int width,
                        int height);
  virtual int OnTouchMove(int x, int y, const float* matrix, int originX, int originY, int width,
                          int height);
  virtual int OnKey(int key, int flags);
  // What a video surface under the view finds for this entity: a mesh grid's delegate.
  virtual CRenderDelegate* GetChildStatus();
  virtual float IntersectRay(CPlanLayoutEntity* source, float x, float y, const float* rayOrigin,
                             const float* rayDirection, float bestDistance,
                             const PlanBounds* footprint);
  virtual void ApplyVisibilityMask(int32_t layoutId, uint32_t mask,
                                   CPlanLayoutUIDelegate* delegate);
  virtual void Draw(int alpha, const float* matrix, const CRenderPass* pass) = 0;
  virtual void DrawSolid(int alpha, const float* matrix, const CRenderPass* pass,
                         int passNumber) = 0;
  virtual void DrawHighlight(int alpha, const float* renderMatrix, const float* planMatrix,
                             float eyeX, float eyeY, float eyeZ, int originX, int originY,
                             int width, int height, int highlightMode);
  virtual void DrawMarkers(int alpha, const float* matrix);
  virtual void ResetGLCache() = 0;
  virtual int GetFloatProperty(int key, float* value);

  // The configurator's editing (the viewer never starts a drag, so these stay idle there).
  virtual int HitTestEditHandle(int x, int y, const float* matrix, int originX, int originY,
                                int width, int height, float* depth, PlacementHit* hit,
                                int placementKind);
  virtual void SetEditValue(int kind, float value);
  // Same kind as the running one: nothing; else stores the six values. 0 (meshes: 5 when
  // a drag ended).
  virtual int BeginDrag(int planeMode, int dragKind, int startX, int startY,
                        const float* startWorld, int handle);
  virtual int DragTo(int dx, int dy, const float* world, const float* delta, int dragKind);
  // The pointer's point on the drag plane; false when the ray runs parallel to the plane
  // (or the matrix is singular): the caller then skips the step instead of jumping to 0.
  virtual bool ScreenToWorld(const float* matrix, int width, int height, int x, int y,
                             int dragKind, int planeMode, float* out);

  // The configurator's base touch handling of a running drag.
  int EditTouchMove(int x, int y, const float* matrix, int width, int height);
  int EditTouchUp(int x, int y);
  const EntityDragState& dragState() const { return drag_; }
  bool IsSelected() const { return (selection & kPlanSelected) != 0; }
  // The configurator's build: plan editing active.
  static bool IsEditingBuild();
  // Asks the main window to draw again.
  static void RequestRedraw();
  // A pixel length scaled by the screen's DPI (the configurator scales, the viewer not).
  static float Scaled(int pixels);
  // Unprojects (x, y) onto the plane of `axis` (0 z, 1 y, 2 x) at `offset`; false for a
  // ray parallel to it or a singular matrix.
  static bool UnprojectToPlane(const float* matrix, int width, int height, int x, int y,
                               int axis, float offset, float* out);

  // The properties message of the coloured kinds (polygon, region): flags, the two device
  // references, two colours and the object type, then the binding; a short message changes
  // nothing and logs one line naming the kind.
  void ReadColouredProperties(CKTMSG& message, const char* kindName);
  // 2 (touchable) when the touch flag is set and the entity is shown, else 0.
  int TouchModeOfFlags() const { return (flags & kPlanFlagTouch) && displayAlpha > 0 ? 2 : 0; }
  // Press and release of the kinds the plan editor touches (arcs, sensor fields, walls):
  // a hit sets the pressed bit and answers 2; a release needs the touch flag and the bit,
  // clears it and answers 3 when the point is still inside, 4 when not.
  int PressWhenInside(bool inside);
  int ReleasePressed(bool inside);

  // The common header; the kinds call these first and fail when they fail.
  bool ReadHeader(CKTFile& file, int version, int mode);
  bool WriteHeader(CKTFile& file, int version, int mode);

  static void ExtendBounds(PlanBounds* box, float x, float y, float z);
  static bool IsAssignedId(int32_t value) { return value != 0 && value != kPlanNoId; }
  // matrix × (x, y, z, w): pixel x and y as ProjectPointToScreen, z transformed but not
  // divided; the origin arguments are not used.
  static PlanProjected ProjectPoint(const float point[4], const float* matrix, int originX,
                                    int originY, int width, int height);
  // ProjectPoint of (x, y, z, 1).
  static PlanProjected ProjectVertex(float x, float y, float z, const float* matrix, int originX,
                                     int originY, int width, int height);
  // A zero edge function counts with the negative side.
  static bool PointInTriangle(float x, float y, const PlanProjected vertices[3]);
  // ProjectPointToScreen into a width × height layout rectangle, truncated to whole pixels;
  // false (point untouched) when the matrix gives no finite pixel.
  static bool ProjectToScreen(float x, float y, float z, const float* matrix, int width,
                              int height, PlanScreenPoint* out);
  // The touch test of arcs, sensor fields and walls over already projected points: false
  // outside their bounding box, else the even-odd test decides.
  static bool PointInScreenPoints(int x, int y, const PlanScreenPoint* points, int count);
  static float TriangleDepth(float x, float y, const PlanProjected vertices[3]);

  // Value set: distinct values; the 1025th is refused (false), as the reader would refuse it.
  bool AddValue(int32_t value);
  bool HasValue(int32_t value) const;
  int32_t GetValue(int index) const;
  int GetValueCount() const { return valueCount_; }
  bool RetainValues(const int32_t* list, int count);
  void ClearValues();

  // The device binding's state for a code (0 without a binding).
  int GetBoundState(int code) const;

  int32_t kind() const { return kind_; }
  CPlanLayout* owner() const { return owner_; }
  PlanLayoutDeviceBinding* binding() const { return binding_; }

  int32_t objectType = 0;
  int32_t id = kPlanNoId;
  int32_t layerWord = 0;
  int32_t deviceRefA = 0;
  int32_t deviceRefB = 0;
  uint32_t flags = 0;
  uint32_t colour1 = 0x00FFFFFF;
  uint32_t colour2 = 0x00FFFFFF;
  uint8_t storedBytes[2] = {255, 255};
  int32_t displayAlpha = 255;
  int32_t alphaA = 255;
  int32_t alphaB = 255;
  int32_t auxiliary1 = 0;
  int32_t auxiliary2 = 0;
  int32_t targetAlpha = 255;
  uint8_t highlightTarget1 = 0;
  uint8_t highlightTarget2 = 0;
  int32_t drawOrder = 0;
  uint32_t selection = 0;
  float levelOffset = 0.0f;

 protected:
  // Colours of the kinds that draw a lit fill and an outline, mixed with the device states
  // and the view's parameters at every draw.
  void MixDrawColours(uint32_t* fill, uint32_t* outline);
  int AnimateAndSend(int target, int duration, int command, int x, int y);
  void ReleaseBinding();

  int32_t kind_;
  CPlanLayout* owner_;
  EntityDragState drag_;

 private:
  int32_t* values_ = nullptr;
  int valueCount_ = 0;
  int valueCapacity_ = 0;
  PlanLayoutDeviceBinding* binding_ = nullptr;
};
