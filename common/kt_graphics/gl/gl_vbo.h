#pragma once
// CVBO: one GL array buffer of textured vertices (x, y, z, u, v; 20 bytes each) for
// drawing a texture into a rectangle, with nine-slice and three-slice skins and four
// orientations. Built and uploaded on the UI thread; the destructor only queues the
// buffer for deletion, so an owner may be dropped on any thread.
#include <cstdint>

class CGLDIB;
class CKTRect;

class CVBO {
 public:
  CVBO();
  // n vertices (x[i], y[i], 0, u[i], v[i]) uploaded at once as a strip.
  CVBO(const float* u, const float* v, const float* x, const float* y, int n);
  virtual ~CVBO();
  CVBO(const CVBO&) = delete;
  CVBO& operator=(const CVBO&) = delete;

  // Re-uploads only when the rectangle, orientation or texture scale changed; the source
  // rectangle (texture pixels) is not compared.
  void UpdateTexturedRect(int x, int y, int width, int height, const CGLDIB* texture,
                          int orientation, const CKTRect* source);
  void UpdateTexturedRectScaled(int x, int y, int width, int height, float scaleU,
                                float scaleV, int orientation, const CGLDIB* texture,
                                const CKTRect* source);
  // (0, 0, width, height) showing the texture part (uL, vT)-(uR, vB); re-uploads on change.
  void UpdateQuadUV(int width, int height, float uL, float vT, float uR, float vB);
  // (0, 0, width, height) with texture coordinates (0, 0)-(uMax, vMax); always uploads.
  void BuildQuad(int width, int height, float uMax, float vMax);
  // Corners of `border` pixels kept at texture size; 54 vertices as triangles, always a
  // new buffer (the old one is queued for deletion).
  void UpdateNineSlice(int x, int y, int width, int height, const CGLDIB* texture, int border);
  // Left and right caps kept at texture size; 8-vertex strip, always a new buffer.
  void UpdateThreeSlice(int x, int y, int width, int height, const CGLDIB* texture,
                        int leftCap, int rightCap);
  // For callers that fill the buffer themselves.
  void SetVertexFormat(int vertexCount, int floatsPerVertex);
  // After a lost context: forget the name without deleting it.
  void ForgetGLBuffer();

  int GetBuffer() const { return m_buffer; }
  int GetVertexCount() const { return m_vertexCount; }
  int GetFloatsPerVertex() const { return m_floatsPerVertex; }
  int GetDrawMode() const { return m_drawMode; }
  int GetOrientation() const { return m_orientation; }
  int GetX() const { return m_x; }
  int GetY() const { return m_y; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  int GetLeftCap() const { return m_leftCap; }
  int GetRightCap() const { return m_rightCap; }
  float GetScaleU() const { return m_scaleU; }
  float GetScaleV() const { return m_scaleV; }
  int GetTextureWidth() const { return m_textureWidth; }

  static constexpr int kFloatsPerVertex = 5;
  static constexpr int kVertexBytes = kFloatsPerVertex * 4;

 protected:
  // Into the existing buffer when it is large enough, else into a new allocation.
  // Derived skins call SetVertexFormat first, so no build of this class takes their
  // data for its own.
  void Upload(const float* vertices, int vertexCount);

 private:
  // Which operation filled the buffer last: an unchanged-input check only holds against
  // data its own operation built.
  enum class Build { None, TexturedRect, QuadUV, Quad, NineSlice, ThreeSlice, External };

  // Queues the buffer for deletion, so the next upload makes a fresh one.
  void DropBuffer();
  void StoreRect(int x, int y, int width, int height);

  int m_buffer = -1;
  int m_x = 0;
  int m_y = 0;
  int m_width = 0;
  int m_height = 0;
  int m_leftCap = 0;
  int m_rightCap = 0;
  float m_originU = 0.0f;
  float m_originV = 0.0f;
  float m_scaleU = 1.0f;
  float m_scaleV = 1.0f;
  int m_vertexCount = 0;
  int m_floatsPerVertex = kFloatsPerVertex;
  int m_orientation = 0;
  int m_textureWidth = 0;
  int m_drawMode = 5;  // GL_TRIANGLE_STRIP
  int64_t m_bufferBytes = 0;
  Build m_lastBuild = Build::None;
};
