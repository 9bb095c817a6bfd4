#pragma once
// A minimal textured-quad program for pixel tests of textures and vertex buffers: it
// draws a CVBO's vertices (x, y, z, u, v) in pixel coordinates of the frame buffer.
#include "gl_program.h"

class CGLDIB;
class CVBO;

namespace kttest {

extern const char kTexturedVertexSource[];
extern const char kTexturedFragmentSource[];

class TexturedDraw : public CGLProgram {
 public:
  TexturedDraw();
  // Draws with nearest sampling as the texture's flags say; false when the program or
  // the buffer is missing (the draw is then skipped).
  bool Draw(const CVBO& vbo, const CGLDIB& texture, int frameWidth, int frameHeight);

 private:
  int m_handle = 0;
  int m_positionLocation = -1;
  int m_texCoordLocation = -1;
  int m_matrixLocation = -1;
  int m_samplerLocation = -1;
};

}  // namespace kttest
