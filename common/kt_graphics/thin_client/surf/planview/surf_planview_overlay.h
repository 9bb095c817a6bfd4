#pragma once
// The children a plan view carries for one entity of one of its levels: the overlay (type
// 35), a box pushed to the view's edge or placed on the entity's projected rectangle, and
// the label (created for type 34), a text centred on the entity's projected point.
#include <cstdint>

#include "ktrect.h"
#include "plan_entity.h"
#include "surf.h"
#include "surf_text.h"

class CSurfPlanView1;

class CSurfPlanViewOverlay : public CSurf {
 public:
  static constexpr int kTypeCode = 35;
  static constexpr int kAnchorReport = 20227;
  static constexpr int kModeEdge = 1;
  static constexpr int kModeFramed = 2;
  static constexpr int kModeCentred = 3;
  static constexpr int kModeRight = 4;
  static constexpr uint32_t kStatePlaced0 = 0x10000000;
  static constexpr uint32_t kStatePlaced1 = 0x20000000;
  static constexpr int kPropertyWidth = 0x10000;
  static constexpr int kPropertyHeight = 0x20000;
  static constexpr int kKindWidth = 65;
  static constexpr int kKindHeight = 66;
  static constexpr int kMoveMs = 500;

  CSurfPlanViewOverlay(CSurfPlanView1* view, int id, const CKTRect& rect0, const CKTRect& rect1);
  ~CSurfPlanViewOverlay() override;

  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void Draw3D(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  int GetContentAlpha() override;
  void ApplyAnimation(CSurfAnimation* animation) override;

  // The entity's provider, found again by its ids each time: a new configuration of the
  // view deletes its levels, and a pointer kept from before would point into freed entities.
  CScreenCoordinateProvider* GetProvider() const;
  int GetEntityStatus() const;
  void UpdateAnchor(int layout);
  void PlaceSelf(int layout, const float* planMatrix, int width, int height);
  void MoveToPlacement(int layout, const CKTRect& rect);
  int GetWeight() const;
  void OnViewChanged();
  static int CompareAnchorY(const CSurfPlanViewOverlay* a, const CSurfPlanViewOverlay* b) {
    return a->m_anchorY < b->m_anchorY ? -1 : 1;
  }
  static int CompareAnchorX(const CSurfPlanViewOverlay* a, const CSurfPlanViewOverlay* b) {
    return a->m_anchorX < b->m_anchorX ? -1 : 1;
  }

  void DetachView() { m_view = nullptr; }
  int GetMode() const { return m_mode; }
  int GetAnchorX() const { return m_anchorX; }
  int GetAnchorY() const { return m_anchorY; }
  int GetLevelId() const { return m_levelId; }
  int GetEntityId() const { return m_entityId; }
  const CKTRect& GetTarget() const { return m_target; }
  int GetConfigValue(int index) const { return index >= 0 && index < 6 ? m_values[index] : 0; }
  bool IsPressed() const { return m_pressed; }
  // The line alpha of the last Draw3D and whether its line (not only the marker) was drawn.
  bool LastLineDrawn() const { return m_lineDrawn; }
  bool LastMarkerDrawn() const { return m_markerDrawn; }

 private:
  enum Value { kWidth, kHeight, kCorner, kStyle, kBuffer1, kBuffer2 };
  int DrawingAlpha(int alpha) const;
  // The first and second buffer values handed to the box's vertex buffer.
  void ApplyBoxFormat();
  void DrawLeaderLine(int alpha, const float* matrix, const CRenderPass* pass, const CKTRect& rect);

  CSurfPlanView1* m_view;
  int32_t m_levelId = 0;
  int32_t m_entityId = 0;
  int32_t m_mode = 0;
  int m_anchorX = 0;
  int m_anchorY = 0;
  int m_buffers[2] = {-1, -1};
  int m_bufferInUse = 0;
  unsigned char m_vertices[6 * 16] = {};
  int m_lastEndX = 0, m_lastEndY = 0, m_lastStartX = 0, m_lastStartY = 0;
  bool m_lineValid = false;
  CKTRect m_target;
  int m_reportedX = 0;
  int m_reportedY = 0;
  class CRoundRectVBO* m_box = nullptr;
  int m_values[6] = {0, 0, 10, 1, -1, 0};
  bool m_pressed = false;
  bool m_lineDrawn = false;
  bool m_markerDrawn = false;
};

// The rect of a self-placed overlay (modes 2 to 4) on the entity's projected rect `r`.
CKTRect PlaceOverlayRect(int mode, const CKTRect& r, const CKTRect& own, int widthValue, int heightValue);

class CSurfPlanViewText : public CSurfText {
 public:
  static constexpr int kFactoryCode = 34;
  static constexpr int kTypeCode = 24;

  CSurfPlanViewText(CSurfPlanView1* view, int id);

  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;

  CScreenCoordinateProvider* GetProvider() const;
  int GetLevelId() const { return m_levelId; }
  void DetachView() { m_view = nullptr; }

 private:
  CSurfPlanView1* m_view;
  int32_t m_levelId = 0;
  int32_t m_entityId = 0;
};
