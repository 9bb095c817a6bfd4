/*
 * Holds the parts of a picture object that need no particular pixel source: view state, crop
 * margins and the textured quad. The setters record zoom, pan and rotation and raise m_changed,
 * which a derived class clears once it has rebuilt its quad. FillQuad narrows the texture window
 * for the zoom and then lets RotateTexCoords turn it; UploadQuad puts the result in a GL buffer,
 * for which a context must be current.
 */
#include "render_object.h"

#include <GL/glew.h>

#include <cstring>
#include <new>

#include "dibdc.h"
#include "gl_calls.h"
#include "rgb_buf.h"

CDataBuffer::CDataBuffer(const uint8_t* bytes, int length) {
  // On a length of 0 or less, or a failed allocation, the block stays null with length 0, so
  // callers can test either.
  if (length <= 0) return;
  m_data = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
  if (m_data == nullptr) return;
  if (bytes != nullptr) std::memcpy(m_data, bytes, static_cast<size_t>(length));
  m_length = length;
}

CDataBuffer::~CDataBuffer() { delete[] m_data; }

void CRenderObject::SetImage(CKTDibDC* image) { delete image; }

void CRenderObject::SetRGBBuf(CRGBBuf* buffer) { delete buffer; }

void CRenderObject::SetZoomPan(int zoom, int x, int y) {
  // Pan is kept in the picture's own axes; a quarter turn swaps them.
  int panX = x;
  int panY = y;
  // The rotation in force now decides, and SetRotation does not convert a stored pan, so set the
  // rotation first. At 90 degrees, x 300 and y 200 are kept as 200 and 700.
  if (m_rotation == 90) {
    panX = y;
    panY = 1000 - x;
  }
  if (zoom != m_zoom || panX != m_panX || panY != m_panY) m_changed = true;
  m_zoom = zoom;
  m_panX = panX;
  m_panY = panY;
}

void CRenderObject::SetRotation(int degrees) {
  if (degrees != m_rotation) m_changed = true;
  m_rotation = degrees;
}

void CRenderObject::ApplyCrop(int* left, int* right, int* top, int* bottom, int width,
                              int height, const int* crop) {
  if (crop == nullptr || !(crop[0] < crop[2]) || !(crop[1] < crop[3]) || width == 0 ||
      height == 0) {
    return;
  }
  // 64 bits keep the per mille products from overflowing. With width 200, margins of 10 and a crop
  // of 250 to 750, 180 are free: left becomes 10 + 45 = 55 and right 200 - 10 - 135 = 55.
  const int64_t freeWidth = int64_t{width} - *left - *right;
  const int64_t freeHeight = int64_t{height} - *top - *bottom;
  const int oldLeft = *left;
  const int oldTop = *top;
  *left = static_cast<int>(oldLeft + freeWidth * crop[0] / 1000);
  *right = static_cast<int>(width - oldLeft - freeWidth * crop[2] / 1000);
  *top = static_cast<int>(oldTop + freeHeight * crop[1] / 1000);
  *bottom = static_cast<int>(height - oldTop - freeHeight * crop[3] / 1000);
}

namespace {

// Which vertex's coordinates each strip vertex takes at a quarter turn.
const int* CornerOrder(int angle) {
  // Row 90 turns the picture clockwise: the top-left vertex takes the bottom-left's coordinates,
  // the top-right one the top-left's.
  static const int kOrders[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {3, 2, 1, 0}, {2, 0, 3, 1}};
  switch (angle) {
    case 90: return kOrders[1];
    case 180: return kOrders[2];
    case 270: return kOrders[3];
    default: return kOrders[0];
  }
}

}  // namespace

void CRenderObject::RotateTexCoords(float vertices[4][5], int baseAngle) const {
  RotateTexCoords(vertices, m_rotation, baseAngle);
}

void CRenderObject::FillQuad(const float positions[4][2], float uL, float vT, float uR,
                             float vB, int zoom, int panX, int panY, int rotation,
                             float vertices[4][5]) {
  if (zoom > 1000) {
    const float spanU = uR - uL;
    const float spanV = vB - vT;
    const float centreU = uL + static_cast<float>(panX) * spanU / 1000.0f;
    const float centreV = vT + static_cast<float>(panY) * spanV / 1000.0f;
    // Zoom 2000 halves the window: over 0 to 1 with pan 500 the centre is 0.5 and u runs from 0.25
    // to 0.75.
    const float halfU = spanU * 1000.0f / static_cast<float>(zoom) / 2.0f;
    const float halfV = spanV * 1000.0f / static_cast<float>(zoom) / 2.0f;
    uL = centreU - halfU;
    uR = centreU + halfU;
    vT = centreV - halfV;
    vB = centreV + halfV;
  }
  const float uv[4][2] = {{uL, vT}, {uL, vB}, {uR, vT}, {uR, vB}};
  for (int i = 0; i < 4; ++i) {
    vertices[i][0] = positions[i][0];
    vertices[i][1] = positions[i][1];
    vertices[i][2] = 0.0f;
    vertices[i][3] = uv[i][0];
    vertices[i][4] = uv[i][1];
  }
  RotateTexCoords(vertices, rotation, 0);
}

int CRenderObject::UploadQuad(const float vertices[4][5]) {
  // The caller owns the buffer name and has to delete it.
  const unsigned buffer = GLGenBuffer();
  if (buffer == 0) return -1;
  GLint previous = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  GLBufferData(GL_ARRAY_BUFFER, sizeof(float) * 4 * 5, vertices, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previous));
  return static_cast<int>(buffer);
}

void CRenderObject::RotateTexCoords(float vertices[4][5], int rotation, int baseAngle) {
  int angle = rotation % 360;
  if (angle < 0) angle += 360;
  if (angle == 0) return;
  const int quarter = angle / 90 * 90;
  // Between quarter turns the coordinates are blended linearly: 120 degrees is quarter 90 with t =
  // 1/3 towards 180.
  const float t = static_cast<float>(angle - quarter) / 90.0f;
  int base = baseAngle % 360;
  if (base < 0) base += 360;
  const int* from = quarter == 0 ? CornerOrder(0) : CornerOrder((quarter + base) % 360);
  const int* to = CornerOrder((quarter + 90 + base) % 360);
  // Copied first, since the loop below overwrites coordinates that later vertices still read.
  float uv[4][2];
  for (int i = 0; i < 4; ++i) {
    uv[i][0] = vertices[i][3];
    uv[i][1] = vertices[i][4];
  }
  for (int i = 0; i < 4; ++i) {
    vertices[i][3] = uv[from[i]][0] * (1.0f - t) + uv[to[i]][0] * t;
    vertices[i][4] = uv[from[i]][1] * (1.0f - t) + uv[to[i]][1] * t;
  }
}
