#pragma once
// CPlanLayoutMesh (kind 11): a 3-D object of a plan level (a light fixture with its lamps,
// a ceiling fan, a floor slab), a triangle mesh read from the file or generated from a
// primitive, with a tree of child meshes. What it shows follows its device states: lit
// lamps with their light cones, spinning blades, colours mixed by a parent's level.
// CPlanLayoutMeshGrid (child type 1) lays a video surface's picture onto the plan.
#include <array>
#include <cstdint>
#include <vector>

#include "floatrect.h"
#include "plan_entity.h"
#include "video_metadata.h"

class CRenderDownlight;
class CRenderObject;
class CSurf;
struct PlanLightConeParams;

class CPlanLayoutMesh : public CPlanLayoutEntity, public CScreenCoordinateProvider {
 public:
  static constexpr uint32_t kMaxArray = 16000;
  static constexpr uint32_t kMaxChildren = 256;
  // Deeper child trees fail the record: the reader is recursive.
  static constexpr int kMaxDepth = 32;
  static constexpr int kMaxCones = 16;
  static constexpr int32_t kVersionChildTypes = 1716;

  // Entity flags of the mesh.
  static constexpr uint32_t kFlagPickBox = 0x100;
  static constexpr uint32_t kFlagOwnLight = 0x10000;
  static constexpr uint32_t kFlagPickable = 0x20000;

  // Body flags.
  static constexpr uint32_t kBodyImport = 1;
  static constexpr uint32_t kBodyTopLevel = 2;
  static constexpr uint32_t kBodyPrimitive = 4;
  static constexpr uint32_t kBodyIntParams = 8;
  static constexpr uint32_t kBodyOwnCone = 0x10;

  CPlanLayoutMesh(CPlanLayout* owner, CPlanLayoutMesh* parent = nullptr);
  ~CPlanLayoutMesh() override;

  // Entity operations.
  void ExchangeGeometry(CKTMSG& message, int direction) override;
  CKTString GetName() override { return name_; }
  CPlanLayoutEntity* FindById(int32_t id) override;
  int GetChildCount() override { return static_cast<int>(children_.size()); }
  CPlanLayoutEntity* GetChild(int index) override;
  void SetSelection(int32_t id) override;
  int RemoveChildById(int32_t id) override;
  int GetDeviceAddress(PlanDeviceAddress* address) override;
  uint32_t GetLayerMask() override;
  void Rotate(double degrees) override;
  void Translate(float dx, float dy, float dz) override;
  void RefreshStateFlags(int value) override;
  void AddToDrawList(CDrawList* list) override;
  bool ReadFile(CKTFile& file, int version, int mode) override;
  bool WriteFile(CKTFile& file, int version, int mode) override;
  bool IsValid() override { return true; }
  int GetRenderClass() override;
  int GetRedrawInterval() override;
  CScreenCoordinateProvider* GetScreenCoordinateProvider() override { return this; }
  void CollectBounds(PlanBounds* box, uint32_t mask, int flag) override;
  void CollectScreenBounds(PlanBounds* box, uint32_t mask, const float* matrix, int width,
                           int height) override;
  int CheckSiblingOverlap() override;
  void ReadPropertiesMessage(CKTMSG& message) override;
  int HitTest(int x, int y, const float* matrix, int originX, int originY, int width, int height,
              float* depth) override;
  CPlanLayoutEntity* GetPickTarget() override;
  int OnTouchDown(int x, int y, int keyFlags, const float* matrix, int originX, int originY,
                  int width, int height, int reserved) override;
  int OnTouchUp(int x, int y, const float* matrix, int originX, int originY, int width,
                int height) override;
  int OnTouchMove(int x, int y, const float* matrix, int originX, int originY, int width,
                  int height) override;
  int HitTestEditHandle(int x, int y, const float* matrix, int originX, int originY, int width,
                        int height, float* depth, PlacementHit* hit, int placementKind) override;
  void SetEditValue(int kind, float value) override;
  int BeginDrag(int planeMode, int dragKind, int startX, int startY, const float* startWorld,
                int handle) override;
  int DragTo(int dx, int dy, const float* world, const float* delta, int dragKind) override;
  bool ScreenToWorld(const float* matrix, int width, int height, int x, int y, int dragKind,
                     int planeMode, float* out) override;
  CRenderDelegate* GetChildStatus() override;
  float IntersectRay(CPlanLayoutEntity* source, float x, float y, const float* rayOrigin,
                     const float* rayDirection, float bestDistance,
                     const PlanBounds* footprint) override;
  void Draw(int, const float*, const CRenderPass*) override {}
  void DrawSolid(int alpha, const float* matrix, const CRenderPass* pass, int passNumber) override;
  void DrawHighlight(int alpha, const float* renderMatrix, const float* planMatrix, float eyeX,
                     float eyeY, float eyeZ, int originX, int originY, int width, int height,
                     int highlightMode) override;
  void ResetGLCache() override;
  int GetFloatProperty(int key, float* value) override;

  // Screen-coordinate provider.
  PlanScreenPoint GetScreenAnchor(const float* matrix, int originX, int originY, int width,
                                  int height) override;
  CKTRect GetScreenRect(const float* matrix, int originX, int originY, int width,
                        int height) override;
  int GetEffectiveAlpha() override { return displayAlpha; }
  int GetSecondaryAlpha() override { return alphaA; }
  int OnPress(int pressed, int x, int y) override;

  // The mesh's own operations.
  virtual void TranslateGeometry(float dx, float dy, float dz);
  // Sets the offset; a top-level mesh's own triangles move with it.
  void MoveOffsetTo(float x, float y, float z);
  virtual void SetTexture(int, int) {}
  virtual CPlanLayoutMesh* GetGridChild();
  virtual void DrawEditHandles() {}
  virtual bool ReadBody(CKTFile& file, int version, int mode);
  virtual bool WriteBody(CKTFile& file, int version, int mode);

  // Child type 0 a mesh, 1 a grid; other types give null.
  CPlanLayoutMesh* AddChild(int32_t childType, const CKTString& name);
  // Position and normal of vertex i (import matrix applied); false out of range.
  bool GetVertex(uint32_t i, float position[3], float normal[3]) const;
  void BuildGeometry();
  // Sets the import matrix (16 floats, Matrix4 order) or drops it (null).
  void SetImportMatrix(const float* matrix);
  void FoldImportMatrix();
  void SetGeometry(std::vector<uint32_t> indices, std::vector<float> normals,
                   std::vector<float> positions);

  // Drawing, lights, picking (plan_mesh_draw.cpp).
  const float* GetModelMatrix(const float* viewMatrix);
  const float* GetLocalLightRecord();
  int GetParentLightLevel();
  int GetLightConeCount();
  void FillLightConeRecord(int cone, PlanLightConeParams* record);
  void DrawDownlights(int level, const float* matrix, const CRenderPass* pass = nullptr);
  void ReleaseDownlights();
  // The face vertices uploaded: every triangle not facing straight down.
  std::vector<float> MakeFaceVertices() const;
  // Unordered index pairs on exactly one front-facing triangle under `matrix`.
  std::vector<uint32_t> MakeOutlineEdges(const float* matrix) const;
  static void ToggleEdge(std::vector<uint32_t>* edges, uint32_t a, uint32_t b);
  // The triangles the hit test reads: the mesh's own, or the pick box of a fixture.
  void GetPickTriangles(std::vector<float>* positions) const;
  static bool IntersectRayTriangle(const float* origin, const float* direction, const float* v0,
                                   const float* v1, const float* v2, float* t);
  static bool BoxesOverlap(const PlanBounds* a, const PlanBounds* b);
  const PlanBounds& GetBoundsCache();
  void InvalidateBounds() { bounds_.valid = 0; }

  // The configurator's editing (plan_mesh_edit.cpp).
  // The mesh drag record: start position, start rotation, rotation change, start and
  // current size.
  struct MeshDragRecord {
    float startX = 0.0f, startY = 0.0f, startZ = 0.0f;
    float startRotation = 0.0f;
    float rotationChange = 0.0f;
    float startSize = 0.0f;
    float currentSize = 0.0f;
  };
  int HasEditHandle(int kind) const;
  CFloatRect GetEditHandleRect(int kind, const float* modelMatrix, int width, int height);
  // The handle's point in the mesh's own frame; false for kinds without one.
  bool GetEditHandlePoint(int kind, float* out);
  void GetCentre(float* out);
  void ToLocalDirection(const float* vector, float* out) const;
  int FindChildIndex(const CPlanLayoutEntity* child) const;
  static bool IsTriangleFrontFacing(const float* p0, const float* p1, const float* p2,
                                    const float* matrix);
  // The record-filling triangle test of the placement probe: vertices (and the first
  // vertex's normal) in the mesh frame, `place` turning them into world points.
  bool HitTestTriangle(const float* const v[3], const float* normal, int x, int y,
                       const float* matrix, int width, int height, int probeKind,
                       float* depth, PlacementHit* hit) const;
  // The 12 box edges of the bounds for edit plane modes 0, 2 and 3 into a fresh outline
  // buffer; an assertion when a buffer still exists.
  void BuildEditOutline(int planeMode, const float* modelMatrix, int width, int height);
  const MeshDragRecord& meshDrag() const { return meshDrag_; }
  int GetOutlineBuffer() const { return outlineBuffer_; }
  // The visible surface's outline in plan space, white lines at `alpha` (the configurator's
  // blended pass of a type-40 mesh).
  void DrawOutline(int alpha, const float* matrix, const CRenderPass* pass);
  int GetEdgeBuffer() const { return edgeBuffer_; }
  int GetLineBuffer() const { return lineBuffer_; }

  int32_t childType() const { return childType_; }
  CPlanLayoutMesh* parent() const { return parent_; }
  CRenderDownlight* GetDownlight(int slot) const { return downlights_[static_cast<size_t>(slot)]; }
  const std::vector<uint32_t>& indices() const { return indices_; }
  const std::vector<float>& normals() const { return normals_; }
  const std::vector<float>& positions() const { return positions_; }
  bool HasImportMatrix() const { return hasImport_; }
  int GetFaceBuffer() const { return faceBuffer_; }
  int GetFaceVertexCount() const { return faceCount_; }
  int GetOutlineVertexCount() const { return outlineCount_; }

  float offset[3] = {0.0f, 0.0f, 0.0f};
  float angle = 0.0f;
  int32_t primitiveKind = 0;
  float floatParams[8] = {};
  int32_t intParams[4] = {};
  float spinAngle = 0.0f;
  uint32_t spinTick = 0;

 protected:
  CPlanLayoutMesh(CPlanLayout* owner, CPlanLayoutMesh* parent, int32_t childType);
  void ClearContents();
  bool IsTopLevel() const { return parent_ == nullptr; }
  int Depth() const;
  uint32_t BodyFlags() const;
  bool ReadChildren(CKTFile& file, int version, int mode, uint32_t count);
  void DrawSolidFaces(int a, const float* matrix, const CRenderPass* pass, const float* light);
  void UpdateLightCones(int a, const float* matrix, const CRenderPass* pass);
  bool BuildFaceBuffer();

  int32_t childType_ = 0;
  CPlanLayoutMesh* parent_ = nullptr;
  CKTString name_;
  std::vector<CPlanLayoutMesh*> children_;
  std::vector<uint32_t> indices_;
  std::vector<float> normals_;
  std::vector<float> positions_;
  bool hasImport_ = false;
  std::array<float, 16> import_{};
  bool hasModel_ = false;
  std::array<float, 16> parentMatrix_{};
  std::array<float, 16> modelMatrix_{};
  float lightRecord_[6] = {};
  std::array<CRenderDownlight*, kMaxCones> downlights_{};
  int faceBuffer_ = -1;
  int faceCount_ = 0;
  int outlineBuffer_ = -1;
  int outlineCount_ = 0;
  int lineBuffer_ = -1;
  int lineCount_ = 0;
  PlanBounds bounds_;
  MeshDragRecord meshDrag_;
  int edgeBuffer_ = -1;
  void DrawEditHighlight(int alpha, const float* renderMatrix, const float* planMatrix, int width,
                         int height, int planeMode);
  int EditTouchDown(int x, int y, int keyFlags, const float* matrix, int originX, int originY,
                    int width, int height, int planeMode);
  int EditHitTest(int x, int y, const float* matrix, int originX, int originY, int width,
                  int height, float* depth);
  // The nearest pick triangle under (x, y) through the model matrix `m`: 1 and its depth, or 0.
  int HitTestPickTriangles(int x, int y, const float* m, int originX, int originY, int width,
                           int height, float* depth);
};

class CPlanLayoutMeshGrid : public CPlanLayoutMesh, public CRenderDelegate {
 public:
  static constexpr uint32_t kMaxCells = 64;
  static constexpr int kOverlayVertices = 96;

  struct ControlPoint {
    float u, v, x, y, z;
    uint32_t flags;
  };

  CPlanLayoutMeshGrid(CPlanLayout* owner, CPlanLayoutMesh* parent);
  ~CPlanLayoutMeshGrid() override;

  void SetRenderSource(CSurf* source) override { source_ = source; }
  CSurf* GetRenderSource() const { return source_; }
  int GetRenderClass() override { return kRenderOpaque; }
  CRenderDelegate* GetChildStatus() override { return this; }
  void ExchangeGeometry(CKTMSG& message, int direction) override;
  bool ReadBody(CKTFile& file, int version, int mode) override;
  bool WriteBody(CKTFile& file, int version, int mode) override;
  void DrawSolid(int alpha, const float* matrix, const CRenderPass* pass, int passNumber) override;
  void ResetGLCache() override;
  int OnTouchDown(int x, int y, int keyFlags, const float* matrix, int originX, int originY,
                  int width, int height, int planeMode) override;
  int OnTouchMove(int x, int y, const float* matrix, int originX, int originY, int width,
                  int height) override;
  void SetEditValue(int kind, float value) override;
  int DragTo(int dx, int dy, const float* world, const float* delta, int dragKind) override;

  // The configurator's control-point editing (plan_mesh_edit.cpp).
  // (columns + 1) x row + column of the first point under the pointer (columns outer); -1.
  int HitTestVertex(int x, int y, const float* planMatrix, int width, int height);
  void DrawHoverHandle(const float* overlay, const float* planMatrix, int width, int height);
  // The orientation arrow and the cell edges (position, RGB colour) as drawn.
  std::vector<float> MakeGridLineVertices() const;
  void DrawGridLines(const float* matrix, const CRenderPass* pass);
  int hoveredPoint() const { return hovered_; }
  int draggedPoint() const { return dragged_; }

  // Fails (nothing changed) for 0 or more than 64 columns or rows.
  bool SetGridSize(uint32_t columns, uint32_t rows);
  Vector3 GetPoint(float u, float v) const;
  // The picture buffer's vertices (x, y, z, u, v, visibility) for the given ratios.
  std::vector<float> MakePictureVertices(float uRatio, float vRatio) const;

  uint32_t columns() const { return columns_; }
  uint32_t rows() const { return rows_; }
  std::vector<ControlPoint>& points() { return points_; }
  int GetPictureVertexCount() const { return pictureCount_; }

  float scaleX = 1.0f;
  float scaleY = 1.0f;

 private:
  void DrawPicture(CRenderObject* object, const float* matrix, const CRenderPass* pass, int alpha);
  void DrawThumbnails(CRenderObject* object, CVideoMetaData* meta, const float* matrix,
                      const CRenderPass* pass, int alpha);

  uint32_t columns_ = 0;
  uint32_t rows_ = 0;
  std::vector<ControlPoint> points_;
  CSurf* source_ = nullptr;
  int pictureBuffer_ = -1;
  int pictureCount_ = 0;
  int pictureSize_[4] = {0, 0, 0, 0};
  int overlayBuffer_ = -1;
  std::vector<float> overlay_;  // 96 vertices of x, y, z, u, v, made on first use
  int hovered_ = -1;
  int dragged_ = -1;
  float dragStart_[3] = {0.0f, 0.0f, 0.0f};
  int gridLineCount_ = 0;
};

// Registers kind 11 with the level's factory (done with the basic kinds).
void RegisterPlanMeshClass();
