/*
 * Uploads a surface or a raw pixel buffer as a GL texture and draws it. SetImage and SetRGBBuf
 * leave at most one pending picture under m_lock, the newer replacing the older; UpdateGL takes it
 * on the UI thread, uploads it and frees it. Draw uses the caller's vertices, while DrawFitted
 * keeps a quad of its own in m_quadBuffer and rebuilds it when the view changes. In m_texture and
 * m_quadBuffer, -1 stands for no GL name.
 */
#include "rgb_dib.h"

#include <GL/glew.h>

#include <cstring>

#include "alphadib.h"
#include "dibdc.h"
#include "gl_calls.h"
#include "gl_name_queue.h"
#include "rgb_buf.h"
#include "shader_set.h"
#include "shader_texture.h"
#include "ui_thread.h"

namespace {

// Restores the 2-D texture binding on leaving.
class TextureBindingKeeper {
 public:
  // Uploads can happen between other drawing code, which keeps relying on its own bound texture.
  TextureBindingKeeper() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_previous); }
  ~TextureBindingKeeper() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_previous)); }

 private:
  GLint m_previous = 0;
};

// Leaves the new texture bound for the upload that follows, so callers hold a
// TextureBindingKeeper.
int NewTexture() {
  const unsigned name = GLGenTexture();
  if (name == 0) return -1;
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The default minifying filter wants mipmaps, and a texture without them would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  return static_cast<int>(name);
}

void DeleteTexture(int* texture) {
  if (*texture == -1) return;
  const unsigned name = static_cast<unsigned>(*texture);
  GLDeleteTextures(1, &name);
  *texture = -1;
}

}  // namespace

CRGBDIB::CRGBDIB() {
  m_pictureWidth = 1;
  m_pictureHeight = 1;
}

CRGBDIB::~CRGBDIB() {
  // Runs on the UI thread, which the store's render-object queue sees to; a last release
  // elsewhere still must not call GL without the context.
  if (IsUIThread()) {
    DeleteTexture(&m_texture);
  } else {
    QueueGLTextureDelete(m_texture);
  }
  // Needs no thread test, because DropQuad hands the buffer to the delete queue instead of calling
  // GL.
  DropQuad();
  delete m_pendingBuf;
  delete m_pendingImage;
}

void CRGBDIB::SetImage(CKTDibDC* image) {
  CKTLock lock(&m_lock);
  delete m_pendingBuf;
  m_pendingBuf = nullptr;
  delete m_pendingImage;
  // Null discards whatever was pending but leaves the uploaded texture showing, as UpdateGL then
  // finds nothing to do.
  m_pendingImage = image;
  if (image != nullptr) {
    // Taken before the upload, so GetSize answers for the new picture at once.
    m_pictureWidth = image->GetWidth();
    m_pictureHeight = image->GetHeight();
  }
}

void CRGBDIB::SetRGBBuf(CRGBBuf* buffer) {
  CKTLock lock(&m_lock);
  delete m_pendingImage;
  m_pendingImage = nullptr;
  delete m_pendingBuf;
  // The size members are left alone here; GetSize asks the pending buffer itself until it is
  // uploaded.
  m_pendingBuf = buffer;
}

void CRGBDIB::GetSize(int* width, int* height) {
  CKTLock lock(&m_lock);
  if (m_pendingBuf != nullptr) {
    *width = m_pendingBuf->GetPitch();
    *height = m_pendingBuf->GetHeight();
    return;
  }
  *width = m_pictureWidth;
  *height = m_pictureHeight;
}

void CRGBDIB::DropQuad() {
  QueueGLBufferDelete(m_quadBuffer);
  // Makes the next DrawFitted build and upload a fresh quad.
  m_quadBuffer = -1;
}

void CRGBDIB::UpdateGL() {
  // Held through the upload, so a producer handing over a new picture waits until this one is
  // done.
  CKTLock lock(&m_lock);
  if (m_pendingBuf != nullptr) {
    CRGBBuf* buffer = m_pendingBuf;
    m_pendingBuf = nullptr;
    UploadRGBBuf(buffer);
    delete buffer;
  } else if (m_pendingImage != nullptr) {
    CKTDibDC* image = m_pendingImage;
    m_pendingImage = nullptr;
    CreateTextureNow(image);
    delete image;
  }
}

void CRGBDIB::UploadRGBBuf(CRGBBuf* buffer) {
  m_flags &= ~kFlagAlpha;
  if (!buffer->IsValid()) return;
  const int pitch = buffer->GetPitch();
  const int height = buffer->GetHeight();
  // The pitch counts pixels here and is the texture's width; the columns beyond the picture's
  // width are padding. Width 100 in pitch 128 gives 0.78125, where drawing has to stop.
  m_scaleU = static_cast<float>(buffer->GetWidth()) / static_cast<float>(pitch);
  m_scaleV = 1.0f;
  if (pitch != m_pictureWidth || height != m_pictureHeight) {
    DeleteTexture(&m_texture);
    DropQuad();
  }
  m_pictureWidth = pitch;
  m_pictureHeight = height;
  m_textureWidth = pitch;
  m_textureHeight = height;
  GLenum format;
  switch (buffer->GetBytesPerPixel()) {
    case 1: format = GL_LUMINANCE; break;
    case 3: format = GL_RGB; break;
    case 4: format = GL_RGBA; break;
    default: return;  // no contents for other sizes
  }
  TextureBindingKeeper keeper;
  if (m_texture == -1) {
    m_texture = NewTexture();
    if (m_texture == -1) return;
    GLTexImage2D(static_cast<int>(format), pitch, height, format, buffer->GetBlock());
  } else {
    // Refills the existing storage, which avoids a new allocation for each frame; this call cannot
    // change the texture's size.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_texture));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pitch, height, format, GL_UNSIGNED_BYTE,
                    buffer->GetBlock());
  }
}

void CRGBDIB::CreateTextureNow(CKTDibDC* image) {
  // Comes before the test, so a surface without pixels leaves no texture and the draw calls return
  // 0 until another picture is uploaded.
  DeleteTexture(&m_texture);
  if (image == nullptr || image->GetPixels() == nullptr) return;
  const int width = image->GetWidth();
  const int height = image->GetHeight();
  const int stride = image->GetRowPitch();
  // A new size changes the texture extent the fitted quad was built with. (SetImage took
  // the picture size already; the texture size is what was uploaded last.)
  if (width != m_textureWidth || height != m_textureHeight) DropQuad();
  m_textureWidth = width;
  m_textureHeight = height;
  m_pictureWidth = width;
  m_pictureHeight = height;
  m_scaleU = stride > 0 ? static_cast<float>(width) / static_cast<float>(stride) : 1.0f;
  m_scaleV = 1.0f;
  TextureBindingKeeper keeper;
  m_texture = NewTexture();
  if (m_texture == -1) return;
  // The whole row pitch is uploaded, padding included; m_scaleU keeps the padding out of the
  // fitted quad.
  GLTexImage2D(GL_RGBA, stride, height, GL_RGBA, image->GetPixels());
  if (image->AsAlphaDIB() != nullptr) {
    // Remembered for DrawFitted, which picks its blend factor by it.
    m_flags |= kFlagAlpha;
  } else {
    m_flags &= ~kFlagAlpha;
  }
}

int CRGBDIB::Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer,
                  int vertexCount, int flags) {
  // Nothing uploaded yet, or the names were forgotten after a lost context.
  if (m_texture == -1) return 0;
  CShaderTexture* shader = ShaderTexture();
  if (shader == nullptr) return 0;
  // Flag 1: six floats a vertex, the sixth scaling the alpha (a mesh grid's hidden points).
  shader->Draw(pass, matrix, alpha, buffer, m_texture, GL_TRIANGLES, vertexCount, -1,
               GL_ONE_MINUS_SRC_ALPHA, flags & CShaderTexture::kFlagProjected);
  return 1;
}

void CRGBDIB::BuildFittedQuad(const CKTRect& target, int mirror, const int crop[4],
                              float scaleU, float scaleV, int zoom, int panX, int panY,
                              int rotation, float vertices[4][5]) {
  const float x0 = static_cast<float>(target.x);
  const float y0 = static_cast<float>(target.y);
  // Added in 64 bits, as x + width could overflow an int for extreme targets.
  const float x1 = static_cast<float>(int64_t{target.x} + target.width);
  const float y1 = static_cast<float>(int64_t{target.y} + target.height);
  float positions[4][2] = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
  if (mirror == kMirrorTurned) {
    // Each corner trades places with the one diagonally opposite, which is a half turn; the
    // texture coordinates stay as they are.
    const float turned[4][2] = {{x1, y1}, {x1, y0}, {x0, y1}, {x0, y0}};
    std::memcpy(positions, turned, sizeof(positions));
  }
  float uL = 0.0f;
  float uR = scaleU;
  float vT = 0.0f;
  float vB = scaleV;
  const int cropWidth = crop[2] - crop[0];
  const int cropHeight = crop[3] - crop[1];
  // An empty window, such as the four zeros DrawFitted passes for a full crop, keeps the whole
  // picture.
  if (cropWidth > 0 && cropHeight > 0) {
    uL = static_cast<float>(crop[0]) * scaleU / 999.0f;
    // The last per mille step inside the window maps to the edge, hence 999: a crop of 0 to 1000
    // ends at 999/999 = 1, one of 0 to 500 at 499/999.
    uR = static_cast<float>(crop[0] + cropWidth - 1) * scaleU / 999.0f;
    vT = static_cast<float>(crop[1]) * scaleV / 999.0f;
    vB = static_cast<float>(crop[1] + cropHeight - 1) * scaleV / 999.0f;
  }
  CRenderObject::FillQuad(positions, uL, vT, uR, vB, zoom, panX, panY, rotation, vertices);
}

int CRGBDIB::DrawFitted(const CFitRecord* fit) {
  if (m_texture == -1 || fit == nullptr || fit->options == nullptr) return 0;
  const CFitViewOptions& options = *fit->options;
  const int mirror = fit->mirror == kMirrorKeep ? m_lastMirror : fit->mirror;
  int crop[4] = {options.cropLeft, options.cropTop, options.cropRight, options.cropBottom};
  // A full window is turned into zeros, so that "all of it" and "no crop" compare equal below and
  // do not force a rebuild.
  if (crop[2] - crop[0] == 1000 && crop[3] - crop[1] == 1000) {
    crop[0] = crop[1] = crop[2] = crop[3] = 0;
  }
  const bool sameTarget = fit->target.x == m_lastTarget.x && fit->target.y == m_lastTarget.y &&
                          fit->target.width == m_lastTarget.width &&
                          fit->target.height == m_lastTarget.height;
  // Target, crop and mirroring are compared with the last draw; zoom, pan and rotation arrive
  // through m_changed, which SetZoomPan and SetRotation raise.
  if (m_quadBuffer != -1 &&
      (!sameTarget || std::memcmp(crop, m_lastCrop, sizeof(crop)) != 0 ||
       mirror != m_lastMirror || m_changed)) {
    DropQuad();
  }
  m_lastTarget = fit->target;
  std::memcpy(m_lastCrop, crop, sizeof(crop));
  m_lastMirror = mirror;
  if (m_quadBuffer == -1) {
    BuildFittedQuad(fit->target, mirror, crop, m_scaleU, m_scaleV, m_zoom, m_panX, m_panY,
                    m_rotation, m_quad);
    m_changed = false;
    m_quadBuffer = UploadQuad(m_quad);
    // With no buffer name m_quadBuffer stays -1, so the next draw tries again.
    if (m_quadBuffer == -1) return 0;
  }
  CShaderTexture* shader = ShaderTexture();
  if (shader == nullptr) return 0;
  if (options.tint == 1) {
    shader->DrawTinted(fit->pass, fit->matrix, options.alpha, m_quadBuffer, m_texture,
                       GL_TRIANGLE_STRIP, 4, options.tintColor);
  } else {
    // GL_ONE suits colours already multiplied by their alpha, as DecodePNGToDIB delivers them;
    // applying alpha a second time would darken soft edges.
    const int source = (m_flags & kFlagAlpha) != 0 ? GL_ONE : -1;
    shader->Draw(fit->pass, fit->matrix, options.alpha, m_quadBuffer, m_texture,
                 GL_TRIANGLE_STRIP, 4, source, GL_ONE_MINUS_SRC_ALPHA, 0);
  }
  return 1;
}

void CRGBDIB::ForgetGL() {
  // The names died with their context, and a new context may hand out the same numbers, so
  // deleting them could hit someone else's objects. A pending picture is kept and still gets
  // uploaded; one already uploaded has to be supplied again.
  m_texture = -1;
  m_quadBuffer = -1;
}
