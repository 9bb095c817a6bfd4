/*
 * Checks how CGLDIB turns CKTDibDC surfaces into GL textures, wraps names made elsewhere and holds
 * memory blocks, with CRGBBuf and the texture pool tested beside it. The texture tests build a
 * surface, make a CGLDIB from it with new, then ask GL for texels, parameters or glIsTexture, so
 * the object's own record is not the only witness. Uploads, generated names and deletions come
 * from GetGLCallCounts, a running total that a test either reads from its start or resets just
 * before the step it measures. CGLDIB is reference counted: objects here end through Release, and
 * the thread that makes the last call decides what becomes of the texture.
 */
#include "gl_es.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "alphadib.h"
#include "dibdc.h"
#include "gl_calls.h"
#include "gl_test_env.h"
#include "gl_texture_pool.h"
#include "rgb_buf.h"
#include "ui_thread.h"

namespace {

using kttest::GLTest;

// Fills whole rows, padding included, so a wrong column in the upload shows up as a wrong value.
// Pixel (2, 1) becomes 0x80070603: 7 from y, 6 from x, 3 from the sum. The alpha of 0x80 is
// neither 0 nor 255, which lets a test see whether alpha was kept or replaced. For the sizes used
// here x + y stays below 256 and so within the low byte.
void FillPattern(CKTDibDC* surface) {
  uint32_t* pixels = surface->GetPixels();
  for (int y = 0; y < surface->GetHeight(); ++y) {
    for (int x = 0; x < surface->GetStride(); ++x) {
      pixels[y * surface->GetStride() + x] =
          0x80000000u | (uint32_t(y * 7 & 0xFF) << 16) | (uint32_t(x * 3 & 0xFF) << 8) |
          uint32_t(x + y);
    }
  }
}

// Width and height must be the full size of the texture, which for a surface means its stride:
// glGetTexImage writes the whole level whatever the vector holds, so a smaller size would be
// written past its end. Leaves no texture bound.
std::vector<uint32_t> ReadTexture(int texture, int width, int height) {
  std::vector<uint32_t> words(static_cast<size_t>(width) * height);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, words.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return words;
}

// What a texture of the surface holds: its rows as they lie, stride wide, except the column
// after the picture, which repeats the picture's last column so filtering at the edge reads
// no padding.
std::vector<uint32_t> ExpectedTexels(CKTDibDC* surface) {
  const int stride = surface->GetStride(), width = surface->GetWidth();
  const uint32_t* pixels = surface->GetPixels();
  std::vector<uint32_t> texels(pixels, pixels + static_cast<size_t>(stride) * surface->GetHeight());
  // With no padding the column after the picture would be the first pixel of the next row, so the
  // copy is made only when the stride is larger. At width 40 and stride 64, column 40 takes the
  // value of column 39.
  if (width < stride) {
    for (int y = 0; y < surface->GetHeight(); ++y) texels[y * stride + width] = pixels[y * stride + width - 1];
  }
  return texels;
}

class GLDIBTest : public GLTest {};

// A context of its own, outside the fixture that clears the error flag: what SDL and GLEW
// raise while making it (a 2.1 context refuses SDL's GL_MAJOR_VERSION probe) must not be
// left for our first error check.
TEST(GLContext, ANewContextHoldsNoErrorOfTheLibraries) {
  kttest::OffscreenGL own(16, 16);
  // Without a current context glGetError has no meaning, so the test stops here if the context
  // could not be made.
  ASSERT_TRUE(own.Ready());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLDIBTest, TextureSizeIsTheStrideAndScaleCoversThePicture) {
  // The scale is picture width over texture width: 100 / 128 = 0.78125. The divisors are powers of
  // two and the quotients exact in a float, which is why the test may compare with EXPECT_EQ
  // instead of a tolerance.
  struct Case { int width, height, textureWidth; float scaleU; } cases[] = {
      {100, 10, 128, 0.78125f},  // stride rounds up to 32
      {64, 3, 64, 1.0f},         // equal sizes give exactly 1
      {1, 1, 32, 1.0f / 32},
  };
  for (const Case& c : cases) {
    CKTDibDC surface(c.width, c.height);
    CGLDIB* texture = new CGLDIB(&surface, 0);
    EXPECT_EQ(texture->GetWidth(), c.width);
    EXPECT_EQ(texture->GetTextureWidth(), c.textureWidth);
    EXPECT_EQ(texture->GetTextureHeight(), c.height);
    EXPECT_EQ(texture->GetScaleU(), c.scaleU) << c.width;
    EXPECT_EQ(texture->GetScaleV(), 1.0f);
    ASSERT_TRUE(texture->HasTexture());
    // Asks GL for the width of level 0, so the check covers the storage really allocated and not
    // just the number the object reports.
    GLint allocated = 0;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture->GetTexture()));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &allocated);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(allocated, c.textureWidth);
    texture->Release();
  }
}

// Both textures are built with flags 0, so the alpha bit can only come from the type of the
// surface.
TEST_F(GLDIBTest, OnlyAlphaSurfacesMarkTheTextureAsAlpha) {
  CKTDibDC plain(16, 4);
  CAlphaDIB alpha(16, 4);
  CGLDIB* fromPlain = new CGLDIB(&plain, 0);
  CGLDIB* fromAlpha = new CGLDIB(&alpha, 0);
  EXPECT_EQ(fromPlain->GetFlags() & CGLDIB::kFlagAlpha, 0);
  EXPECT_NE(fromAlpha->GetFlags() & CGLDIB::kFlagAlpha, 0);
  fromPlain->Release();
  fromAlpha->Release();
}

TEST_F(GLDIBTest, UploadsPixelBytesAsTheyLieAndDropsAlphaForRGB) {
  CKTDibDC surface(40, 5);
  FillPattern(&surface);
  const int stride = surface.GetStride();
  // The expected texels are worked out once and serve both uploads: as they are for RGBA, with
  // alpha replaced for RGB.
  const std::vector<uint32_t> source = ExpectedTexels(&surface);

  CGLDIB* rgba = new CGLDIB(&surface, 0);
  std::vector<uint32_t> words = ReadTexture(rgba->GetTexture(), stride, 5);
  for (size_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], source[i]) << i;
  rgba->Release();

  CGLDIB* rgb = new CGLDIB(&surface, CGLDIB::kFlagRGB);
  words = ReadTexture(rgb->GetTexture(), stride, 5);
  for (size_t i = 0; i < words.size(); ++i) {
    // An RGB texture stores no alpha, and GL reads a missing alpha back as 1, so 0x80070603
    // returns as 0xFF070603.
    ASSERT_EQ(words[i], (source[i] & 0x00FFFFFFu) | 0xFF000000u) << i;
  }
  rgb->Release();
  EXPECT_EQ(GetGLCallCounts().textureUploads, 2u);
}

TEST_F(GLDIBTest, FlagsChooseFilterAndWrapAndTheBindingIsKept) {
  struct Case { int flags; GLint filter, wrap; } cases[] = {
      {0, GL_LINEAR, GL_CLAMP_TO_EDGE},
      {CGLDIB::kFlagNearest, GL_NEAREST, GL_CLAMP_TO_EDGE},
      {CGLDIB::kFlagRepeat, GL_LINEAR, GL_REPEAT},
      {CGLDIB::kFlagNearest | CGLDIB::kFlagRepeat, GL_NEAREST, GL_REPEAT},
  };
  GLuint frameTexture = 0;
  glGenTextures(1, &frameTexture);
  // Plays the part of a texture the frame is drawing with. Building a CGLDIB has to bind its own
  // texture to upload, so it must put this one back, or the caller's next draw would use the wrong
  // picture.
  glBindTexture(GL_TEXTURE_2D, frameTexture);
  CKTDibDC surface(8, 8);
  for (const Case& c : cases) {
    CGLDIB* texture = new CGLDIB(&surface, c.flags);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(frameTexture));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture->GetTexture()));
    GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(minFilter, c.filter);
    EXPECT_EQ(magFilter, c.filter);
    EXPECT_EQ(wrapS, c.wrap);
    EXPECT_EQ(wrapT, c.wrap);
    // Rebinds the frame texture before the next round, whose binding check would otherwise see the
    // texture just inspected.
    glBindTexture(GL_TEXTURE_2D, frameTexture);
    EXPECT_EQ(texture->GetFlags() & CGLDIB::kFlagAlpha, 0);
    texture->Release();
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &frameTexture);
}

TEST_F(GLDIBTest, SurfacesThatCannotBecomeTexturesAreRefusedWithALogLine) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // One past the driver's limit in each direction, so the limit is read at run time and the test
  // holds on any driver.
  CKTDibDC tooWide(maxSize + 1, 1);
  CKTDibDC tooTall(1, maxSize + 1);
  CKTDibDC empty;
  CKTDibDC parent(64, 64);
  int dx = 0, dy = 0;
  // A 16 by 16 view into a larger surface is well within the size limit, yet it is refused because
  // it is a view.
  CKTDibDC view(&parent, 8, 8, 16, 16, &dx, &dy);
  CKTDibDC* refused[] = {&tooWide, &tooTall, &empty, &view, nullptr};
  for (CKTDibDC* surface : refused) {
    // A new recorder for each surface makes the count of one line belong to this refusal alone.
    kttest::ReportRecorder reports;
    CGLDIB* texture = new CGLDIB(surface, 0);
    EXPECT_FALSE(texture->HasTexture());
    EXPECT_EQ(texture->GetTexture(), -1);
    EXPECT_EQ(reports.LogLines().size(), 1u);
    texture->Release();
  }
  // A refusal comes before a name is generated, and releasing an object whose texture is -1 makes
  // no delete call.
  EXPECT_EQ(GetGLCallCounts().texturesGenerated, 0u);
  EXPECT_EQ(GetGLCallCounts().textureDeleteCalls, 0u);
}

TEST_F(GLDIBTest, WrappedTextureOwnershipFollowsTheNotOwnedFlag) {
  for (bool notOwned : {false, true}) {
    GLuint name = 0;
    glGenTextures(1, &name);
    // A name from glGenTextures becomes a texture only once it has been bound; without this
    // glIsTexture would say false from the start and the ownership checks would prove nothing.
    glBindTexture(GL_TEXTURE_2D, name);
    glBindTexture(GL_TEXTURE_2D, 0);
    CGLDIB* wrapper = new CGLDIB(static_cast<int>(name), 300, 200, 512, 256);
    EXPECT_EQ(wrapper->GetFlags(), 0);
    EXPECT_FLOAT_EQ(wrapper->GetScaleU(), 300.0f / 512);
    EXPECT_FLOAT_EQ(wrapper->GetScaleV(), 200.0f / 256);
    if (notOwned) wrapper->SetFlags(wrapper->GetFlags() | CGLDIB::kFlagNotOwned);
    // A new object starts with one reference, so AddRef returns 2 and it takes two calls of
    // Release to end it.
    EXPECT_EQ(wrapper->AddRef(), 2);
    wrapper->Release();
    EXPECT_TRUE(glIsTexture(name));  // one reference left
    wrapper->Release();
    // The owned name dies with its wrapper, while the one marked kFlagNotOwned lives on and has to
    // be deleted by the test.
    EXPECT_EQ(glIsTexture(name) == GL_TRUE, notOwned);
    if (notOwned) glDeleteTextures(1, &name);
  }
}

TEST_F(GLDIBTest, DetachForgetsTheNameWithoutDeletingIt) {
  CKTDibDC surface(16, 16);
  CGLDIB* texture = new CGLDIB(&surface, 0);
  const GLuint name = static_cast<GLuint>(texture->GetTexture());
  // The name must be saved before this call, since afterwards the object reports -1 and the caller
  // is the only one left who can delete the texture.
  texture->DetachTexture();
  EXPECT_EQ(texture->GetTexture(), -1);
  EXPECT_NE(texture->GetFlags() & CGLDIB::kFlagNotOwned, 0);
  texture->Release();
  EXPECT_TRUE(glIsTexture(name));
  EXPECT_EQ(GetGLCallCounts().textureDeleteCalls, 0u);
  glDeleteTextures(1, &name);
}

TEST_F(GLDIBTest, LastReleaseOffTheUIThreadQueuesTheTexture) {
  kttest::NameQueueRecorder queues;
  CKTDibDC surface(16, 16);
  CGLDIB* texture = new CGLDIB(&surface, 0);
  const int name = texture->GetTexture();
  // The object has a single reference, so this Release is the last one. The new thread has no
  // current context and could not delete the texture itself; join makes sure the name is queued
  // before the recorder is read.
  std::thread([texture] { texture->Release(); }).join();
  EXPECT_EQ(queues.Textures(), std::vector<int>{name});
  EXPECT_EQ(GetGLCallCounts().textureDeleteCalls, 0u);
  EXPECT_TRUE(glIsTexture(static_cast<GLuint>(name)));

  // On the UI thread the last release deletes at once.
  CGLDIB* second = new CGLDIB(&surface, 0);
  const GLuint secondName = static_cast<GLuint>(second->GetTexture());
  second->Release();
  EXPECT_FALSE(glIsTexture(secondName));
  // Still one entry: the second texture was deleted directly and did not pass through the queue.
  EXPECT_EQ(queues.Textures().size(), 1u);
  const GLuint first = static_cast<GLuint>(name);
  glDeleteTextures(1, &first);
}

// Uses TEST without the fixture, so no GL context is set up. The raw address is taken before
// std::move empties the pointer, to show that the block is adopted and not copied.
TEST(GLDIBMem, OwnsItsBlockAndNoTexture) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[64 * 16]);
  uint8_t* raw = block.get();
  CGLDIB* text = new CGLDIBMem(50, 16, 64, 16, std::move(block));
  EXPECT_EQ(text->GetMemory(), raw);
  EXPECT_EQ(text->GetTexture(), -1);
  EXPECT_NE(text->GetFlags() & CGLDIB::kFlagNotOwned, 0);
  EXPECT_FLOAT_EQ(text->GetScaleU(), 50.0f / 64);
  text->Release();  // no context needed: nothing to delete
}

// Pitch is the width rounded up to a multiple of 4, in pixels, and the block has four rows more
// than the height. For 5 by 2 at 3 bytes that gives pitch 8 and (2 + 4) * 8 * 3 = 144 bytes; pixel
// (4, 1) lies at (4 + 8) * 3 = 36.
TEST(RGBBuf, PitchBlockAndPixelAddresses) {
  struct Case { int width, height, bytesPerPixel, pitch; int64_t blockSize; } cases[] = {
      {5, 2, 1, 8, (2 + 4) * 8 * 1},
      {5, 2, 3, 8, (2 + 4) * 8 * 3},
      {8, 1, 3, 8, (1 + 4) * 8 * 3},
      {1, 1, 1, 4, 5 * 4},
  };
  for (const Case& c : cases) {
    CRGBBuf buffer(c.width, c.height, c.bytesPerPixel);
    ASSERT_TRUE(buffer.IsValid());
    EXPECT_EQ(buffer.GetPitch(), c.pitch);
    EXPECT_EQ(buffer.GetBlockSize(), c.blockSize);
    EXPECT_EQ(buffer.GetPixel(c.width - 1, c.height - 1),
              buffer.GetBlock() + (c.width - 1 + (c.height - 1) * c.pitch) * c.bytesPerPixel);
    // The range check goes by width, not pitch: with width 5, x = 5 still lies inside the padded
    // row of 8 but gives nullptr.
    EXPECT_EQ(buffer.GetPixel(c.width, 0), nullptr);
    EXPECT_EQ(buffer.GetPixel(0, c.height), nullptr);
    EXPECT_EQ(buffer.GetPixel(-1, 0), nullptr);
  }
}

TEST(RGBBuf, BadSizesLeaveAnEmptyBufferAndALogLine) {
  // Pixels of 2 and 4 bytes are refused along with sizes of zero or less. The two huge sizes would
  // overflow an int when the width is rounded up or the four extra rows are added, so they must be
  // caught before the block is sized.
  struct Case { int width, height, bytesPerPixel; } cases[] = {
      {0, 4, 1}, {4, 0, 3}, {-5, 4, 1}, {4, 4, 2}, {4, 4, 4}, {0x7FFFFFFF, 2, 3}, {2, 0x7FFFFFFF, 1},
  };
  for (const Case& c : cases) {
    kttest::ReportRecorder reports;
    CRGBBuf buffer(c.width, c.height, c.bytesPerPixel);
    EXPECT_FALSE(buffer.IsValid());
    EXPECT_EQ(buffer.GetPitch(), 0);
    EXPECT_EQ(buffer.GetPixel(0, 0), nullptr);
    EXPECT_EQ(reports.LogLines().size(), 1u);
  }
}

}  // namespace

namespace {

TEST_F(GLDIBTest, PooledTexturesTakeNewPixelsIntoKeptStorageOfTheirSizeAndFormat) {
  // Textures kept from earlier tests would spoil the counts below, so the pool is emptied first.
  gltexpool::Drain();
  CKTDibDC first(40, 5), second(40, 5), wider(72, 5);
  FillPattern(&first);
  FillPattern(&second);
  // Flips the colour bits of all texels and keeps alpha, so old contents left in the reused
  // storage could not pass for the new picture.
  for (int i = 0; i < second.GetStride() * second.GetHeight(); ++i) second.GetPixels()[i] ^= 0x00FFFFFFu;
  CGLDIB* texture = new CGLDIB(&first, CGLDIB::kFlagPooled);
  const int kept = texture->GetTexture();
  texture->Release();
  EXPECT_TRUE(glIsTexture(static_cast<GLuint>(kept)));
  EXPECT_EQ(gltexpool::KeptCount(), 1);

  ResetGLCallCounts();
  // Nearest filtering does not stop the reuse: the kept texture is matched by size and format, and
  // its filter is set anew, as the query below confirms.
  CGLDIB* again = new CGLDIB(&second, CGLDIB::kFlagPooled | CGLDIB::kFlagNearest);
  EXPECT_EQ(again->GetTexture(), kept);
  EXPECT_EQ(GetGLCallCounts().texturesGenerated, 0u);
  EXPECT_EQ(GetGLCallCounts().textureUploads, 1u);
  const std::vector<uint32_t> words = ReadTexture(again->GetTexture(), second.GetStride(), 5);
  const std::vector<uint32_t> expected = ExpectedTexels(&second);
  for (size_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], expected[i]) << i;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(again->GetTexture()));
  GLint filter = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(filter, GL_NEAREST);

  // Another size or format gets storage of its own.
  CGLDIB* rgb = new CGLDIB(&first, CGLDIB::kFlagPooled | CGLDIB::kFlagRGB);
  CGLDIB* other = new CGLDIB(&wider, CGLDIB::kFlagPooled);
  EXPECT_NE(rgb->GetTexture(), kept);
  EXPECT_NE(other->GetTexture(), kept);
  EXPECT_NE(rgb->GetTexture(), other->GetTexture());

  // Off the UI thread the last release queues the name as always.
  kttest::NameQueueRecorder queues;
  const int queuedName = again->GetTexture();
  std::thread([again] { again->Release(); }).join();
  EXPECT_EQ(queues.Textures(), std::vector<int>{queuedName});
  const GLuint queued = static_cast<GLuint>(queuedName);
  glDeleteTextures(1, &queued);

  rgb->Release();
  other->Release();
  EXPECT_EQ(gltexpool::KeptCount(), 2);
  std::vector<GLuint> names;
  // The pool is bounded: what does not fit is deleted at once.
  std::vector<std::unique_ptr<CKTDibDC>> surfaces;
  std::vector<CGLDIB*> textures;
  // Widths of 8, 40, 72 and so on give a different stride each time, and the height of 2 matches
  // neither kept texture, both 5 high, so no round takes from the pool.
  for (int i = 0; i < gltexpool::kMaxKeptTextures + 2; ++i) {
    surfaces.push_back(std::make_unique<CKTDibDC>(8 + 32 * i, 2));
    textures.push_back(new CGLDIB(surfaces.back().get(), CGLDIB::kFlagPooled));
    names.push_back(static_cast<GLuint>(textures.back()->GetTexture()));
  }
  ResetGLCallCounts();
  for (CGLDIB* t : textures) t->Release();
  EXPECT_EQ(gltexpool::KeptCount(), gltexpool::kMaxKeptTextures);
  // Two textures were already kept and kMaxKeptTextures + 2 come back, which is four more than
  // fit.
  EXPECT_EQ(GetGLCallCounts().texturesDeleted, 4u);

  gltexpool::Drain();
  EXPECT_EQ(gltexpool::KeptCount(), 0);
  for (GLuint name : names) EXPECT_FALSE(glIsTexture(name));
}

}  // namespace
