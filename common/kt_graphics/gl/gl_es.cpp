#include "gl_es.h"

#include <GL/glew.h>

#include <cstring>
#include <memory>
#include <new>

#include "dibdc.h"
#include "gl_calls.h"
#include "gl_name_queue.h"
#include "gl_texture_pool.h"
#include "ktreport.h"
#include "ui_thread.h"

namespace {

// Restores the 2-D texture binding that was in place, so creating a texture in the
// middle of a frame leaves the frame's state alone.
class TextureBindingGuard {
 public:
  TextureBindingGuard() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_previous); }
  ~TextureBindingGuard() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_previous)); }

 private:
  GLint m_previous = 0;
};

}  // namespace

CGLDIB::CGLDIB(CKTDibDC* surface, int flags) : m_flags(flags) {
  if (surface == nullptr || !surface->IsValid() || surface->IsView()) {
    LogError("ERROR: CGLDIB: no surface pixels to upload\n");
    return;
  }
  m_width = surface->GetWidth();
  m_height = surface->GetHeight();
  m_textureWidth = surface->GetStride();
  m_textureHeight = surface->GetHeight();
  if (m_width <= 0 || m_textureWidth <= 0 || m_textureHeight <= 0) {
    LogError("ERROR: CGLDIB: empty surface %dx%d\n", m_width, m_height);
    return;
  }
  m_scaleU = m_width == m_textureWidth
                 ? 1.0f
                 : static_cast<float>(m_width) / static_cast<float>(m_textureWidth);
  m_scaleV = 1.0f;
  if (!IsUIThread()) {
    ReportAssertion(__FILE__, __LINE__, 1);  // textures are made with the context current
    return;
  }
  Upload(surface);
}

void CGLDIB::Upload(CKTDibDC* surface) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (m_textureWidth > maxSize || m_textureHeight > maxSize) {
    LogError("ERROR: CGLDIB: texture %dx%d exceeds GL_MAX_TEXTURE_SIZE %d\n", m_textureWidth,
             m_textureHeight, maxSize);
    return;
  }
  if (surface->AsAlphaDIB() != nullptr) m_flags |= kFlagAlpha;

  // A kept texture of the same size and format takes new pixels into its storage.
  const unsigned pooled = (m_flags & kFlagPooled) != 0
                              ? gltexpool::Take(m_textureWidth, m_textureHeight, InternalFormat())
                              : 0;
  // Uploading to name 0 would overwrite the default texture object: keep -1 instead.
  const unsigned name = pooled != 0 ? pooled : GLGenTexture();
  if (name == 0) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  m_texture = static_cast<int>(name);

  TextureBindingGuard restoreBinding;
  glBindTexture(GL_TEXTURE_2D, name);
  const GLint wrap = (m_flags & kFlagRepeat) ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  const GLint filter = (m_flags & kFlagNearest) ? GL_NEAREST : GL_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);

  const uint8_t* pixels = reinterpret_cast<const uint8_t*>(surface->GetPixels());
  if ((m_flags & kFlagRGB) == 0) {
    if (pooled != 0) {
      GLTexSubImage2D(m_textureWidth, m_textureHeight, GL_RGBA, pixels);
    } else {
      GLTexImage2D(GL_RGBA, m_textureWidth, m_textureHeight, GL_RGBA, pixels);
    }
    ExtendRightEdge(pixels, GL_RGBA);
    return;
  }
  // Rows of stride x 3 bytes stay 4-byte aligned because the stride is a multiple of 32.
  const size_t pixelCount = static_cast<size_t>(m_textureWidth) * m_textureHeight;
  std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[pixelCount * 3]);
  if (!rgb) {
    LogError("ERROR: CGLDIB: no memory for a %dx%d RGB upload\n", m_textureWidth,
             m_textureHeight);
    return;
  }
  for (size_t i = 0; i < pixelCount; ++i) {
    rgb[i * 3] = pixels[i * 4];
    rgb[i * 3 + 1] = pixels[i * 4 + 1];
    rgb[i * 3 + 2] = pixels[i * 4 + 2];
  }
  if (pooled != 0) {
    GLTexSubImage2D(m_textureWidth, m_textureHeight, GL_RGB, rgb.get());
  } else {
    GLTexImage2D(GL_RGB, m_textureWidth, m_textureHeight, GL_RGB, rgb.get());
  }
  ExtendRightEdge(pixels, GL_RGB);
}

void CGLDIB::ExtendRightEdge(const uint8_t* pixels, unsigned format) {
  // Rows are as wide as the stride: filtering the picture's last column reads the column
  // after it, which must be that column again, not the stride's padding (a 1 x 1 picture
  // stretched over a surface otherwise fades out over its right half).
  if (m_textureWidth <= m_width || m_width <= 0) return;
  const int bytes = format == GL_RGB ? 3 : 4;
  std::unique_ptr<uint8_t[]> column(new (std::nothrow) uint8_t[static_cast<size_t>(m_textureHeight) * bytes]);
  if (!column) return;
  for (int y = 0; y < m_textureHeight; ++y) {
    const uint8_t* from = pixels + (static_cast<size_t>(y) * m_textureWidth + (m_width - 1)) * 4;
    std::memcpy(column.get() + static_cast<size_t>(y) * bytes, from, static_cast<size_t>(bytes));
  }
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, m_width, 0, 1, m_textureHeight, format, GL_UNSIGNED_BYTE, column.get());
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

int CGLDIB::InternalFormat() const { return (m_flags & kFlagRGB) != 0 ? GL_RGB : GL_RGBA; }

CGLDIB::CGLDIB(int texture, int width, int height, int textureWidth, int textureHeight)
    : m_width(width),
      m_height(height),
      m_textureWidth(textureWidth),
      m_textureHeight(textureHeight),
      m_texture(texture) {
  // A texture given only by its scales has no allocated size: keep scale 1 then.
  m_scaleU = textureWidth > 0 ? static_cast<float>(width) / textureWidth : 1.0f;
  m_scaleV = textureHeight > 0 ? static_cast<float>(height) / textureHeight : 1.0f;
}

CGLDIB::~CGLDIB() {
  if ((m_flags & kFlagNotOwned) != 0 || m_texture == -1) return;
  if (IsUIThread()) {
    const unsigned name = static_cast<unsigned>(m_texture);
    if ((m_flags & kFlagPooled) != 0 &&
        gltexpool::Give(name, m_textureWidth, m_textureHeight, InternalFormat())) {
      return;
    }
    GLDeleteTextures(1, &name);
  } else {
    QueueGLTextureDelete(m_texture);
  }
}

int CGLDIB::AddRef() { return ++m_refCount; }

void CGLDIB::Release() {
  if (--m_refCount == 0) delete this;
}

uint8_t* CGLDIB::GetMemory() { return nullptr; }

void CGLDIB::DetachTexture() {
  m_flags |= kFlagNotOwned;
  m_texture = -1;
}

CGLDIBMem::CGLDIBMem(int width, int height, int textureWidth, int textureHeight,
                     std::unique_ptr<uint8_t[]> pixels)
    : CGLDIB(-1, width, height, textureWidth, textureHeight), m_pixels(std::move(pixels)) {
  SetFlags(GetFlags() | kFlagNotOwned);
}
