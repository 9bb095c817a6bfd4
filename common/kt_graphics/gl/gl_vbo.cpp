/*
 * Builds the vertices that place a picture in a rectangle and uploads them to one GL array buffer
 * per object. The Update methods and BuildQuad record the rectangle, scale and draw mode for the
 * getters, write the corners through PutVertex and end in Upload, which creates the buffer when
 * there is none. The textured-rect and UV-quad builders skip the upload when m_lastBuild and the
 * stored values show that the buffer already holds the same result, so code that changes the
 * buffer must keep those fields in step. The nine-slice and three-slice builders drop the old
 * buffer and upload afresh.
 */
#include "gl_vbo.h"

#include <GL/glew.h>

#include <algorithm>
#include <memory>
#include <new>

#include "gl_calls.h"
#include "gl_es.h"
#include "gl_name_queue.h"
#include "ktrect.h"
#include "ktreport.h"

namespace {

// Nine pieces of two triangles each: 9 * 6 = 54.
constexpr int kNineSliceVertices = 54;
// Four columns with a top and a bottom vertex: 4 * 2 = 8.
constexpr int kThreeSliceVertices = 8;

// Puts back the array-buffer binding of the frame being drawn.
class ArrayBufferBindingGuard {
 public:
  // Must run before Upload binds its own buffer; the destructor binds the saved one again when the
  // scope ends.
  ArrayBufferBindingGuard() { glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_previous); }
  ~ArrayBufferBindingGuard() { glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_previous)); }

 private:
  GLint m_previous = 0;
};

void PutVertex(float* out, float x, float y, float u, float v) {
  out[0] = x;
  out[1] = y;
  out[2] = 0.0f;
  out[3] = u;
  out[4] = v;
}

// Texture corners shown by the first to fourth strip vertex for each orientation.
void OrientedCorners(int orientation, float uL, float vT, float uR, float vB, float (&uv)[4][2]) {
  // With v growing downwards, row 0 is upright, row 1 a quarter turn clockwise (the top right
  // vertex shows the picture's top left), row 2 a mirror image across the diagonal from top left
  // to bottom right, and row 3 a half turn.
  const float table[4][4][2] = {
      {{uL, vT}, {uL, vB}, {uR, vT}, {uR, vB}},
      {{uL, vB}, {uR, vB}, {uL, vT}, {uR, vT}},
      {{uL, vT}, {uR, vT}, {uL, vB}, {uR, vB}},
      {{uR, vB}, {uR, vT}, {uL, vB}, {uL, vT}},
  };
  for (int corner = 0; corner < 4; ++corner) {
    // An unknown orientation gives (0, 0) at all four corners instead of indexing past the table.
    const bool known = orientation >= 0 && orientation <= 3;
    uv[corner][0] = known ? table[orientation][corner][0] : 0.0f;
    uv[corner][1] = known ? table[orientation][corner][1] : 0.0f;
  }
}

// Two triangles: (left, bottom), (left, top), (right, top), (right, top), (right, bottom),
// (left, bottom), each showing the matching corner of `source` (picture pixels).
float* WriteTexturedQuad(float* out, const CKTRect& dest, const CKTRect& source,
                         float uPerPixel, float vPerPixel) {
  const float left = static_cast<float>(dest.x);
  const float top = static_cast<float>(dest.y);
  // Added in 64 bits, since x + width can exceed the int range.
  const float right = static_cast<float>(int64_t{dest.x} + dest.width);
  const float bottom = static_cast<float>(int64_t{dest.y} + dest.height);
  const float uLeft = source.x * uPerPixel;
  const float vTop = source.y * vPerPixel;
  const float uRight = static_cast<float>(int64_t{source.x} + source.width) * uPerPixel;
  const float vBottom = static_cast<float>(int64_t{source.y} + source.height) * vPerPixel;
  PutVertex(out, left, bottom, uLeft, vBottom);
  PutVertex(out + 5, left, top, uLeft, vTop);
  PutVertex(out + 10, right, top, uRight, vTop);
  PutVertex(out + 15, right, top, uRight, vTop);
  PutVertex(out + 20, right, bottom, uRight, vBottom);
  PutVertex(out + 25, left, bottom, uLeft, vBottom);
  // Six vertices of five floats were written, so the next quad starts 30 floats further on.
  return out + 30;
}

// The nine pieces of a rectangle in building order: top left, top right, top middle,
// bottom left, bottom right, bottom middle, left, right, centre.
void SplitNine(CKTRect rect, int border, CKTRect (&pieces)[9]) {
  // Each split leaves the remainder in the rectangle it is called on, so the order matters: the
  // top and bottom bands go first and take the corners with them, and `rect` ends up as the
  // centre. A 100 x 60 rectangle with a border of 10 gives 10 x 10 corners, an 80 x 10 top middle
  // and an 80 x 40 centre.
  CKTRect top = rect.SplitTop(border, 0, true);
  pieces[0] = top.SplitLeft(border, 0, true);
  pieces[1] = top.SplitRight(border, 0, true);
  pieces[2] = top;
  CKTRect bottom = rect.SplitBottom(border, 0, true);
  pieces[3] = bottom.SplitLeft(border, 0, true);
  pieces[4] = bottom.SplitRight(border, 0, true);
  pieces[5] = bottom;
  pieces[6] = rect.SplitLeft(border, 0, true);
  pieces[7] = rect.SplitRight(border, 0, true);
  pieces[8] = rect;
}

}  // namespace

CVBO::CVBO() = default;

CVBO::CVBO(const float* u, const float* v, const float* x, const float* y, int n) {
  // Each array is read up to index n - 1, so null pointers and counts outside 1 to 16777216 are
  // refused; the object then keeps m_buffer at -1 and a vertex count of 0.
  if (u == nullptr || v == nullptr || x == nullptr || y == nullptr || n <= 0 ||
      n > (1 << 24)) {
    LogError("ERROR: CVBO: refused a vertex array of %d\n", n);
    return;
  }
  std::unique_ptr<float[]> vertices(new (std::nothrow) float[static_cast<size_t>(n) * 5]);
  if (!vertices) {
    LogError("ERROR: CVBO: no memory for %d vertices\n", n);
    return;
  }
  for (int i = 0; i < n; ++i) PutVertex(&vertices[static_cast<size_t>(i) * 5], x[i], y[i], u[i], v[i]);
  // Marked External so that the first Update call builds its own vertices rather than taking these
  // for current.
  m_lastBuild = Build::External;
  Upload(vertices.get(), n);
  m_vertexCount = n;
}

CVBO::~CVBO() { QueueGLBufferDelete(m_buffer); }

void CVBO::Upload(const float* vertices, int vertexCount) {
  const int64_t bytes = int64_t{vertexCount} * kVertexBytes;
  // A new name has no storage yet, so its first upload must go through GLBufferData.
  const bool created = m_buffer == -1;
  if (created) {
    const unsigned name = GLGenBuffer();
    if (name == 0) {
      // Binding 0 would send the data nowhere valid: keep no buffer and try again next time.
      ReportAssertion(__FILE__, __LINE__, 1);
      return;
    }
    m_buffer = static_cast<int>(name);
  }
  ArrayBufferBindingGuard restoreBinding;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_buffer));
  // A buffer that was filled smaller (by another operation) cannot take the data in place.
  if (created || bytes > m_bufferBytes) {
    GLBufferData(GL_ARRAY_BUFFER, bytes, vertices, GL_STATIC_DRAW);
    m_bufferBytes = bytes;
  } else {
    // The storage keeps its allocated size: 4 vertices (80 bytes) written after a three-slice (160
    // bytes) replace only the first half, and m_vertexCount tells the drawing code where to stop.
    GLBufferSubData(GL_ARRAY_BUFFER, 0, bytes, vertices);
  }
}

void CVBO::DropBuffer() {
  // Both fields are reset once the name is queued: a stale m_buffer would let Upload write into a
  // buffer that is waiting for deletion.
  QueueGLBufferDelete(m_buffer);
  m_buffer = -1;
  m_bufferBytes = 0;
}

void CVBO::StoreRect(int x, int y, int width, int height) {
  m_x = x;
  m_y = y;
  m_width = width;
  m_height = height;
}

void CVBO::UpdateTexturedRect(int x, int y, int width, int height, const CGLDIB* texture,
                              int orientation, const CKTRect* source) {
  const float scaleU = texture != nullptr ? texture->GetScaleU() : 1.0f;
  const float scaleV = texture != nullptr ? texture->GetScaleV() : 1.0f;
  UpdateTexturedRectScaled(x, y, width, height, scaleU, scaleV, orientation, texture, source);
}

void CVBO::UpdateTexturedRectScaled(int x, int y, int width, int height, float scaleU,
                                    float scaleV, int orientation, const CGLDIB* texture,
                                    const CKTRect* source) {
  // Compared before the fields are overwritten below. m_lastBuild takes part because another
  // builder can store the same numbers for different vertices, and m_buffer is -1 after a lost
  // context or when no name could be made, which forces a rebuild.
  const bool current = m_buffer != -1 && m_lastBuild == Build::TexturedRect && m_x == x &&
                       m_y == y && m_width == width && m_height == height &&
                       m_orientation == orientation && m_scaleU == scaleU &&
                       m_scaleV == scaleV && m_originU == 0.0f && m_originV == 0.0f;
  StoreRect(x, y, width, height);
  m_orientation = orientation;
  m_scaleU = scaleU;
  m_scaleV = scaleV;
  m_originU = 0.0f;
  m_originV = 0.0f;
  m_drawMode = GL_TRIANGLE_STRIP;
  m_vertexCount = 4;
  if (current) return;

  float uL = 0.0f, vT = 0.0f, uR = scaleU, vB = scaleV;
  if (texture != nullptr && source != nullptr && texture->GetTextureWidth() > 0 &&
      texture->GetTextureHeight() > 0) {
    // A source rectangle is divided by the full texture size, so the scale plays no part: x = 32
    // and width = 64 in a texture 256 wide give uL = 0.125 and uR = 0.375. Without a usable
    // source, (0, 0) to (scaleU, scaleV) is shown.
    const float textureWidth = static_cast<float>(texture->GetTextureWidth());
    const float textureHeight = static_cast<float>(texture->GetTextureHeight());
    uL = source->x / textureWidth;
    vT = source->y / textureHeight;
    uR = static_cast<float>(int64_t{source->x} + source->width) / textureWidth;
    vB = static_cast<float>(int64_t{source->y} + source->height) / textureHeight;
  }
  float uv[4][2];
  OrientedCorners(orientation, uL, vT, uR, vB, uv);
  const float left = static_cast<float>(x);
  const float top = static_cast<float>(y);
  const float right = static_cast<float>(int64_t{x} + width);
  const float bottom = static_cast<float>(int64_t{y} + height);
  float vertices[4 * kFloatsPerVertex];
  // The strip runs top left, bottom left, top right, bottom right, and OrientedCorners fills uv in
  // that same order.
  PutVertex(vertices, left, top, uv[0][0], uv[0][1]);
  PutVertex(vertices + 5, left, bottom, uv[1][0], uv[1][1]);
  PutVertex(vertices + 10, right, top, uv[2][0], uv[2][1]);
  PutVertex(vertices + 15, right, bottom, uv[3][0], uv[3][1]);
  // If Upload then gets no buffer name, m_buffer stays -1, so the next call fails the `current`
  // test and tries again.
  m_lastBuild = Build::TexturedRect;
  Upload(vertices, 4);
}

void CVBO::UpdateQuadUV(int width, int height, float uL, float vT, float uR, float vB) {
  // The part shown is kept as origin and extent: uL = 0.25 and uR = 0.75 become m_originU 0.25 and
  // m_scaleU 0.5. Both are compared, since a moved part can have the same extent.
  const float scaleU = uR - uL;
  const float scaleV = vB - vT;
  const bool current = m_buffer != -1 && m_lastBuild == Build::QuadUV && m_x == 0 &&
                       m_y == 0 && m_width == width && m_height == height &&
                       m_scaleU == scaleU && m_scaleV == scaleV && m_originU == uL &&
                       m_originV == vT;
  StoreRect(0, 0, width, height);
  m_scaleU = scaleU;
  m_scaleV = scaleV;
  m_originU = uL;
  m_originV = vT;
  m_orientation = 0;
  m_drawMode = GL_TRIANGLE_STRIP;
  m_vertexCount = 4;
  if (current) return;

  const float right = static_cast<float>(width);
  const float bottom = static_cast<float>(height);
  float vertices[4 * kFloatsPerVertex];
  PutVertex(vertices, 0.0f, 0.0f, uL, vT);
  PutVertex(vertices + 5, 0.0f, bottom, uL, vB);
  PutVertex(vertices + 10, right, 0.0f, uR, vT);
  PutVertex(vertices + 15, right, bottom, uR, vB);
  m_lastBuild = Build::QuadUV;
  Upload(vertices, 4);
}

void CVBO::BuildQuad(int width, int height, float uMax, float vMax) {
  StoreRect(0, 0, width, height);
  // Stored so a later textured-rect update does not take these coordinates for its own.
  m_scaleU = uMax;
  m_scaleV = vMax;
  m_orientation = 0;
  m_drawMode = GL_TRIANGLE_STRIP;
  m_vertexCount = 4;
  const float right = static_cast<float>(width);
  const float bottom = static_cast<float>(height);
  float vertices[4 * kFloatsPerVertex];
  PutVertex(vertices, 0.0f, 0.0f, 0.0f, 0.0f);
  PutVertex(vertices + 5, 0.0f, bottom, 0.0f, vMax);
  PutVertex(vertices + 10, right, 0.0f, uMax, 0.0f);
  PutVertex(vertices + 15, right, bottom, uMax, vMax);
  // Quad matches neither unchanged-input test, so a following UpdateTexturedRectScaled or
  // UpdateQuadUV uploads its own vertices.
  m_lastBuild = Build::Quad;
  Upload(vertices, 4);
}

void CVBO::UpdateNineSlice(int x, int y, int width, int height, const CGLDIB* texture,
                           int border) {
  // Tested before DropBuffer, so a refused call leaves the previous buffer and its fields as they
  // were. The two sizes are divisors further down.
  if (texture == nullptr || texture->GetWidth() <= 0 || texture->GetHeight() <= 0) {
    LogError("ERROR: CVBO: nine-slice without a picture\n");
    return;
  }
  DropBuffer();
  m_scaleU = texture->GetScaleU();
  m_scaleV = texture->GetScaleV();
  StoreRect(x, y, width, height);
  m_leftCap = border;
  m_rightCap = border;
  m_textureWidth = texture->GetWidth();
  m_vertexCount = kNineSliceVertices;
  m_drawMode = GL_TRIANGLES;

  CKTRect destPieces[9];
  CKTRect sourcePieces[9];
  // Both rectangles are cut with the same border in the same order, so each target piece shows the
  // picture piece of the same index; corners keep their pixel size while the other pieces stretch.
  SplitNine(CKTRect(x, y, width, height), border, destPieces);
  SplitNine(CKTRect(0, 0, texture->GetWidth(), texture->GetHeight()), border, sourcePieces);
  // The picture may fill only part of the texture: 48 pixels with a scale of 0.75 give 0.75 / 48 =
  // 0.015625 per pixel, so a border of 8 ends at u = 0.125.
  const float uPerPixel = m_scaleU / static_cast<float>(texture->GetWidth());
  const float vPerPixel = m_scaleV / static_cast<float>(texture->GetHeight());
  float vertices[kNineSliceVertices * kFloatsPerVertex];
  float* out = vertices;
  for (int piece = 0; piece < 9; ++piece) {
    out = WriteTexturedQuad(out, destPieces[piece], sourcePieces[piece], uPerPixel, vPerPixel);
  }
  m_lastBuild = Build::NineSlice;
  Upload(vertices, kNineSliceVertices);
}

void CVBO::UpdateThreeSlice(int x, int y, int width, int height, const CGLDIB* texture,
                            int leftCap, int rightCap) {
  // Without a texture the rectangle's own width is used, so the caps map one to one.
  const int textureWidth = texture != nullptr ? texture->GetWidth() : width;
  if (textureWidth <= 0) {
    LogError("ERROR: CVBO: three-slice of width %d\n", textureWidth);
    return;
  }
  const float scaleU = texture != nullptr ? texture->GetScaleU() : 1.0f;
  const float scaleV = texture != nullptr ? texture->GetScaleV() : 1.0f;
  DropBuffer();
  m_scaleU = scaleU;
  m_scaleV = scaleV;
  StoreRect(x, y, width, height);
  m_leftCap = leftCap;
  m_rightCap = rightCap;
  m_textureWidth = textureWidth;
  m_vertexCount = kThreeSliceVertices;
  m_drawMode = GL_TRIANGLE_STRIP;

  // A rectangle narrower than both caps shrinks them to fit.
  const int left = std::min(width / 2, leftCap);
  const int right = std::min(width - left - 1, rightCap);
  const float columns[4] = {static_cast<float>(x), static_cast<float>(int64_t{x} + left),
                            static_cast<float>(int64_t{x} + width - right),
                            static_cast<float>(int64_t{x} + width)};
  if (!(columns[2] > columns[1])) ReportAssertion(__FILE__, __LINE__, 1);
  const float texturePixels = static_cast<float>(textureWidth);
  // The shrunk caps are used here too, so a narrow rectangle cuts the caps at their inner side
  // instead of squeezing them. With a picture 64 wide, scaleU 0.5 and left 16, the second column
  // is 16 / 64 * 0.5 = 0.125.
  const float textureColumns[4] = {0.0f, left / texturePixels * scaleU,
                                   (textureWidth - right) / texturePixels * scaleU, scaleU};
  // Caps that use up the picture leave no middle: left 5 and right 4 in a picture 9 wide put both
  // inner columns at pixel 5, which is reported.
  if (!(textureColumns[2] > textureColumns[1])) ReportAssertion(__FILE__, __LINE__, 1);
  const float top = static_cast<float>(y);
  const float bottom = static_cast<float>(int64_t{y} + height);
  float vertices[kThreeSliceVertices * kFloatsPerVertex];
  for (int column = 0; column < 4; ++column) {
    if (textureColumns[column] > scaleU) ReportAssertion(__FILE__, __LINE__, 1);
    PutVertex(vertices + column * 10, columns[column], top, textureColumns[column], 0.0f);
    PutVertex(vertices + column * 10 + 5, columns[column], bottom, textureColumns[column], scaleV);
  }
  m_lastBuild = Build::ThreeSlice;
  Upload(vertices, kThreeSliceVertices);
}

void CVBO::SetVertexFormat(int vertexCount, int floatsPerVertex) {
  m_vertexCount = vertexCount;
  m_floatsPerVertex = floatsPerVertex;
  // The caller's data may have any layout, so the unchanged-input tests must fail afterwards.
  m_lastBuild = Build::External;
}

void CVBO::ForgetGLBuffer() {
  // With the name at -1 the next Update call cannot count as current and uploads into a new
  // buffer.
  m_buffer = -1;
  m_bufferBytes = 0;
}
