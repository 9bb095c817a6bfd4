/*
 * Declares a plan entity whose shape is a list of x/y vertices, kept in points_ and shared by
 * drawing, hit testing, dragging and vertex editing. The vertex editor reaches the points through
 * the PlanVertexEditHost callbacks, which the region implements and offers by passing itself.
 * Drawing goes through DrawSolid and DrawHighlight, since Draw is an empty override here. Heights
 * are not part of the stored shape.
 */
#pragma once
// CPlanLayoutRegion (kind 12): a flat translucent area at the level's ceiling: a zone of a
// security system or a room area whose colour follows its device and which sends
// commands when touched. It also places labels and overlays (CScreenCoordinateProvider).
#include <cstdint>
#include <vector>

#include "floatrect.h"
#include "plan_entity.h"
#include "plan_polygon.h"

// Holds no height: it is supplied where it matters, as with the z of GetVertexHandleRect and the
// ceiling of PrepareBuffers.
struct PlanPoint2 {
  float x;
  float y;
};

// PlanVertexEditHost is a protected base, so outside code cannot convert a region to an edit host
// and change vertices behind its public methods; the region itself passes this to editor_.
class CPlanLayoutRegion : public CPlanLayoutEntity,
                          public CScreenCoordinateProvider,
                          protected PlanVertexEditHost {
 public:
  static constexpr int32_t kMaxPoints = 2047;

  explicit CPlanLayoutRegion(CPlanLayout* owner);
  ~CPlanLayoutRegion() override;

  void ExchangeGeometry(CKTMSG& message, int direction) override;
  CKTString GetName() override { return name_; }
  int GetDeviceAddress(PlanDeviceAddress* address) override;
  uint32_t GetLayerMask() override;
  void Rotate(double degrees) override;
  void RefreshStateFlags(int) override {}
  bool ReadFile(CKTFile& file, int version, int mode) override;
  bool WriteFile(CKTFile& file, int version, int mode) override;
  // Two points enclose no area, so three is the least that makes a polygon. A region with fewer
  // can exist, and this is how callers tell.
  bool IsValid() override { return points_.size() >= 3; }
  int GetRenderClass() override;
  // Returns the region's own second base, so the pointer lives only as long as the region and must
  // not be deleted by the caller. Its address may differ from that of the CPlanLayoutEntity base,
  // so use it as returned and don't reinterpret one as the other.
  CScreenCoordinateProvider* GetScreenCoordinateProvider() override { return this; }
  void CollectBounds(PlanBounds* box, uint32_t mask, int flag) override;
  void CollectScreenBounds(PlanBounds* box, uint32_t mask, const float* matrix, int width,
                           int height) override;
  void ReadPropertiesMessage(CKTMSG& message) override;
  int GetTouchMode(CPlanLayout* layout, int x, int y, const float* matrix) override;
  int HitTest(int x, int y, const float* matrix, int originX, int originY, int width, int height,
              float* depth) override;
  int OnTouchDown(int x, int y, int keyFlags, const float* matrix, int originX, int originY,
                  int width, int height, int reserved) override;
  int OnTouchUp(int x, int y, const float* matrix, int originX, int originY, int width,
                int height) override;
  int OnTouchMove(int x, int y, const float* matrix, int originX, int originY, int width,
                  int height) override;
  int OnKey(int key, int down) override;
  void Draw(int, const float*, const CRenderPass*) override {}
  void DrawSolid(int alpha, const float* matrix, const CRenderPass* pass, int passNumber) override;
  void DrawHighlight(int alpha, const float* renderMatrix, const float* planMatrix, float eyeX,
                     float eyeY, float eyeZ, int originX, int originY, int width, int height,
                     int highlightMode) override;
  void ResetGLCache() override { buffers_.Forget(); }
  int DragTo(int dx, int dy, const float* world, const float* delta, int dragKind) override;

  PlanScreenPoint GetScreenAnchor(const float* matrix, int originX, int originY, int width,
                                  int height) override;
  CKTRect GetScreenRect(const float* matrix, int originX, int originY, int width,
                        int height) override;
  int GetEffectiveAlpha() override;
  int GetSecondaryAlpha() override { return targetAlpha; }
  int OnPress(int pressed, int x, int y) override;

  void Move(float dx, float dy);
  int GetTypeBit() const { return 1024; }

  int AddPoint(float x, float y);
  void SetPoint(int index, float x, float y);
  void RemovePoint(int index);
  PlanPoint2 GetPoint(int index) const;
  // Goes through GetPoint, so an empty region is answered by that method's handling of index 0.
  PlanPoint2 GetFirstPoint() const { return GetPoint(0); }
  int GetPointCount() const { return static_cast<int>(points_.size()); }
  void SetName(const CKTString& text) { name_ = text; }
  CFloatRect GetVertexHandleRect(int index, float z, const float* matrix, int originX,
                                 int originY, int width, int height) const;
  static float SegmentHitParam(float px, float py, float x1, float y1, float x2, float y2,
                               float tolerance) {
    return PlanSegmentHitParam(px, py, x1, y1, x2, y2, tolerance);
  }
  const PlanFillBuffers& buffers() const { return buffers_; }
  const PlanVertexEditor& editor() const { return editor_; }
  // Passing this lets editor_ reach the current vertices through EditPointCount and EditGetPoint.
  bool GetInsertionPoint(float* out) const { return editor_.GetInsertionPoint(this, out); }

 protected:
  int EditPointCount() const override { return GetPointCount(); }
  void EditGetPoint(int index, float* out) const override;
  void EditSetPoint(int index, const float* point) override;
  bool EditInsertPoint(int index, const float* point) override;
  // Forwards to the public RemovePoint, so a vertex removed by the editor and one removed by a
  // caller take the same path.
  void EditRemovePoint(int index) override { RemovePoint(index); }

 private:
  float CeilingElevation() const;
  float FloorElevation() const;
  bool PrepareBuffers(float ceiling);
  // The x/y extent of the points; false without points.
  bool Extent(float* minX, float* minY, float* maxX, float* maxY) const;

  std::vector<PlanPoint2> points_;
  CKTString name_;
  PlanFillBuffers buffers_;
  PlanVertexEditor editor_;
};
