// Render objects: view arithmetic (zoom and pan, crop, rotation) against the numpy model
// in tools/oracles/fitted_quad_oracle.py, CRGBDIB uploads and fitted draws with their
// pixels on Mesa, and CKHRDIB as far as this platform goes.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alphadib.h"
#include "dibdc.h"
#include "gl_calls.h"
#include "graphstore.h"
#include "khr_dib.h"
#include "render_pass.h"
#include "rgb_buf.h"
#include "rgb_dib.h"
#include "shader_test_util.h"
#include "test_support.h"

namespace {

// Tests render objects in two layers: view arithmetic that needs no picture, and real draws whose
// pixels are read back. The first layer calls static functions, or this probe, whose overrides do
// nothing, so that only the zoom, pan and rotation state inherited from CRenderObject is at work.
// The second follows one path: a buffer or surface is handed to a CRGBDIB, UpdateGL turns it into
// a texture, and DrawFitted puts it on the frame. GL call counts and the store's queues then show
// how much work was done and what still waits for deletion.
class ViewProbe : public CRenderObject {
 public:
  void SetFrame(const CVideoFrameInfo*) override {}
  void UpdateGL() override {}
  void GetSize(int* w, int* h) override { *w = *h = 0; }
  int Draw(const CRenderPass*, const Matrix4, int, int, int, int) override { return 0; }
  int DrawFitted(const CFitRecord*) override { return 0; }
};

// Gives the reference back through Release instead of calling delete, so a CRenderObject held by a
// smart pointer still ends by its own release path.
struct ObjectDeleter {
  void operator()(CRenderObject* object) const { object->Release(); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectDeleter>;

TEST(RenderObjectView, ZoomPanFollowsAQuarterTurnAndMarksChanges) {
  ObjectPtr<ViewProbe> probe(new ViewProbe());
  // Values equal to the initial state must not mark the object as changed.
  probe->SetZoomPan(0, 0, 0);
  EXPECT_FALSE(probe->IsChanged()) << "nothing changed";
  probe->SetZoomPan(1500, 200, 300);
  EXPECT_TRUE(probe->IsChanged());
  EXPECT_EQ(probe->GetPanX(), 200);
  probe->SetRotation(90);
  EXPECT_EQ(probe->GetRotation(), 90);
  // The same request gives other stored values once a rotation of 90 is set: pan (x, y) is kept as
  // (y, 1000 - x), so (200, 300) becomes (300, 800). The rotation must therefore be set before the
  // zoom and pan that should follow it.
  probe->SetZoomPan(1500, 200, 300);
  EXPECT_EQ(probe->GetZoom(), 1500);
  EXPECT_EQ(probe->GetPanX(), 300);
  EXPECT_EQ(probe->GetPanY(), 800);
}

TEST(RenderObjectView, ApplyCropMovesTheMarginsIntoTheFreeArea) {
  // A crop takes its share of the area the margins leave free, not of the full size. In the last
  // case margins of 10 and 10 leave 80 of 100; the window ends at 500 per mille, so half of 80 is
  // added on the right: 10 + 40 = 50. An empty window or a zero size leaves the margins as they
  // were.
  struct Case {
    const char* why;
    int margins[4];  // left, right, top, bottom
    int width, height;
    std::vector<int> crop;  // left, top, right, bottom per mille; empty = none
    int expect[4];
  } cases[] = {
      {"no window", {1, 2, 3, 4}, 100, 50, {}, {1, 2, 3, 4}},
      {"an empty window", {0, 0, 0, 0}, 100, 50, {500, 0, 500, 1000}, {0, 0, 0, 0}},
      {"a zero size", {0, 0, 0, 0}, 0, 50, {0, 0, 500, 500}, {0, 0, 0, 0}},
      {"the middle quarter", {0, 0, 0, 0}, 100, 40, {250, 250, 750, 750}, {25, 25, 10, 10}},
      {"within existing margins", {10, 10, 0, 0}, 100, 40, {0, 0, 500, 1000}, {10, 50, 0, 0}},
  };
  for (const Case& c : cases) {
    int left = c.margins[0], right = c.margins[1], top = c.margins[2], bottom = c.margins[3];
    // The two orders differ: margins go in as left, right, top, bottom, the crop as left, top,
    // right, bottom. A null crop stands for no window.
    CRenderObject::ApplyCrop(&left, &right, &top, &bottom, c.width, c.height,
                             c.crop.empty() ? nullptr : c.crop.data());
    EXPECT_EQ(left, c.expect[0]) << c.why;
    EXPECT_EQ(right, c.expect[1]) << c.why;
    EXPECT_EQ(top, c.expect[2]) << c.why;
    EXPECT_EQ(bottom, c.expect[3]) << c.why;
  }
}

TEST(RenderObjectView, FittedQuadMatchesTheNumpyModel) {
  struct Case {
    CKTRect target;
    int mirror;
    int crop[4];
    float su, sv;
    int zoom, panX, panY, rotation;
  } cases[] = {
      {CKTRect(0, 0, 100, 50), 0, {0, 0, 0, 0}, 1.0f, 1.0f, 0, 0, 0, 0},
      {CKTRect(10, 20, 64, 48), 2, {0, 0, 0, 0}, 0.75f, 1.0f, 0, 0, 0, 0},
      {CKTRect(0, 0, 100, 50), 0, {250, 250, 750, 750}, 1.0f, 1.0f, 0, 0, 0, 0},
      {CKTRect(0, 0, 100, 50), 0, {0, 0, 1000, 1000}, 0.5f, 1.0f, 0, 0, 0, 0},
      {CKTRect(0, 0, 100, 50), 0, {0, 0, 0, 0}, 1.0f, 1.0f, 2000, 500, 500, 0},
      {CKTRect(0, 0, 100, 50), 0, {100, 200, 900, 600}, 0.8f, 0.9f, 1500, 300, 700, 0},
      {CKTRect(5, 5, 30, 30), 0, {0, 0, 0, 0}, 1.0f, 1.0f, 0, 0, 0, 90},
      {CKTRect(5, 5, 30, 30), 0, {0, 0, 0, 0}, 1.0f, 1.0f, 0, 0, 0, 45},
      {CKTRect(5, 5, 30, 30), 0, {0, 0, 0, 0}, 1.0f, 1.0f, 0, 0, 0, 180},
      {CKTRect(5, 5, 30, 30), 0, {0, 0, 0, 0}, 1.0f, 1.0f, 0, 0, 0, 300},
      {CKTRect(5, 5, 30, 30), 0, {0, 0, 0, 0}, 1.0f, 1.0f, 0, 0, 0, -90},
      {CKTRect(5, 5, 30, 30), 2, {250, 0, 750, 1000}, 0.6f, 1.0f, 1200, 400, 500, 200},
  };
  // All cases go to the model in one run, as a JSON array in table order; the answers are matched
  // to the cases by position alone.
  std::ostringstream json;
  json << "[";
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    json << (i ? "," : "") << "{\"target\":[" << c.target.x << "," << c.target.y << ","
         << c.target.width << "," << c.target.height << "],\"mirror\":" << c.mirror
         << ",\"crop\":[" << c.crop[0] << "," << c.crop[1] << "," << c.crop[2] << "," << c.crop[3]
         << "],\"scale\":[" << c.su << "," << c.sv << "],\"zoom\":" << c.zoom << ",\"pan\":["
         << c.panX << "," << c.panY << "],\"rotation\":" << c.rotation << "}";
  }
  json << "]";
  bool ok = false;
  const std::string out =
      kttest::RunPythonWithInput("tools/oracles/fitted_quad_oracle.py", {}, json.str(), &ok);
  ASSERT_TRUE(ok) << "the fitted-quad oracle needs python3-numpy";
  // One stream serves all cases, so each must take exactly its 20 numbers; a missing number ends
  // the test, as all later comparisons would be shifted.
  std::istringstream lines(out);
  for (const Case& c : cases) {
    // The object keeps a crop of exactly 1000 x 1000 as no crop, as the draw does.
    int crop[4] = {c.crop[0], c.crop[1], c.crop[2], c.crop[3]};
    // Only the crop given to BuildFittedQuad is reset; the model received the window as written in
    // the table and must reach the same quad from it.
    if (crop[2] - crop[0] == 1000 && crop[3] - crop[1] == 1000) crop[0] = crop[1] = crop[2] = crop[3] = 0;
    float quad[4][5];
    CRGBDIB::BuildFittedQuad(c.target, c.mirror, crop, c.su, c.sv, c.zoom, c.panX, c.panY,
                             c.rotation, quad);
    // Four corners of five values, read corner by corner: value 13 is quad[2][3].
    for (int i = 0; i < 20; ++i) {
      double expected = 0;
      ASSERT_TRUE(lines >> expected);
      EXPECT_NEAR(quad[i / 5][i % 5], expected, 1e-5) << "rotation " << c.rotation << " value " << i;
    }
  }
}

TEST(RenderObjectView, KHRImagesAreNotAvailableHere) {
  uint8_t descriptor[20];
  // Filled with a non-zero pattern first, so the zeros checked below prove that the call wrote all
  // 20 bytes.
  std::memset(descriptor, 0xAB, sizeof(descriptor));
  EXPECT_EQ(KHRImagesAvailable(descriptor), 0);
  for (uint8_t byte : descriptor) EXPECT_EQ(byte, 0);
  kttest::ReportRecorder reports;
  const CKTRect size(0, 0, 640, 480);
  ObjectPtr<CKHRDIB> khr(new CKHRDIB(&size, 1));
  EXPECT_EQ(khr->GetImageCount(), 3);
  // No frame has been set yet, so the size is still 0 x 0 and the update only reports it.
  khr->UpdateGL();
  EXPECT_TRUE(reports.LogContains("CKHRDIB: Erro bad image size 0 x 0"));
  CVideoFrameInfo frame;
  frame.width = 100;
  frame.height = 70;
  khr->SetFrame(&frame);
  khr->UpdateGL();
  EXPECT_TRUE(reports.LogContains("Trying to create KHR image 100 x 70 (128 x 128)"));
  EXPECT_EQ(khr->Draw(nullptr, nullptr, 255, 1, 4, 0), 0);
  EXPECT_EQ(khr->DrawFitted(nullptr), 0);
  EXPECT_EQ(khr->AcceptsSize(1, 1), 1);
  EXPECT_EQ(khr->GetDirectBuffer(&frame, 640, 480), 0);
  EXPECT_TRUE(reports.LogContains("KHR Not Avail"));
  // With three images the third step must bring the index back to 0.
  khr->NextBuffer();
  khr->NextBuffer();
  khr->NextBuffer();
  EXPECT_EQ(khr->GetCurrentImage(), 0) << "three images turn around";
}

// ---- CRGBDIB on Mesa ----

class RGBDIBTest : public shadertest::ShaderSetTest {
 protected:
  // The counts are reset after the base set-up, so its own GL calls do not show in the numbers the
  // tests compare.
  void SetUp() override {
    shadertest::ShaderSetTest::SetUp();
    ResetGLCallCounts();
  }
  // The queues are emptied while the base fixture is still up; the repeated flushes give entries
  // that outlast one flush further turns.
  void TearDown() override {
    store.FlushDeferredDeletes();
    for (int i = 0; i < 4; ++i) store.FlushDeferredDeletes();
    shadertest::ShaderSetTest::TearDown();
  }

  // A width x height RGB buffer of four quadrant colours (RGB bytes).
  static CRGBBuf* Quadrants(int width, int height, const uint8_t colours[4][3], int bytes = 3) {
    // The tests pass the result straight to SetRGBBuf and do not release it themselves.
    CRGBBuf* buffer = new CRGBBuf(width, height, bytes);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Quadrants count 0 top left, 1 top right, 2 bottom left, 3 bottom right. With one byte
        // per pixel only the first byte of each colour is copied; more than three would read past
        // the colour.
        const int q = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
        std::memcpy(buffer->GetPixel(x, y), colours[q], static_cast<size_t>(bytes));
      }
    }
    return buffer;
  }

  // Clears the frame first, so pixels of an earlier draw cannot satisfy a check. The record points
  // at locals of this method and is valid only during the DrawFitted call. The result is 1 when
  // something was drawn and 0 when there was nothing to draw.
  int Draw(CRGBDIB* dib, const CKTRect& target, int mirror, CFitViewOptions options = {}) {
    ClearFrame();
    float matrix[16];
    shadertest::PixelMatrix(matrix);
    CRenderPass pass;
    CFitRecord fit;
    fit.target = target;
    fit.mirror = mirror;
    fit.pass = &pass;
    fit.matrix = matrix;
    fit.options = &options;
    return dib->DrawFitted(&fit);
  }

  // RGB of the frame pixel, as 0xBBGGRR.
  uint32_t At(int x, int y) { return gl().PixelAt(x, y) & 0xFFFFFF; }

  CGraphicStore store;
};

// Stored as R, G, B, while At gives 0xBBGGRR: the first colour, red, reads back as 0x0000FF.
const uint8_t kQuadColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

TEST_F(RGBDIBTest, DrawsNothingBeforeTheFirstUploadAndOnlyTheNewestBuffer) {
  ObjectPtr<CRGBDIB> dib(new CRGBDIB());
  EXPECT_EQ(Draw(dib.get(), CKTRect(0, 0, 32, 32), 0), 0);
  const uint8_t grey[4][3] = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
  // Two buffers in a row without an update between them: the second replaces the first, and
  // GetSize already answers with its size before any upload.
  dib->SetRGBBuf(Quadrants(30, 10, grey));
  dib->SetRGBBuf(Quadrants(32, 32, kQuadColours));
  int width = 0, height = 0;
  dib->GetSize(&width, &height);
  EXPECT_EQ(width, 32);
  dib->UpdateGL();
  EXPECT_EQ(GetGLCallCounts().textureUploads, 1u) << "the first buffer never reaches GL";
  ASSERT_EQ(Draw(dib.get(), CKTRect(0, 0, 64, 64), 0), 1);
  EXPECT_EQ(At(16, 16), 0x0000FFu);
  EXPECT_EQ(At(48, 16), 0x00FF00u);
  EXPECT_EQ(At(16, 48), 0xFF0000u);
  EXPECT_EQ(At(48, 48), 0xFFFFFFu);
}

TEST_F(RGBDIBTest, MirrorRotationAndCropMoveThePicture) {
  ObjectPtr<CRGBDIB> dib(new CRGBDIB());
  dib->SetRGBBuf(Quadrants(32, 32, kQuadColours));
  dib->UpdateGL();
  struct Case {
    const char* why;
    int mirror, rotation;
    int crop[4];
    uint32_t topLeft, topRight, bottomLeft, bottomRight;
  } cases[] = {
      {"as sent", 0, 0, {0, 0, 0, 0}, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF},
      {"turned by 180", 2, 0, {0, 0, 0, 0}, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF},
      {"rotated 90", 0, 90, {0, 0, 0, 0}, 0xFF0000, 0x0000FF, 0xFFFFFF, 0x00FF00},
      {"the top-right quarter cropped", 0, 0, {500, 0, 1000, 500}, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00},
  };
  // The samples lie 20 pixels from the seams at the middle of the 64-pixel target, clear of
  // blending between quadrants. Rotation 90 turns clockwise: the blue bottom-left quadrant arrives
  // at the top left.
  for (const Case& c : cases) {
    // Rotation is state of the object, unlike mirror and crop, which come with each draw; it is
    // set in each case so that the 90 does not carry over into the next.
    dib->SetRotation(c.rotation);
    CFitViewOptions options;
    options.cropLeft = c.crop[0];
    options.cropTop = c.crop[1];
    options.cropRight = c.crop[2];
    options.cropBottom = c.crop[3];
    ASSERT_EQ(Draw(dib.get(), CKTRect(0, 0, 64, 64), c.mirror, options), 1);
    EXPECT_EQ(At(12, 12), c.topLeft) << c.why;
    EXPECT_EQ(At(52, 12), c.topRight) << c.why;
    EXPECT_EQ(At(12, 52), c.bottomLeft) << c.why;
    EXPECT_EQ(At(52, 52), c.bottomRight) << c.why;
  }
}

TEST_F(RGBDIBTest, TheQuadIsUploadedOnceUntilTheViewChanges) {
  ObjectPtr<CRGBDIB> dib(new CRGBDIB());
  dib->SetRGBBuf(Quadrants(32, 32, kQuadColours));
  dib->UpdateGL();
  // Two equal draws share one quad upload; the second finds target and view unchanged.
  Draw(dib.get(), CKTRect(0, 0, 64, 64), 0);
  Draw(dib.get(), CKTRect(0, 0, 64, 64), 0);
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads, 1u);
  dib->SetRotation(180);
  Draw(dib.get(), CKTRect(0, 0, 64, 64), 0);
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads, 2u) << "a rotation rebuilds the quad";
  EXPECT_EQ(store.GetQueuedBufferCount(), 1) << "the old quad goes to the queue";
  Draw(dib.get(), CKTRect(0, 0, 64, 64), 1);
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads, 2u) << "mirror 1 keeps the last mode";
}

TEST_F(RGBDIBTest, GreyBuffersAndSurfacesUploadAndANewSurfaceSizeRebuildsTheQuad) {
  ObjectPtr<CRGBDIB> dib(new CRGBDIB());
  // One byte per pixel, so only the first number counts: 40 reads back as 0x28 in each channel,
  // 230 as 0xE6.
  const uint8_t greys[4][3] = {{40, 0, 0}, {90, 0, 0}, {160, 0, 0}, {230, 0, 0}};
  dib->SetRGBBuf(Quadrants(16, 16, greys, 1));
  dib->UpdateGL();
  ASSERT_EQ(Draw(dib.get(), CKTRect(0, 0, 64, 64), 0), 1);
  EXPECT_EQ(At(12, 12), 0x282828u) << "luminance";
  EXPECT_EQ(At(52, 52), 0xE6E6E6u);

  // A 32-bit surface of another size: the quad must take the new texture extent.
  CAlphaDIB* surface = new CAlphaDIB(6, 4);
  surface->FillPixels(0xFF00FFFF);
  // Only the last column gets another colour, so a quad still built for the earlier texture extent
  // would show at the right edge. The row pitch is used as a count of pixels here.
  for (int y = 0; y < 4; ++y) surface->GetPixels()[y * surface->GetRowPitch() + 5] = 0xFFFF0000;
  dib->SetImage(surface);
  int width = 0, height = 0;
  dib->GetSize(&width, &height);
  EXPECT_EQ(width, 6);
  dib->UpdateGL();
  EXPECT_EQ(dib->GetFlags() & CRGBDIB::kFlagAlpha, CRGBDIB::kFlagAlpha);
  // 18 pixels for 6 texels: pixels 1 and 16 sit on the centres of texels 0 and 5.
  ASSERT_EQ(Draw(dib.get(), CKTRect(0, 0, 18, 40), 0), 1);
  EXPECT_NEAR(dib->GetQuad()[2][3], dib->GetScaleU(), 1e-6);
  EXPECT_EQ(At(1, 20), 0x00FFFFu);
  EXPECT_EQ(At(16, 20), 0xFF0000u) << "the last column reaches the right edge";

  // Same target, a surface of another size: the quad is rebuilt for the new extent.
  const uint64_t uploads = GetGLCallCounts().bufferDataUploads;
  // The target stays the same, so only the change from 6 to 5 columns can cause the one further
  // quad upload.
  CAlphaDIB* narrower = new CAlphaDIB(5, 4);
  narrower->FillPixels(0xFF00FF00);
  dib->SetImage(narrower);
  dib->UpdateGL();
  ASSERT_EQ(Draw(dib.get(), CKTRect(0, 0, 18, 40), 0), 1);
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads, uploads + 1);
  EXPECT_NEAR(dib->GetQuad()[2][3], dib->GetScaleU(), 1e-6);
  EXPECT_EQ(At(16, 20), 0x00FF00u);
}

TEST_F(RGBDIBTest, ForgetGLStartsFromNothingAndTheQueueDeletesOnTheUIThread) {
  CRGBDIB* dib = new CRGBDIB();
  dib->SetRGBBuf(Quadrants(8, 8, kQuadColours));
  dib->UpdateGL();
  // The name is saved because ForgetGL drops it without deleting the texture; the test deletes it
  // by hand below.
  const GLuint texture = static_cast<GLuint>(dib->GetTexture());
  dib->ForgetGL();
  EXPECT_EQ(dib->GetTexture(), -1);
  EXPECT_EQ(Draw(dib, CKTRect(0, 0, 8, 8), 0), 0);
  glDeleteTextures(1, &texture);
  dib->SetRGBBuf(Quadrants(8, 8, kQuadColours));
  dib->UpdateGL();
  const GLuint second = static_cast<GLuint>(dib->GetTexture());
  EXPECT_TRUE(glIsTexture(second));
  // The queue takes over the test's reference, so dib must not be used or released after this
  // call.
  store.QueueDeleteRenderObject(dib);
  EXPECT_TRUE(glIsTexture(second)) << "queued, not yet deleted";
  store.FlushDeferredDeletes();
  EXPECT_FALSE(glIsTexture(second));

  // A last release off the UI thread hands the texture to the queue instead of GL.
  CRGBDIB* elsewhere = new CRGBDIB();
  elsewhere->SetRGBBuf(Quadrants(8, 8, kQuadColours));
  elsewhere->UpdateGL();
  const GLuint third = static_cast<GLuint>(elsewhere->GetTexture());
  // A GL context is current on one thread at a time, so the releasing thread cannot delete the
  // texture itself. The join makes sure the release is finished before the queue is counted.
  std::thread([elsewhere] { elsewhere->Release(); }).join();
  EXPECT_TRUE(glIsTexture(third));
  EXPECT_EQ(store.GetQueuedTextureCount(), 1);
  store.FlushDeferredDeletes();
  EXPECT_FALSE(glIsTexture(third));
}

}  // namespace
