#pragma once
// CGLDIB: a reference-counted GL_TEXTURE_2D made from a 32-bit software surface, or a
// wrapper around a texture made elsewhere (frame-buffer colour texture, font atlas).
// CGLDIBMem: the same record holding a CPU pixel block instead of a texture.
#include <cstdint>
#include <memory>

class CKTDibDC;

class CGLDIB {
 public:
  static constexpr int kFlagAlpha = 0x1;         // blend with SRC_ALPHA / ONE_MINUS_SRC_ALPHA
  static constexpr int kFlagNearest = 0x2;       // nearest filtering instead of linear
  static constexpr int kFlagRGB = 0x20;          // upload 3-byte RGB, alpha dropped
  static constexpr int kFlagNotOwned = 0x80;     // never delete the texture
  static constexpr int kFlagRepeat = 0x200;      // repeat wrapping instead of clamp-to-edge
  // Storage from and back to the texture pool (gl_texture_pool.h): for pictures that come
  // and go in the same sizes. Released off the UI thread it is queued for deletion as ever.
  static constexpr int kFlagPooled = 0x400;

  // Uploads the surface's pixels on the UI thread. A surface that cannot become a texture
  // (none, no pixels, a view, larger than GL_MAX_TEXTURE_SIZE) leaves the texture at -1.
  CGLDIB(CKTDibDC* surface, int flags);
  // Wraps `texture`; the wrapper owns it unless the caller then sets kFlagNotOwned.
  CGLDIB(int texture, int width, int height, int textureWidth, int textureHeight);
  CGLDIB(const CGLDIB&) = delete;
  CGLDIB& operator=(const CGLDIB&) = delete;

  int AddRef();
  // Deletes the object when the count reaches 0.
  void Release();
  virtual uint8_t* GetMemory();

  // For a lost GL context: forget the name without deleting it.
  void DetachTexture();

  int GetFlags() const { return m_flags; }
  void SetFlags(int flags) { m_flags = flags; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  int GetTextureWidth() const { return m_textureWidth; }
  int GetTextureHeight() const { return m_textureHeight; }
  int GetTexture() const { return m_texture; }
  bool HasTexture() const { return m_texture != -1; }
  int GetRefCount() const { return m_refCount; }
  float GetScaleU() const { return m_scaleU; }
  float GetScaleV() const { return m_scaleV; }
  // Row of the text's baseline in a text texture, set by the font server that drew it.
  int32_t GetTextBaseline() const { return m_textBaseline; }
  void SetTextBaseline(int32_t baseline) { m_textBaseline = baseline; }

 protected:
  // Off the UI thread the texture goes to the deletion queue instead of glDeleteTextures.
  virtual ~CGLDIB();

 private:
  void Upload(CKTDibDC* surface);
  // Repeats the picture's last column in the texture column after it.
  void ExtendRightEdge(const uint8_t* pixels, unsigned format);
  int InternalFormat() const;

  int m_flags = 0;
  int m_width = 0;
  int m_height = 0;
  int m_textureWidth = 0;
  int m_textureHeight = 0;
  int m_texture = -1;
  int m_refCount = 1;
  float m_scaleU = 1.0f;
  float m_scaleV = 1.0f;
  int32_t m_textBaseline = 0;
};

class CGLDIBMem : public CGLDIB {
 public:
  CGLDIBMem(int width, int height, int textureWidth, int textureHeight,
            std::unique_ptr<uint8_t[]> pixels);
  uint8_t* GetMemory() override { return m_pixels.get(); }

 protected:
  ~CGLDIBMem() override = default;

 private:
  std::unique_ptr<uint8_t[]> m_pixels;
};
