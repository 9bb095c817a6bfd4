#pragma once
// Surfaces the user drags to move and reshape things on a controller page; the outcome
// goes to the controller (20185, sub-code 20) when the finger is lifted.
//   CSurfDragHandle (62): a handle moving itself inside its parent.
//   CSurfDragSurf (70): an invisible grip that drags one of its ancestors.
//   CSurfDragRect (64): an editable rectangle in the controller's reference units, with
//     nine handles and snapping guides.
//   CSurfDragPoly (85): an editable polygon of up to 10 vertices, optionally filled.
// The visible ones draw one-pixel outlines whose colour moves from idle to active while a
// handle is held (highlight level 0 .. 32, faded back over 350 ms).
#include <cstdint>
#include <vector>

#include "surf.h"

// One-pixel outline drawing and the highlight level shared by the visible drag surfaces.
class CSurfDragBase : public CSurf {
 public:
  static constexpr int kLevelKind = 0;
  static constexpr int kLevelFull = 32;
  static constexpr int kFadeMs = 350;
  static constexpr int kEventSubCode = 20;

  CSurfDragBase(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code);
  void ApplyAnimation(CSurfAnimation* animation) override;

  int GetLevel() const { return m_level; }
  uint32_t GetIdleColor() const { return m_idleColor; }
  uint32_t GetActiveColor() const { return m_activeColor; }
  // BlendColor32 of the idle and active colours at the current level.
  uint32_t BlendedColor() const;

 protected:
  void Grab();
  void Release();
  void SendEvent(const std::vector<int32_t>& fields);
  // A line strip or triangle list of (x, y, 0) points in the blended colour.
  void DrawLines(int alpha, int buffer, int mode, int count, uint32_t color);
  // (Re)fills `*buffer` with (x, y, 0) points.
  static void Upload(int* buffer, const std::vector<float>& points, unsigned usage);
  static void Drop(int* buffer);
  static std::vector<float> Outline(float x0, float y0, float x1, float y1);

  uint32_t m_idleColor = 0;
  uint32_t m_activeColor = 0xFFFFFFFFu;
  int m_level = 0;
  int m_ignored = 0;
};

class CSurfDragHandle : public CSurfDragBase {
 public:
  static constexpr int kTypeCode = 62;
  CSurfDragHandle(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code);
  ~CSurfDragHandle() override;

  int OnGLContextLost() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  // i32 mode (1 horizontal, 2 vertical, 3 both), i32 ignored, u32 idle, u32 active colour.
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  int HitTestHover(int layout, int x, int y, CClipStack* clip) override;

  // Limits of the handle's position in its parent; a handle wider than its parent stays
  // at 0.
  int GetMinX(int layout);
  int GetMaxX(int layout);
  int GetMinY(int layout);
  int GetMaxY(int layout);
  int GetMode() const { return m_mode; }
  bool IsDragging() const { return m_dragging; }

 private:
  int m_mode = 0;
  int m_buffer = -1;
  int m_builtWidth = 0;
  int m_builtHeight = 0;
  bool m_dragging = false;
  int m_touchX = 0;
  int m_touchY = 0;
  int m_startX = 0;
  int m_startY = 0;
};

class CSurfDragSurf : public CSurf {
 public:
  static constexpr int kTypeCode = 70;
  CSurfDragSurf(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code);

  bool HasOwnTouchRules() const override { return true; }
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  // i32 id of the ancestor to drag (the nearest one with it, from the parent up).
  void ReadConfig(CKTMSG* msg, int flagNibble) override;

  CSurf* GetTarget() const { return m_pTarget; }

 private:
  CSurf* m_pTarget = nullptr;
  bool m_dragging = false;
  int m_grabX = 0;
  int m_grabY = 0;
};

class CSurfDragRect : public CSurfDragBase {
 public:
  static constexpr int kTypeCode = 64;
  static constexpr int kMaxSnaps = 64;
  static constexpr uint32_t kGuideColor = 0x000080FF;
  static constexpr int kGuideAlpha = 128;

  CSurfDragRect(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code);
  ~CSurfDragRect() override;

  int OnGLContextLost() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  // i32 handle size, i32 ignored, u32 idle, u32 active, u32 reference width and height,
  // model rect (4 x i16).
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  // 29: model rect and handle mode; 30: the x and y snap lists.
  void OnCommand(CKTMSG* msg) override;
  int HitTestHover(int layout, int x, int y, CClipStack* clip) override;

  // The square of a handle in the surface's own coordinates of the layout.
  CKTRect HandleSquare(int layout, int handle) const;
  const CKTRect& GetModelRect() const { return m_model; }
  int GetSnapFlags() const { return m_snapFlags; }
  int GetActiveHandle() const { return m_activeHandle; }
  int GetHandleMode() const { return m_handleMode; }
  const std::vector<int>& GetSnapX() const { return m_snapX; }
  const std::vector<int>& GetSnapY() const { return m_snapY; }

 private:
  bool HandleAllowed(int handle) const;
  void ComputeSnapFlags();

  int m_handleSize = 10;
  int m_outline = -1;
  int m_square = -1;
  int m_vGuide = -1;
  int m_hGuide = -1;
  int m_outlineSize[2] = {0, 0};
  int m_vGuideLength = -1;
  int m_hGuideLength = -1;
  int m_activeHandle = -1;
  int m_touchX = 0;
  int m_touchY = 0;
  CKTRect m_start;
  int m_refWidth = 0;
  int m_refHeight = 0;
  CKTRect m_model;
  std::vector<int> m_snapX;
  std::vector<int> m_snapY;
  int m_snapFlags = 0;
  int m_handleMode = 0;
};

class CSurfDragPoly : public CSurfDragBase {
 public:
  static constexpr int kTypeCode = 85;
  static constexpr int kMaxVertices = 10;

  CSurfDragPoly(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code);
  ~CSurfDragPoly() override;

  int OnGLContextLost() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  // i32 closed, i32 handle size, i32 ignored, u32 idle, active and fill colours, u32
  // reference width and height, i32 count, count x (i32 x, i32 y).
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void OnCommand(CKTMSG* msg) override;
  int HitTestHover(int layout, int x, int y, CClipStack* clip) override;

  struct Vertex {
    int x, y;
  };
  const std::vector<Vertex>& GetVertices() const { return m_vertices; }
  int GetActiveVertex() const { return m_activeVertex; }
  bool IsClosed() const { return m_closed != 0; }
  // The fill's triangles as built by the last draw ((x, y, 0) drawn points).
  const std::vector<float>& GetFillPoints() const { return m_fillPoints; }
  int GetFillBuffer() const { return m_fill; }
  int GetFillCount() const { return m_fillCount; }

 private:
  // A vertex's drawn point for the surface's own size.
  void DrawnPoint(int layout, const Vertex& v, int* x, int* y) const;
  CKTRect VertexSquare(int layout, const Vertex& v) const;
  void DropBuffers();

  int m_closed = 0;
  int m_handleSize = 10;
  uint32_t m_fillColor = 0xFFFF0000u;
  int m_outline = -1;
  int m_square = -1;
  int m_fill = -1;
  int m_fillCount = 0;
  std::vector<float> m_fillPoints;
  int m_builtWidth = 0;
  int m_builtHeight = 0;
  bool m_rebuild = true;
  int m_grabX = 0;
  int m_grabY = 0;
  int m_activeVertex = -1;
  int m_refWidth = 0;
  int m_refHeight = 0;
  std::vector<Vertex> m_vertices;
};

void RegisterDragSurfClasses();
