#include "shader_glsl.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "gl_calls.h"
#include "glsl_prog.h"
#include "graphstore.h"
#include "ktreport.h"
#include "program_vetter.h"
#include "shader_set.h"

namespace {

void DeleteTimer(DrawTimer& timer);

const char kButtonVertex[] = R"(
uniform mat4 uMatrix;
uniform float uRad;
uniform vec4 uFlash;
attribute vec2 aTex;
attribute vec4 aVtx;
attribute vec2 aRad;
attribute vec4 aColor;
varying vec2 vTex;
varying vec2 vRad;
varying vec4 vColor;
void main() {
  vTex = aTex;
  vRad = aRad;
  vColor = aColor;
  gl_Position = uMatrix * aVtx;
}
)";

const char kLayerVertex[] = R"(
uniform mat4 uMatrix;
uniform float uRad;
uniform float uAlpha;
uniform float uPixelSize;
attribute vec2 aTex;
attribute vec4 aVtx;
attribute vec2 aRad;
attribute vec4 aColor;
varying vec2 vTex;
varying vec2 vRad;
varying vec4 vColor;
void main() {
  vTex = aTex;
  vRad = aRad;
  vColor = aColor;
  gl_Position = uMatrix * aVtx;
}
)";

const char kEffectVertex[] = R"(
attribute vec4 Position;
attribute vec2 TexCoordIn;
attribute vec3 InputColor1;
attribute vec3 InputColor2;
uniform mat4 u_MVPMatrix;
varying vec2 TexCoordOut;
varying vec3 InputColor1Out;
varying vec3 InputColor2Out;
void main() {
  gl_Position = u_MVPMatrix * Position;
  TexCoordOut = TexCoordIn;
  InputColor1Out = InputColor1;
  InputColor2Out = InputColor2;
}
)";

// Controller-style fragment programs of the offline check: what a button, a layer and an
// effect typically read.
const char kButtonSampleFragment[] = R"(
uniform float uRad;
uniform vec4 uFlash;
uniform vec4 uFeature1;
varying vec2 vTex;
varying vec2 vRad;
varying vec4 vColor;
void main() {
  float d = length(vRad) - uRad;
  gl_FragColor = mix(vColor, uFlash, uFlash.a) * (1.0 - step(0.0, d)) + uFeature1 * vTex.x;
}
)";

const char kLayerSampleFragment[] = R"(
uniform float uAlpha;
uniform float uPixelSize;
uniform vec4 uFeature1;
varying vec2 vTex;
varying vec4 vColor;
void main() {
  gl_FragColor = vec4(vColor.rgb + uFeature1.rgb * fract(vTex.x / uPixelSize), vColor.a * uAlpha);
}
)";

const char kEffectSampleFragment[] = R"(
uniform float time;
uniform sampler2D tex;
varying vec2 TexCoordOut;
varying vec3 InputColor1Out;
varying vec3 InputColor2Out;
void main() {
  vec3 c = mix(InputColor1Out, InputColor2Out, 0.5 + 0.5 * sin(time));
  gl_FragColor = vec4(c, 1.0) * texture2D(tex, TexCoordOut);
}
)";

const ShaderProgramSource kButtonSpec = {"GLSL button", kButtonVertex, kButtonSampleFragment, {}, 0, {}, {}};
const ShaderProgramSource kLayerSpec = {"GLSL layer", kLayerVertex, kLayerSampleFragment, {}, 0, {}, {}};
const ShaderProgramSource kEffectSpec = {"effect", kEffectVertex, kEffectSampleFragment, {}, 0, {}, {}};

const char* const kGLSLNames[CShaderGLSL::kLocationCount] = {
    "uMatrix",   "uAlpha",    "uFlash",    "uRad",      "uPixelSize", "uFeature1", "uFeature2",
    "uFeature3", "uFeature4", "aVtx",      "aTex",      "aRad",       "aColor"};
const char* const kEffectNames[CShaderEffects::kLocationCount] = {
    "Position", "TexCoordIn", "InputColor1", "InputColor2", "time", "u_MVPMatrix"};

bool IsAttribute(const char* name) {
  return name[0] == 'a' || std::strcmp(name, "Position") == 0 ||
         std::strcmp(name, "TexCoordIn") == 0 || std::strncmp(name, "InputColor", 10) == 0;
}

// The text checks, then the vetting program's verdict: true with the prepared text when
// the compiler may have it. A text still being vetted answers false quietly (the surface
// asks again at its next draw); a refused one was logged once, when refused.
bool PrepareAndVet(const char* vertex, const char* fragment, bool vet, std::string* prepared) {
  if (fragment == nullptr) return false;
  std::string reason;
  const size_t length = strnlen(fragment, kMaxControllerProgramText + 1);
  if (!PrepareControllerSource(fragment, length, prepared, &reason)) {
    LogError("controller program refused: %s\n", reason.c_str());
    return false;
  }
  CProgramVetter* vetter = vet ? GetControllerProgramVetter() : nullptr;
  return vetter == nullptr || vetter->Check(vertex, *prepared, &reason) == VetVerdict::kAccepted;
}

// Compiles our vertex program with the prepared fragment text and links them; the GL name,
// or -1 (with the log written) when it fails. Shader objects never outlive the call.
int BuildControllerProgram(const char* vertex, const std::string& prepared) {
  const unsigned vs = CompileShaderSource(GL_VERTEX_SHADER, vertex);
  const unsigned fs = CompileShaderSource(GL_FRAGMENT_SHADER, prepared.c_str());
  if (vs == 0 || fs == 0) {
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    return -1;
  }
  const GLuint program = glCreateProgram();
  if (program == 0) {
    glDeleteShader(vs);
    glDeleteShader(fs);
    LogError("ERROR: glCreateProgram gave no program\n");
    return -1;
  }
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  glDetachShader(program, vs);
  glDetachShader(program, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  if (linked == 0) {
    // A program that did not link would take the slot and make every later draw a GL
    // error; it is dropped instead.
    LogError("ERROR: %s", LogProgramInfo(program).c_str());
    glDeleteProgram(program);
    return -1;
  }
  return static_cast<int>(program);
}

template <typename SlotT, size_t N>
int FindSlot(const SlotT (&slots)[N], const uint8_t* id) {
  if (id == nullptr) return -1;
  for (size_t i = 0; i < N; ++i) {
    // A free slot holds no program, whatever its id bytes say.
    if (slots[i].program != -1 && std::memcmp(slots[i].id, id, kGLSLProgramIdBytes) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

template <typename SlotT, size_t N, size_t M>
int LoadSlot(SlotT (&slots)[N], const uint8_t* id, const char* vertex, const char* fragment,
             const char* const (&names)[M], bool vet = true) {
  if (id == nullptr) return -1;
  // Vetted before a slot is chosen: a text still waiting for its verdict evicts nothing.
  std::string prepared;
  if (!PrepareAndVet(vertex, fragment, vet, &prepared)) return -1;
  int chosen = -1;
  for (size_t i = 0; i < N && chosen < 0; ++i) {
    if (slots[i].program == -1) chosen = static_cast<int>(i);
  }
  for (size_t i = 0; i < N && chosen < 0; ++i) {
    if (slots[i].useCount == 0) chosen = static_cast<int>(i);
  }
  if (chosen < 0) return -1;
  SlotT& slot = slots[chosen];
  if (slot.program != -1) glDeleteProgram(static_cast<GLuint>(slot.program));
  DeleteTimer(slot.timer);
  slot = SlotT{};
  const int program = BuildControllerProgram(vertex, prepared);
  if (program == -1) return -1;  // the slot stays free, its id zero
  slot.program = program;
  std::memcpy(slot.id, id, kGLSLProgramIdBytes);
  for (size_t i = 0; i < M; ++i) {
    slot.location[i] = IsAttribute(names[i])
                           ? glGetAttribLocation(static_cast<GLuint>(program), names[i])
                           : glGetUniformLocation(static_cast<GLuint>(program), names[i]);
  }
  return chosen;
}

template <typename SlotT, size_t N>
void DeleteSlots(SlotT (&slots)[N]) {
  for (SlotT& slot : slots) {
    if (slot.program != -1) glDeleteProgram(static_cast<GLuint>(slot.program));
    DeleteTimer(slot.timer);
    slot = SlotT{};
  }
}

double g_drawBudgetMs = 250.0;

bool TimerQueryOffered() {
  static const bool offered = GLEW_VERSION_3_3 || GLEW_ARB_timer_query;
  return offered;
}

static_assert(kClockTimedEvery >= 2, "the first draw is never clock-timed");

// llvmpipe's time query does not measure one draw: it bins the query's begin and end into
// every tile and answers the span from the first begin to the last end on any rasteriser
// thread. With one thread the rasterising runs after the query has ended (about 0 whatever
// the program costs); with a few threads the span takes in the other draws the threads
// rasterised first, so a cheap program drawn beside a costly one reads the costly one's
// time and would be refused with it. Its draws are timed by the clock instead.
bool QueryMissesFragmentWork() {
  static const bool misses = [] {
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return renderer != nullptr && std::strstr(renderer, "llvmpipe") != nullptr;
  }();
  return misses;
}

void JudgeDrawTime(DrawTimer& timer, double milliseconds) {
  if (milliseconds <= 2.0 * g_drawBudgetMs) {
    timer.overLimit = 0;
    return;
  }
  if (++timer.overLimit < 2) return;
  LogError("controller program refused: a draw took %.1f ms (budget %.1f ms)\n", milliseconds,
           g_drawBudgetMs);
  timer.refused = true;
}

// Reads the last draw's time when the GPU has it; true when the program is (now) refused.
bool CheckDrawTime(DrawTimer& timer) {
  if (timer.refused) return true;
  if (!timer.pending) return false;
  if (timer.clockMs >= 0.0) {
    timer.pending = false;
    JudgeDrawTime(timer, timer.clockMs);
    timer.clockMs = -1.0;
    return timer.refused;
  }
  GLint available = 0;
  glGetQueryObjectiv(timer.query, GL_QUERY_RESULT_AVAILABLE, &available);
  if (available == 0) return false;
  GLuint64 nanoseconds = 0;
  glGetQueryObjectui64v(timer.query, GL_QUERY_RESULT, &nanoseconds);
  timer.pending = false;
  if (timer.measured++ > 0) JudgeDrawTime(timer, static_cast<double>(nanoseconds) / 1e6);
  return timer.refused;
}

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Starts timing this draw unless the last one is still being measured; answers whether
// EndTiming must close it.
bool BeginTiming(DrawTimer& timer) {
  if (QueryMissesFragmentWork()) {
    // The second draw (the first builds the machine code) and every kClockTimedEvery-th after
    // it wait for the work queued before them and for themselves. The frame waits for that
    // work at the swap anyway; the stall is the lost overlap only.
    timer.draws = timer.draws % kClockTimedEvery + 1;  // 1 .. kClockTimedEvery, never overflows
    if (timer.draws != 2 || timer.pending) return false;
    glFinish();
    timer.clockStart = SteadyNanoseconds();
    return true;
  }
  if (!TimerQueryOffered() || timer.pending) return false;
  if (timer.query == 0) glGenQueries(1, &timer.query);
  if (timer.query == 0) return false;
  glBeginQuery(GL_TIME_ELAPSED, timer.query);
  return true;
}

void EndTiming(DrawTimer& timer, bool begun) {
  if (!begun) return;
  if (timer.clockStart >= 0) {
    // Judged at the next draw, as the query's figure is.
    glFinish();
    timer.clockMs = static_cast<double>(SteadyNanoseconds() - timer.clockStart) / 1e6;
    timer.clockStart = -1;
    timer.pending = true;
    return;
  }
  glEndQuery(GL_TIME_ELAPSED);
  timer.pending = true;
}

void DeleteTimer(DrawTimer& timer) {
  if (timer.query != 0) glDeleteQueries(1, &timer.query);
  timer = DrawTimer();
}

bool IsAllowedCharacter(unsigned char c) {
  return c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F);
}

}  // namespace

void BlankPrecisionStatements(std::string& text) {
  static const char kWord[] = "precision ";
  size_t at = 0;
  while ((at = text.find(kWord, at)) != std::string::npos) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // A CR before the LF stays, so line numbers in the driver's log still match.
    if (end > at && text[end - 1] == '\r') --end;
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(at),
              text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    at = end;
  }
}

bool PrepareControllerSource(const char* text, size_t length, std::string* out,
                             std::string* reason) {
  if (text == nullptr) {
    *reason = "no text";
    return false;
  }
  if (length > kMaxControllerProgramText) {
    *reason = "text longer than " + std::to_string(kMaxControllerProgramText) + " characters";
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    if (!IsAllowedCharacter(static_cast<unsigned char>(text[i]))) {
      *reason = "character " + std::to_string(static_cast<unsigned char>(text[i])) +
                " at offset " + std::to_string(i) + " is not printable ASCII";
      return false;
    }
  }
  std::string prepared(text, length);
  BlankPrecisionStatements(prepared);
  *out = std::move(prepared);
  return true;
}

void SetControllerDrawBudgetMs(double milliseconds) {
  g_drawBudgetMs = milliseconds > 0.0 ? milliseconds : 250.0;
}
double GetControllerDrawBudgetMs() { return g_drawBudgetMs; }

bool ControllerDrawsTimed() { return QueryMissesFragmentWork() || TimerQueryOffered(); }
bool CheckControllerDrawTime(DrawTimer& timer) { return CheckDrawTime(timer); }
bool BeginControllerDrawTiming(DrawTimer& timer) { return BeginTiming(timer); }
void EndControllerDrawTiming(DrawTimer& timer, bool begun) { EndTiming(timer, begun); }
void DeleteControllerDrawTimer(DrawTimer& timer) { DeleteTimer(timer); }

CShaderGLSL::~CShaderGLSL() { DeleteSlots(m_slots); }

bool CShaderGLSL::IsRefused(int index) const {
  return index >= 0 && index < kGLSLSlotCount && m_slots[index].timer.refused;
}

bool CShaderEffects::IsRefused(int index) const {
  return index >= 0 && index < kGLSLSlotCount && m_slots[index].timer.refused;
}

int CShaderGLSL::FindProgram(const uint8_t* id) const { return FindSlot(m_slots, id); }

int CShaderGLSL::LoadProgram(const uint8_t* id, const char* fragmentSource) {
  return LoadSlot(m_slots, id, GetVertexProgram(), fragmentSource, kGLSLNames);
}

int CShaderGLSL::AcquireStoredProgram(const uint8_t* id) {
  int slot = FindProgram(id);
  if (slot < 0) {
    const CGLSLProgRef prog = g_pGraphicStore != nullptr ? g_pGraphicStore->FindGLSLProgram(id) : nullptr;
    if (prog == nullptr) return -1;
    slot = LoadProgram(id, prog->GetText());
  }
  if (slot < 0) return -1;
  AddRefProgram(id);
  return slot;
}

void CShaderGLSL::AddRefProgram(const uint8_t* id) {
  const int index = FindProgram(id);
  if (index >= 0) ++m_slots[index].useCount;
}

void CShaderGLSL::ReleaseProgram(const uint8_t* id) {
  const int index = FindProgram(id);
  if (index < 0) return;
  if (m_slots[index].useCount <= 0) {
    ReportAssertion("shaders", 3834, 1);
    return;
  }
  --m_slots[index].useCount;
}

void CShaderGLSL::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int slotIndex,
                       const GLSLDrawParams* params, int buffer, int count, int blend) {
  if (slotIndex < 0 || slotIndex >= kGLSLSlotCount || params == nullptr || buffer <= 0 ||
      count <= 0) {
    return;
  }
  Slot& slot = m_slots[slotIndex];
  if (slot.program == -1 || CheckDrawTime(slot.timer)) return;
  glUseProgram(static_cast<GLuint>(slot.program));
  if (blend == 0) {
    glDisable(GL_BLEND);
  } else if (blend == 1) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  const int* loc = slot.location;
  GLUniformMatrix4(loc[kMatrix], matrix);
  GLUniform1f(loc[kRad], params->radius);
  GLUniform1f(loc[kAlpha], static_cast<float>(ClampAlpha(params->alpha)) / 255.0f);
  GLUniform1f(loc[kPixelSize], params->pixelSize);
  GLUniform4f(loc[kFlash], ColorByte(params->flash, 0), ColorByte(params->flash, 8),
              ColorByte(params->flash, 16), ColorByte(params->flash, 24));
  // The record has room for four features; a larger count sends those four.
  const uint32_t features = std::min<uint32_t>(params->featureCount, 4);
  for (uint32_t f = 0; f < features; ++f) {
    const float* v = params->features[f];
    GLUniform4f(loc[kFeature1 + static_cast<int>(f)], v[0], v[1], v[2], v[3]);
  }
  {
    CGLVertexAttribEnabler scope;
    SetAttribute(scope, loc[kAttrVtx], 3, GL_FLOAT, false, kGLSLVertexStride, 0);
    SetAttribute(scope, loc[kAttrRad], 2, GL_FLOAT, false, kGLSLVertexStride, 12);
    SetAttribute(scope, loc[kAttrColor], 4, GL_FLOAT, false, kGLSLVertexStride, 20);
    SetAttribute(scope, loc[kAttrTex], 2, GL_FLOAT, false, kGLSLVertexStride, 36);
    const bool timed = BeginTiming(slot.timer);
    GLDrawArrays(GL_TRIANGLES, 0, count);
    EndTiming(slot.timer, timed);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

const char* CShaderButtonGLSL::GetVertexProgram() const { return kButtonVertex; }
const char* CShaderLayerGLSL::GetVertexProgram() const { return kLayerVertex; }

CShaderEffects::~CShaderEffects() { DeleteSlots(m_slots); }

int CShaderEffects::FindEffect(const uint8_t* id) const { return FindSlot(m_slots, id); }

int CShaderEffects::LoadEffect(const uint8_t* id, const char* fragmentSource) {
  return LoadSlot(m_slots, id, kEffectVertex, fragmentSource, kEffectNames);
}

int CShaderEffects::LoadBuiltInEffect(const uint8_t* id, const char* fragmentSource) {
  return LoadSlot(m_slots, id, kEffectVertex, fragmentSource, kEffectNames, false);
}

bool CShaderEffects::AwaitsVerdict(const char* fragmentSource) const {
  CProgramVetter* vetter = GetControllerProgramVetter();
  if (vetter == nullptr || fragmentSource == nullptr) return false;
  std::string prepared, reason;
  const size_t length = strnlen(fragmentSource, kMaxControllerProgramText + 1);
  if (!PrepareControllerSource(fragmentSource, length, &prepared, &reason)) return false;
  return vetter->Check(kEffectVertex, prepared, &reason) == VetVerdict::kPending;
}

void CShaderEffects::AddRefEffect(const uint8_t* id) {
  const int index = FindEffect(id);
  if (index >= 0) ++m_slots[index].useCount;
}

void CShaderEffects::ReleaseEffect(const uint8_t* id) {
  const int index = FindEffect(id);
  if (index >= 0 && m_slots[index].useCount > 0) --m_slots[index].useCount;
}

void CShaderEffects::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int slotIndex,
                          int alpha, int buffer, int texture, uint32_t milliseconds, int blend) {
  if (slotIndex < 0 || slotIndex >= kGLSLSlotCount || buffer <= 0) return;
  Slot& slot = m_slots[slotIndex];
  if (slot.program == -1 || CheckDrawTime(slot.timer)) return;
  glUseProgram(static_cast<GLuint>(slot.program));
  const int* loc = slot.location;
  GLUniform1f(loc[kTime], static_cast<float>(static_cast<double>(milliseconds) / 1000.0));
  if (blend == 3) {
    ApplyConstantAlpha(ClampAlpha(alpha));
  } else {
    glEnable(GL_BLEND);
    if (blend == 0) glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (blend == 1) glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  }
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  if (texture != -1) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  }
  {
    CGLVertexAttribEnabler scope;
    SetAttribute(scope, loc[kPosition], 3, GL_FLOAT, false, kGLSLVertexStride, 0);
    SetAttribute(scope, loc[kTexCoordIn], 2, GL_FLOAT, false, kGLSLVertexStride, 12);
    SetAttribute(scope, loc[kInputColor1], 3, GL_FLOAT, false, kGLSLVertexStride, 20);
    SetAttribute(scope, loc[kInputColor2], 3, GL_FLOAT, false, kGLSLVertexStride, 32);
    GLUniformMatrix4(loc[kMVPMatrix], matrix);
    const bool timed = BeginTiming(slot.timer);
    GLDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    EndTiming(slot.timer, timed);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

std::vector<const ShaderProgramSource*> GLSLProgramSpecs() {
  return {&kButtonSpec, &kLayerSpec, &kEffectSpec};
}

CShaderEffects* ShaderEffects() {
  return static_cast<CShaderEffects*>(GetShaderObject(kSlotEffects));
}
CShaderButtonGLSL* ShaderButtonGLSL() {
  return static_cast<CShaderButtonGLSL*>(GetShaderObject(kSlotButtonGLSL));
}
CShaderLayerGLSL* ShaderLayerGLSL() {
  return static_cast<CShaderLayerGLSL*>(GetShaderObject(kSlotLayerGLSL));
}
