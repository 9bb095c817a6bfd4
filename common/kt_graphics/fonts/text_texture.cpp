/*
 * Turns 8-bit coverage or RGBA bytes into GL textures and frees them again. MakeTextDIB goes
 * through CreateTextTexture and wraps the name it gets in a CGLDIB, while UpdateTextTexture
 * rewrites part of an existing texture. Both creating and updating put back the texture binding
 * and unpack alignment they found, so other drawing code keeps its state. A texture travels as an
 * int, with -1 for none.
 */
#include "text_texture.h"

#include <GL/glew.h>

#include "gl_calls.h"
#include "gl_es.h"
#include "gl_name_queue.h"
#include "ktreport.h"
#include "ui_thread.h"

namespace {

void SetTextureParameters() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

int CreateTextTexture(const uint8_t* pixels, int textureWidth, int textureHeight, bool rgba) {
  if (!IsUIThread()) {
    ReportAssertion(__FILE__, __LINE__, 1);  // text textures are made on the UI thread
    return -1;
  }
  const unsigned name = GLGenTexture();
  if (name == 0) return -1;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, name);
  SetTextureParameters();
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  // The rows are packed without padding. At GL's default alignment of 4, an alpha row of 6 bytes
  // would be read as 8 and the image would slant.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GLTexImage2D(rgba ? GL_RGBA : GL_ALPHA, textureWidth, textureHeight,
               rgba ? GL_RGBA : GL_ALPHA, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
  return int(name);
}

void UpdateTextTexture(int texture, const uint8_t* pixels, int width, int height, bool rgba) {
  // Off the UI thread this returns without a report, and the texture keeps its old pixels.
  if (texture < 0 || !IsUIThread()) return;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, GLuint(texture));
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, rgba ? GL_RGBA : GL_ALPHA,
                  GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
}

int DeleteTextTextureNow(int texture) {
  if (texture < 0) return -1;
  if (IsUIThread()) {
    const unsigned name = unsigned(texture);
    GLDeleteTextures(1, &name);
  } else {
    ReportAssertion(__FILE__, __LINE__, 1);  // immediate deletion belongs to the UI thread
    QueueGLTextureDelete(texture);
  }
  // A caller can store this result over its old name, so that a second deletion ends at the first
  // test.
  return -1;
}

CGLDIB* MakeTextDIB(const uint8_t* pixels, int width, int height, int textureWidth,
                    int textureHeight, bool rgba, int flags, int baseline) {
  const int texture = CreateTextTexture(pixels, textureWidth, textureHeight, rgba);
  if (texture < 0) return nullptr;
  CGLDIB* dib = new CGLDIB(texture, width, height, textureWidth, textureHeight);
  dib->SetFlags(flags);
  dib->SetTextBaseline(baseline);
  return dib;
}
