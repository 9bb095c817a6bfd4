/*
 * Opens an SDL window, gives it an OpenGL context and sends the driver's error messages to a log
 * file. A window starts without a context; CreateContext makes one and leaves it current, which
 * InstallGLErrorLog relies on. Making or deleting a context raises a process-wide counter, so that
 * callers can tell when GL names they kept are dead. The log path is shared by the whole process
 * and sits behind a mutex, since the debug callback runs on whichever thread made the GL call.
 */
#include "gl_window.h"

#include <GL/glew.h>
#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

std::mutex errorLogMutex;
std::string errorLogPath;

// SDL reads these when it creates a window or context, so they are set before SDL_CreateWindow and
// again after SDL_GL_ResetAttributes has cleared them.
void SetPixelFormatAttributes() {
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

void GLAPIENTRY OnGLDebugMessage(GLenum source, GLenum type, GLuint id, GLenum severity,
                                 GLsizei length, const GLchar* message, const void* userData) {
  // The path is copied under the lock and the file written after its release, so a slow disk does
  // not block another thread's message or a change of path.
  std::string path;
  {
    std::lock_guard<std::mutex> lock(errorLogMutex);
    path = errorLogPath;
  }
  WriteGLDebugMessage(path, type, message);
}

}  // namespace

std::unique_ptr<GLWindow> GLWindow::Create(const GLWindowOptions& options) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "ERROR: no video system: %s\n", SDL_GetError());
    return nullptr;
  }
  Uint32 flags = SDL_WINDOW_OPENGL | (options.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
  flags |= options.fullScreen ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE;
  // Full screen ignores the requested place. Otherwise a negative value leaves that axis to the
  // window system: x = -1 gives SDL_WINDOWPOS_UNDEFINED, x = 40 stays 40.
  int x = options.fullScreen ? 0 : (options.x < 0 ? SDL_WINDOWPOS_UNDEFINED : options.x);
  int y = options.fullScreen ? 0 : (options.y < 0 ? SDL_WINDOWPOS_UNDEFINED : options.y);
  SetPixelFormatAttributes();
  SDL_Window* window =
      SDL_CreateWindow(options.title.c_str(), x, y, options.width, options.height, flags);
  if (window == nullptr) {
    std::fprintf(stderr, "ERROR: could not create the window: %s\n", SDL_GetError());
    // SDL counts the starts of a subsystem: a failure here gives its own start back, and after
    // success the destructor does.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  std::unique_ptr<GLWindow> result(new GLWindow());
  result->window_ = window;
  result->allowDebugContext_ = options.allowDebugContext;
  return result;
}

uint32_t GLWindow::GetId() const { return SDL_GetWindowID(static_cast<SDL_Window*>(window_)); }

GLWindow::~GLWindow() {
  DestroyContext();
  if (window_ != nullptr) {
    SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

void* GLWindow::CreateContextWithAttributes(bool debug21) {
  // Drops the version and debug attributes of a failed first try; without this the plain try would
  // ask for the same context again.
  SDL_GL_ResetAttributes();
  SetPixelFormatAttributes();
  if (debug21) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
  }
  return SDL_GL_CreateContext(static_cast<SDL_Window*>(window_));
}

namespace {
std::atomic<unsigned long> g_contextGeneration{0};
}  // namespace

unsigned long GLContextGeneration() { return g_contextGeneration.load(); }

bool GLWindow::CreateContext() {
  DestroyContext();
  // Counts even when no context can be made afterwards. Replacing a live context adds two, one in
  // DestroyContext and one here: 1 becomes 3.
  ++g_contextGeneration;
  if (allowDebugContext_) {
    context_ = CreateContextWithAttributes(true);
    if (context_ != nullptr) contextKind_ = GLContextKind::Debug21;
  }
  if (context_ == nullptr) {
    context_ = CreateContextWithAttributes(false);
    if (context_ == nullptr) {
      std::fprintf(stderr, "ERROR: could not create an OpenGL context: %s\n", SDL_GetError());
      return false;
    }
    contextKind_ = GLContextKind::Plain;
  }
  // GLEW looks up its entry points through the current context, so this must come before glewInit.
  SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), static_cast<SDL_GLContext>(context_));
  glewExperimental = GL_TRUE;
  GLenum glewResult = glewInit();
  // Under EGL (no X display) GLEW reports the missing GLX display after loading everything.
  if (glewResult != GLEW_OK && glewResult != GLEW_ERROR_NO_GLX_DISPLAY) {
    std::fprintf(stderr, "ERROR: could not load the OpenGL entry points (%u)\n", glewResult);
  }
  const GLubyte* version = glGetString(GL_VERSION);
  versionText_ = version != nullptr ? reinterpret_cast<const char*>(version) : "";
  // The libraries' own probes may leave errors behind: SDL's EGL path asks a desktop context
  // for GL_MAJOR_VERSION (to allow surfaceless contexts), which a 2.1 context refuses, and
  // GLEW asks for the extension string. Nothing of ours ran in this context yet, so whatever
  // is pending is theirs; left in place, the first error check of ours would report it.
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
  }
  return true;
}

bool GLWindow::MakeCurrent() {
  if (context_ == nullptr) return false;
  return SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_),
                            static_cast<SDL_GLContext>(context_)) == 0;
}

void GLWindow::ReleaseCurrent() { SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), nullptr); }

void GLWindow::SwapBuffers() { SDL_GL_SwapWindow(static_cast<SDL_Window*>(window_)); }

void GLWindow::DestroyContext() {
  if (context_ == nullptr) return;
  SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), nullptr);
  SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
  ++g_contextGeneration;
  context_ = nullptr;
  contextKind_ = GLContextKind::None;
}

void GLWindow::GetDrawableSize(int* width, int* height) const {
  SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(window_), width, height);
}

bool IsGLVersionAtLeast2(const char* versionText) {
  return versionText != nullptr && versionText[0] >= '2';
}

bool InstallGLErrorLog(const std::string& logPath) {
  if (glDebugMessageCallback == nullptr) return false;
  GLint contextFlags = 0;
  glGetIntegerv(GL_CONTEXT_FLAGS, &contextFlags);
  glGetError();  // GL_CONTEXT_FLAGS is unknown before 3.0; a 2.1 context may refuse it
  {
    std::lock_guard<std::mutex> lock(errorLogMutex);
    // Stored before the callback is registered, so that the first message already finds its path.
    errorLogPath = logPath;
  }
  glEnable(GL_DEBUG_OUTPUT);
  // Delivers each message inside the GL call that caused it, so it is written before the program
  // goes on to a possible crash.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(OnGLDebugMessage, nullptr);
  // Lets every source, type and severity through; WriteGLDebugMessage keeps only the errors.
  glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  return true;
}

void WriteGLDebugMessage(const std::string& logPath, unsigned type, const char* message) {
  if (type != GL_DEBUG_TYPE_ERROR || logPath.empty() || message == nullptr) return;
  // Owner-only like the rest of the data folder, and a regular file only: a FIFO in its
  // place would hold the frame.
  int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return;  // no log, no message: the frame goes on
  struct stat info;
  // Checks the opened descriptor, not the path, so the file examined is the one written even if
  // the path is replaced meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return;
  }
  // strnlen bounds the read: a message of 5000 bytes is cut to 4096, and 4098 are written with the
  // line end.
  std::string line(message, strnlen(message, 4096));
  line += "\r\n";
  // Text and line end go out in one appending write, which keeps lines from different threads
  // apart.
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

}  // namespace platform
