#pragma once
// The configurator's plan editing shared by the entity kinds: the handle drawing routines
// and the vertex editing of polygons and regions (move, insert on an edge, delete).
#include <cstdint>

#include "floatrect.h"
#include "plan_entity.h"

// A filled rounded rectangle in overlay pixels; the radius is rounded to whole pixels.
// Colours 0xAABBGGRR. A square with radius half its side is a disc.
void DrawRoundRectFill(const float* matrix, float x, float y, float w, float h, float radius,
                       uint32_t colour);
// Built-in image n of the graphic store into the rectangle; nothing when it is missing.
void DrawIcon(const float* matrix, float x, float y, float w, float h, int n);
// As DrawIcon, turned about the rectangle's centre so that the image points away from
// (ax, ay).
void DrawIconRotated(const float* matrix, float ax, float ay, float x, float y, float w, float h,
                     int n);
// The disc handle of the editors: the rectangle filled round in grey with image n on it.
void DrawHandleDisc(const float* matrix, const CFloatRect& rect, int n);

constexpr uint32_t kPlanHandleColour = 0x80808080u;
constexpr int kPlanKeyDelete = 46;
// Built-in images of the handles.
constexpr int kPlanImageRotate = 29;
constexpr int kPlanImageSize = 30;
constexpr int kPlanImageMove = 31;

// The drag kind of a press on a move handle in an edit plane mode; 0 for no plane mode.
int PlanMoveDragKind(int planeMode);

// What the vertex editor needs of its outline. Points are three floats; a region reads its
// z as the level height and keeps z when a point is set.
class PlanVertexEditHost {
 public:
  virtual ~PlanVertexEditHost() = default;
  virtual int EditPointCount() const = 0;
  virtual void EditGetPoint(int index, float* out) const = 0;
  virtual void EditSetPoint(int index, const float* point) = 0;
  // Inserts before `index`; false when the outline is full.
  virtual bool EditInsertPoint(int index, const float* point) = 0;
  virtual void EditRemovePoint(int index) = 0;
};

// The editing state of a polygon or region and its steps.
class PlanVertexEditor {
 public:
  // Hover, press, drag step, release, key and highlight of the outline's editing.
  int TouchMove(CPlanLayoutEntity* entity, PlanVertexEditHost* host, int x, int y,
                const float* matrix, int width, int height);
  int TouchDown(CPlanLayoutEntity* entity, PlanVertexEditHost* host, int x, int y,
                const float* matrix, int width, int height, int planeMode);
  int DragTo(CPlanLayoutEntity* entity, PlanVertexEditHost* host, const float* delta);
  int TouchUp(CPlanLayoutEntity* entity, int x, int y);
  int Key(CPlanLayoutEntity* entity, PlanVertexEditHost* host, int key, int down);
  void DrawHighlight(CPlanLayoutEntity* entity, PlanVertexEditHost* host, const float* overlay,
                     const float* matrix, int width, int height, int planeMode);

  static CFloatRect HandleRect(const PlanVertexEditHost* host, int index, const float* matrix,
                               int width, int height);
  // Vertex e + t x (vertex e+1 - vertex e) of the hovered edge.
  bool GetInsertionPoint(const PlanVertexEditHost* host, float* out) const;

  int selected = -1;
  float start[3] = {0.0f, 0.0f, 0.0f};
  int hoveredEdge = -1;
  float edgeParam = 0.0f;
};
