#pragma once
// CSurfPlanView1 (type codes 32 and 60): a floor plan of up to eight levels stacked over
// each other, fitted into the surface, tilted, turned, zoomed and panned by gestures and by
// controller commands; the pose goes back to the controller after a gesture.
#include <cstdint>

#include "ktrect.h"
#include "matrix.h"
#include "plan_entity.h"
#include "plan_view_math.h"
#include "surf.h"

class CKTMSG;
class CPlanLayout;
class CSurfAnimation;

class CSurfPlanView1 : public CSurf {
 public:
  static constexpr int kTypeCode = 32;
  static constexpr int kTypeCodeWithValues = 60;
  static constexpr int kMaxLevels = 8;
  static constexpr int kParamCount = 8;
  static constexpr int kDefaultVersion = 1715;
  static constexpr int kMinimumZoom = 250;
  // Style bits of the view.
  static constexpr uint32_t kStyleGestures = 0x800;
  static constexpr uint32_t kStyleFixedScale = 0x1000;
  static constexpr uint32_t kStyleNoEntityTouch = 0x2000;
  // State bits of the view.
  static constexpr uint32_t kStateAlphaSettled = 0x10000000;
  static constexpr uint32_t kStateReportPending = 0x20000000;
  static constexpr uint32_t kStatePlaceLabels = 0x40000000;
  static constexpr uint32_t kNodeQuadrantChanged = 0x10;
  // Gesture modes.
  static constexpr int kModeRotateZ = 1;
  static constexpr int kModeTiltX = 2;
  static constexpr int kModePanScale = 4;
  static constexpr int kModeRightZoom = 8;
  // Sub-codes of the view-state report (20185) and of the device commands.
  static constexpr int kReportViewState = 2;
  // The entity-touch delay and the report delay after a gesture.
  static constexpr int kEntityTouchMs = 50;
  static constexpr int kReportDelayMs = 250;

  CSurfPlanView1(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfPlanView1() override;

  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTwoFingerMove(int layout, int x1, int y1, int x2, int y2, int flags) override;
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  CSurf* CreateChild(int typeCode, int id, const CKTRect& rect0, const CKTRect& rect1) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  void OnTimer() override;
  void OnCommand(CKTMSG* msg) override;
  void Fling(const FlingRecord& fling) override;
  // The configurator: every entity of every level forgets its GL names (they belong to the
  // lost context); the viewer keeps the surface base's behaviour.
  int OnGLContextLost() override;
  // A video surface below asks for the grid that maps its picture: the entity named by
  // the key (an id at any depth, or an index in a level) answers through GetChildStatus.
  void* QueryAncestor(int key, intptr_t value) override;

  // Projection of a coordinate provider; the flat view cannot project (an assertion, and
  // the origin).
  virtual PlanScreenPoint ProjectToScreen(CScreenCoordinateProvider* provider, int layout);

  // Services of the child surfaces.
  int GetLevelAlpha(int index) const;
  // The entity's child status by level index and entity id, 0 when either is missing.
  int GetEntityStatus(int index, int32_t entityId) const;
  // The provider's projected rectangle with the view's screen origin for the layout.
  CKTRect GetProviderRect(CScreenCoordinateProvider* provider, int layout, const float* matrix, int width,
                          int height);
  CScreenCoordinateProvider* GetEntityCoordinateProvider(int32_t layoutId, int32_t entityId);
  int GetParamValue(int32_t id) const;
  void MarkLabelsDirty() { m_state |= kStatePlaceLabels; }
  void SendViewState();
  // A disc of radius 5 at (dx, dy) of the pass, in the colour's low 24 bits, its top byte
  // scaling the alpha, added to what lies below (blend mode 1).
  void DrawMarker(int alpha, const float* matrix, const CRenderPass* pass, int dx, int dy, uint32_t colour);

  // State for the tests and the children.
  int GetLevelCount() const { return m_levelCount; }
  CPlanLayout* GetLevel(int index) const {
    return index >= 0 && index < m_levelCount ? m_levels[index] : nullptr;
  }
  CPlanLayout* GetSortedLevel(int index) const {
    return index >= 0 && index < m_levelCount ? m_sorted[index] : nullptr;
  }
  CPlanLayout* FindLevelByLayoutId(int32_t layoutId) const;
  const PlanViewPose& GetPose() const { return m_pose; }
  int GetZoom() const { return m_pinchZoom; }
  int GetGestureMode() const { return m_gestureMode; }
  bool IsTouchActive() const { return m_touchActive; }
  bool HasPendingEntityTouch() const { return m_pending.active; }
  const CKTRect& GetLabelFrame(int layout) const { return m_labelFrame[layout == 1 ? 1 : 0]; }
  int GetLevelSpacing() const { return m_levelSpacing; }
  int GetOneFingerMode() const { return m_oneFingerMode; }
  int GetRedrawInterval() const { return m_redrawInterval; }
  const float* GetLastPlanMatrix() const { return m_lastPlanMatrix; }
  const float* GetEyePoint() const { return m_eye; }
  void SetPose(const PlanViewPose& pose) { m_pose = pose; }
  // The shared quadrant of the last drawn frame (all plan views).
  static int GetSharedQuadrant();

 protected:
  struct PendingEntityTouch {
    bool active = false;
    int mode = 0;
    int layout = 0;
    int x = 0;
    int y = 0;
    int level = 0;
    int entity = 0;
  };

  bool HasViewValues() const { return m_typeCode != kTypeCode; }
  // Every level deleted; the captures that point into them go with them.
  virtual void DeleteLevels();
  // The two passes over the sorted levels, the redraw registration and the labels.
  void DrawLevels(int alpha, const float* matrix, CRenderPass* pass);
  // The shared quadrant and node bit of drawing step 1.
  void UpdateQuadrant();
  void CommandEntityProperty(CKTMSG* msg, int level, int entity);
  // The flat view's commands, the sub-code already read.
  void CommandView(CKTMSG* msg, int sub);
  // Entity properties keyed by packed level and entity index; true when the kind was one.
  bool ApplyEntityAnimation(CSurfAnimation* animation);
  void ApplyEntityAlpha(CPlanLayout* level, CPlanLayoutEntity* entity, CSurfAnimation* animation);
  // The view-value steps shared by both views; true when the kind was one.
  bool ApplyViewAnimation(CSurfAnimation* animation);
  void NotifyOverlaysViewChanged();
  // The edge labels and self-placed overlays for the layout, with the plan matrix of the frame.
  void PlaceLabels(int layout, const float* matrix);
  void SetZoomValue(int64_t zoom, bool clampHigh);
  void StartGesture(int x, int y);
  void DropPendingTouch();
  void SetRedrawInterval(int interval);
  CPlanLayoutEntity* EntityAt(int level, int entity) const;
  void SetLabelFrame(int layout, const CKTRect& frame) { m_labelFrame[layout == 1 ? 1 : 0] = frame; }
  // The key of the sub-code 1 animations: which scheme an animation uses is told by this
  // key object, so the camera view can keep its own (layout id, entity id) keys apart.
  void* PackedKeyTag() { return &m_levels; }

  CPlanLayout* m_levels[kMaxLevels] = {};
  CPlanLayout* m_sorted[kMaxLevels] = {};
  int m_levelCount = 0;
  PlanViewPose m_pose;
  Matrix4 m_lastPlanMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  uint32_t m_startTick = 0;
  int m_gestureMode = 0;
  int m_downX = 0;
  int m_downY = 0;
  bool m_touchActive = false;
  float m_startHeading = 0.0f;
  float m_startTilt = 0.0f;
  int m_startZoom = 1000;
  CKTRect m_fit{0, 0, 1000, 1000};
  int m_labelCentreX = 0;
  int m_labelCentreY = 0;
  PendingEntityTouch m_pending;
  CKTRect m_labelFrame[kLayoutCount];
  int m_redrawInterval = 0;
  int32_t m_paramIds[kParamCount] = {};
  uint32_t m_paramValues[kParamCount] = {};
  int m_oneFingerMode = 0;
  int m_levelSpacing = 0;
  float m_eye[3] = {0.0f, 0.0f, 0.0f};
};

// Codes 32, 60 and 75 into the surface factory (the viewer's entry calls it once).
void RegisterPlanViewSurfClasses();
