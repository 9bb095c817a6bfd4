#pragma once
// CRenderObject: the reference-counted base of the GPU side of a changing picture
// (camera frames, decoded stills). This is the part the shape programs read (its texture
// and the extent of the texture the picture uses); the subclasses and the rest of the
// interface come with the graphic store.
class CRenderObject {
 public:
  CRenderObject() = default;
  CRenderObject(const CRenderObject&) = delete;
  CRenderObject& operator=(const CRenderObject&) = delete;

  // GL texture name of the current picture, -1 when none.
  virtual int GetTexture() { return -1; }

  void AddRef() { ++m_refCount; }
  // Deletes the object when the count drops below 1.
  void Release() {
    if (--m_refCount < 1) delete this;
  }
  int GetRefCount() const { return m_refCount; }

  // The part of the texture the picture fills (1, 1 when it fills all of it).
  float GetScaleU() const { return m_scaleU; }
  float GetScaleV() const { return m_scaleV; }

 protected:
  virtual ~CRenderObject() = default;

  int m_refCount = 1;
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
