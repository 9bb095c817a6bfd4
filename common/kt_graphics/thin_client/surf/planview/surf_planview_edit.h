#pragma once
// CSurfPlanViewEdit (type code 74, the configurator only): the floor-plan editor. A camera
// plan view whose selected entity the mouse edits, with the Delete key, four edit plane
// modes, a placement probe, reference grids, an axes gizmo that also turns the view, a
// coordinate readout, a reference picture and two anchors. Every change goes to the
// controller as an editor event (20185); the controller drives it with editor commands.
#include <cstdint>
#include <memory>
#include <thread>

#include "key_event_handler.h"
#include "plan_entity.h"
#include "plan_ref_image.h"
#include "surf_planview2.h"

class CSurfText;
struct PlanPictureDecodes;

class CSurfPlanViewEdit : public CSurfPlanView2, public CKeyEventHandler, public CRefAnchorLevelSource {
 public:
  static constexpr int kTypeCode = 74;
  static constexpr int32_t kNoSelection = 0x7fff;
  static constexpr int kReadoutId = 0x7fff;
  // Editor event and command sub-codes.
  static constexpr int kSubSelect = 39;
  static constexpr int kSubPlaneMode = 40;
  static constexpr int kSubNothing = 41;
  static constexpr int kSubGeometry = 42;
  static constexpr int kSubRemove = 43;
  static constexpr int kSubPlacement = 44;
  static constexpr int kSubPicture = 45;
  static constexpr int kSubAnchors = 46;
  static constexpr int kSubRightPress = 47;
  // The view moved or turned during the current press; moved.
  static constexpr uint32_t kStateViewMoved = 0x20000000;
  static constexpr uint32_t kStateMoved = 0x40000000;
  static constexpr int kModeAnimationMs = 500;

  CSurfPlanViewEdit(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
  ~CSurfPlanViewEdit() override;

  // Surface operations.
  void Draw3D(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  int OnMouseWheel(int layout, int x, int y, int delta) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void OnCommand(CKTMSG* msg) override;
  int OnGLContextLost() override;
  void AddChild(CSurf* child) override;
  void DrawOverlay(int alpha, const float* planMatrix, CRenderPass* pass) override;
  void DrawHighlights(int alpha, const float* planMatrix, int x, int y, int width,
                      int height) override;
  int GetEditPlaneMode() override;

  // Key handler: a listener of the main window, never its focus.
  int FilterKeyDown(int key) override;
  int FilterKeyUp(int key) override;
  void OnChar(int, int) override {}
  void OnKeyDown(int, int) override {}
  void OnClipboardCommand(int) override {}
  CSurf* GetSurface() override { return this; }
  void GetSelectedText(CKTString* out) override;
  void SetFocus() override {}
  void KillFocus() override {}

  CPlanLayout* GetAnchorLevel() override { return GetLevel(0); }

  // A reference picture decodes on a thread of its own; the last command's outcome (the
  // picture, or none when it failed) replaces the shown one on the UI thread, which a
  // procedure queued by the decoding thread wakes. False when no outcome was waiting.
  bool AdoptDecodedPicture();
  // A picture command's decode is queued or running.
  bool IsDecodingPicture() const;

  CPlanLayoutEntity* GetSelectedEntity();
  void SelectEntity(int32_t id);
  int PickOnRelease(int layout, int x, int y, int keyFlags);
  void SetEditPlaneMode(int mode);
  void UpdatePlacement(int layout, int x, int y, int keyFlags);

  // State for the tests and the fuzz driver.
  int32_t GetSelectedId() const { return m_selectedId; }
  int GetTouchMode() const { return m_touchMode; }
  int GetPlacementKind() const { return m_placementKind; }
  const float* GetPlacementParams() const { return m_placementParams; }
  const PlacementHit& GetCurrentPlacement() const { return m_placement; }
  CRefImage* GetRefImage() const { return m_refImage; }
  CRefAnchor* GetAnchor(int index) const { return index == 0 || index == 1 ? m_anchors[index] : nullptr; }
  CSurfText* GetReadout() const { return m_readout; }
  int GetStoredEditPlaneMode() const { return m_editPlaneMode; }
  int GetGridBuffer(int index) const { return m_grids[index]; }
  int GetAxesBuffer() const { return m_axes; }
  int GetMarkerBuffer() const { return m_marker; }
  // The marker's vertices for the current placement (x, y, z each); 0 when none is shown.
  int BuildMarkerVertices(float out[16][3]) const;
  // The grid's 44 vertices (0 floor, 1 back wall, 2 side wall).
  static void BuildGridVertices(int grid, float out[44][3]);
  // The gizmo's projection for a heading and tilt (the rotations included).
  void GizmoMatrix(float heading, float tilt, float* out) const;

 private:
  struct ViewGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    Matrix4 plan;
    bool valid = false;
  };
  ViewGeometry Geometry(int layout);
  void SendEvent(int sub, const void* fields, int bytes, CPlanLayoutEntity* geometryOf = nullptr);
  void SendGeometry(CPlanLayoutEntity* entity);
  void SendPlacement();
  void SendAnchors();
  void DeletePicture();
  // The waiting outcome in place of the shown picture; the caller holds the view lock.
  bool SwapInDecodedPicture();
  void DeleteAnchors();
  void CommandPicture(CKTMSG* msg);
  // Decodes the bytes on the editor's decoding thread into a picture at the placement that
  // replaces the shown one; with `unlessBusy` nothing when a decode is already on its way.
  void QueuePictureDecode(std::vector<uint8_t> jpeg, const RefImagePlacement& placement, bool unlessBusy);
  void CommandAnchors(CKTMSG* msg);
  // Reads a command's entity id and finds it in the first level; the caller holds the view
  // lock for as long as it uses the answer.
  CPlanLayoutEntity* ReadFirstLevelEntity(CKTMSG* msg, CPlanLayout** level);
  void AnimateBlendTo(int target);
  void UpdateReadout(int layout, int x, int y);
  void BuildReferenceGrids();
  void DrawAxesGizmo(int alpha, CRenderPass* pass);
  void DrawPlacementMarker(const float* plan);
  bool HasPictureOrAnchors() const;

  int m_grids[3] = {-1, -1, -1};
  int m_axes = -1;
  int m_marker = -1;
  int m_touchMode = 0;
  int32_t m_selectedId = kNoSelection;
  float m_placementParams[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int m_placementKind = 0;
  PlacementHit m_placement;
  CSurfText* m_readout = nullptr;
  CRefImage* m_refImage = nullptr;
  std::shared_ptr<PlanPictureDecodes> m_decodes;
  std::thread m_decodeThread;  // the picture's decode; joined before the next and at the end
  CRefAnchor* m_anchors[2] = {nullptr, nullptr};
  Matrix4 m_gizmoIdentity;
  Matrix4 m_gizmoLookAt;
};

// Code 74 into the surface factory; the configurator's entry calls it once.
void RegisterPlanViewEditSurfClass();
