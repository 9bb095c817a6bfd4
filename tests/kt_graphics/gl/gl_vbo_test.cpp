/*
 * Tests CVBO against a GL context from three sides: the counts of uploads and buffer names, the
 * vertices read back from the buffer, and the pixels a draw leaves. The fixture zeroes the counts
 * before each test, so expected totals add up over all the objects a test has used. Where buffers
 * are given up for deletion, a recorder catches the names instead of deleting anything.
 */
#include "gl_vbo.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "dibdc.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_test_env.h"
#include "ktrect.h"
#include "textured_draw.h"

namespace {

using kttest::GLTest;

struct Vertex {
  float x, y, z, u, v;
};

// Copies the vertices back from GL, 20 bytes each for the five floats of Vertex. The buffer must
// already exist, and the array binding is left at zero afterwards.
std::vector<Vertex> ReadVertices(const CVBO& vbo) {
  std::vector<Vertex> vertices(static_cast<size_t>(vbo.GetVertexCount()));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(vbo.GetBuffer()));
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertices.size() * 20),
                     vertices.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return vertices;
}

// Picture pixel (x, y) of the test surfaces: distinct in every channel.
uint32_t PatternPixel(int x, int y) {
  // Pixel (3, 2) gives 24 in the lowest byte, 16 in the next and 3 + 4 = 7 in the third, so
  // 0xFF071018. A step in x or y moves one channel by 8, which makes a shifted picture show.
  return 0xFF000000u | (uint32_t(y * 8 & 0xFF) << 8) | uint32_t(x * 8 & 0xFF) |
         (uint32_t((x + 2 * y) & 0xFF) << 16);
}

void FillPattern(CKTDibDC* surface) {
  for (int y = 0; y < surface->GetHeight(); ++y) {
    for (int x = 0; x < surface->GetWidth(); ++x) {
      surface->GetPixels()[y * surface->GetStride() + x] = PatternPixel(x, y);
    }
  }
}

bool NearPixel(uint32_t actual, uint32_t expected, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = static_cast<int>(actual >> shift & 0xFF);
    const int e = static_cast<int>(expected >> shift & 0xFF);
    if (std::abs(a - e) > tolerance) return false;
  }
  return true;
}

class VBOTest : public GLTest {};

TEST_F(VBOTest, TexturedRectUploadsOnlyWhenComparedInputsChange) {
  CKTDibDC surface(100, 10);
  CGLDIB* texture = new CGLDIB(&surface, 0);
  CKTDibDC otherSurface(64, 10);
  CGLDIB* otherScale = new CGLDIB(&otherSurface, 0);
  CVBO vbo;
  const CKTRect sourceA(0, 0, 10, 10), sourceB(5, 5, 20, 2);

  vbo.UpdateTexturedRect(4, 5, 100, 10, texture, 0, nullptr);
  vbo.UpdateTexturedRect(4, 5, 100, 10, texture, 0, nullptr);
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads, 1u);
  EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads, 0u);
  vbo.UpdateTexturedRect(4, 5, 100, 10, texture, 0, &sourceA);  // source is not compared
  vbo.UpdateTexturedRect(4, 5, 100, 10, texture, 0, &sourceB);
  EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads, 0u);

  // Each row differs from the one before in a single input, so an upload proves that this very
  // input is compared. The second call in the loop repeats the row and must add nothing.
  struct Change { int x, y, width, height, orientation; CGLDIB* texture; } changes[] = {
      {5, 5, 100, 10, 0, texture}, {5, 6, 100, 10, 0, texture}, {5, 6, 99, 10, 0, texture},
      {5, 6, 99, -10, 0, texture}, {5, 6, 99, -10, 2, texture}, {5, 6, 99, -10, 2, otherScale},
  };
  uint64_t expectedSubData = 0;
  for (const Change& c : changes) {
    vbo.UpdateTexturedRect(c.x, c.y, c.width, c.height, c.texture, c.orientation, nullptr);
    vbo.UpdateTexturedRect(c.x, c.y, c.width, c.height, c.texture, c.orientation, nullptr);
    EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads, ++expectedSubData);
  }
  EXPECT_EQ(GetGLCallCounts().buffersGenerated, 1u);

  // After a lost context the next update makes a fresh buffer.
  const GLuint oldName = static_cast<GLuint>(vbo.GetBuffer());
  // The context is not really lost here, so the old name stays valid in GL and is deleted by hand
  // below.
  vbo.ForgetGLBuffer();
  // These are the inputs of the last row again, so only the forgotten buffer can cause the upload.
  vbo.UpdateTexturedRect(5, 6, 99, -10, otherScale, 2, nullptr);
  EXPECT_EQ(GetGLCallCounts().buffersGenerated, 2u);
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads, 2u);
  glDeleteBuffers(1, &oldName);
  texture->Release();
  otherScale->Release();
}

TEST_F(VBOTest, QuadUVComparesItsInputsAndBuildQuadAlwaysUploads) {
  CVBO quad;
  quad.UpdateQuadUV(64, 32, 0.25f, 0.0f, 0.75f, 0.5f);
  quad.UpdateQuadUV(64, 32, 0.25f, 0.0f, 0.75f, 0.5f);
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads + GetGLCallCounts().bufferSubDataUploads, 1u);
  quad.UpdateQuadUV(64, 32, 0.5f, 0.0f, 1.0f, 0.5f);  // same extent, new origin
  EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads, 1u);
  const std::vector<Vertex> uv = ReadVertices(quad);
  const Vertex expectedUV[4] = {{0, 0, 0, 0.5f, 0}, {0, 32, 0, 0.5f, 0.5f},
                                {64, 0, 0, 1, 0}, {64, 32, 0, 1, 0.5f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(uv[i].x, expectedUV[i].x);
    EXPECT_FLOAT_EQ(uv[i].y, expectedUV[i].y);
    EXPECT_FLOAT_EQ(uv[i].u, expectedUV[i].u);
    EXPECT_FLOAT_EQ(uv[i].v, expectedUV[i].v);
  }

  CVBO built;
  built.BuildQuad(10, 20, 0.5f, 1.0f);
  built.BuildQuad(10, 20, 0.5f, 1.0f);
  // The first BuildQuad allocates the buffer and the second overwrites it although nothing
  // changed; with the one overwrite of the other quad above, that makes two.
  EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads, 2u);
  const std::vector<Vertex> v = ReadVertices(built);
  EXPECT_FLOAT_EQ(v[3].x, 10);
  EXPECT_FLOAT_EQ(v[3].y, 20);
  EXPECT_FLOAT_EQ(v[3].u, 0.5f);
  EXPECT_FLOAT_EQ(v[3].v, 1.0f);
}

TEST_F(VBOTest, OrientationChoosesTheCornerEachVertexShows) {
  CKTDibDC surface(100, 10);
  CGLDIB* texture = new CGLDIB(&surface, 0);
  // The source starts at (10, 2) and is 50 by 6, so it ends at (60, 8). The 100-pixel picture
  // fills only part of a 128-wide texture, hence u is divided by 128, while v is divided by the
  // full height of 10.
  const float uL = 10.0f / 128, vT = 2.0f / 10, uR = 60.0f / 128, vB = 8.0f / 10;
  const CKTRect source(10, 2, 50, 6);
  // first, second, third, fourth vertex: (u, v)
  const float expected[6][4][2] = {
      {{uL, vT}, {uL, vB}, {uR, vT}, {uR, vB}},
      {{uL, vB}, {uR, vB}, {uL, vT}, {uR, vT}},
      {{uL, vT}, {uR, vT}, {uL, vB}, {uR, vB}},
      {{uR, vB}, {uR, vT}, {uL, vB}, {uL, vT}},
      {{0, 0}, {0, 0}, {0, 0}, {0, 0}},  // orientation 4
      {{0, 0}, {0, 0}, {0, 0}, {0, 0}},  // orientation 5
  };
  // The corners are the same for each orientation: turning changes only which part of the picture
  // a vertex shows. Orientation 1 is a quarter turn clockwise, 2 a mirroring in the main diagonal
  // and 3 a half turn; 4 and 5 keep the positions but get zero texture coordinates.
  const float positions[4][2] = {{3, 4}, {3, 24}, {33, 4}, {33, 24}};
  for (int orientation = 0; orientation < 6; ++orientation) {
    CVBO vbo;
    vbo.UpdateTexturedRect(3, 4, 30, 20, texture, orientation, &source);
    const std::vector<Vertex> v = ReadVertices(vbo);
    ASSERT_EQ(v.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(v[i].x, positions[i][0]);
      EXPECT_FLOAT_EQ(v[i].y, positions[i][1]);
      EXPECT_FLOAT_EQ(v[i].z, 0);
      EXPECT_FLOAT_EQ(v[i].u, expected[orientation][i][0]) << orientation << " " << i;
      EXPECT_FLOAT_EQ(v[i].v, expected[orientation][i][1]) << orientation << " " << i;
    }
  }
  // Without a source rectangle the extent is the texture's scale.
  CVBO whole;
  whole.UpdateTexturedRect(0, 0, 100, 10, texture, 0, nullptr);
  EXPECT_FLOAT_EQ(ReadVertices(whole)[3].u, 0.78125f);
  EXPECT_FLOAT_EQ(ReadVertices(whole)[3].v, 1.0f);
  texture->Release();
}

TEST_F(VBOTest, TexturedRectDrawsThePictureAndTurnsIt) {
  kttest::TexturedDraw draw;
  CKTDibDC surface(100, 10);
  FillPattern(&surface);
  CGLDIB* texture = new CGLDIB(&surface, CGLDIB::kFlagNearest);

  ClearFrame();
  CVBO upright;
  upright.UpdateTexturedRect(0, 0, 100, 10, texture, 0, nullptr);
  ASSERT_TRUE(draw.Draw(upright, *texture, gl().Width(), gl().Height()));
  // Orientation 1: the picture's left column, bottom to top, becomes the top row.
  CVBO turned;
  turned.UpdateTexturedRect(120, 0, 10, 100, texture, 1, nullptr);
  ASSERT_TRUE(draw.Draw(turned, *texture, gl().Width(), gl().Height()));
  // Both draws are checked in one pass over the picture. For x = 0, y = 0 the turned copy at (120,
  // 0) must show picture pixel (0, 9), the bottom left corner.
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 100; ++x) {
      ASSERT_TRUE(NearPixel(gl().PixelAt(x, y), PatternPixel(x, y), 1)) << x << "," << y;
      ASSERT_TRUE(NearPixel(gl().PixelAt(120 + y, x), PatternPixel(x, 9 - y), 1))
          << x << "," << y;
    }
  }
  texture->Release();
}

TEST_F(VBOTest, NineSliceKeepsCornersAtTextureSize) {
  kttest::TexturedDraw draw;
  kttest::NameQueueRecorder queues;
  CKTDibDC surface(30, 30);
  FillPattern(&surface);
  CGLDIB* texture = new CGLDIB(&surface, CGLDIB::kFlagNearest);
  CVBO skin;
  skin.UpdateNineSlice(0, 0, 100, 40, texture, 10);
  const int firstBuffer = skin.GetBuffer();
  skin.UpdateNineSlice(0, 0, 100, 40, texture, 10);  // rebuilt even when unchanged
  // The rebuild gave its old buffer up to the deletion queue and allocated a new one, which is why
  // two full uploads are counted.
  EXPECT_EQ(queues.Buffers(), std::vector<int>{firstBuffer});
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads, 2u);
  // Nine cells of two triangles with three vertices each make 54.
  EXPECT_EQ(skin.GetVertexCount(), 54);
  EXPECT_EQ(skin.GetDrawMode(), GL_TRIANGLES);

  ClearFrame();
  ASSERT_TRUE(draw.Draw(skin, *texture, gl().Width(), gl().Height()));
  // Independent mapping: 10 pixels of corner at each end, the middle stretched 80 -> 10.
  auto sourceOf = [](int p, int size) {
    // Position 95 of 100 lies 5 into the far corner and maps to 25; position 50 maps to 10 + 40 *
    // 10 / 80 = 15.
    if (p < 10) return p;
    if (p >= size - 10) return 20 + (p - (size - 10));
    return 10 + (p - 10) * 10 / (size - 20);
  };
  // One texel off in both x and y changes the channels by 8, 8 and 3, so the tolerance of 9 admits
  // a neighbouring texel in the stretched parts but not one two steps away. Corners are drawn
  // unscaled and get no such room.
  int stretchedMismatches = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 100; ++x) {
      const uint32_t expected = PatternPixel(sourceOf(x, 100), sourceOf(y, 40));
      const bool corner = (x < 10 || x >= 90) && (y < 10 || y >= 30);
      if (corner) {
        ASSERT_TRUE(NearPixel(gl().PixelAt(x, y), expected, 1)) << x << "," << y;
      } else if (!NearPixel(gl().PixelAt(x, y), expected, 9)) {
        ++stretchedMismatches;  // a texel edge can fall on a pixel centre
      }
    }
  }
  EXPECT_EQ(stretchedMismatches, 0);
  EXPECT_EQ(gl().PixelAt(100, 20), 0u);
  EXPECT_EQ(gl().PixelAt(50, 40), 0u);
  texture->Release();
  const GLuint name = static_cast<GLuint>(firstBuffer);
  glDeleteBuffers(1, &name);
}

TEST_F(VBOTest, ThreeSliceShrinksCapsToFitAndReportsDegenerateOnes) {
  kttest::NameQueueRecorder queues;
  // In the first row caps of 8 + 8 do not fit into 10, so they shrink and one pixel of middle is
  // left, from 5 to 6. In the second the right cap starts at 120 - 12 = 108.
  struct Case { int x, width, leftCap, rightCap; float columns[4]; } cases[] = {
      {0, 10, 8, 8, {0, 5, 6, 10}},      // narrower than the caps: 5 and 4
      {20, 100, 8, 12, {20, 28, 108, 120}},
      {0, 3, 1, 1, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    CVBO bar;
    bar.UpdateThreeSlice(c.x, 7, c.width, 16, nullptr, c.leftCap, c.rightCap);
    const std::vector<Vertex> v = ReadVertices(bar);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(bar.GetDrawMode(), GL_TRIANGLE_STRIP);
    // Each column holds a top and a bottom vertex, so column n sits at indices 2n and 2n + 1.
    for (int column = 0; column < 4; ++column) {
      EXPECT_FLOAT_EQ(v[column * 2].x, c.columns[column]) << c.width << " " << column;
      EXPECT_FLOAT_EQ(v[column * 2 + 1].x, c.columns[column]);
      EXPECT_FLOAT_EQ(v[column * 2].y, 7);
      EXPECT_FLOAT_EQ(v[column * 2 + 1].y, 23);
      // Without a texture the picture is the rectangle itself.
      EXPECT_FLOAT_EQ(v[column * 2].u, (c.columns[column] - c.x) / c.width);
      EXPECT_FLOAT_EQ(v[column * 2 + 1].v, 1.0f);
    }
  }

  CKTDibDC surface(16, 16);
  CGLDIB* texture = new CGLDIB(&surface, 0);
  kttest::ReportRecorder reports;
  CVBO degenerate;
  degenerate.UpdateThreeSlice(0, 0, 30, 16, texture, 20, 20);  // texture caps overlap
  EXPECT_GE(reports.AssertionCount(), 1);
  EXPECT_NE(degenerate.GetBuffer(), -1);  // still uploaded
  // Index 6 is the top of the last column, so its u is the right edge of the picture.
  EXPECT_FLOAT_EQ(ReadVertices(degenerate)[6].u, 0.5f);  // scale u of a 16-px picture
  texture->Release();
  for (int name : queues.Buffers()) {
    const GLuint glName = static_cast<GLuint>(name);
    glDeleteBuffers(1, &glName);
  }
}

TEST_F(VBOTest, DestructorQueuesTheBufferWithoutAGLCall) {
  kttest::NameQueueRecorder queues;
  int name = -1;
  {
    CVBO vbo;
    vbo.BuildQuad(8, 8, 1, 1);
    name = vbo.GetBuffer();
    ResetGLCallCounts();
  }
  { CVBO neverBuilt; }
  const GLCallCounts counts = GetGLCallCounts();
  EXPECT_EQ(counts.bufferDeleteCalls, 0u);
  EXPECT_EQ(queues.Buffers(), std::vector<int>{name});
  // GL still knows the buffer, so the destructor has only passed its name on. The unbuilt object
  // queued nothing, or the list above would hold a second entry.
  EXPECT_TRUE(glIsBuffer(static_cast<GLuint>(name)));
  const GLuint glName = static_cast<GLuint>(name);
  glDeleteBuffers(1, &glName);
}

TEST_F(VBOTest, ArrayBuiltBufferAndLaterUpdatesOfOtherSizes) {
  kttest::NameQueueRecorder queues;
  const float u[3] = {0, 1, 0}, v[3] = {0, 0, 1}, x[3] = {1, 2, 3}, y[3] = {4, 5, 6};
  CVBO bar(u, v, x, y, 3);
  ASSERT_EQ(bar.GetVertexCount(), 3);
  const std::vector<Vertex> vertices = ReadVertices(bar);
  EXPECT_FLOAT_EQ(vertices[2].x, 3);
  EXPECT_FLOAT_EQ(vertices[2].y, 6);
  EXPECT_FLOAT_EQ(vertices[2].v, 1);

  // Four vertices do not fit the three-vertex allocation: reallocated, no GL error.
  bar.UpdateTexturedRect(0, 0, 10, 10, nullptr, 0, nullptr);
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads, 2u);
  EXPECT_EQ(ReadVertices(bar)[3].u, 1.0f);

  // A nine-slice at the same rectangle and scale is no textured rectangle.
  CKTDibDC surface(30, 30);
  CGLDIB* texture = new CGLDIB(&surface, 0);
  CVBO mixed;
  mixed.UpdateNineSlice(0, 0, 30, 30, texture, 10);
  // A comparison that looked only at rectangle and scale would skip this update and leave the 54
  // triangle vertices in place.
  mixed.UpdateTexturedRect(0, 0, 30, 30, texture, 0, nullptr);
  EXPECT_EQ(mixed.GetVertexCount(), 4);
  EXPECT_EQ(mixed.GetDrawMode(), GL_TRIANGLE_STRIP);
  EXPECT_FLOAT_EQ(ReadVertices(mixed)[3].x, 30);
  EXPECT_FLOAT_EQ(ReadVertices(mixed)[3].y, 30);
  texture->Release();

  kttest::ReportRecorder reports;
  // Three inputs are turned down: a missing x array, a count of zero and a missing picture. Each
  // object keeps -1 as its buffer, and together they log three lines.
  CVBO refused(u, v, nullptr, y, 3);
  CVBO empty(u, v, x, y, 0);
  EXPECT_EQ(refused.GetBuffer(), -1);
  EXPECT_EQ(empty.GetBuffer(), -1);
  CVBO noPicture;
  noPicture.UpdateNineSlice(0, 0, 10, 10, nullptr, 2);
  EXPECT_EQ(noPicture.GetBuffer(), -1);
  EXPECT_EQ(reports.LogLines().size(), 3u);
}

}  // namespace
