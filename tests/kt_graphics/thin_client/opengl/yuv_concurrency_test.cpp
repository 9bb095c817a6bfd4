// CYUVDIB frames replaced by a decoder thread while the UI thread uploads: every upload
// holds one whole frame (all three planes and the size of the same frame, never older than
// the one before), whether the decoder hands copies (its planes reused at once) or lends
// its planes through a hold (reused only once the object let go of them).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "shader_test_util.h"
#include "test_support.h"
#include "yuv.h"

namespace {

using shadertest::ShaderSetTest;

// Frame k: odd or even width by k, strides wider than the planes, every sample from k.
constexpr int kHeight = 17;
int WidthOf(int k) { return 33 + k % 2; }
uint8_t LumaOf(int k) { return static_cast<uint8_t>(k % 251); }
uint8_t UOf(int k) { return static_cast<uint8_t>(255 - k % 251); }
uint8_t VOf(int k) { return static_cast<uint8_t>((k * 7) % 256); }

struct Planes {
  std::vector<uint8_t> y = std::vector<uint8_t>(40 * kHeight);
  std::vector<uint8_t> u = std::vector<uint8_t>(24 * kHeight);
  std::vector<uint8_t> v = std::vector<uint8_t>(26 * kHeight);

  // Writes frame k and describes it.
  void Fill(int k, CVideoFrameInfo* info) {
    std::fill(y.begin(), y.end(), LumaOf(k));
    std::fill(u.begin(), u.end(), UOf(k));
    std::fill(v.begin(), v.end(), VOf(k));
    *info = CVideoFrameInfo();
    info->width = WidthOf(k);
    info->height = kHeight;
    info->planes[0] = y.data();
    info->planes[1] = u.data();
    info->planes[2] = v.data();
    info->strides[0] = 40;
    info->strides[1] = 24;
    info->strides[2] = 26;
  }
};

std::vector<uint8_t> TextureTexels(int texture, int* width) {
  GLint w = 0;
  GLint h = 0;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  std::vector<uint8_t> texels(static_cast<size_t>(w) * static_cast<size_t>(h));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, texels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  *width = w;
  return texels;
}

bool AllAre(const std::vector<uint8_t>& texels, uint8_t value) {
  for (uint8_t texel : texels) {
    if (texel != value) return false;
  }
  return !texels.empty();
}

class YUVDIBConcurrency : public ShaderSetTest {};

TEST_F(YUVDIBConcurrency, AFrameReplacedWhileItsUploadIsPendingIsNeverTorn) {
  for (const bool lent : {false, true}) {
    SCOPED_TRACE(lent ? "planes lent through a hold" : "frames copied");
    CYUVDIB* dib = new CYUVDIB(0);
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::thread decoder([&] {
      Planes own;
      // A decoder's pool: a picture is written again only when nobody else holds it.
      std::vector<std::shared_ptr<Planes>> pool;
      for (int i = 0; i < 4; ++i) pool.push_back(std::make_shared<Planes>());
      for (int k = 1; !stop.load(); ++k) {
        CVideoFrameInfo info;
        if (!lent) {
          own.Fill(k, &info);
          dib->SetFrame(&info);
        } else {
          std::shared_ptr<Planes> free;
          while (free == nullptr && !stop.load()) {
            for (const std::shared_ptr<Planes>& planes : pool) {
              if (planes.use_count() == 1) free = planes;
            }
            if (free == nullptr) std::this_thread::yield();
          }
          if (free == nullptr) break;
          free->Fill(k, &info);
          dib->SetFrame(&info, free);
        }
        made.store(k);
      }
    });
    Matrix4 matrix;
    shadertest::PixelMatrix(matrix);
    CFitViewOptions options;
    CFitRecord fit;
    fit.target = CKTRect(0, 0, 8, 8);
    fit.matrix = matrix;
    fit.options = &options;
    int last = 0;
    int checked = 0;
    // Under ThreadSanitizer on two busy cores an upload takes seconds: the limit grows with
    // the suite's.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(20000));
    while (checked < 150 && std::chrono::steady_clock::now() < deadline) {
      const int uploads = dib->GetUploadCount();
      dib->UpdateGL();
      if (dib->GetUploadCount() == uploads) {
        std::this_thread::yield();
        continue;
      }
      EXPECT_EQ(dib->DrawFitted(&fit), 1);
      int width = 0;
      const std::vector<uint8_t> y = TextureTexels(dib->GetTextureY(), &width);
      ASSERT_FALSE(y.empty());
      int chromaWidth = 0;
      const std::vector<uint8_t> u = TextureTexels(dib->GetTextureU(), &chromaWidth);
      const std::vector<uint8_t> v = TextureTexels(dib->GetTextureV(), &chromaWidth);
      // The frame whose first samples the textures hold, among those handed over since the
      // last upload (the one being handed over included).
      int frame = -1;
      for (int candidate = made.load() + 1; candidate >= last && candidate > 0; --candidate) {
        if (LumaOf(candidate) == y[0] && UOf(candidate) == u[0] && VOf(candidate) == v[0]) {
          frame = candidate;
          break;
        }
      }
      ASSERT_NE(frame, -1) << "planes of different frames, or an older frame, in one upload";
      EXPECT_TRUE(AllAre(y, LumaOf(frame))) << "luma torn in frame " << frame;
      EXPECT_TRUE(AllAre(u, UOf(frame))) << "U torn in frame " << frame;
      EXPECT_TRUE(AllAre(v, VOf(frame))) << "V torn in frame " << frame;
      EXPECT_EQ(width, (WidthOf(frame) + 1) / 2 * 2) << "size of another frame";
      EXPECT_EQ(chromaWidth, (WidthOf(frame) + 1) / 2);
      last = frame;
      ++checked;
    }
    stop.store(true);
    decoder.join();
    EXPECT_GE(checked, 20) << "too few uploads to tell";
    dib->Release();
  }
}

}  // namespace
