#pragma once
// CPlanLayoutPolygon (kind 0): a flat or tilted area given by a closed list of 3-D points,
// drawn as a lit triangulated fill and an outline; with object type 47 the area of a
// device, coloured by its states and sending commands when touched.
// CPlanLayoutPolygonImage (kind 7): a polygon that also shows an image of the graphic
// store, named by its content hash, stretched over the points' bounding box.
#include <cstdint>
#include <vector>

#include "floatrect.h"
#include "plan_edit.h"
#include "plan_entity.h"

class CDIBDC32;

struct PlanPoint3 {
  float x;
  float y;
  float z;
};

// Where (px, py) lies along the segment, 0..1, or -1 when farther than the tolerance or
// past its ends. Shared by polygons and regions.
float PlanSegmentHitParam(float px, float py, float x1, float y1, float x2, float y2,
                          float tolerance);

// The fill, outline and triangles of polygons and regions, built at the first draw.
struct PlanFillBuffers {
  int outlineBuffer = -1;
  int fillBuffer = -1;
  std::vector<uint32_t> triangles;  // three point indices each

  uint32_t TriangleCount() const { return static_cast<uint32_t>(triangles.size() / 3); }
  // Queues both buffers for deletion (any thread) and forgets the triangles.
  void Drop();
  // After a lost context: forgets the names without deleting them.
  void Forget();
};

// One static GL array buffer holding `floats`; -1 when GL gave no name. UI thread only.
int UploadPlanArray(const std::vector<float>& floats);
// Ear clipping of the points' x/y; false (list untouched) when no triangle came out.
bool TriangulatePlanPoints(const std::vector<PlanPoint3>& points, std::vector<uint32_t>* triangles);
// Pass 0 fills the triangles lit, pass 1 draws the outline; the colours are mixed first.
void DrawPlanFillAndOutline(CPlanLayoutEntity* entity, const PlanFillBuffers& buffers,
                            int pointCount, int alpha, const float* matrix, const CRenderPass* pass,
                            int passNumber, uint32_t fill, uint32_t outline);
// The light record (position x, y, z, range, diffuse, ambient) the plan view sets for every
// lit-triangle draw of its entities.
float* PlanLightRecord();

class CPlanLayoutPolygon : public CPlanLayoutEntity, protected PlanVertexEditHost {
 public:
  static constexpr int32_t kMaxPoints = 2047;
  static constexpr int32_t kDeviceAreaType = 47;
  static constexpr int32_t kDeviceAreaClass = 7;
  static constexpr uint32_t kDeviceAreaLayer = 0x800;

  explicit CPlanLayoutPolygon(CPlanLayout* owner, int32_t kind = 0);
  ~CPlanLayoutPolygon() override;

  void ExchangeGeometry(CKTMSG& message, int direction) override;
  CKTString GetName() override { return name_; }
  int GetDeviceAddress(PlanDeviceAddress* address) override;
  uint32_t GetLayerMask() override;
  void Rotate(double degrees) override;
  void Translate(float dx, float dy, float dz) override;
  void RefreshStateFlags(int) override {}
  bool ReadFile(CKTFile& file, int version, int mode) override;
  bool WriteFile(CKTFile& file, int version, int mode) override;
  bool IsValid() override { return points_.size() >= 3; }
  int GetRenderClass() override;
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

  int AddPoint(float x, float y, float z);
  void SetPoint(int index, float x, float y, float z);
  void RemovePoint(int index);
  PlanPoint3 GetPoint(int index) const;
  PlanPoint3 GetFirstPoint() const { return GetPoint(0); }
  const std::vector<PlanPoint3>& GetPoints() const { return points_; }
  int GetPointCount() const { return static_cast<int>(points_.size()); }
  void SetName(const CKTString& text) { name_ = text; }
  CFloatRect GetVertexHandleRect(int index, const float* matrix, int originX, int originY,
                                 int width, int height) const;
  static float SegmentHitParam(float px, float py, float x1, float y1, float x2, float y2,
                               float tolerance) {
    return PlanSegmentHitParam(px, py, x1, y1, x2, y2, tolerance);
  }
  const PlanFillBuffers& buffers() const { return buffers_; }
  // The configurator's editing state (selected vertex, hovered edge).
  const PlanVertexEditor& editor() const { return editor_; }
  bool GetInsertionPoint(float* out) const { return editor_.GetInsertionPoint(this, out); }

 protected:
  int EditPointCount() const override { return GetPointCount(); }
  void EditGetPoint(int index, float* out) const override;
  void EditSetPoint(int index, const float* point) override;
  bool EditInsertPoint(int index, const float* point) override;
  void EditRemovePoint(int index) override { RemovePoint(index); }

  bool ReadBody(CKTFile& file);
  bool WriteBody(CKTFile& file);
  // Builds the outline and fill buffers as needed; false when there are too few points.
  bool PrepareBuffers();
  bool HitTestTriangle(int x, int y, const uint32_t* indices, const float* matrix, int originX,
                       int originY, int width, int height, float* depth) const;

  std::vector<PlanPoint3> points_;
  CKTString name_;
  PlanFillBuffers buffers_;
  PlanVertexEditor editor_;
};

class CPlanLayoutPolygonImage : public CPlanLayoutPolygon {
 public:
  explicit CPlanLayoutPolygonImage(CPlanLayout* owner);
  ~CPlanLayoutPolygonImage() override;

  bool ReadFile(CKTFile& file, int version, int mode) override;
  bool WriteFile(CKTFile& file, int version, int mode) override;
  void Draw(int alpha, const float* matrix, const CRenderPass* pass) override;
  void DrawSolid(int, const float*, const CRenderPass*, int) override {}
  void ResetGLCache() override;

  // Builds the textured fill (position and texture coordinates) when it is missing;
  // false when there is nothing to draw yet.
  bool PrepareTexture();
  void SetImageHash(const CKTString& hash) { imageHash_ = hash; }
  const CKTString& GetImageHash() const { return imageHash_; }
  CDIBDC32* GetImage() const { return image_; }
  int textureBuffer() const { return textureBuffer_; }

 private:
  void ReleaseImage();

  CKTString imageHash_;
  CDIBDC32* image_ = nullptr;
  int textureBuffer_ = -1;
  uint32_t textureTriangles_ = 0;
};
