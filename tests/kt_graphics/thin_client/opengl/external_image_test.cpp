// The external-image programs on real pixels: a texture made into an EGL image and bound as
// GL_TEXTURE_EXTERNAL_OES in a GLES context (Mesa offers the extension there, not in the
// desktop context of the other tests) is drawn by each program and flag, and compared with
// the same texels drawn by the plain texture shader on the test binary's desktop context.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "gl_test_env.h"
#include "shader_test_util.h"
#include "shader_texture.h"
#include "shader_window_pass.h"

namespace {

constexpr int kFrame = 256;  // both frames; shadertest::PixelMatrix maps 256 x 256 pixels
constexpr int kSide = 16;    // texels, drawn 1:1 so every pixel samples a texel's centre
constexpr float kBackground[4] = {0.2f, 0.4f, 0.6f, 1.0f};

using Picture = std::vector<uint32_t>;

Picture Texels() {
  Picture texels(kSide * kSide);
  uint32_t state = 12345;
  for (uint32_t& t : texels) {
    state = state * 1664525u + 1013904223u;
    t = state;  // every channel, alpha included, varies
  }
  return texels;
}

// The same calls in both contexts: a nearest-sampled RGBA texture, an array buffer, the
// frame cleared to the background and read back.
GLuint UploadTexture(const Picture& texels) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

GLuint UploadBuffer(const std::vector<float>& floats) {
  GLuint name = 0;
  glGenBuffers(1, &name);
  glBindBuffer(GL_ARRAY_BUFFER, name);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(floats.size() * sizeof(float)),
               floats.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return name;
}

void ClearToBackground() {
  glDisable(GL_BLEND);
  glViewport(0, 0, kFrame, kFrame);
  glClearColor(kBackground[0], kBackground[1], kBackground[2], kBackground[3]);
  glClear(GL_COLOR_BUFFER_BIT);
}

Picture ReadFrame() {
  Picture pixels(kFrame * kFrame);
  glReadPixels(0, 0, kFrame, kFrame, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// A 16 x 16 strip at pixel (8, 12) with texture corners (u0, v0) .. (u1, v1); with `w`
// every vertex carries a third texture component (24-byte vertices).
std::vector<float> Strip(float u0, float v0, float u1, float v1, bool w) {
  const float corners[4][4] = {
      {8, 12, u0, v0}, {24, 12, u1, v0}, {8, 28, u0, v1}, {24, 28, u1, v1}};
  std::vector<float> floats;
  for (const auto& c : corners) {
    floats.insert(floats.end(), {c[0], c[1], 0.0f, c[2], c[3]});
    if (w) floats.push_back(0.75f);
  }
  return floats;
}

// Pixels differing by more than `tolerance` in a channel; the first one described.
int Mismatches(const Picture& got, const Picture& want, int tolerance, std::string* first) {
  int count = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int g = static_cast<int>((got[i] >> shift) & 0xFF);
      const int w = static_cast<int>((want[i] >> shift) & 0xFF);
      if (std::abs(g - w) <= tolerance) continue;
      if (count++ == 0) {
        char text[96];
        std::snprintf(text, sizeof(text), "pixel %zu,%zu (from the bottom) is %08x, want %08x",
                      i % kFrame, i / kFrame, got[i], want[i]);
        *first = text;
      }
      break;
    }
  }
  return count;
}

// A GLES context of its own (Mesa's surfaceless platform, no window) with a frame buffer,
// current while it lives; the test binary's context is current again afterwards. Error()
// says what is missing when it could not be made.
class GLESContext {
 public:
  explicit GLESContext(kttest::OffscreenGL& shared) : shared_(shared) {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (clientExtensions == nullptr ||
        std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless") == nullptr) {
      error_ = "EGL offers no EGL_MESA_platform_surfaceless (Debian package libegl-mesa0)";
      return;
    }
    display_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor)) {
      error_ = "the surfaceless EGL display could not be initialised";
      return;
    }
    const char* extensions = eglQueryString(display_, EGL_EXTENSIONS);
    for (const char* needed : {"EGL_KHR_gl_texture_2D_image", "EGL_KHR_surfaceless_context",
                               "EGL_KHR_no_config_context"}) {
      if (extensions == nullptr || std::strstr(extensions, needed) == nullptr) {
        error_ = std::string("the EGL display does not offer ") + needed;
        return;
      }
    }
    createImage_ =
        reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    destroyImage_ =
        reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
    imageTarget_ = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
        eglGetProcAddress("glEGLImageTargetTexture2DOES"));
    if (createImage_ == nullptr || destroyImage_ == nullptr || imageTarget_ == nullptr) {
      error_ = "eglCreateImageKHR, eglDestroyImageKHR or glEGLImageTargetTexture2DOES is missing";
      return;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
      error_ = "EGL refuses the OpenGL ES API";
      return;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    eglBindAPI(EGL_OPENGL_API);
    if (context_ == EGL_NO_CONTEXT) {
      error_ = "no OpenGL ES 2 context";
      return;
    }
    // One API's context at a time per thread: the shared one steps back first.
    shared_.Window().ReleaseCurrent();
    switched_ = true;
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
      error_ = "the OpenGL ES context could not be made current";
      return;
    }
    glGenFramebuffers(1, &frameBuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer_);
    glGenRenderbuffers(1, &colorBuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kFrame, kFrame);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      error_ = "the OpenGL ES frame buffer is incomplete";
    }
  }

  ~GLESContext() {
    if (context_ != EGL_NO_CONTEXT) {
      if (eglGetCurrentContext() == context_) {
        for (EGLImageKHR image : images_) destroyImage_(display_, image);
        if (frameBuffer_ != 0) glDeleteFramebuffers(1, &frameBuffer_);
        if (colorBuffer_ != 0) glDeleteRenderbuffers(1, &colorBuffer_);
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display_, context_);
    }
    // The display stays initialised: the window system's context may live on it too.
    if (switched_) shared_.Window().MakeCurrent();
  }

  const std::string& Error() const { return error_; }

  // An external texture showing the 2D texture's level 0 through an EGL image; 0 (with the
  // reason in Error()) when that fails.
  GLuint ExternalTextureOf(GLuint texture) {
    const EGLint attributes[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
    const auto buffer = reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(texture));
    EGLImageKHR image =
        createImage_(display_, context_, EGL_GL_TEXTURE_2D_KHR, buffer, attributes);
    if (image == EGL_NO_IMAGE_KHR) {
      error_ = "no EGL image from the texture";
      return 0;
    }
    images_.push_back(image);
    GLuint external = 0;
    glGenTextures(1, &external);
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, external);
    glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    imageTarget_(GL_TEXTURE_EXTERNAL_OES, image);
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
    if (glGetError() != GL_NO_ERROR) error_ = "the EGL image could not back an external texture";
    return external;
  }

 private:
  kttest::OffscreenGL& shared_;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool switched_ = false;
  GLuint frameBuffer_ = 0;
  GLuint colorBuffer_ = 0;
  std::vector<EGLImageKHR> images_;
  PFNEGLCREATEIMAGEKHRPROC createImage_ = nullptr;
  PFNEGLDESTROYIMAGEKHRPROC destroyImage_ = nullptr;
  PFNGLEGLIMAGETARGETTEXTURE2DOESPROC imageTarget_ = nullptr;
  std::string error_;
};

class ExternalImageShaders : public kttest::GLTest {};

TEST_F(ExternalImageShaders, DrawTheTexelsThePlainTextureShaderDraws) {
  const Picture texels = Texels();
  Matrix4 pixels;
  shadertest::PixelMatrix(pixels);
  // Identity, and u mirrored (u' = 1 - u), column-major.
  const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const Matrix4 mirror = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
  struct Case {
    const char* label;
    bool android;
    int flags;
    const float* transform;  // null: the identity
    int alpha;
    // Texture corners the plain texture shader needs for the same picture.
    float u0, v0, u1, v1;
  };
  const Case cases[] = {
      {"Android, first program, 20-byte vertices: v flipped", true, 0, identity, 255, 0, 1, 1, 0},
      {"Android, u mirrored by the transform", true, 0, mirror, 255, 1, 1, 0, 0},
      {"Android, first program ignores the alpha", true, 0, nullptr, 100, 0, 1, 1, 0},
      {"Android, second program, 24-byte vertices, alpha 128", true, 1, identity, 128, 0, 1, 1, 0},
      {"Android, second program, mirrored, alpha 255", true, 1, mirror, 255, 1, 1, 0, 0},
      {"Android, second program, alpha 0 draws nothing", true, 1, identity, 0, 0, 0, 0, 0},
      {"UYVY, 20-byte vertices, passed through", false, 0, nullptr, 255, 0, 0, 1, 1},
      {"UYVY, 24-byte vertices", false, 1, nullptr, 255, 0, 0, 1, 1},
  };

  // References on the desktop context: the plain texture shader (its alpha program with the
  // same factors where the second program blends).
  std::vector<Picture> want;
  {
    CShaderTexture plain;
    const GLuint texture = UploadTexture(texels);
    for (const Case& c : cases) {
      const GLuint buffer = UploadBuffer(Strip(c.u0, c.v0, c.u1, c.v1, false));
      ClearToBackground();
      const bool blends = c.android && (c.flags & 1) != 0;
      if (!blends || c.alpha > 0) {
        plain.Draw(nullptr, pixels, blends ? c.alpha : 255, static_cast<int>(buffer),
                   static_cast<int>(texture), GL_TRIANGLE_STRIP, 4,
                   blends ? GL_SRC_ALPHA : -1, GL_ONE_MINUS_SRC_ALPHA, 0);
      }
      want.push_back(gl().ReadPixels());
      glDeleteBuffers(1, &buffer);
    }
    glDeleteTextures(1, &texture);
    glDisable(GL_BLEND);
  }

  GLESContext es(gl());
  ASSERT_EQ("", es.Error());
  ASSERT_TRUE(CShaderOESExternal::ContextOffersExtension())
      << "the OpenGL ES context does not offer " << CShaderOESExternal::kExtension
      << " (Mesa's libgles2 / libegl-mesa0 offer it)";
  const GLuint texture = UploadTexture(texels);
  const GLuint external = es.ExternalTextureOf(texture);
  ASSERT_EQ("", es.Error());
  CShaderOES_Android android;
  CShaderOES_UYVY uyvy;
  ASSERT_TRUE(android.IsReady());
  ASSERT_TRUE(uyvy.IsReady());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    // The image's own corners: what the program makes of them is the point.
    const GLuint buffer = UploadBuffer(Strip(0, 0, 1, 1, (c.flags & 1) != 0));
    ClearToBackground();
    if (c.android) {
      android.Draw(pixels, c.transform, c.alpha, static_cast<int>(buffer),
                   static_cast<int>(external), GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, c.flags);
    } else {
      uyvy.Draw(pixels, static_cast<int>(buffer), static_cast<int>(external), c.flags);
    }
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    std::string first;
    // Blending rounds in the same unit on both contexts: one step at most.
    EXPECT_EQ(0, Mismatches(ReadFrame(), want[i], c.alpha == 255 ? 0 : 1, &first)) << first;
    glDeleteBuffers(1, &buffer);
  }
  glDeleteTextures(1, &external);
  glDeleteTextures(1, &texture);
}

TEST_F(ExternalImageShaders, ContextWithoutTheExtensionBuildsNothing) {
  // The binary's desktop context: Mesa offers the extension to GLES contexts only.
  ASSERT_FALSE(CShaderOESExternal::ContextOffersExtension())
      << "this desktop context offers the extension; the case needs one that does not";
  kttest::ReportRecorder log;
  CShaderOES_Android android;
  CShaderOES_UYVY uyvy;
  EXPECT_FALSE(android.IsReady());
  EXPECT_FALSE(uyvy.IsReady());
  for (const char* name : {"CShaderOES_Android", "CShaderOES_UYVY"}) {
    EXPECT_TRUE(log.LogContains(std::string("ERROR: ") + name +
                                ": the GL context does not offer GL_OES_EGL_image_external"))
        << name;
  }
  // Draws of classes that built nothing draw nothing and raise no GL error.
  Matrix4 pixels;
  shadertest::PixelMatrix(pixels);
  ClearToBackground();
  const Picture before = gl().ReadPixels();
  const GLuint buffer = UploadBuffer(Strip(0, 0, 1, 1, false));
  android.Draw(pixels, pixels, 255, static_cast<int>(buffer), 1, -1, 0, 0);
  uyvy.Draw(pixels, static_cast<int>(buffer), 1, 0);
  glDeleteBuffers(1, &buffer);
  EXPECT_EQ(before, gl().ReadPixels());
}

}  // namespace
