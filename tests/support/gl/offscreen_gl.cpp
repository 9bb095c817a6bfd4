/*
 * Gives GL tests a hidden window with a frame buffer of its own, and watches the GL and SDL
 * display calls that a test makes. The executable defines functions such as glReadPixels and
 * SDL_CreateWindow itself, so a call lands here first, is checked against the running suite or
 * counted, and then goes on to the library's function found through dlsym. GLEW's entry points are
 * pointers instead, so BeginTestGLCalls swaps them for counting ones and EndTestGLCalls puts them
 * back. The counters are shared atomics that are live between those two calls, which a fixture
 * makes after its set up and before its own clean up.
 */
#include "offscreen_gl.h"

#include <GL/glew.h>
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

// Leak checks on in every binary that draws through this support: Mesa kept loaded, the
// system libraries' own blocks suppressed by name.
#include "gl_leak_checks.h"
#include "variant_suites.h"

// Mesa's rasteriser threads synchronise through locks the thread checker cannot see (the
// driver is not built with it), so a draw on the test's thread and llvmpipe's own workers
// look like races inside the driver: reports whose stacks run through a DRI driver are
// suppressed. (clang, which builds the thread-checked flavour, names the checker with
// __has_feature, not GCC's macro.)
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KT_THREAD_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(KT_THREAD_CHECKED)
// The thread checker's runtime finds this function by its exact unmangled name, hence extern "C".
// Each line of the string is one suppression, matched as a part of the names in a report's stack.
extern "C" const char* __tsan_default_suppressions() { return "race:_dri.so\n"; }
#endif

namespace kttest {

namespace {

// An empty name means the running suite is not on the list. EXPECT records the failure and carries
// on, so the read-back still happens and the test runs to its end.
void ExpectTestMayReadPixels() {
  const std::string suite = ListedRunningSuite(".pixel-free-suites");
  EXPECT_TRUE(suite.empty())
      << "suite " << suite << " reads GL pixels back, but its source names none of the pixel "
      << "markers of cmake/KtGLTestVariants.cmake, so the softpipe variant leaves it out: read "
      << "them through OffscreenGL::ReadPixels/PixelAt or glReadPixels in the test source";
}

// Set while OffscreenGL makes its hidden window: the one window a display-free suite has.
thread_local bool g_makingOffscreenWindow = false;

// The flag is looked at first, and it is per thread: a window that another thread makes at the
// same moment is still checked.
void ExpectTestMayUseDisplay(const char* call) {
  if (g_makingOffscreenWindow) return;
  const std::string suite = ListedRunningSuite(".display-free-suites");
  EXPECT_TRUE(suite.empty())
      << "suite " << suite << " calls " << call << ", but its source names none of the display "
      << "markers of cmake/KtGLTestVariants.cmake, so the Xvfb variant leaves it out: name the "
      << "window or display it uses (e.g. OffscreenGL::Window(), GLWindow::, SDL_) in the test "
      << "source";
}

// The running test's GL calls after its fixture's set up (BeginTestGLCalls): counted while
// `g_counting`, from any thread (a window's thread draws too).
std::atomic<bool> g_counting{false};
// The count and the first name are separate atomics. The name points at a string literal, so
// nothing owns or frees it.
std::atomic<int> g_calls{0};
std::atomic<const char*> g_firstCall{nullptr};
// Whether the running test got to BeginTestGLCalls, and whether the running test is listed.
std::atomic<bool> g_began{false};

// Runs before each counted call, so the common case is one cheap load. The exchange succeeds only
// while the name is still null: after glClear and then glDrawArrays the name stays "glClear" and
// the count is 2.
void NoteGLCall(const char* name) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  const char* none = nullptr;
  g_firstCall.compare_exchange_strong(none, name);
  g_calls.fetch_add(1);
}

// "Suite.Test" of the running test when <binary>.gl-call-free-tests names it.
std::string ListedRunningTest() {
  // The list is read once, on the first call, and kept for the life of the process. A missing file
  // leaves the set empty, and then no test counts as listed.
  static const std::set<std::string> names = [] {
    std::set<std::string> read;
    char exe[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    // For a binary /build/gl_tests the list is /build/gl_tests.gl-call-free-tests, whatever the
    // working directory is.
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (length > 0) {
      std::ifstream list(std::string(exe, static_cast<size_t>(length)) + ".gl-call-free-tests");
      for (std::string line; std::getline(list, line);) {
        if (!line.empty()) read.insert(line);
      }
    }
    return read;
  }();
  // There is no current test outside a running one, for example during static set up; that answers
  // as not listed.
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr || names.empty()) return "";
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  return names.count(name) != 0 ? name : "";
}

// The calls of GL 1.5 and later come through GLEW's pointers: while a listed test (or the
// report) counts, the ones that compile, link or use a program, make, fill or free buffers,
// or bind or copy between frame buffers pass through these first.
#define KT_COUNTED_GLEW(pointer, type, name, params, args) \
  type g_real##pointer = nullptr;                        \
  void GLAPIENTRY Counted##pointer params {              \
    NoteGLCall(name);                                    \
    g_real##pointer args;                                \
  }
// Each use makes a pointer for the real function and a counting function that calls it without a
// null check, which holds because WrapGlewCalls fills the pointer before it installs the function.
// The macro passes no result back, so it suits functions that return void. A new entry here also
// needs its KT_WRAP line below.
KT_COUNTED_GLEW(CompileShader, PFNGLCOMPILESHADERPROC, "glCompileShader", (GLuint shader),
                (shader))
KT_COUNTED_GLEW(LinkProgram, PFNGLLINKPROGRAMPROC, "glLinkProgram", (GLuint program), (program))
KT_COUNTED_GLEW(UseProgram, PFNGLUSEPROGRAMPROC, "glUseProgram", (GLuint program), (program))
KT_COUNTED_GLEW(BlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC, "glBlitFramebuffer",
                (GLint a, GLint b, GLint c, GLint d, GLint e, GLint f, GLint g, GLint h,
                 GLbitfield mask, GLenum filter),
                (a, b, c, d, e, f, g, h, mask, filter))
KT_COUNTED_GLEW(GenerateMipmap, PFNGLGENERATEMIPMAPPROC, "glGenerateMipmap", (GLenum target),
                (target))
KT_COUNTED_GLEW(GenBuffers, PFNGLGENBUFFERSPROC, "glGenBuffers", (GLsizei count, GLuint* names),
                (count, names))
KT_COUNTED_GLEW(DeleteBuffers, PFNGLDELETEBUFFERSPROC, "glDeleteBuffers",
                (GLsizei count, const GLuint* names), (count, names))
KT_COUNTED_GLEW(BufferData, PFNGLBUFFERDATAPROC, "glBufferData",
                (GLenum target, GLsizeiptr size, const void* data, GLenum usage),
                (target, size, data, usage))
KT_COUNTED_GLEW(BindFramebuffer, PFNGLBINDFRAMEBUFFERPROC, "glBindFramebuffer",
                (GLenum target, GLuint name), (target, name))
#undef KT_COUNTED_GLEW

void WrapGlewCalls(bool on) {
// Wrapping skips a null pointer, which GLEW has not loaded, and one that is wrapped already:
// saving the counting function as the real one would make it call itself without end. Unwrapping
// touches a pointer only while it is still ours, so one that GLEW has loaded anew in between is
// kept.
#define KT_WRAP(pointer)                                                          \
  if (on && __glew##pointer != nullptr && __glew##pointer != Counted##pointer) {  \
    g_real##pointer = __glew##pointer;                                            \
    __glew##pointer = Counted##pointer;                                           \
  } else if (!on && __glew##pointer == Counted##pointer) {                        \
    __glew##pointer = g_real##pointer;                                            \
  }
  KT_WRAP(CompileShader)
  KT_WRAP(LinkProgram)
  KT_WRAP(UseProgram)
  KT_WRAP(BlitFramebuffer)
  KT_WRAP(GenerateMipmap)
  KT_WRAP(GenBuffers)
  KT_WRAP(DeleteBuffers)
  KT_WRAP(BufferData)
  KT_WRAP(BindFramebuffer)
#undef KT_WRAP
}

// The variable only has to exist; an empty value turns the report on too.
bool Reporting() { return std::getenv("KT_GL_CALL_REPORT") != nullptr; }

// A listed test whose fixture never counted its calls was not checked: that fails it too.
class GLCallFreeListener : public testing::EmptyTestEventListener {
  // Runs before the fixture's set up, so a mark left by the previous test cannot vouch for this
  // one.
  void OnTestStart(const testing::TestInfo&) override { g_began = false; }
  // Runs after the fixture's tear down. GoogleTest calls end events in reverse order of listeners,
  // so this appended one adds its failure before the default printer reports the test's result.
  void OnTestEnd(const testing::TestInfo&) override {
    const std::string listed = ListedRunningTest();
    if (!listed.empty() && !g_began) {
      ADD_FAILURE() << "test " << listed << " is listed GL-call-free (GL_CALL_FREE in its "
                    << "CMakeLists.txt), but its fixture is none of the GL test support's, "
                    << "so nothing counted its GL calls: take it off the list";
    }
  }
};

// The constant exists for its initialiser, which adds the listener before main runs. GoogleTest's
// listener list takes ownership of the object.
const bool g_listenerAdded = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new GLCallFreeListener);
  return true;
}();

}  // namespace

// Needs a context whose GLEW pointers are loaded, since null ones are not wrapped. The mark is set
// for unlisted tests too; the listener looks at it only for listed ones.
void BeginTestGLCalls() {
  g_began = true;
  const bool check = !ListedRunningTest().empty() || Reporting();
  g_calls = 0;
  g_firstCall = nullptr;
  if (check) WrapGlewCalls(true);
  // Counting goes on last, once the counters are cleared and the pointers swapped, so a window's
  // thread that is drawing meanwhile adds nothing from before the start.
  g_counting = check;
}

void EndTestGLCalls() {
  // The exchange stops the counting and tells whether it was on. A second call, or one for a test
  // that is neither listed nor reported, ends here and leaves the pointers alone.
  if (!g_counting.exchange(false)) return;
  WrapGlewCalls(false);
  const std::string listed = ListedRunningTest();
  const char* first = g_firstCall.load();
  if (!listed.empty()) {
    EXPECT_EQ(g_calls.load(), 0)
        << "test " << listed << " calls " << (first != nullptr ? first : "GL")
        << " after its fixture's set up, but the GL variants leave it out as one that makes "
        << "no GL call of its own (GL_CALL_FREE in its CMakeLists.txt): take it off the list";
  }
  // The report covers unlisted tests as well, so its lines name the candidates for the list. A
  // test with even one counted call prints nothing.
  if (Reporting() && g_calls.load() == 0) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    if (info != nullptr) {
      std::fprintf(stderr, "[gl-call-free] %s.%s\n", info->test_suite_name(), info->name());
    }
  }
}

// Called at the start of OffscreenGL's constructor. The failure is not fatal, so the context is
// still made and the test's other results still appear.
void ExpectTestMayUseGL() {
  const std::string suite = ListedRunningSuite(".gl-free-suites");
  EXPECT_TRUE(suite.empty()) << "suite " << suite << " makes a GL context, but its source file "
                             << "names none of the GL markers of cmake/KtGLTestVariants.cmake, so "
                             << "the GL variants leave it out: name a marker (use the GL test "
                             << "support) there";
}

}  // namespace kttest

// Every read-back of a test binary that links the GL test support passes here (a definition
// in the executable comes before the GL library's), so a suite softpipe leaves out cannot
// read pixels unnoticed.
extern "C" {
void GLAPIENTRY glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                             GLenum type, void* pixels) {
  using Fn = void(GLAPIENTRY*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
  // RTLD_NEXT searches the libraries after the executable, so it finds the GL library's function
  // and not this one again. The static keeps the address, so the search runs once.
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glReadPixels"));
  kttest::ExpectTestMayReadPixels();
  // OffscreenGL's own ReadPixels and PixelAt arrive here as well, so a listed test that uses them
  // after its set up is counted.
  kttest::NoteGLCall("glReadPixels");
  if (real != nullptr) real(x, y, width, height, format, type, pixels);
}

void GLAPIENTRY glGetTexImage(GLenum target, GLint level, GLenum format, GLenum type,
                              void* pixels) {
  using Fn = void(GLAPIENTRY*)(GLenum, GLint, GLenum, GLenum, void*);
  // The same path as glReadPixels: look up, check the suite, count, forward. Without a real
  // function the caller's memory is left as it was.
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glGetTexImage"));
  kttest::ExpectTestMayReadPixels();
  kttest::NoteGLCall("glGetTexImage");
  if (real != nullptr) real(target, level, format, type, pixels);
}

// The draws, clears, pixel uploads and copies, textures made, bound and freed, and the
// questions whose answers differ between drivers and GL levels (errors included), counted for
// the GL-call-free check (BeginTestGLCalls).
#define KT_COUNTED_CALL(ret, name, params, args)                          \
  ret GLAPIENTRY name params {                                            \
    using Fn = ret(GLAPIENTRY*) params;                                   \
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #name)); \
    kttest::NoteGLCall(#name);                                            \
    if (real == nullptr) return static_cast<ret>(0);                      \
    return real args;                                                     \
  }
// For these calls a missing library function answers zero: nothing for void, a null string from
// glGetString, and GL_NO_ERROR from glGetError. The cast of 0 to void is what lets one macro serve
// all the return types.
KT_COUNTED_CALL(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))
KT_COUNTED_CALL(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices),
                (mode, count, type, indices))
KT_COUNTED_CALL(void, glClear, (GLbitfield mask), (mask))
KT_COUNTED_CALL(void, glTexImage2D,
                (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                 GLint border, GLenum format, GLenum type, const void* pixels),
                (target, level, internalFormat, width, height, border, format, type, pixels))
KT_COUNTED_CALL(void, glTexSubImage2D,
                (GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height,
                 GLenum format, GLenum type, const void* pixels),
                (target, level, x, y, width, height, format, type, pixels))
KT_COUNTED_CALL(void, glCopyTexImage2D,
                (GLenum target, GLint level, GLenum internalFormat, GLint x, GLint y,
                 GLsizei width, GLsizei height, GLint border),
                (target, level, internalFormat, x, y, width, height, border))
KT_COUNTED_CALL(void, glCopyTexSubImage2D,
                (GLenum target, GLint level, GLint xOffset, GLint yOffset, GLint x, GLint y,
                 GLsizei width, GLsizei height),
                (target, level, xOffset, yOffset, x, y, width, height))
KT_COUNTED_CALL(void, glGetIntegerv, (GLenum name, GLint* data), (name, data))
KT_COUNTED_CALL(const GLubyte*, glGetString, (GLenum name), (name))
KT_COUNTED_CALL(GLenum, glGetError, (void), ())
KT_COUNTED_CALL(void, glGenTextures, (GLsizei count, GLuint* names), (count, names))
KT_COUNTED_CALL(void, glDeleteTextures, (GLsizei count, const GLuint* names), (count, names))
KT_COUNTED_CALL(void, glBindTexture, (GLenum target, GLuint name), (target, name))
#undef KT_COUNTED_CALL

// Every display call of SDL that the platform makes passes here too (the same interposition),
// so a suite the Xvfb variant leaves out cannot make a window of its own, present, take
// events, or use the pointer, keyboard state, clipboard, cursors or display sizes unnoticed.
#define KT_DISPLAY_CALL(ret, name, params, args)                                   \
  ret SDLCALL name params {                                                        \
    using Fn = ret(SDLCALL*) params;                                               \
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #name));          \
    kttest::ExpectTestMayUseDisplay(#name);                                        \
    return real args;                                                              \
  }
KT_DISPLAY_CALL(SDL_Window*, SDL_CreateWindow,
                (const char* title, int x, int y, int w, int h, Uint32 flags),
                (title, x, y, w, h, flags))
KT_DISPLAY_CALL(void, SDL_GL_SwapWindow, (SDL_Window * window), (window))
KT_DISPLAY_CALL(int, SDL_PollEvent, (SDL_Event * event), (event))
KT_DISPLAY_CALL(int, SDL_WaitEventTimeout, (SDL_Event * event, int timeout), (event, timeout))
KT_DISPLAY_CALL(void, SDL_PumpEvents, (void), ())
KT_DISPLAY_CALL(int, SDL_SetClipboardText, (const char* text), (text))
KT_DISPLAY_CALL(char*, SDL_GetClipboardText, (void), ())
KT_DISPLAY_CALL(SDL_bool, SDL_HasClipboardText, (void), ())
KT_DISPLAY_CALL(Uint32, SDL_GetMouseState, (int* x, int* y), (x, y))
KT_DISPLAY_CALL(SDL_Keymod, SDL_GetModState, (void), ())
KT_DISPLAY_CALL(int, SDL_GetNumVideoDisplays, (void), ())
KT_DISPLAY_CALL(int, SDL_GetDisplayBounds, (int index, SDL_Rect* rect), (index, rect))
KT_DISPLAY_CALL(int, SDL_GetDisplayDPI, (int index, float* d, float* h, float* v),
                (index, d, h, v))
KT_DISPLAY_CALL(void, SDL_SetCursor, (SDL_Cursor * cursor), (cursor))
KT_DISPLAY_CALL(SDL_Cursor*, SDL_CreateSystemCursor, (SDL_SystemCursor id), (id))
KT_DISPLAY_CALL(void, SDL_ShowWindow, (SDL_Window * window), (window))
KT_DISPLAY_CALL(void, SDL_SetWindowSize, (SDL_Window * window, int w, int h), (window, w, h))
KT_DISPLAY_CALL(void, SDL_SetWindowPosition, (SDL_Window * window, int x, int y),
                (window, x, y))
KT_DISPLAY_CALL(void, SDL_GetWindowPosition, (SDL_Window * window, int* x, int* y),
                (window, x, y))
KT_DISPLAY_CALL(void, SDL_MinimizeWindow, (SDL_Window * window), (window))
KT_DISPLAY_CALL(void, SDL_MaximizeWindow, (SDL_Window * window), (window))
KT_DISPLAY_CALL(void, SDL_RestoreWindow, (SDL_Window * window), (window))
KT_DISPLAY_CALL(void, SDL_StartTextInput, (void), ())
KT_DISPLAY_CALL(void, SDL_StopTextInput, (void), ())
#undef KT_DISPLAY_CALL
}

namespace kttest {

// A failure at any step leaves Ready() false instead of throwing. Window() dereferences the
// pointer, so a test must look at Ready() before it uses the window.
OffscreenGL::OffscreenGL(int width, int height, bool allowDebugContext)
    : width_(width), height_(height) {
  ExpectTestMayUseGL();
  // SDL reads the variable when its video starts, so it has to be set before the window is made.
  // The last argument 0 keeps a driver that the environment already names.
  if (std::getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  // Without this hint SDL turns SIGINT and SIGTERM into quit events, and Ctrl-C would no longer
  // stop a test run.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  platform::GLWindowOptions options;
  options.title = "test";
  options.width = width;
  options.height = height;
  options.hidden = true;
  options.allowDebugContext = allowDebugContext;
  // Creating the window goes through the SDL_CreateWindow above, which would fail a display-free
  // suite. The flag covers just this step; a display call made while the context is created is
  // checked again.
  g_makingOffscreenWindow = true;
  window_ = platform::GLWindow::Create(options);
  g_makingOffscreenWindow = false;
  if (!window_ || !window_->CreateContext()) return;
  ready_ = MakeFrameBuffer();
}

// The names are set to 0 without being deleted, because their objects went with the context. A new
// context hands out the same small numbers again, so a stale name could later delete an object of
// the test.
void OffscreenGL::LoseContext() {
  if (window_) window_->DestroyContext();
  frameBuffer_ = colorBuffer_ = depthStencilBuffer_ = 0;
  ready_ = false;
}

// Also works when the context is lost already. The steps stop at the first that fails, and Ready()
// then answers false.
bool OffscreenGL::RecreateContext() {
  LoseContext();
  ready_ = window_ && window_->CreateContext() && MakeFrameBuffer();
  return ready_;
}

bool OffscreenGL::MakeFrameBuffer() {
  const int width = width_;
  const int height = height_;
  // This is a GLEW pointer, null when the context offers no frame buffer objects or GLEW is not
  // loaded; calling it would crash.
  if (glGenFramebuffers == nullptr) return false;
  glGenFramebuffers(1, &frameBuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer_);
  glGenRenderbuffers(1, &colorBuffer_);
  glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer_);
  glGenRenderbuffers(1, &depthStencilBuffer_);
  glBindRenderbuffer(GL_RENDERBUFFER, depthStencilBuffer_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  // One packed buffer serves as both depth and stencil: 24 and 8 bits for each pixel.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            depthStencilBuffer_);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // A context's viewport starts at its window's size, which need not be the size asked for. The
  // new frame buffer also stays bound, so a test's draws land in it without further set up.
  glViewport(0, 0, width, height);
  if (!complete) std::fprintf(stderr, "offscreen frame buffer incomplete\n");
  return complete;
}

// The names can only be deleted with their own context current. After LoseContext they are 0 and
// are skipped. The window itself goes afterwards, when the members are destroyed.
OffscreenGL::~OffscreenGL() {
  if (window_ && window_->MakeCurrent()) {
    if (frameBuffer_ != 0) glDeleteFramebuffers(1, &frameBuffer_);
    if (colorBuffer_ != 0) glDeleteRenderbuffers(1, &colorBuffer_);
    if (depthStencilBuffer_ != 0) glDeleteRenderbuffers(1, &depthStencilBuffer_);
  }
}

std::vector<uint32_t> OffscreenGL::ReadPixels() const {
  std::vector<uint32_t> pixels(static_cast<size_t>(width_) * height_);
  glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer_);
  // At 4 the rows of four-byte pixels have no padding. At 8 a row of 3 pixels, 12 bytes, would
  // take 16 and the read would run past the vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

uint32_t OffscreenGL::PixelAt(int x, int yFromTop) const {
  uint32_t pixel = 0;
  glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer_);
  // GL counts rows from the bottom: with a height of 256, yFromTop 0 reads row 255 and yFromTop
  // 255 reads row 0. A single pixel is four bytes, so the pack alignment does not matter here.
  glReadPixels(x, height_ - 1 - yFromTop, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
  return pixel;
}

bool WritePixelsAsPPM(const std::string& path, int width, int height,
                      const std::vector<uint32_t>& pixels) {
  // Checked before the file is opened, so a bad size leaves an existing file untouched. Surplus
  // pixels are allowed and ignored.
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) return false;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::fprintf(out, "P6\n%d %d\n255\n", width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The last row in memory is written first: with a height of 4, y = 0 takes row 3. The word
      // 0x80112233 then gives the bytes 33 22 11, red first, and its alpha 80 is dropped.
      const uint32_t p = pixels[static_cast<size_t>(height - 1 - y) * width + x];
      const unsigned char rgb[3] = {static_cast<unsigned char>(p & 0xFF),
                                    static_cast<unsigned char>((p >> 8) & 0xFF),
                                    static_cast<unsigned char>((p >> 16) & 0xFF)};
      std::fwrite(rgb, 1, 3, out);
    }
  }
  // fclose writes out what is still buffered, so a failure of that last write is answered as
  // false.
  return std::fclose(out) == 0;
}

}  // namespace kttest
