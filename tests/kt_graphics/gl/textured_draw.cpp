/*
 * Builds a small texture-mapping program and issues one draw call with it. The constructor links
 * the two shader sources and looks up the attribute and uniform locations once; Draw then uses
 * those locations to connect a vertex buffer, a texture and a pixel-space projection before
 * drawing. The program must be current before its uniforms are set, and the buffer must be bound
 * before the attribute pointers are given.
 */
#include "textured_draw.h"

#include <GL/glew.h>

#include "gl_es.h"
#include "gl_vbo.h"
#include "matrix.h"

namespace kttest {

const char kTexturedVertexSource[] =
    "attribute vec3 a_position;\n"
    "attribute vec2 a_texCoord;\n"
    "uniform mat4 u_mvp;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  v_texCoord = a_texCoord;\n"
    "  gl_Position = u_mvp * vec4(a_position, 1.0);\n"
    "}\n";

const char kTexturedFragmentSource[] =
    "uniform sampler2D u_texture;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(u_texture, v_texCoord);\n"
    "}\n";

TexturedDraw::TexturedDraw() {
  const GLAttribBinding bindings[] = {{0, "a_position"}, {1, "a_texCoord"}};
  m_handle = BuildProgram(kTexturedVertexSource, kTexturedFragmentSource, bindings, 2);
  m_positionLocation = GetAttribLocation(m_handle, "a_position");
  m_texCoordLocation = GetAttribLocation(m_handle, "a_texCoord");
  m_matrixLocation = GetUniformLocation(m_handle, "u_mvp");
  m_samplerLocation = GetUniformLocation(m_handle, "u_texture");
}

bool TexturedDraw::Draw(const CVBO& vbo, const CGLDIB& texture, int frameWidth,
                        int frameHeight) {
  if (vbo.GetBuffer() == -1 || !texture.HasTexture()) return false;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture.GetTexture()));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(vbo.GetBuffer()));
  glDisable(GL_BLEND);
  if (!UseProgram(m_handle)) {
    // The buffer is already bound here, so this exit has to unbind it just as the normal one does.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return false;
  }
  // The sampler takes a texture unit number, not a texture name; 0 matches GL_TEXTURE0 above.
  glUniform1i(m_samplerLocation, 0);
  CGLVertexAttribEnabler attributes;
  const GLsizei stride = CVBO::kVertexBytes;
  glVertexAttribPointer(m_positionLocation, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  attributes.Enable(m_positionLocation);
  // The texture coordinates follow three position floats, 3 x 4 = 12 bytes into each vertex.
  glVertexAttribPointer(m_texCoordLocation, 2, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(12));
  attributes.Enable(m_texCoordLocation);
  Matrix4 projection;
  MatrixOrtho(0.0f, static_cast<float>(frameWidth), 0.0f, static_cast<float>(frameHeight),
              -1.0f, 1.0f, projection);
  glUniformMatrix4fv(m_matrixLocation, 1, GL_FALSE, projection);
  glDrawArrays(vbo.GetDrawMode(), 0, vbo.GetVertexCount());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

}  // namespace kttest
