/*
 * Builds the vertex buffers of the shape classes through Update, reads them back from GL and
 * compares them with positions, vectors, texture coordinates and colours worked out by hand. The
 * classes share one habit: Update remembers its inputs and uploads only when one that it compares
 * has changed, so many tests count uploads instead of reading data. Destructors do not delete a
 * buffer but queue its name. The NameQueueRecorder is therefore declared first in each test, so
 * that it outlives the shapes and catches the names they queue.
 */
#include "gl_shape_vbo.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dibdc.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_test_env.h"
#include "ktrect.h"

namespace {

using kttest::GLTest;
using kttest::NameQueueRecorder;

// Count is in floats and must not exceed what the buffer holds: GL rejects a range past the end
// and the vector would stay all zeros. Leaves no buffer bound.
std::vector<float> ReadFloats(int buffer, int count) {
  std::vector<float> out(static_cast<size_t>(count));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, count * 4, out.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return out;
}

class ShapeVBOTest : public GLTest {};

// A round rectangle is a grid of nine regions of two triangles each: 9 * 6 = 54 vertices, or 8 * 6
// = 48 when the centre is not filled.
TEST_F(ShapeVBOTest, RoundRectCountsWithAndWithoutTheCentre) {
  NameQueueRecorder queue;
  CRoundRectVBO filled;
  filled.Update(100, 40, 10, 0xFF000000u, 0xFFFFFFFFu, 0, 1, 0, kCornersAll);
  EXPECT_EQ(filled.GetVertexCount(), 54);
  EXPECT_EQ(filled.GetVertexCountWithoutCentre(), 48);
  CRoundRectVBO frame;
  frame.Update(100, 40, 10, 0xFF000000u, 0xFFFFFFFFu, 0, 0, 0, kCornersAll);
  EXPECT_EQ(frame.GetVertexCount(), 48);
  EXPECT_EQ(frame.GetVertexCountWithoutCentre(), 48);
}

TEST_F(ShapeVBOTest, RoundRectMidColoursAndCornerVectors) {
  NameQueueRecorder queue;
  CRoundRectVBO box;
  box.Update(100, 40, 10, 0xFF000000u, 0xFFFFFFFFu, 0, 1, 0, kCornersAll);
  // Blends by position over length and cuts off the fraction: 255 * 10 / 40 = 63.75 gives 63, or
  // 0x3F. A length of 0 returns the first colour and so avoids a division by zero.
  EXPECT_EQ(CRoundRectVBO::BlendColor(0xFF000000u, 0xFFFFFFFFu, 10, 40), 0xFF3F3F3Fu);  // 63
  EXPECT_EQ(CRoundRectVBO::BlendColor(0xFF000000u, 0xFFFFFFFFu, 30, 40), 0xFFBFBFBFu);  // 191
  EXPECT_EQ(CRoundRectVBO::BlendColor(0x11223344u, 0xFFFFFFFFu, 5, 0), 0x11223344u);
  // Nine floats a vertex: position at 0 to 2, corner vector at 3 and 4, colour at 5 to 8.
  const std::vector<float> v = ReadFloats(box.GetBuffer(), 54 * 9);
  // Region 0 (top-left corner), vertex 1 = (left, top): at (0, 0), vector (-10, -10), black.
  const float* topLeft = &v[1 * 9];
  EXPECT_FLOAT_EQ(topLeft[0], 0);
  EXPECT_FLOAT_EQ(topLeft[1], 0);
  EXPECT_FLOAT_EQ(topLeft[3], -10);
  EXPECT_FLOAT_EQ(topLeft[4], -10);
  EXPECT_FLOAT_EQ(topLeft[5], 0);
  EXPECT_FLOAT_EQ(topLeft[8], 1);
  // Its vertex 0 = (left, bottom) carries mid-top.
  EXPECT_NEAR(v[0 * 9 + 5], 63 / 255.0f, 1e-6);
  EXPECT_FLOAT_EQ(v[0 * 9 + 1], 10);
  // The centre region (last six) is (0, 0) everywhere, mid-top to mid-bottom.
  const float* centre = &v[48 * 9];
  // The centre follows the eight outer regions, hence vertex 48. Being last, it can be left out by
  // drawing fewer vertices. Its zero vector keeps it clear of any rounding, and its colours are
  // those at y = 30 and y = 10.
  EXPECT_FLOAT_EQ(centre[3], 0);
  EXPECT_FLOAT_EQ(centre[4], 0);
  EXPECT_NEAR(centre[5], 191 / 255.0f, 1e-6);  // (left, bottom) first
  EXPECT_NEAR(v[49 * 9 + 5], 63 / 255.0f, 1e-6);
}

TEST_F(ShapeVBOTest, SquareCornersBecomeNarrowerEdgeRegions) {
  NameQueueRecorder queue;
  CRoundRectVBO box;
  // The last argument holds the corners to round, here none. The vertex count stays at 54, because
  // a square corner is still a region, only one pixel narrower on its outer side.
  box.Update(100, 40, 10, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1, 0, 0);
  EXPECT_EQ(box.GetVertexCount(), 54);
  const std::vector<float> v = ReadFloats(box.GetBuffer(), 54 * 9);
  // Top-left: x from 1 to 10, vectors of a top edge (0, -10) on top, (0, 0) below.
  EXPECT_FLOAT_EQ(v[1 * 9 + 0], 1);
  EXPECT_FLOAT_EQ(v[2 * 9 + 0], 10);
  EXPECT_FLOAT_EQ(v[1 * 9 + 3], 0);
  EXPECT_FLOAT_EQ(v[1 * 9 + 4], -10);
  // Top-right: x from 90 to 99.
  EXPECT_FLOAT_EQ(v[(6 + 1) * 9 + 0], 90);
  EXPECT_FLOAT_EQ(v[(6 + 2) * 9 + 0], 99);
  EXPECT_FLOAT_EQ(v[(6 + 2) * 9 + 3], 0);
}

TEST_F(ShapeVBOTest, RoundRectUploadsOnlyOnChangeAndRemakesAGrowingBuffer) {
  NameQueueRecorder queue;
  CRoundRectVBO box;
  struct Step {
    const char* label;
    int fillCentre;
    uint32_t top;
    // Expected calls in the step: new storage through glBufferData, an update in place through
    // glBufferSubData, and deletions.
    uint64_t data, sub, deletes;
  } const steps[] = {
      {"first build", 0, 0xFF0000FF, 1, 0, 0},
      {"unchanged", 0, 0xFF0000FF, 0, 0, 0},
      {"colour changed", 0, 0xFF00FF00, 0, 1, 0},
      {"centre added: more vertices", 1, 0xFF00FF00, 1, 0, 1},
      {"centre dropped: fewer, in place", 0, 0xFF00FF00, 0, 1, 0},
  };
  // The steps share one box and each builds on the one before, so their order matters. Going from
  // 48 to 54 vertices outgrows the storage, so the buffer is deleted and made again; going back to
  // 48 fits and is written in place.
  for (const Step& step : steps) {
    ResetGLCallCounts();
    box.Update(80, 30, 8, step.top, 0xFF000000, 0, step.fillCentre, 0, kCornersAll);
    const GLCallCounts counts = GetGLCallCounts();
    EXPECT_EQ(counts.bufferDataUploads, step.data) << step.label;
    EXPECT_EQ(counts.bufferSubDataUploads, step.sub) << step.label;
    EXPECT_EQ(counts.bufferDeleteCalls, step.deletes) << step.label;
  }
  // Mode 1 compares its key; mode 0 does not.
  CRoundRectVBO keyed(1);
  keyed.Update(20, 20, 4, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 1, 15);
  ResetGLCallCounts();
  // Only the eighth argument differs from the build before, so the upload shows that mode 1 takes
  // it into account.
  keyed.Update(20, 20, 4, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 2, 15);
  EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads, 1u);
  ResetGLCallCounts();
  // Repeats the inputs of the last step apart from the key of 99, which mode 0 ignores.
  box.Update(80, 30, 8, 0xFF00FF00, 0xFF000000, 0, 0, 99, kCornersAll);
  EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads, 0u);
}

TEST_F(ShapeVBOTest, DestructorsQueueTheBufferAndForgetMakesANewOne) {
  NameQueueRecorder queue;
  int names[6] = {};
  {
    CRoundRectVBO round;
    round.Update(10, 10, 2, 0, 0, 0, 1, 0, 15);
    CRoundDIBVBO dib;
    dib.Update(10, 10, 2, 15, nullptr);
    CFlowPathVBO flow;
    flow.Update(nullptr, 0, 0, 0, 0, 50, 20, 0xFFFFFFFF, 2, 5);
    CGradientVBO gradient;
    gradient.Update(CKTRect(0, 0, 10, 10), 1, 2, 3, 4, true);
    CKTDibDC surface(16, 16);
    CGLDIB* texture = new CGLDIB(&surface, 0);
    CTextureColorVBO colors;
    const uint32_t four[4] = {1, 2, 3, 4};
    colors.Update(CKTRect(0, 0, 10, 10), four, 255, texture, nullptr);
    CScrollBarVBO bar;
    bar.Update(100, 10, texture, true, 4, 4);
    texture->Release();
    names[0] = round.GetBuffer();
    names[1] = dib.GetBuffer();
    names[2] = flow.GetBuffer();
    names[3] = gradient.GetBuffer();
    names[4] = colors.GetBuffer();
    names[5] = bar.GetBuffer();
    // Reset as the last act inside the block, so the count read after it covers the destructors
    // alone.
    ResetGLCallCounts();
  }
  EXPECT_EQ(GetGLCallCounts().bufferDeleteCalls, 0u);
  std::vector<int> queued = queue.Buffers();
  // Locals are destroyed in reverse order of declaration, so the names arrive in another order
  // than they were noted; both lists are sorted before comparing.
  std::sort(queued.begin(), queued.end());
  std::vector<int> expected(std::begin(names), std::end(names));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(queued, expected);

  CRoundRectVBO round;
  round.Update(10, 10, 2, 0, 0, 0, 1, 0, 15);
  const int first = round.GetBuffer();
  // Forgetting the buffer must also void the remembered inputs: the Update below passes the same
  // values and still has to build a new buffer.
  round.ForgetGLBuffer();
  ResetGLCallCounts();
  round.Update(10, 10, 2, 0, 0, 0, 1, 0, 15);
  EXPECT_EQ(GetGLCallCounts().buffersGenerated, 1u);
  EXPECT_EQ(GetGLCallCounts().bufferDeleteCalls, 0u);
  EXPECT_NE(round.GetBuffer(), -1);
  EXPECT_TRUE(glIsBuffer(static_cast<GLuint>(first)));  // forgotten, not deleted
  const GLuint forgotten = static_cast<GLuint>(first);
  glDeleteBuffers(1, &forgotten);
}

TEST_F(ShapeVBOTest, RoundDIBRegionsTextureCoordinatesAndMatrix) {
  NameQueueRecorder queue;
  CRoundDIBVBO plain(0);
  ResetGLCallCounts();
  plain.Update(100, 40, 10, kCornersAll, nullptr);
  EXPECT_EQ(plain.GetVertexCount(), 54);
  plain.Update(100, 40, 10, kCornersAll, nullptr);
  // Two equal calls of Update add up to one upload, whichever of the two GL calls carried it.
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads + GetGLCallCounts().bufferSubDataUploads, 1u);
  // Seven floats a vertex: position, then u and v at 3 and 4, then the corner vector at 5 and 6.
  // Here the vector has length 1 per axis, not the radius as in CRoundRectVBO.
  std::vector<float> v = ReadFloats(plain.GetBuffer(), 54 * 7);
  // Top-left corner's (left, top): (0, 0), uv (0, 0), vector (-1, -1).
  EXPECT_FLOAT_EQ(v[7 + 3], 0);
  EXPECT_FLOAT_EQ(v[7 + 5], -1);
  EXPECT_FLOAT_EQ(v[7 + 6], -1);
  // (left, bottom) of the top-left corner: (0, 10) -> v = 0.25.
  EXPECT_FLOAT_EQ(v[4], 0.25f);

  // Mode 1 mirrors v: the top row, 0 in mode 0, becomes 1.
  CRoundDIBVBO flipped(1);
  flipped.Update(100, 40, 10, 0, nullptr);
  v = ReadFloats(flipped.GetBuffer(), 54 * 7);
  EXPECT_FLOAT_EQ(v[7 + 4], 1.0f);  // v turned upside down
  EXPECT_FLOAT_EQ(v[7 + 5], 0.0f);  // square corner: no vector
  EXPECT_FLOAT_EQ(v[7 + 6], 0.0f);

  // With a matrix the coordinates are the vertex's place on the target.
  Matrix4 ortho;
  MatrixOrtho(0, 100, 0, 40, -1, 1, ortho);
  CRoundDIBVBO screen(0);
  screen.Update(100, 40, 10, kCornersAll, &ortho);
  v = ReadFloats(screen.GetBuffer(), 54 * 7);
  // The matrix takes (0, 0) to clip position (-1, 1), and moving that range to 0 to 1 gives (0,
  // 1).
  EXPECT_NEAR(v[7 + 3], 0.0f, 1e-6);
  EXPECT_NEAR(v[7 + 4], 1.0f, 1e-6);  // top of the target is y' = 1
  ResetGLCallCounts();
  Matrix4 other;
  MatrixOrtho(0, 200, 0, 40, -1, 1, other);
  // Only the matrix has changed, and the coordinates depend on it, so it has to be among the
  // compared inputs.
  screen.Update(100, 40, 10, kCornersAll, &other);
  EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads, 1u);
}

TEST_F(ShapeVBOTest, FlowPathRoutesCornersAndRadius) {
  NameQueueRecorder queue;
  CFlowPathVBO flow;
  FlowSegment records[CFlowPathVBO::kMaxRecords];
  // With both ends horizontal the path runs across, down and across: three straight pieces joined
  // by two corners. The middle piece is 50 long and shared by both corners, so the asked radius of
  // 40 is cut to 25. Update returns the number of records, each of which makes six vertices.
  EXPECT_EQ(flow.Update(records, 0, 0, 0, 0, 100, 50, 0xFF00FF00, 4, 40), 5);
  EXPECT_EQ(flow.GetVertexCount(), 30);
  EXPECT_EQ(flow.GetUsedRadius(), 25);
  // Kind 0 is a horizontal piece and 1 a vertical one; the other numbers are corners.
  const int kinds[5] = {0, 2, 1, 8, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(records[i].kind, kinds[i]) << i;
  // First piece shortened to x = 25, the corner from (25, 0) to (50, 25) around (25, 25).
  EXPECT_FLOAT_EQ(records[0].endX, 25);
  EXPECT_FLOAT_EQ(records[1].centreX, 25);
  EXPECT_FLOAT_EQ(records[1].centreY, 25);
  EXPECT_FLOAT_EQ(records[1].endX, 50);
  EXPECT_FLOAT_EQ(records[1].endY, 25);
  // Fields a and b give the direction at the start and the end, 0 for horizontal and 1 for
  // vertical. When they differ there is a single corner, so a leg can give its whole length to the
  // radius: legs of 40 and 30 cut 50 to 30. The kind tells directions apart too: up then right is
  // 3, while left then down, which joins the same two sides, is 7. A kind1 of -1 marks a path of
  // one piece, where no corner is checked.
  struct Route {
    int a, b;
    float x1, y1, x2, y2, radius;
    int records, kind1, radiusUsed;
  } const routes[] = {
      {0, 0, 0, 10, 80, 10, 5, 1, -1, 5},       // equal y: one piece
      {1, 1, 10, 0, 10, 60, 5, 1, -1, 5},       // equal x: one piece
      {1, 0, 0, 0, 40, 30, 50, 3, 8, 30},       // down then right
      {0, 1, 40, 0, 0, 30, 6, 3, 7, 6},         // left then down
      {0, 1, 0, 30, 40, 0, 6, 3, 9, 6},         // right then up
      {1, 0, 40, 30, 0, 0, 6, 3, 6, 6},         // up then left
      {1, 0, 0, 30, 40, 0, 6, 3, 3, 6},         // up then right
      {1, 0, 40, 0, 0, 30, 6, 3, 5, 6},         // down then left
      {0, 1, 40, 30, 0, 0, 6, 3, 8, 6},         // left then up
  };
  for (const Route& r : routes) {
    FlowSegment out[CFlowPathVBO::kMaxRecords];
    EXPECT_EQ(flow.Update(out, r.a, r.b, r.x1, r.y1, r.x2, r.y2, 0xFFFFFFFF, 2, r.radius), r.records);
    EXPECT_EQ(flow.GetVertexCount(), r.records * 6);
    EXPECT_EQ(flow.GetUsedRadius(), r.radiusUsed);
    if (r.kind1 >= 0) {
      EXPECT_EQ(out[1].kind, r.kind1) << r.a << r.b << r.x1 << r.y1;
    }
  }
}

TEST_F(ShapeVBOTest, FlowPathRecoloursInPlace) {
  NameQueueRecorder queue;
  CFlowPathVBO flow;
  ResetGLCallCounts();
  // Without a buffer there is nothing to recolour, so the call must make no upload and no buffer.
  flow.SetColor(0xFF0000FF);  // nothing built yet
  EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads + GetGLCallCounts().bufferDataUploads, 0u);
  flow.Update(nullptr, 0, 0, 0, 0, 100, 50, 0xFF00FF00, 4, 10);
  ResetGLCallCounts();
  flow.SetColor(0x80FF0000);
  EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads, 1u);
  const std::vector<float> v = ReadFloats(flow.GetBuffer(), 30 * 9);
  for (int i = 0; i < 30; ++i) {
    // The colour 0x80FF0000 is stored lowest byte first, so the 0xFF of bits 16 to 23 lands in
    // float 7 and the alpha of 0x80 in float 8.
    EXPECT_FLOAT_EQ(v[i * 9 + 7], 1.0f);
    EXPECT_NEAR(v[i * 9 + 8], 128 / 255.0f, 1e-6);
  }
  // A horizontal piece carries (0, R - 1); the first corner (kind 2) has its centre at
  // the bottom-left, where (u, v) = (0, 0).
  EXPECT_FLOAT_EQ(v[3], 0);
  EXPECT_FLOAT_EQ(v[4], 9);
  // Record 1 starts at vertex 6. The vertex order is not that of the round rectangle: here vertex
  // 0 is top left and vertex 2 bottom left.
  const float* corner = &v[6 * 9];  // top-left vertex of record 1
  EXPECT_FLOAT_EQ(corner[3], 0);
  EXPECT_FLOAT_EQ(corner[4], 10);
  EXPECT_FLOAT_EQ(v[(6 + 2) * 9 + 3], 0);  // bottom-left
  EXPECT_FLOAT_EQ(v[(6 + 2) * 9 + 4], 0);
}

TEST_F(ShapeVBOTest, TextureColorPremultipliesAndNeedsATexture) {
  NameQueueRecorder queue;
  CTextureColorVBO colors;
  const uint32_t white[4] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
  // Without a texture no buffer is made, and GetBuffer stays at -1.
  colors.Update(CKTRect(0, 0, 10, 10), white, 128, nullptr, nullptr);
  EXPECT_EQ(colors.GetBuffer(), -1);
  CKTDibDC surface(16, 16);
  CGLDIB* texture = new CGLDIB(&surface, 0);
  colors.Update(CKTRect(5, 6, 10, 10), white, 128, texture, nullptr);
  const std::vector<float> v = ReadFloats(colors.GetBuffer(), 4 * 9);
  for (int i = 0; i < 4; ++i) {
    // The colours carry no alpha of their own; the separate 128 supplies it and is multiplied into
    // the other channels, so white gives 128 / 255, about 0.5, in all four.
    for (int ch = 5; ch < 9; ++ch) EXPECT_NEAR(v[i * 9 + ch], 0.5f, 0.01f);
  }
  // The far edges lie one short of position plus size: 6 + 10 - 1 = 15 below and 5 + 10 - 1 = 14
  // at the right. Changing that would shift the picture by a pixel.
  EXPECT_FLOAT_EQ(v[9 + 1], 15);  // bottom-left at y + h - 1
  EXPECT_FLOAT_EQ(v[18 + 0], 14);
  ResetGLCallCounts();
  const CKTRect source(0, 0, 4, 4);
  // The source rectangle alone is no reason to rebuild. A caller that changes only this argument
  // keeps the old texture coordinates.
  colors.Update(CKTRect(5, 6, 10, 10), white, 128, texture, &source);  // source not compared
  EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads, 0u);
  texture->Release();
}

TEST_F(ShapeVBOTest, GradientBytesAndScrollBarColumns) {
  NameQueueRecorder queue;
  CGradientVBO gradient;
  gradient.Update(CKTRect(0, 0, 20, 10), 0x80112233u, 0xFF445566u, 0x10778899u, 0x00AABBCCu, false);
  // Four vertices of 16 bytes: three floats of position, then the colour as four bytes, lowest
  // byte first.
  unsigned char bytes[64];
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(gradient.GetBuffer()));
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, 64, bytes);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Strip order: top-left, bottom-left, top-right, bottom-right; alpha 255 without the flag.
  EXPECT_EQ(bytes[12], 0x33);
  EXPECT_EQ(bytes[14], 0x11);
  EXPECT_EQ(bytes[15], 0xFF);
  // The strip goes down before it goes right, so the second vertex takes the third colour,
  // 0x10778899, and the third vertex takes the second.
  EXPECT_EQ(bytes[16 + 12], 0x99);
  EXPECT_EQ(bytes[32 + 12], 0x66);
  ResetGLCallCounts();
  gradient.Update(CKTRect(0, 0, 20, 10), 0x80112233u, 0xFF445566u, 0x10778899u, 0x00AABBCCu, true);
  EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads, 0u);  // the flag is not compared
  // As the alpha flag alone causes no rebuild, the buffer is dropped first; only then does the
  // flag show in the data.
  gradient.ForgetGLBuffer();
  gradient.Update(CKTRect(0, 0, 20, 10), 0x80112233u, 0xFF445566u, 0x10778899u, 0x00AABBCCu, true);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(gradient.GetBuffer()));
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, 64, bytes);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_EQ(bytes[15], 0x80);

  CKTDibDC surface(32, 8);
  CGLDIB* texture = new CGLDIB(&surface, 0);
  CScrollBarVBO bar;
  bar.Update(100, 8, nullptr, true, 4, 4);
  EXPECT_EQ(bar.GetBuffer(), -1);
  bar.Update(100, 8, texture, true, 4, 6);
  EXPECT_EQ(bar.GetVertexCount(), 8);
  std::vector<float> v = ReadFloats(bar.GetBuffer(), 8 * 5);
  // The end caps keep their pixel size and the middle stretches: the columns lie at 0, 4, 100 - 6
  // = 94 and 100, and in the 32 wide picture at 0, 4, 32 - 6 = 26 and 32. Two vertices of five
  // floats make a column, hence the step of 10.
  const float xs[4] = {0, 4, 94, 100};
  const float us[4] = {0, 4 / 32.0f, 26 / 32.0f, 1};
  for (int c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(v[c * 10 + 0], xs[c]);
    EXPECT_FLOAT_EQ(v[c * 10 + 3], us[c]);
    EXPECT_FLOAT_EQ(v[c * 10 + 5 + 1], 8);
  }
  ResetGLCallCounts();
  bar.Update(100, 8, texture, false, 4, 6);  // direction is not compared
  EXPECT_EQ(GetGLCallCounts().bufferSubDataUploads + GetGLCallCounts().bufferDataUploads, 0u);
  // The size has changed, so this call does rebuild and the new direction takes effect: the caps
  // now lie along y and the pairs of vertices are rows.
  bar.Update(8, 100, texture, false, 2, 2);
  v = ReadFloats(bar.GetBuffer(), 8 * 5);
  EXPECT_FLOAT_EQ(v[10 + 1], 2);       // second row at the start cap
  EXPECT_FLOAT_EQ(v[10 + 4], 2 / 8.0f);  // v from the picture height
  EXPECT_FLOAT_EQ(v[5 + 0], 8);        // right vertex of the first row
  texture->Release();
}

}  // namespace

namespace {

TEST_F(ShapeVBOTest, RoundRectVertexFormatCapsTheDrawAndSwitchesTheLayout) {
  NameQueueRecorder queue;
  CRoundRectVBO box;
  box.Update(100, 40, 10, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1, 0, kCornersAll);
  ASSERT_EQ(box.GetVertexCount(), 54);
  // Values the shaders cannot read leave the format alone.
  EXPECT_FALSE(box.SetVertexFormat(-2, 0));
  EXPECT_FALSE(box.SetVertexFormat(-1, 7));
  EXPECT_EQ(box.GetVertexCount(), 54);
  EXPECT_EQ(box.GetMode(), 0);
  // The first argument limits how many vertices are drawn, and a 0 as the second leaves the layout
  // as it is. The buffer itself is not cut, which is why a larger limit brings all 54 back.
  EXPECT_TRUE(box.SetVertexFormat(18, 0));
  EXPECT_EQ(box.GetVertexCount(), 18);
  EXPECT_TRUE(box.SetVertexFormat(500, 9));
  EXPECT_EQ(box.GetVertexCount(), 54) << "never more than the build made";
  // 11 floats: the shaded layout, nothing to draw until the same inputs are built again.
  EXPECT_TRUE(box.SetVertexFormat(-1, 11));
  EXPECT_EQ(box.GetMode(), 1);
  EXPECT_EQ(box.GetVertexCount(), 0);
  // The old data has nine floats a vertex and cannot be read with the new layout, so the count
  // stays 0 until this build. It runs although the inputs are the same, and the stride becomes 11
  // * 4 = 44 bytes.
  box.Update(100, 40, 10, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1, 0, kCornersAll);
  ASSERT_EQ(box.GetVertexCount(), 54);
  EXPECT_EQ(box.GetStride(), 44);
  const std::vector<float> v = ReadFloats(box.GetBuffer(), 54 * 11);
  // Region 0's (left, top) vertex sits at the shape's top-left: shading vector (-1, -1).
  EXPECT_FLOAT_EQ(v[1 * 11 + 9], -1.0f);
  EXPECT_FLOAT_EQ(v[1 * 11 + 10], -1.0f);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
