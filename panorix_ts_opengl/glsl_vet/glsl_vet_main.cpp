// PANORIX_GLSL_VET: the viewer's vetting program for controller GLSL. It sets its own
// limits (address space, CPU time, no core), opens a hidden context on the same driver as
// the viewer (the environment is inherited), says "ready", reads our vertex text and the
// controller's fragment text from stdin, compiles and links them and draws once at 1 x 1
// ("linked"), then once at the window's size ("drawn"). A compile or link failure answers
// "refused <first log line>". The viewer times each step and ends this process by its pid
// when one runs over; a crash is a refusal too. Arguments (all from the viewer, fixed):
//   width height vertex-length cpu-seconds address-space-bytes
#include <GL/glew.h>
#include <SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Say(const std::string& line) {
  const std::string out = line + "\n";
  if (write(1, out.data(), out.size()) < 0) std::_Exit(3);
}

std::string FirstLogLine(GLuint object, bool program) {
  GLint length = 0;
  if (program) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  std::string log(static_cast<size_t>(length > 0 ? length : 1), '\0');
  if (length > 0) {
    if (program) {
      glGetProgramInfoLog(object, length, nullptr, &log[0]);
    } else {
      glGetShaderInfoLog(object, length, nullptr, &log[0]);
    }
  }
  log.resize(std::strlen(log.c_str()));
  const size_t end = log.find_first_of("\r\n");
  if (end != std::string::npos) log.resize(end);
  if (log.size() > 200) log.resize(200);
  // Only printable characters go back over the pipe.
  for (char& c : log) {
    if (c < 0x20 || c > 0x7E) c = ' ';
  }
  return log.empty() ? std::string(program ? "link failed" : "compile failed") : log;
}

GLuint Compile(GLenum kind, const std::string& text) {
  const GLuint shader = glCreateShader(kind);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == 0) {
    Say("refused " + FirstLogLine(shader, false));
    std::_Exit(0);
  }
  return shader;
}

void Draw(GLuint program, int width, int height) {
  glViewport(0, 0, width, height);
  glUseProgram(program);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glFinish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  const long vertexLength = std::atol(argv[3]);
  const long cpuSeconds = std::atol(argv[4]);
  const unsigned long long addressSpace = std::strtoull(argv[5], nullptr, 10);
  if (width < 1 || height < 1 || width > 16384 || height > 16384 || vertexLength < 1 ||
      cpuSeconds < 1 || addressSpace < (1ull << 28)) {
    return 2;
  }
  const rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  const rlimit cpu = {static_cast<rlim_t>(cpuSeconds), static_cast<rlim_t>(cpuSeconds)};
  setrlimit(RLIMIT_CPU, &cpu);
  const rlimit space = {static_cast<rlim_t>(addressSpace), static_cast<rlim_t>(addressSpace)};
  setrlimit(RLIMIT_AS, &space);

  if (std::getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 4;
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_Window* window = SDL_CreateWindow("vet", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (window == nullptr) return 4;
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (context == nullptr || SDL_GL_MakeCurrent(window, context) != 0) return 4;
  glewExperimental = GL_TRUE;
  glewInit();  // under EGL it reports the missing GLX display after loading everything
  if (glCreateShader == nullptr || glGenFramebuffers == nullptr) return 4;
  // The draws go to a frame buffer of the window's size, whatever the hidden window has.
  GLuint frameBuffer = 0, color = 0;
  glGenFramebuffers(1, &frameBuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
  glGenRenderbuffers(1, &color);
  glBindRenderbuffer(GL_RENDERBUFFER, color);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return 4;
  Say("ready");

  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(0, buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(vertexLength) + 300000) return 5;
  }
  if (text.size() < static_cast<size_t>(vertexLength)) return 5;
  const GLuint vs = Compile(GL_VERTEX_SHADER, text.substr(0, static_cast<size_t>(vertexLength)));
  const GLuint fs = Compile(GL_FRAGMENT_SHADER, text.substr(static_cast<size_t>(vertexLength)));
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == 0) {
    Say("refused " + FirstLogLine(program, true));
    return 0;
  }
  glUseProgram(program);
  // The first draw's inputs as the surfaces give them: a quad over the whole target, the
  // identity matrix, full alpha; features, time and flash start at zero.
  static const float kQuad[] = {-1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1,
                                -1, -1, 0, 0, 1, 1, 1, 1, -1, 1, 0, 1};
  GLuint buffer2 = 0;
  glGenBuffers(1, &buffer2);
  glBindBuffer(GL_ARRAY_BUFFER, buffer2);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
  GLint count = 0;
  glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[256];
    GLint size = 0;
    GLenum type = 0;
    glGetActiveAttrib(program, static_cast<GLuint>(i), sizeof(name), nullptr, &size, &type, name);
    const GLint at = glGetAttribLocation(program, name);
    if (at < 0) continue;
    const bool position = std::strcmp(name, "aVtx") == 0 || std::strcmp(name, "Position") == 0 ||
                          std::strcmp(name, "a_Position") == 0;
    glEnableVertexAttribArray(static_cast<GLuint>(at));
    glVertexAttribPointer(static_cast<GLuint>(at), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                          reinterpret_cast<const void*>(position ? 0 : 2 * sizeof(float)));
  }
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (const char* name : {"uMatrix", "u_MVPMatrix"}) {
    const GLint at = glGetUniformLocation(program, name);
    if (at >= 0) glUniformMatrix4fv(at, 1, GL_FALSE, kIdentity);
  }
  const GLint alpha = glGetUniformLocation(program, "uAlpha");
  if (alpha >= 0) glUniform1f(alpha, 1.0f);
  const GLint outSize = glGetUniformLocation(program, "u_OutSize");
  if (outSize >= 0) glUniform2f(outSize, static_cast<float>(width), static_cast<float>(height));
  const GLint pixelSize = glGetUniformLocation(program, "uPixelSize");
  if (pixelSize >= 0) glUniform1f(pixelSize, 1.0f / static_cast<float>(width));
  // The driver builds its machine code at the first draw: that belongs to the link budget.
  Draw(program, 1, 1);
  Say("linked");
  Draw(program, width, height);
  Say("drawn");
  return 0;
}
