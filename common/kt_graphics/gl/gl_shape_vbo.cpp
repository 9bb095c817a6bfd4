/*
 * Turns the size, radius, colour and texture settings of 2D shapes into interleaved vertex arrays
 * and sends them to GL array buffers, where -1 marks that there is no buffer. Most Update methods
 * run the same steps: test the arguments against the stored ones, store them, return if nothing
 * changed, otherwise fill a local array and upload it. Rounded rectangles and rounded pictures
 * share PlanRegions, which cuts a rectangle into at most nine regions of six vertices each. Flow
 * lines go from RoutePieces through corner cutting to records, and then to one quad per record.
 * Buffers are created and filled here with direct GL calls, so a context must be current during an
 * update.
 */
#include "gl_shape_vbo.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "gl_calls.h"
#include "gl_es.h"
#include "gl_name_queue.h"
#include "ktrect.h"
#include "ktreport.h"
#include "floatrect.h"

namespace {

// Picks the byte that starts at bit `shift` and maps 0..255 to 0..1. For 0x80FF0000, shift 16
// gives 1.0 and shift 24 gives 128 / 255, about 0.5.
float Channel(uint32_t color, int shift) { return static_cast<float>((color >> shift) & 0xFF) / 255.0f; }

// Makes the buffer when there is none (false and an assertion report when GL gives no
// name), then sends `bytes`: glBufferData into a new buffer or one too small for them,
// glBufferSubData at offset 0 otherwise. Unbinds afterwards.
bool SendArray(int* buffer, int64_t* capacity, const void* data, int64_t bytes, int reportLine) {
  bool created = false;
  if (*buffer == -1) {
    const unsigned name = GLGenBuffer();
    if (name == 0) {
      ReportAssertion(__FILE__, reportLine, 1);
      return false;
    }
    *buffer = static_cast<int>(name);
    // A new name has no storage yet, and glBufferSubData would fail on it. This flag forces
    // glBufferData whatever `capacity` says.
    created = true;
  }
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(*buffer));
  // `capacity` changes only when storage is allocated, so it stays the size of the storage and not
  // of the last data. A smaller send leaves the old bytes behind the new ones, and the caller's
  // vertex count must keep draws off them.
  if (created || bytes > *capacity) {
    GLBufferData(GL_ARRAY_BUFFER, bytes, data, GL_STATIC_DRAW);
    *capacity = bytes;
  } else {
    GLBufferSubData(GL_ARRAY_BUFFER, 0, bytes, data);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

// One region of the scheme: its rectangle, kind and the (cx, cy) of its four corners in
// the order left top, right top, left bottom, right bottom.
struct Region {
  // Edges in pixels. right and bottom are x + width and y + height, so neighbouring regions share
  // an edge value and leave no gap.
  float left, top, right, bottom;
  float c[4][2];
};

// Rows are indexed by RoundRegionKind, so their order must follow that enum. Interpolated over a
// corner region, the vector is the offset from the arc's centre in radii: (0, 0) at the inner
// corner, length 1 on the arc and about 1.41 at the outermost point. Edges and bands vary along
// one axis only, so there the length is the plain distance towards the outer side.
const float kRegionVectors[9][4][2] = {
    {{-1, -1}, {0, -1}, {-1, 0}, {0, 0}},  // top-left corner
    {{0, -1}, {1, -1}, {0, 0}, {1, 0}},    // top-right corner
    {{0, -1}, {0, -1}, {0, 0}, {0, 0}},    // top edge
    {{-1, 0}, {0, 0}, {-1, 0}, {0, 0}},    // left band
    {{0, 0}, {1, 0}, {0, 0}, {1, 0}},      // right band
    {{-1, 0}, {0, 0}, {-1, 1}, {0, 1}},    // bottom-left corner
    {{0, 0}, {1, 0}, {0, 1}, {1, 1}},      // bottom-right corner
    {{0, 0}, {0, 0}, {0, 1}, {0, 1}},      // bottom edge
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}},      // centre
};

// Nine entries hold four corners, two edges, two bands and the centre. At six vertices each that
// is 54, the kMaxVertices that sizes the vertex arrays. Entries from `count` on are not
// initialised.
struct RegionPlan {
  Region regions[9];
  int kinds[9];
  int count = 0;
  int countWithoutCentre = 0;
};

// `kind` is what gets recorded and later picks the colours, while `vectorKind` picks the row of
// vectors. They differ for a square corner that keeps its place. There is no bounds check:
// PlanRegions adds each of the nine regions at most once.
void AddRegion(RegionPlan* plan, const CKTRect& rect, int kind, int vectorKind, float scale) {
  Region& region = plan->regions[plan->count];
  region.left = static_cast<float>(rect.x);
  region.top = static_cast<float>(rect.y);
  // The sum is made in 64 bits because x + width may exceed the int range.
  region.right = static_cast<float>(int64_t{rect.x} + rect.width);
  region.bottom = static_cast<float>(int64_t{rect.y} + rect.height);
  for (int corner = 0; corner < 4; ++corner) {
    region.c[corner][0] = kRegionVectors[vectorKind][corner][0] * scale;
    region.c[corner][1] = kRegionVectors[vectorKind][corner][1] * scale;
  }
  plan->kinds[plan->count] = kind;
  ++plan->count;
}

// The region scheme over `outer` with corners of `radius`. A corner whose flag is clear
// becomes an edge region one pixel narrower on its outer side (squareCorners) or keeps
// its place with zero vectors.
RegionPlan PlanRegions(const CKTRect& outer, int radius, int cornerFlags, bool squareCorners,
                       bool withCentre, float vectorScale) {
  RegionPlan plan;
  // `rest` is cut down step by step and ends as the centre; `top` and `bottom` likewise end as the
  // edges between their corners. The order matters: top and bottom come off first at full width,
  // so the left and right bands span only the height between them. A 100 x 40 shape with radius 10
  // gives 10 x 10 corners, 80 x 10 edges, 10 x 20 bands and an 80 x 20 centre.
  CKTRect rest = outer;
  CKTRect top = rest.SplitTop(radius, 0, true);
  CKTRect bottom = rest.SplitBottom(radius, 0, true);
  CKTRect left = rest.SplitLeft(radius, 0, true);
  CKTRect right = rest.SplitRight(radius, 0, true);
  CKTRect topLeft = top.SplitLeft(radius, 0, true);
  CKTRect topRight = top.SplitRight(radius, 0, true);
  CKTRect bottomLeft = bottom.SplitLeft(radius, 0, true);
  CKTRect bottomRight = bottom.SplitRight(radius, 0, true);

  auto corner = [&](CKTRect rect, int kind, int flag, bool leftSide, int edgeKind) {
    if ((cornerFlags & flag) != 0) {
      AddRegion(&plan, rect, kind, kind, vectorScale);
    } else if (squareCorners) {
      // The outermost pixel column is dropped: a left corner moves its start in by one, a right
      // corner just gets narrower. The edge vectors used next have cx = 0, so nothing fades
      // sideways in this region.
      if (leftSide) {
        rect.x += 1;
      }
      rect.width -= 1;
      AddRegion(&plan, rect, edgeKind, edgeKind, vectorScale);
    } else {
      // The centre's zero vectors put every point of the region at distance 0 from the arc's
      // centre, while the recorded kind stays that of the corner.
      AddRegion(&plan, rect, kind, kRegionCentre, vectorScale);
    }
  };
  // Corners are added even when the radius is 0 and they have no area; edges and bands are skipped
  // when they have no width.
  corner(topLeft, kRegionTopLeft, kCornerTopLeft, true, kRegionTopEdge);
  corner(topRight, kRegionTopRight, kCornerTopRight, false, kRegionTopEdge);
  if (top.width > 0) AddRegion(&plan, top, kRegionTopEdge, kRegionTopEdge, vectorScale);
  if (left.width > 0 && left.height > 0) AddRegion(&plan, left, kRegionLeftBand, kRegionLeftBand, vectorScale);
  if (right.width > 0 && right.height > 0) AddRegion(&plan, right, kRegionRightBand, kRegionRightBand, vectorScale);
  corner(bottomLeft, kRegionBottomLeft, kCornerBottomLeft, true, kRegionBottomEdge);
  corner(bottomRight, kRegionBottomRight, kCornerBottomRight, false, kRegionBottomEdge);
  if (bottom.width > 0) AddRegion(&plan, bottom, kRegionBottomEdge, kRegionBottomEdge, vectorScale);
  // This count is a prefix length, so the centre has to be added last. Drawing the first
  // countWithoutCentre * 6 vertices then gives the frame alone.
  plan.countWithoutCentre = plan.count;
  if (withCentre && rest.width > 0 && rest.height > 0) {
    AddRegion(&plan, rest, kRegionCentre, kRegionCentre, vectorScale);
  }
  return plan;
}

// Vertex order of a region: (left, bottom), (left, top), (right, top), (left, bottom),
// (right, top), (right, bottom); corner indices into Region::c.
const int kRegionVertexCorner[6] = {2, 0, 1, 2, 1, 3};

bool IsTopKind(int kind) {
  return kind == kRegionTopLeft || kind == kRegionTopRight || kind == kRegionTopEdge;
}
bool IsBottomKind(int kind) {
  return kind == kRegionBottomLeft || kind == kRegionBottomRight || kind == kRegionBottomEdge;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CRoundRectVBO

CRoundRectVBO::CRoundRectVBO(int mode) : m_mode(mode) {}

CRoundRectVBO::~CRoundRectVBO() { QueueGLBufferDelete(m_buffer); }

// With the name gone, Update no longer counts as current and builds again. The uploaded count must
// go with it, as it describes the storage of the forgotten buffer.
void CRoundRectVBO::ForgetGLBuffer() {
  m_buffer = -1;
  m_uploadedVertices = 0;
}

// Both arguments are checked before any member is written, so a refused call changes nothing.
bool CRoundRectVBO::SetVertexFormat(int vertexCount, int floatsPerVertex) {
  int mode = m_mode;
  if (floatsPerVertex == kFloatsPerVertex) {
    mode = 0;
  } else if (floatsPerVertex == kShadedFloatsPerVertex) {
    mode = 1;
  } else if (floatsPerVertex != 0) {
    return false;
  }
  if (vertexCount < -1) return false;
  if (mode != m_mode) {
    // The buffer holds the other layout: nothing to draw until the next build remakes it.
    m_layoutChanged = true;
    // With an uploaded count of 0, any build looks larger than the buffer, so UploadVertices
    // deletes the buffer and makes a new one instead of reckoning its size in the wrong stride.
    m_uploadedVertices = 0;
    m_vertexCount = m_vertexCountNoCentre = 0;
  }
  m_mode = mode;
  // A limit of 0 is a real cap that draws nothing; -1 lifts the cap.
  m_drawLimit = vertexCount;
  return true;
}

// With a = 200, b = 100, t = 10 and d = 40 a channel becomes (200 * 30 + 100 * 10) / 40 = 175. The
// division drops the fraction.
uint32_t CRoundRectVBO::BlendColor(uint32_t a, uint32_t b, int t, int d) {
  if (d <= 0) return a;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int64_t ca = (a >> shift) & 0xFF;
    const int64_t cb = (b >> shift) & 0xFF;
    int64_t mixed = (ca * (int64_t{d} - t) + cb * t) / d;
    // `t` may lie outside 0..d, as when Update passes a radius larger than the height. With a =
    // 200, b = 100, t = 30 and d = 10 the result is -100, which is held to 0 so that it can't
    // spill into the other channels.
    mixed = std::clamp<int64_t>(mixed, 0, 255);
    out |= static_cast<uint32_t>(mixed) << shift;
  }
  return out;
}

// m_uploadedVertices is the largest vertex count sent to the present buffer, in the layout in use.
// It can be turned into bytes with `floatsPerVertex` only because SetVertexFormat resets it when
// the layout changes.
bool CRoundRectVBO::UploadVertices(const float* vertices, int vertexCount, int floatsPerVertex) {
  const int64_t bytes = int64_t{vertexCount} * floatsPerVertex * 4;
  // A buffer that must grow is remade; a smaller build fits the one there is.
  if (m_buffer != -1 && vertexCount > m_uploadedVertices) {
    const unsigned name = static_cast<unsigned>(m_buffer);
    GLDeleteBuffers(1, &name);
    m_buffer = -1;
  }
  // After the deletion above this is still the old, smaller size. That does no harm, since
  // SendArray allocates anew for a buffer it creates.
  int64_t capacity = int64_t{m_uploadedVertices} * floatsPerVertex * 4;
  if (!SendArray(&m_buffer, &capacity, vertices, bytes, __LINE__)) {
    // SendArray fails only when it has no buffer and gets no name, so m_buffer is -1 here and
    // nothing is stored on the GL side.
    m_uploadedVertices = 0;
    return false;
  }
  // The maximum is kept because a smaller build leaves the storage as it is. After 54 and then 24
  // vertices the count stays 54, and a later build of 54 fits without a new buffer.
  m_uploadedVertices = std::max(m_uploadedVertices, vertexCount);
  return true;
}

void CRoundRectVBO::Update(int width, int height, int radius, uint32_t topColor,
                           uint32_t bottomColor, int border, int fillCentre, uint64_t key,
                           int cornerFlags) {
  // The comparison has to come before the members are overwritten and before m_layoutChanged is
  // cleared. A missing buffer alone is enough to force a build, which covers both a forgotten
  // buffer and a failed upload.
  const bool current = m_buffer != -1 && width == m_width && height == m_height &&
                       radius == m_radius && topColor == m_topColor &&
                       bottomColor == m_bottomColor && border == m_border &&
                       fillCentre == m_fillCentre && cornerFlags == m_cornerFlags &&
                       (m_mode == 0 || key == m_key) && !m_layoutChanged;
  m_layoutChanged = false;
  m_width = width;
  m_height = height;
  m_radius = radius;
  m_topColor = topColor;
  m_bottomColor = bottomColor;
  m_border = border;
  m_fillCentre = fillCentre;
  m_cornerFlags = cornerFlags;
  m_key = key;
  if (current) return;

  // These are the gradient's colours at the two seams, `radius` below the top and `radius` above
  // the bottom. For a channel going from 0 to 255 over a height of 100 with radius 20 they are 51
  // and 204. Regions on both sides of a seam use the same value, so the gradient runs through
  // without a step.
  const uint32_t midTop = BlendColor(topColor, bottomColor, radius, height);
  const uint32_t midBottom = BlendColor(topColor, bottomColor, ClampToInt32(int64_t{height} - radius), height);
  // A border of 3 around 100 x 40 gives the rectangle (-3, -3) with size 106 x 46. The 64-bit sums
  // are clamped so that extreme sizes don't wrap around.
  const CKTRect outer(ClampToInt32(-int64_t{border}), ClampToInt32(-int64_t{border}),
                      ClampToInt32(int64_t{width} + 2 * int64_t{border}),
                      ClampToInt32(int64_t{height} + 2 * int64_t{border}));
  // A radius beyond half the shape would make corner regions overlap: it is held to it.
  const int usable = static_cast<int>(std::max<int64_t>(
      0, std::min<int64_t>(radius, std::min(outer.width, outer.height) / 2)));
  // Scaling the unit vectors by the radius turns cx and cy into pixels. CRoundDIBVBO::Update
  // passes 1 and keeps them in radii.
  const RegionPlan plan = PlanRegions(outer, usable, cornerFlags, true, fillCentre != 0,
                                      static_cast<float>(usable));

  const bool shaded = m_mode == 1;
  const int floats = shaded ? kShadedFloatsPerVertex : kFloatsPerVertex;
  // Sized for the wider layout, so it holds either one; the mode 0 layout simply fills less of it.
  float vertices[kMaxVertices * kShadedFloatsPerVertex];
  const float outerLeft = static_cast<float>(outer.x);
  const float outerTop = static_cast<float>(outer.y);
  // At least 1, because the shading vector divides by it and an empty shape would otherwise divide
  // by zero.
  const float outerWidth = std::max(1.0f, static_cast<float>(outer.width));
  const float outerHeight = std::max(1.0f, static_cast<float>(outer.height));
  float* out = vertices;
  for (int r = 0; r < plan.count; ++r) {
    const Region& region = plan.regions[r];
    const int kind = plan.kinds[r];
    // Top regions run from topColor to midTop, bands and centre from midTop to midBottom, and
    // bottom regions from midBottom to bottomColor.
    const uint32_t upper = IsTopKind(kind) ? topColor : IsBottomKind(kind) ? midBottom : midTop;
    const uint32_t lower = IsTopKind(kind) ? midTop : IsBottomKind(kind) ? bottomColor : midBottom;
    for (int v = 0; v < 6; ++v) {
      const int corner = kRegionVertexCorner[v];
      const bool isRight = corner == 1 || corner == 3;
      const bool isBottom = corner >= 2;
      const float x = isRight ? region.right : region.left;
      const float y = isBottom ? region.bottom : region.top;
      const uint32_t color = isBottom ? lower : upper;
      out[0] = x;
      out[1] = y;
      out[2] = 0.0f;
      out[3] = region.c[corner][0];
      out[4] = region.c[corner][1];
      out[5] = Channel(color, 0);
      out[6] = Channel(color, 8);
      out[7] = Channel(color, 16);
      out[8] = Channel(color, 24);
      if (shaded) {
        // Maps the vertex's place in the bordered shape to -1..1. With the left edge at -3 and a
        // width of 106, x = 50 gives 53 / 106 * 2 - 1 = 0, the middle.
        out[9] = (x - outerLeft) / outerWidth * 2.0f - 1.0f;
        out[10] = (y - outerTop) / outerHeight * 2.0f - 1.0f;
      }
      // The step must equal GetStride() / 4, as the vertices are packed without padding.
      out += floats;
    }
  }
  m_vertexCountNoCentre = plan.countWithoutCentre * 6;
  m_vertexCount = plan.count * 6;
  // After a failure the counts are 0 and m_buffer is -1, so nothing is offered for drawing and the
  // next Update tries again even with the same arguments.
  if (!UploadVertices(vertices, m_vertexCount, floats)) m_vertexCount = m_vertexCountNoCentre = 0;
}

// ---------------------------------------------------------------------------------------
// CRoundDIBVBO

CRoundDIBVBO::CRoundDIBVBO(int textureMode) : m_textureMode(textureMode) {}

CRoundDIBVBO::~CRoundDIBVBO() { QueueGLBufferDelete(m_buffer); }

void CRoundDIBVBO::ForgetGLBuffer() { m_buffer = -1; }

void CRoundDIBVBO::Update(int width, int height, int radius, int cornerFlags,
                          const Matrix4* matrix) {
  const bool current = m_buffer != -1 && width == m_width && height == m_height &&
                       radius == m_radius && cornerFlags == m_cornerFlags &&
                       (matrix == nullptr || std::memcmp(*matrix, m_matrix, sizeof(Matrix4)) == 0);
  m_width = width;
  m_height = height;
  m_radius = radius;
  m_cornerFlags = cornerFlags;
  if (matrix != nullptr) std::memcpy(m_matrix, *matrix, sizeof(Matrix4));
  if (current) return;

  const CKTRect outer(0, 0, width, height);
  const int usable = static_cast<int>(
      std::max<int64_t>(0, std::min<int64_t>(radius, std::min(width, height) / 2)));
  const RegionPlan plan = PlanRegions(outer, usable, cornerFlags, false, true, 1.0f);
  // The whole array is uploaded whatever the region count, so the tail is zeroed. The fixed size
  // of 54 * 7 * 4 = 1512 bytes means that each later build fits the buffer exactly.
  float vertices[kMaxVertices * kFloatsPerVertex] = {};
  const float fw = width != 0 ? static_cast<float>(width) : 1.0f;
  const float fh = height != 0 ? static_cast<float>(height) : 1.0f;
  float* out = vertices;
  for (int r = 0; r < plan.count; ++r) {
    const Region& region = plan.regions[r];
    for (int v = 0; v < 6; ++v) {
      const int corner = kRegionVertexCorner[v];
      const float x = (corner == 1 || corner == 3) ? region.right : region.left;
      const float y = corner >= 2 ? region.bottom : region.top;
      // Without a matrix the picture is spread over the whole shape: x = 10 in a width of 100
      // gives u = 0.1.
      float u = x / fw;
      float tv = y / fh;
      if (matrix != nullptr) {
        // The corner is transformed, divided by its w and mapped from -1..1 to 0..1, so a
        // transformed x of -0.5 gives u = 0.25. A w of 0 is replaced by 1 to avoid the division by
        // zero.
        float p[4] = {x, y, 0.0f, 1.0f};
        MatrixTransformVector4(*matrix, p);
        const float w = p[3] != 0.0f ? p[3] : 1.0f;
        u = (p[0] / w + 1.0f) / 2.0f;
        tv = (p[1] / w + 1.0f) / 2.0f;
      }
      if (m_textureMode == 1) tv = 1.0f - tv;
      out[0] = x;
      out[1] = y;
      out[2] = 0.0f;
      out[3] = u;
      out[4] = tv;
      out[5] = region.c[corner][0];
      out[6] = region.c[corner][1];
      out += kFloatsPerVertex;
    }
  }
  // An existing buffer was made by this same call with this same size, so its capacity is known
  // without a member for it.
  int64_t capacity = m_buffer != -1 ? int64_t{sizeof(vertices)} : 0;
  if (!SendArray(&m_buffer, &capacity, vertices, sizeof(vertices), __LINE__)) {
    m_vertexCount = 0;
    return;
  }
  m_vertexCount = plan.count * 6;
}

// ---------------------------------------------------------------------------------------
// CFlowPathVBO

namespace {

// One straight stretch of the route. Its ends may run in either direction along the axis, hence
// the absolute value in Length, which ignores the other axis.
struct Piece {
  int direction;  // 0 horizontal, 1 vertical
  float sx, sy, ex, ey;
  float Length() const { return direction == 0 ? std::fabs(ex - sx) : std::fabs(ey - sy); }
};

// Equal directions need a middle piece halfway between the points, unless the points already lie
// on one line. Horizontal at both ends, (0, 0) to (100, 50) goes through (50, 0) and (50, 50).
// Different directions need a single corner. Each piece starts where the one before it ends, which
// the corner cutting in Update relies on.
int RoutePieces(int a, int b, float x1, float y1, float x2, float y2, Piece (&pieces)[3]) {
  if (a == 0 && b == 0) {
    if (y1 == y2) {
      pieces[0] = {0, x1, y1, x2, y2};
      return 1;
    }
    const float xm = (x1 + x2) / 2.0f;
    pieces[0] = {0, x1, y1, xm, y1};
    pieces[1] = {1, xm, y1, xm, y2};
    pieces[2] = {0, xm, y2, x2, y2};
    return 3;
  }
  if (a == 1 && b == 1) {
    if (x1 == x2) {
      pieces[0] = {1, x1, y1, x2, y2};
      return 1;
    }
    const float ym = (y1 + y2) / 2.0f;
    pieces[0] = {1, x1, y1, x1, ym};
    pieces[1] = {0, x1, ym, x2, ym};
    pieces[2] = {1, x2, ym, x2, y2};
    return 3;
  }
  // Leaving vertically puts the corner at (x1, y2), leaving horizontally at (x2, y1).
  if (a != 0) {
    pieces[0] = {1, x1, y1, x1, y2};
    pieces[1] = {0, x1, y2, x2, y2};
  } else {
    pieces[0] = {0, x1, y1, x2, y1};
    pieces[1] = {1, x2, y1, x2, y2};
  }
  return 2;
}

// Gives 0 for a piece without length, so such a piece is not moved at its corner.
float Sign(float v) { return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f; }

// Writes six vertices, 54 floats, at `out`. `uv` is in the order top-left, top-right, bottom-left,
// bottom-right and fills the two slots that hold cx and cy in a rounded rectangle.
void PutQuad(float* out, const CFloatRect& box, const float (&uv)[4][2], uint32_t color) {
  // top-left, top-right, bottom-left, bottom-left, top-right, bottom-right
  const float xs[4] = {box.x, box.Right(), box.x, box.Right()};
  const float ys[4] = {box.y, box.y, box.Bottom(), box.Bottom()};
  const int order[6] = {0, 1, 2, 2, 1, 3};
  for (int i = 0; i < 6; ++i) {
    const int c = order[i];
    float* v = out + i * CRoundRectVBO::kFloatsPerVertex;
    v[0] = xs[c];
    v[1] = ys[c];
    v[2] = 0.0f;
    v[3] = uv[c][0];
    v[4] = uv[c][1];
    v[5] = Channel(color, 0);
    v[6] = Channel(color, 8);
    v[7] = Channel(color, 16);
    v[8] = Channel(color, 24);
  }
}

}  // namespace

// The base class starts with a count of 54. Zero keeps GetVertexCount from offering vertices
// before the first build.
CFlowPathVBO::CFlowPathVBO() : CRoundRectVBO(0) { m_vertexCount = 0; m_vertexCountNoCentre = 0; }

CFlowPathVBO::~CFlowPathVBO() = default;

void CFlowPathVBO::SetSize(int width, int height) {
  m_width = width;
  m_height = height;
}

// Works in stages: route, limit the radius, cut the corners, write the records, then make a quad
// from each record. Unlike the other builds it compares nothing and uploads on every call.
int CFlowPathVBO::Update(FlowSegment* records, int startDirection, int endDirection, float x1,
                         float y1, float x2, float y2, uint32_t color, float lineWidth,
                         float radius) {
  FlowSegment local[kMaxRecords];
  FlowSegment* out = records != nullptr ? records : local;
  Piece pieces[3];
  const int pieceCount = RoutePieces(startDirection, endDirection, x1, y1, x2, y2, pieces);

  float r = std::max(0.0f, radius);
  for (int i = 0; i < pieceCount; ++i) {
    // The first and last pieces lose length at one corner, a middle piece at both, so the middle
    // may give only half to each. From (0, 0) to (100, 50) with horizontal ends all three pieces
    // are 50 long, and a radius of 40 is cut to 25.
    const float limit = (i == 0 || i == pieceCount - 1) ? pieces[i].Length() : pieces[i].Length() / 2.0f;
    r = std::min(r, limit);
  }
  // The stored radius is whole pixels; the corners are cut with it so that their boxes
  // match the (u, v) that the corner program measures.
  m_usedRadius = static_cast<int>(r);
  const float R = static_cast<float>(m_usedRadius);

  // Shorten pieces at the corners and make the corner records between them.
  FlowSegment cornerRecords[2];
  for (int i = 0; i + 1 < pieceCount; ++i) {
    Piece& in = pieces[i];
    Piece& outgoing = pieces[i + 1];
    // The corner point must be saved before the piece is shortened, since the centre is worked out
    // from it.
    const float cornerX = in.ex;
    const float cornerY = in.ey;
    const float inDx = Sign(in.ex - in.sx), inDy = Sign(in.ey - in.sy);
    const float outDx = Sign(outgoing.ex - outgoing.sx), outDy = Sign(outgoing.ey - outgoing.sy);
    // Both pieces are pulled back from the corner by R along their own direction. On a three-piece
    // route the middle one is shortened at its start in the first pass and at its end in the
    // second.
    in.ex -= inDx * R;
    in.ey -= inDy * R;
    outgoing.sx += outDx * R;
    outgoing.sy += outDy * R;
    FlowSegment& corner = cornerRecords[i];
    corner.startX = in.ex;
    corner.startY = in.ey;
    corner.endX = outgoing.sx;
    corner.endY = outgoing.sy;
    // The centre lies R back along the incoming direction and R on along the outgoing one. For the
    // corner at (50, 0) turning from right to down with R = 25, the arc goes from (25, 0) to (50,
    // 25) around (25, 25).
    corner.centreX = cornerX - inDx * R + outDx * R;
    corner.centreY = cornerY - inDy * R + outDy * R;
    if (in.direction == 0) {
      // "Up" here means that the coordinate grows. As y grows towards the bottom edge, yUp is a
      // move downwards.
      const bool xUp = inDx > 0;
      const bool yUp = outDy > 0;
      corner.kind = xUp ? (yUp ? 2 : 9) : (yUp ? 7 : 8);
    } else {
      const bool yUp = inDy > 0;
      const bool xUp = outDx > 0;
      corner.kind = yUp ? (xUp ? 8 : 5) : (xUp ? 3 : 6);
    }
  }
  int count = 0;
  for (int i = 0; i < pieceCount; ++i) {
    FlowSegment piece;
    piece.kind = pieces[i].direction;
    piece.startX = pieces[i].sx;
    piece.startY = pieces[i].sy;
    piece.endX = pieces[i].ex;
    piece.endY = pieces[i].ey;
    out[count++] = piece;
    // Corners go between the pieces they join, so the records follow the route from start to end,
    // five at most.
    if (i + 1 < pieceCount) out[count++] = cornerRecords[i];
  }
  if (count > kMaxRecords) {  // the routing above cannot make more; refuse rather than overrun
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0;
  }

  std::fill(std::begin(m_staging), std::end(m_staging), 0.0f);
  const float half = lineWidth / 2.0f;
  for (int i = 0; i < count; ++i) {
    const FlowSegment& rec = out[i];
    float* quad = m_staging + i * 6 * kFloatsPerVertex;
    if (rec.kind == 0 || rec.kind == 1) {
      CFloatRect box(rec.startX, rec.startY, rec.endX - rec.startX, rec.endY - rec.startY);
      box.Normalize();
      // The box has no thickness across its direction yet; half the line width on each side gives
      // it the full width.
      if (rec.kind == 0) box.Inflate(0.0f, half); else box.Inflate(half, 0.0f);
      // The same (u, v) at all four corners keeps its value constant over the quad. With R = 25 a
      // horizontal piece has (0, 24) throughout, a point one unit inside the corner radius.
      const float u = rec.kind == 0 ? 0.0f : R - 1.0f;
      const float v = rec.kind == 0 ? R - 1.0f : 0.0f;
      const float uv[4][2] = {{u, v}, {u, v}, {u, v}, {u, v}};
      PutQuad(quad, box, uv, color);
      continue;
    }
    CFloatRect box(rec.startX, rec.startY, rec.endX - rec.startX, rec.endY - rec.startY);
    box.Normalize();
    int grow = 1;
    float uv[4][2];  // top-left, top-right, bottom-left, bottom-right
    // The cases differ in which corner of the box is the arc's centre, the place where (u, v) is
    // (0, 0): bottom right for 3 and 7, top right for 4 and 8, top left for 5 and 9, bottom left
    // for the rest. v grows away from the centre in each table, while u is negative where the box
    // lies left of it.
    switch (rec.kind) {
      case 3:
      case 7: {
        grow = 0;
        const float t[4][2] = {{-R, R}, {0, R}, {-R, 0}, {0, 0}};
        std::memcpy(uv, t, sizeof(uv));
        break;
      }
      case 4:
      case 8: {
        grow = 3;
        const float t[4][2] = {{-R, 0}, {0, 0}, {-R, R}, {0, R}};
        std::memcpy(uv, t, sizeof(uv));
        break;
      }
      case 5:
      case 9: {
        grow = 2;
        const float t[4][2] = {{0, 0}, {R, 0}, {0, R}, {R, R}};
        std::memcpy(uv, t, sizeof(uv));
        break;
      }
      default: {
        grow = 1;
        const float t[4][2] = {{0, R}, {R, R}, {0, 0}, {R, 0}};
        std::memcpy(uv, t, sizeof(uv));
        break;
      }
    }
    box.ExtendCorner(grow, 1.5f);
    PutQuad(quad, box, uv, color);
  }
  m_vertexCount = count * 6;
  m_vertexCountNoCentre = m_vertexCount;
  if (!UploadVertices(m_staging, m_vertexCount, kFloatsPerVertex)) m_vertexCount = 0;
  // The record count is returned even when the upload failed, as the route in `records` does not
  // depend on the buffer.
  return count;
}

// m_staging still holds the last build, so only the four colour floats of each vertex are
// rewritten. The count is unchanged, so the data goes into the existing buffer. Without a buffer
// the colour is not remembered, and the next Update has to bring it.
void CFlowPathVBO::SetColor(uint32_t color) {
  if (m_buffer == -1 || m_vertexCount <= 0) return;
  for (int i = 0; i < m_vertexCount; ++i) {
    float* v = m_staging + i * kFloatsPerVertex;
    v[5] = Channel(color, 0);
    v[6] = Channel(color, 8);
    v[7] = Channel(color, 16);
    v[8] = Channel(color, 24);
  }
  UploadVertices(m_staging, m_vertexCount, kFloatsPerVertex);
}

// ---------------------------------------------------------------------------------------
// CTextureColorVBO

CTextureColorVBO::CTextureColorVBO() = default;

CTextureColorVBO::~CTextureColorVBO() { QueueGLBufferDelete(m_buffer); }

void CTextureColorVBO::ForgetGLBuffer() { m_buffer = -1; }

void CTextureColorVBO::Update(const CKTRect& rect, const uint32_t (&colors)[4], int alpha,
                              const CGLDIB* texture, const CKTRect* source) {
  if (texture == nullptr) return;
  const float scaleU = texture->GetScaleU();
  const float scaleV = texture->GetScaleV();
  // The texture itself is not compared, but its scales are, because they set the right and bottom
  // texture coordinates of a full picture.
  const bool current = m_buffer != -1 && rect.x == m_x && rect.y == m_y &&
                       rect.width == m_width && rect.height == m_height && alpha == m_alpha &&
                       std::equal(std::begin(colors), std::end(colors), std::begin(m_colors)) &&
                       scaleU == m_scaleU && scaleV == m_scaleV;
  m_x = rect.x;
  m_y = rect.y;
  m_width = rect.width;
  m_height = rect.height;
  m_alpha = alpha;
  std::copy(std::begin(colors), std::end(colors), std::begin(m_colors));
  m_scaleU = scaleU;
  m_scaleV = scaleV;
  if (current) return;

  float uL = 0.0f, vT = 0.0f, uR = scaleU, vB = scaleV;
  // A source starting at x = 32 with width 64 in a texture 256 wide gives u from 0.125 to 0.375.
  // Without a source, or with a texture of no size, the range stays 0 to the texture's scale.
  if (source != nullptr && texture->GetTextureWidth() > 0 && texture->GetTextureHeight() > 0) {
    const float tw = static_cast<float>(texture->GetTextureWidth());
    const float th = static_cast<float>(texture->GetTextureHeight());
    uL = source->x / tw;
    vT = source->y / th;
    uR = static_cast<float>(int64_t{source->x} + source->width) / tw;
    vB = static_cast<float>(int64_t{source->y} + source->height) / th;
  }
  // Right and bottom edges are inclusive here.
  const float left = static_cast<float>(rect.x);
  const float top = static_cast<float>(rect.y);
  const float right = static_cast<float>(int64_t{rect.x} + rect.width - 1);
  const float bottom = static_cast<float>(int64_t{rect.y} + rect.height - 1);
  const float xs[4] = {left, left, right, right};
  const float ys[4] = {top, bottom, top, bottom};
  const float us[4] = {uL, uL, uR, uR};
  const float vs[4] = {vT, vB, vT, vB};
  const float a = static_cast<float>(std::clamp(alpha, 0, 255)) / 255.0f;
  float vertices[4 * kFloatsPerVertex];
  for (int i = 0; i < 4; ++i) {
    float* v = vertices + i * kFloatsPerVertex;
    v[0] = xs[i];
    v[1] = ys[i];
    v[2] = 0.0f;
    v[3] = us[i];
    v[4] = vs[i];
    // Premultiplied by the overall alpha: a full channel at alpha 128 becomes about 0.5. The top
    // byte of each colour has no part in the result, as v[8] takes `alpha` alone.
    v[5] = Channel(colors[i], 0) * a;
    v[6] = Channel(colors[i], 8) * a;
    v[7] = Channel(colors[i], 16) * a;
    v[8] = a;
  }
  int64_t capacity = m_buffer != -1 ? int64_t{sizeof(vertices)} : 0;
  SendArray(&m_buffer, &capacity, vertices, sizeof(vertices), __LINE__);
}

// ---------------------------------------------------------------------------------------
// CGradientVBO

CGradientVBO::CGradientVBO() = default;

CGradientVBO::~CGradientVBO() { QueueGLBufferDelete(m_buffer); }

void CGradientVBO::ForgetGLBuffer() { m_buffer = -1; }

void CGradientVBO::Update(const CKTRect& rect, uint32_t topLeft, uint32_t topRight,
                          uint32_t bottomLeft, uint32_t bottomRight, bool useAlpha) {
  const uint32_t colors[4] = {topLeft, topRight, bottomLeft, bottomRight};
  const bool current = m_buffer != -1 && rect.x == m_x && rect.y == m_y &&
                       rect.width == m_width && rect.height == m_height &&
                       std::equal(std::begin(colors), std::end(colors), std::begin(m_colors));
  m_x = rect.x;
  m_y = rect.y;
  m_width = rect.width;
  m_height = rect.height;
  std::copy(std::begin(colors), std::end(colors), std::begin(m_colors));
  if (current) return;

  const float left = static_cast<float>(rect.x);
  const float top = static_cast<float>(rect.y);
  const float right = static_cast<float>(int64_t{rect.x} + rect.width);
  const float bottom = static_cast<float>(int64_t{rect.y} + rect.height);
  // Strip order: top-left, bottom-left, top-right, bottom-right.
  const float xs[4] = {left, left, right, right};
  const float ys[4] = {top, bottom, top, bottom};
  // The arguments and m_colors run row by row, but the strip runs column by column, so the two
  // middle colours change places.
  const uint32_t stripColors[4] = {topLeft, bottomLeft, topRight, bottomRight};
  unsigned char bytes[4 * kVertexBytes];
  for (int i = 0; i < 4; ++i) {
    unsigned char* v = bytes + i * kVertexBytes;
    // Floats and bytes share one vertex, so the values are copied into a byte array instead of
    // written through a float pointer.
    std::memcpy(v, &xs[i], 4);
    std::memcpy(v + 4, &ys[i], 4);
    // z = 0 and the colour at byte 12: the layout the colour-vertex programs read.
    const float z = 0.0f;
    std::memcpy(v + 8, &z, 4);
    v[12] = static_cast<unsigned char>(stripColors[i] & 0xFF);
    v[13] = static_cast<unsigned char>((stripColors[i] >> 8) & 0xFF);
    v[14] = static_cast<unsigned char>((stripColors[i] >> 16) & 0xFF);
    v[15] = useAlpha ? static_cast<unsigned char>(stripColors[i] >> 24) : 255;
  }
  int64_t capacity = m_buffer != -1 ? int64_t{sizeof(bytes)} : 0;
  // This path reports nothing when GL gives no name.
  if (m_buffer == -1) {
    const unsigned name = GLGenBuffer();
    // m_buffer stays -1, so GetVertexCount gives 0 and the next Update tries again.
    if (name == 0) return;
    m_buffer = static_cast<int>(name);
    capacity = 0;
    glBindBuffer(GL_ARRAY_BUFFER, name);
    GLBufferData(GL_ARRAY_BUFFER, sizeof(bytes), bytes, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return;
  }
  // Reached only with a buffer of this same 64-byte size, so SendArray neither creates nor grows
  // anything here.
  SendArray(&m_buffer, &capacity, bytes, sizeof(bytes), __LINE__);
}

// ---------------------------------------------------------------------------------------
// CScrollBarVBO

CScrollBarVBO::CScrollBarVBO() = default;

void CScrollBarVBO::Update(int width, int height, const CGLDIB* texture, bool horizontal,
                           int startCap, int endCap) {
  if (texture == nullptr) return;
  SetVertexFormat(8, kFloatsPerVertex);
  const bool current = GetBuffer() != -1 && width == m_barWidth && height == m_barHeight &&
                       startCap == m_startCap && endCap == m_endCap;
  m_barWidth = width;
  m_barHeight = height;
  m_startCap = startCap;
  m_endCap = endCap;
  if (current) return;

  const float scaleU = texture->GetScaleU();
  const float scaleV = texture->GetScaleV();
  float vertices[8 * kFloatsPerVertex];
  if (horizontal) {
    // At least 1, since the cap sizes are divided by it.
    const float pictureWidth = static_cast<float>(std::max(1, texture->GetWidth()));
    // Four columns make three parts, with the caps at their picture size and the middle stretched.
    // A bar 200 wide with a 40-pixel picture, caps of 10 and scale 1 has x = 0, 10, 190, 200 and u
    // = 0, 0.25, 0.75, 1, so the middle 20 picture pixels cover 180.
    const float xs[4] = {0.0f, static_cast<float>(startCap),
                         static_cast<float>(int64_t{width} - endCap), static_cast<float>(width)};
    const float us[4] = {0.0f, startCap / pictureWidth * scaleU,
                         (pictureWidth - endCap) / pictureWidth * scaleU, scaleU};
    for (int c = 0; c < 4; ++c) {
      // Each column is a top and a bottom vertex of five floats, hence the steps of 10 and 5.
      // Alternating them lets a triangle strip run along the bar.
      float* top = vertices + c * 10;
      float* bottom = top + 5;
      top[0] = xs[c]; top[1] = 0.0f; top[2] = 0.0f; top[3] = us[c]; top[4] = 0.0f;
      bottom[0] = xs[c]; bottom[1] = static_cast<float>(height); bottom[2] = 0.0f;
      bottom[3] = us[c]; bottom[4] = scaleV;
    }
  } else {
    const float pictureHeight = static_cast<float>(std::max(1, texture->GetHeight()));
    // The same division along y: the caps keep their height and the middle part takes up the rest.
    const float ys[4] = {0.0f, static_cast<float>(startCap),
                         static_cast<float>(int64_t{height} - endCap), static_cast<float>(height)};
    const float vs[4] = {0.0f, startCap / pictureHeight * scaleV,
                         (pictureHeight - endCap) / pictureHeight * scaleV, scaleV};
    for (int r = 0; r < 4; ++r) {
      // Rows go downwards as left and right pairs, the vertical counterpart of the column pairs
      // above.
      float* left = vertices + r * 10;
      float* right = left + 5;
      left[0] = 0.0f; left[1] = ys[r]; left[2] = 0.0f; left[3] = 0.0f; left[4] = vs[r];
      right[0] = static_cast<float>(width); right[1] = ys[r]; right[2] = 0.0f;
      right[3] = scaleU; right[4] = vs[r];
    }
  }
  Upload(vertices, 8);
}
