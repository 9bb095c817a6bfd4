#pragma once
// One application window with an OpenGL context, as the viewer and the configurator use it.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Rises whenever a GL context is made or deleted in this process: GL names kept from
// before a change belong to a context that is gone.
unsigned long GLContextGeneration();

struct GLWindowOptions {
  std::string title = "PANORIX";
  int width = 1024;
  int height = 576;
  int x = -1;  // -1: let the window system place it
  int y = -1;
  bool fullScreen = false;  // borderless, at (0, 0), of the given size
  bool hidden = false;      // tests render into frame buffers and never show the window
  // False makes CreateContext skip the debug context, as a driver without context
  // attributes would (the program then runs on the plain context and logs nothing).
  bool allowDebugContext = true;
};

enum class GLContextKind {
  None,
  Debug21,  // the 2.1 compatibility context with debug output
  Plain,    // the fallback when the driver refuses context attributes
};

class GLWindow {
 public:
  // Null when the video system or the window cannot be created (logged).
  static std::unique_ptr<GLWindow> Create(const GLWindowOptions& options);
  ~GLWindow();
  GLWindow(const GLWindow&) = delete;
  GLWindow& operator=(const GLWindow&) = delete;

  // Pixel format RGBA 8-8-8-8, depth 24, stencil 8, double buffer. Tries the 2.1 debug
  // context first and falls back to a plain one. Loads the GL entry points. Leaves the
  // context current. False when no context could be made at all.
  bool CreateContext();
  GLContextKind ContextKind() const { return contextKind_; }
  // The id that this window's events carry (WindowEvent::window).
  uint32_t GetId() const;
  // GL_VERSION as the driver reported it on the context in use ("" when unknown).
  const std::string& VersionText() const { return versionText_; }

  bool MakeCurrent();
  void ReleaseCurrent();
  void SwapBuffers();
  void DestroyContext();

  void GetDrawableSize(int* width, int* height) const;
  void* NativeHandle() const { return window_; }

  // Placement of the client area (gl_window_state.cpp).
  void GetPosition(int* x, int* y) const;
  void GetSize(int* width, int* height) const;
  void SetPosition(int x, int y);
  void SetSize(int width, int height);
  bool IsMaximized() const;
  bool IsMinimized() const;
  void Maximize();
  void Minimize();
  void Restore();
  void Show();
  // The window's icon from RGBA bytes (4 per pixel, rows top first).
  void SetIcon(int width, int height, const unsigned char* rgba);
  // The window's title (its text in the window system's title bar), UTF-8.
  void SetTitle(const std::string& utf8);
  std::string GetTitle() const;
  // The window system's id of the window (X11 window id under X11, 0 otherwise).
  unsigned long SystemWindowId() const;

 private:
  GLWindow() = default;
  void* CreateContextWithAttributes(bool debug21);
  bool allowDebugContext_ = true;
  void* window_ = nullptr;   // SDL_Window*
  void* context_ = nullptr;  // SDL_GLContext
  GLContextKind contextKind_ = GLContextKind::None;
  std::string versionText_;
};

// True when the version text names OpenGL 2.0 or later (its first character is '2' or above).
bool IsGLVersionAtLeast2(const char* versionText);

// Makes GL debug messages of the error type go to `logPath`, one line each ended by CR LF;
// the file is opened for every message so nothing is lost when the program dies. Does
// nothing when the context offers no debug output. Needs a current context.
bool InstallGLErrorLog(const std::string& logPath);

// Writes one debug message to the log file when it is of the error type (exposed for tests).
void WriteGLDebugMessage(const std::string& logPath, unsigned type, const char* message);

}  // namespace platform
