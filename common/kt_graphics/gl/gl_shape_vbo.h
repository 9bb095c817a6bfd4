#pragma once
// The shape vertex buffers: rounded rectangles and frames (CRoundRectVBO), rounded
// pictures (CRoundDIBVBO), the right-angled flow lines (CFlowPathVBO), tinted pictures
// (CTextureColorVBO), four-colour gradients (CGradientVBO) and scroll-bar skins
// (CScrollBarVBO). Each owns one GL array buffer, compares its inputs with the last build
// and re-uploads only on a change (glBufferSubData at offset 0 into the buffer it has).
// Builds run on the UI thread; destructors only queue the buffer, so an owner may be
// dropped anywhere. After a lost context the Forget operations drop the name unused.
#include <cstdint>

#include "gl_vbo.h"
#include "matrix.h"

class CGLDIB;
class CKTRect;

// Kinds of the region scheme: corners, edges, bands and the centre of a rounded shape.
enum RoundRegionKind {
  kRegionTopLeft = 0,
  kRegionTopRight = 1,
  kRegionTopEdge = 2,
  kRegionLeftBand = 3,
  kRegionRightBand = 4,
  kRegionBottomLeft = 5,
  kRegionBottomRight = 6,
  kRegionBottomEdge = 7,
  kRegionCentre = 8,
};

// Corner flag bits; a corner whose bit is clear is square.
constexpr int kCornerBottomLeft = 1;
constexpr int kCornerTopLeft = 2;
constexpr int kCornerTopRight = 4;
constexpr int kCornerBottomRight = 8;
constexpr int kCornersAll = 15;

class CRoundRectVBO {
 public:
  // x, y, z, cx, cy, r, g, b, a (mode 0). Mode 1 adds the shading vector gx, gy: the
  // vertex's place in the shape, -1 to 1 across each axis.
  static constexpr int kFloatsPerVertex = 9;
  static constexpr int kShadedFloatsPerVertex = 11;
  static constexpr int kMaxVertices = 54;

  explicit CRoundRectVBO(int mode = 0);
  virtual ~CRoundRectVBO();
  CRoundRectVBO(const CRoundRectVBO&) = delete;
  CRoundRectVBO& operator=(const CRoundRectVBO&) = delete;

  // Colours are words with alpha in bits 24-31. `border` grows the shape outwards on
  // every side; `key` is compared only in modes other than 0.
  void Update(int width, int height, int radius, uint32_t topColor, uint32_t bottomColor,
              int border, int fillCentre, uint64_t key, int cornerFlags);
  void ForgetGLBuffer();
  // For owners whose configuration fixes the format: a vertex count of 0 or more caps what
  // draws take (-1: all the build made); floats per vertex 0 keeps the layout, 9 or 11
  // pick mode 0 or 1 (the next Update rebuilds). Other values are refused (false), since
  // the shaders read only these two layouts; the format is then left as it was.
  bool SetVertexFormat(int vertexCount, int floatsPerVertex);

  int GetBuffer() const { return m_buffer; }
  int GetMode() const { return m_mode; }
  int GetVertexCount() const {
    return m_drawLimit >= 0 && m_drawLimit < m_vertexCount ? m_drawLimit : m_vertexCount;
  }
  int GetVertexCountWithoutCentre() const { return m_vertexCountNoCentre; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  int GetRadius() const { return m_radius; }
  int GetStride() const { return (m_mode == 1 ? kShadedFloatsPerVertex : kFloatsPerVertex) * 4; }

  // Integer blend of two colour words per channel: (a (d - t) + b t) / d; a when d <= 0.
  static uint32_t BlendColor(uint32_t a, uint32_t b, int t, int d);

 protected:
  // Sends `vertexCount` vertices of `floatsPerVertex`; a larger count than the buffer
  // holds remakes it. False when no buffer could be had.
  bool UploadVertices(const float* vertices, int vertexCount, int floatsPerVertex);

  int m_width = 0;
  int m_height = 0;
  int m_radius = 0;
  uint32_t m_topColor = 0;
  uint32_t m_bottomColor = 0;
  int m_border = 0;
  int m_fillCentre = 1;
  int m_buffer = -1;
  int m_vertexCount = kMaxVertices;
  int m_vertexCountNoCentre = kMaxVertices;
  int m_mode = 0;
  int m_cornerFlags = -1;
  uint64_t m_key = 0;
  int m_uploadedVertices = 0;  // what the buffer holds; draws never ask for more
  int m_drawLimit = -1;
  bool m_layoutChanged = false;
};

class CRoundDIBVBO {
 public:
  // x, y, z, u, v, cx, cy: 28 bytes.
  static constexpr int kFloatsPerVertex = 7;
  static constexpr int kMaxVertices = 54;

  // Texture mode 1 turns v upside down (frame-buffer textures).
  explicit CRoundDIBVBO(int textureMode = 0);
  virtual ~CRoundDIBVBO();
  CRoundDIBVBO(const CRoundDIBVBO&) = delete;
  CRoundDIBVBO& operator=(const CRoundDIBVBO&) = delete;

  // With a matrix, texture coordinates are the vertices' places on the target (for a
  // texture that covers the whole target).
  void Update(int width, int height, int radius, int cornerFlags, const Matrix4* matrix);
  void ForgetGLBuffer();

  int GetBuffer() const { return m_buffer; }
  int GetVertexCount() const { return m_vertexCount; }

 private:
  int m_width = 0;
  int m_height = 0;
  int m_radius = 0;
  int m_buffer = -1;
  int m_vertexCount = 0;
  int m_cornerFlags = -1;
  int m_textureMode = 0;
  Matrix4 m_matrix = {};
};

// One record of a routed connector: kind 0 horizontal piece, 1 vertical piece, 2 to 9 a
// rounded corner from the end of the incoming piece to the start of the outgoing one.
struct FlowSegment {
  int kind = 0;
  float startX = 0;
  float startY = 0;
  float endX = 0;
  float endY = 0;
  float centreX = 0;
  float centreY = 0;
  // Filled by the flow-path surface (length and angles).
  float length = 0;
  float angle1 = 0;
  float angle2 = 0;
};

class CFlowPathVBO : public CRoundRectVBO {
 public:
  // Three pieces and two corners at most; x, y, z, u, v, r, g, b, a per vertex.
  static constexpr int kMaxRecords = 5;
  static constexpr int kMaxVertices = kMaxRecords * 6;

  CFlowPathVBO();
  ~CFlowPathVBO() override;

  // Routes from (x1, y1) to (x2, y2) leaving in direction `startDirection` and arriving in
  // `endDirection` (0 horizontal, 1 vertical); fills `records` (room for kMaxRecords, or
  // null) and builds the buffer. Answers the number of records.
  int Update(FlowSegment* records, int startDirection, int endDirection, float x1, float y1,
             float x2, float y2, uint32_t color, float lineWidth, float radius);
  // Recolours the built vertices in place; nothing before the first build.
  void SetColor(uint32_t color);
  // The flow-path surface's size, compared by it (the build does not read it).
  void SetSize(int width, int height);
  int GetUsedRadius() const { return m_usedRadius; }

 private:
  int m_usedRadius = 1;
  float m_staging[kMaxVertices * kFloatsPerVertex] = {};
};

class CTextureColorVBO {
 public:
  // x, y, z, u, v, r, g, b, a: 36 bytes, colours premultiplied.
  static constexpr int kFloatsPerVertex = 9;

  CTextureColorVBO();
  virtual ~CTextureColorVBO();
  CTextureColorVBO(const CTextureColorVBO&) = delete;
  CTextureColorVBO& operator=(const CTextureColorVBO&) = delete;

  // colors in strip order: top-left, bottom-left, top-right, bottom-right. Nothing
  // without a texture; the source rectangle (texture pixels) is not compared.
  void Update(const CKTRect& rect, const uint32_t (&colors)[4], int alpha,
              const CGLDIB* texture, const CKTRect* source);
  void ForgetGLBuffer();
  int GetBuffer() const { return m_buffer; }
  int GetVertexCount() const { return m_buffer == -1 ? 0 : 4; }

 private:
  int m_alpha = 0;
  int m_buffer = -1;
  int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
  uint32_t m_colors[4] = {};
  float m_scaleU = 1.0f;
  float m_scaleV = 1.0f;
};

class CGradientVBO {
 public:
  // x, y, z (0) floats, then r, g, b, a bytes: 16 bytes, as the colour programs read them.
  static constexpr int kVertexBytes = 16;

  CGradientVBO();
  virtual ~CGradientVBO();
  CGradientVBO(const CGradientVBO&) = delete;
  CGradientVBO& operator=(const CGradientVBO&) = delete;

  // Alpha comes from each colour's top byte with useAlpha, else 255 (not compared).
  void Update(const CKTRect& rect, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
              uint32_t bottomRight, bool useAlpha);
  void ForgetGLBuffer();
  int GetBuffer() const { return m_buffer; }
  int GetVertexCount() const { return m_buffer == -1 ? 0 : 4; }

 private:
  int m_buffer = -1;
  int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
  uint32_t m_colors[4] = {};
};

class CScrollBarVBO : public CVBO {
 public:
  CScrollBarVBO();

  // 8-vertex strip whose caps keep texture size; nothing without a texture. Texture and
  // direction are not compared.
  void Update(int width, int height, const CGLDIB* texture, bool horizontal, int startCap,
              int endCap);
  int GetStartCap() const { return m_startCap; }
  int GetEndCap() const { return m_endCap; }

 private:
  int m_startCap = 0;
  int m_endCap = 0;
  int m_barWidth = 0;
  int m_barHeight = 0;
};
