#pragma once
// CRenderObject: the reference-counted base of the GPU side of a changing picture
// (camera frames, decoded stills, media frames). Producers hand it pictures on any
// thread; the UI thread uploads the newest once per frame and draws it into the caller's
// quad or fitted into a target with crop, zoom and pan, rotation and mirroring.
#include <atomic>
#include <cstdint>

#include "ktrect.h"
#include "matrix.h"

class CKTDibDC;
class CRGBBuf;
struct CRenderPass;
struct CVideoFrameInfo;

// An owned copy of a byte block.
class CDataBuffer {
 public:
  CDataBuffer(const uint8_t* bytes, int length);
  virtual ~CDataBuffer();
  CDataBuffer(const CDataBuffer&) = delete;
  CDataBuffer& operator=(const CDataBuffer&) = delete;
  const uint8_t* GetData() const { return m_data; }
  int GetLength() const { return m_length; }

 private:
  uint8_t* m_data = nullptr;
  int m_length = 0;
};

// View options of a fitted draw: crop window in per mille of the picture.
struct CFitViewOptions {
  int alpha = 255;
  int yuvWord = 0;
  int tint = 0;  // 1 = draw tinted
  uint32_t tintColor = 0;
  int cropLeft = 0;
  int cropTop = 0;
  int cropRight = 0;
  int cropBottom = 0;
};

struct CFitRecord {
  CKTRect target;
  // 1 keeps the last mode, 2 turns the picture by 180 degrees.
  int mirror = 0;
  const CRenderPass* pass = nullptr;
  const float* matrix = nullptr;
  const CFitViewOptions* options = nullptr;
};

class CRenderObject {
 public:
  static constexpr int kMirrorKeep = 1;
  static constexpr int kMirrorTurned = 2;

  CRenderObject() = default;
  CRenderObject(const CRenderObject&) = delete;
  CRenderObject& operator=(const CRenderObject&) = delete;

  // GL texture name of the current picture, -1 when none.
  virtual int GetTexture() { return -1; }
  // Ownership passes; the base deletes the picture.
  virtual void SetImage(CKTDibDC* image);
  virtual void SetRGBBuf(CRGBBuf* buffer);
  virtual void SetFrame(const CVideoFrameInfo* frame) = 0;
  virtual int QueryFlags() { return 0; }
  // UI thread: upload the pending picture.
  virtual void UpdateGL() = 0;
  virtual void GetSize(int* width, int* height) = 0;
  // 1 drawn, 0 nothing to draw.
  virtual int Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer,
                   int vertexCount, int flags) = 0;
  virtual int DrawFitted(const CFitRecord* fit) = 0;
  // After a lost context: forget GL names without deleting them.
  virtual void ForgetGL() {}
  virtual int AcceptsSize(int width, int height) {
    (void)width, (void)height;
    return 1;
  }
  virtual int GetDirectBuffer(CVideoFrameInfo* frame, int width, int height) {
    (void)frame, (void)width, (void)height;
    return 0;
  }
  virtual void NextBuffer() {}
  virtual void SetZoomPan(int zoom, int x, int y);
  virtual void SetRotation(int degrees);
  virtual int GetRotation() { return m_rotation; }
  virtual CDataBuffer* EncodeSnapshot(int format) {
    (void)format;
    return nullptr;
  }

  // Producers share the object with decoders on other threads: the count is atomic.
  void AddRef() { m_refCount.fetch_add(1); }
  // Deletes the object when the count drops below 1. The last release off the UI thread
  // belongs in CGraphicStore::QueueDeleteRenderObject.
  void Release() {
    if (m_refCount.fetch_sub(1) - 1 < 1) delete this;
  }
  int GetRefCount() const { return m_refCount.load(); }

  // The part of the texture the picture fills (1, 1 when it fills all of it).
  float GetScaleU() const { return m_scaleU; }
  float GetScaleV() const { return m_scaleV; }
  int GetZoom() const { return m_zoom; }
  int GetPanX() const { return m_panX; }
  int GetPanY() const { return m_panY; }
  bool IsChanged() const { return m_changed; }

  // New margins for a crop window (left, top, right, bottom per mille); unchanged margins
  // without a usable window.
  static void ApplyCrop(int* left, int* right, int* top, int* bottom, int width, int height,
                        const int* cropWindow);
  // Turns the texture coordinates of four strip vertices (x, y, z, u, v; top-left,
  // bottom-left, top-right, bottom-right) by the object's rotation.
  void RotateTexCoords(float vertices[4][5], int baseAngle) const;
  static void RotateTexCoords(float vertices[4][5], int rotation, int baseAngle);
  // Fills four strip vertices from their screen positions and a texture window; a zoom
  // above 1000 narrows the window about the pan point (per mille of the window), then the
  // coordinates are turned by `rotation`.
  static void FillQuad(const float positions[4][2], float uL, float vT, float uR, float vB,
                       int zoom, int panX, int panY, int rotation, float vertices[4][5]);
  // A new array buffer holding the four vertices (the bound buffer is kept); -1 when GL
  // gives no name.
  static int UploadQuad(const float vertices[4][5]);

 protected:
  virtual ~CRenderObject() = default;

  std::atomic<int> m_refCount{1};
  int m_panX = 0;
  int m_panY = 0;
  int m_zoom = 0;
  bool m_changed = false;
  int m_pictureWidth = 0;
  int m_pictureHeight = 0;
  int m_textureWidth = 0;
  int m_textureHeight = 0;
  float m_scaleU = 1.0f;
  float m_scaleV = 1.0f;
  int m_rotation = 0;
};
