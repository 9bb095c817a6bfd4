#pragma once
// A hidden window with a current GL context and a frame buffer to render into and read
// back. Without a display it runs on SDL's offscreen driver (EGL, no X server).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gl_window.h"

namespace kttest {

class OffscreenGL {
 public:
  // Creates the window and context; Ready() says whether that worked.
  explicit OffscreenGL(int width = 256, int height = 256, bool allowDebugContext = true);
  ~OffscreenGL();

  bool Ready() const { return ready_; }
  platform::GLWindow& Window() { return *window_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Pixels of the frame buffer, bottom row first as GL reads them, RGBA bytes packed as
  // 0xAABBGGRR words.
  std::vector<uint32_t> ReadPixels() const;
  uint32_t PixelAt(int x, int yFromTop) const;

  // A lost context, as a driver reset leaves it: the window's context is deleted (with the
  // frame buffer read back from), nothing is current. Then a new context (names start
  // again from 1) and a new frame buffer; false when that fails.
  void LoseContext();
  bool RecreateContext();

 private:
  bool MakeFrameBuffer();
  std::unique_ptr<platform::GLWindow> window_;
  unsigned frameBuffer_ = 0;
  unsigned colorBuffer_ = 0;
  unsigned depthStencilBuffer_ = 0;
  int width_;
  int height_;
  bool ready_ = false;
};

// Fails the running test when the GL variants of its binary leave its suite out as one that
// makes no context (cmake/KtGLTestVariants.cmake); every context of a test comes here.
void ExpectTestMayUseGL();

// The GL calls a test makes after its fixture's set up, until its tear down: the GL test
// support's fixtures call these two. A test the GL variants leave out as GL-call-free (named
// in <binary>.gl-call-free-tests, cmake/KtGLTestVariants.cmake) fails at the end when it made
// one of the calls that draw, move pixels, compile or ask the driver what it offers; one that
// never got here fails too (nothing checked it). With KT_GL_CALL_REPORT set, each test that
// made none is named on the standard error.
void BeginTestGLCalls();
void EndTestGLCalls();

// Writes pixels as ReadPixels gives them (bottom row first) as a binary PPM, top row first;
// false when the file cannot be written.
bool WritePixelsAsPPM(const std::string& path, int width, int height,
                      const std::vector<uint32_t>& pixels);

}  // namespace kttest
