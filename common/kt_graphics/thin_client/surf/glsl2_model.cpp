/*
 * Draws a live background with a shader program whose text comes from the controller. SetParam
 * fills in colours, ranges and entity settings, and LoadShaderText splits, checks and stores the
 * two sources. The first Draw that finds no program calls BuildProgram; each Draw then respawns
 * expired entities, sends their colour and position as uniforms and paints one quad, directly or
 * through a smaller frame buffer. A refused or failing program loses its sources, which stops
 * further attempts until new text arrives. The value -1 marks a GL object that does not exist.
 */
#include "glsl2_model.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_calls.h"
#include "gl_program.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktstring.h"
#include "ktticks.h"
#include "program_vetter.h"
#include "shader_common.h"
#include "shader_glsl.h"
#include "ui_thread.h"

namespace {

int ParseInt(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

// "a,b": both 0 without the comma.
void ParsePair(const char* text, float out[2]) {
  // For "0.25,0.75" the first strtof stops at the comma by itself, and the second starts just
  // behind it.
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr) {
    out[0] = out[1] = 0.0f;
    return;
  }
  out[0] = std::strtof(text, nullptr);
  out[1] = std::strtof(comma + 1, nullptr);
}

// Extracts one 8-bit channel as 0.0 to 1.0; a channel value of 128 gives about 0.502.
float Byte(uint32_t color, int shift) { return static_cast<float>((color >> shift) & 0xFF) / 255.0f; }

// Never negative, so a cursor past the end counts as nothing left and LoadShaderText refuses any
// text with a length above 0.
int64_t BytesLeft(const CKTMSG* msg) {
  return std::max<int64_t>(0, static_cast<int64_t>(msg->GetLength()) - msg->GetCursor());
}

// The text between "[name]" and "[/name]", or false.
bool Section(const std::string& text, const char* name, std::string* out) {
  char open[32], close[32];
  std::snprintf(open, sizeof(open), "[%s]", name);
  std::snprintf(close, sizeof(close), "[/%s]", name);
  const size_t begin = text.find(open);
  if (begin == std::string::npos) return false;
  const size_t from = begin + std::strlen(open);
  // The closing mark is searched only behind the opening one, so a stray earlier "[/name]" is
  // skipped. On failure the output is left untouched.
  const size_t end = text.find(close, from);
  if (end == std::string::npos) return false;
  *out = text.substr(from, end - from);
  BlankPrecisionStatements(*out);
  return true;
}

}  // namespace

CGLSL2Model::CGLSL2Model() { scale = 1; }

CGLSL2Model::~CGLSL2Model() {
  // Models are deleted on the UI thread (a surface retires a replaced one to its next draw).
  if (IsUIThread()) {
    if (m_program != -1) glDeleteProgram(static_cast<GLuint>(m_program));
    DeleteControllerDrawTimer(m_timer);
  }
  if (m_quadBuffer != -1) {
    if (IsUIThread()) {
      const unsigned n = static_cast<unsigned>(m_quadBuffer);
      GLDeleteBuffers(1, &n);
    } else if (g_pGraphicStore != nullptr) {
      // Off the UI thread no GL call may be made here, so the buffer's number is handed to the
      // graphic store's delete queue.
      g_pGraphicStore->QueueDeleteBuffer(m_quadBuffer);
    }
  }
}

void CGLSL2Model::ResetGLObjects() {
  CBackgroundModel::ResetGLObjects();
  // The numbers are forgotten, not deleted: the context that owned them is gone, and in a new one
  // the same numbers could belong to other objects. The sources stay, so the next Draw builds the
  // program again.
  m_program = -1;
  m_timer = DrawTimer();  // its query went with the context
  m_quadBuffer = -1;
  m_quadSize[0] = m_quadSize[1] = 0;
}

void CGLSL2Model::SetParam(const char* name, const char* value) {
  CBackgroundModel::SetParam(name, value);
  if (name == nullptr || value == nullptr) return;
  const std::string key(name);
  static const char* const kCorners[4] = {"Color_BG_UL", "Color_BG_LL", "Color_BG_UR", "Color_BG_LR"};
  static const char* const kRanges[4] = {"TextureXMin", "TextureXMax", "TextureYMin", "TextureYMax"};
  for (int i = 0; i < 4; ++i) {
    if (key == kCorners[i]) m_corners[i] = ParseRGB(value);
    // The plain key sets both orientations, and the key ending in "PT" only the portrait one. A
    // "PT" value therefore has to come after its plain key, or the plain one overwrites it.
    if (key == kRanges[i]) m_range[i] = m_rangePortrait[i] = std::strtof(value, nullptr);
    if (key == std::string(kRanges[i]) + "PT") m_rangePortrait[i] = std::strtof(value, nullptr);
  }
  if (key == "Entity.HandleName") {
    m_handleName.assign(value, strnlen(value, kMaxHandleName));
  } else if (key == "EntityCount") {
    const int count = ParseInt(value);
    // A count outside 1 to kMaxEntities leaves no entities at all; a valid one replaces the whole
    // list, so running entities start afresh.
    m_entities.assign(count >= 1 && count <= kMaxEntities ? static_cast<size_t>(count) : 0, Entity());
  } else if (key == "EntityColor1" || key == "EntityColor2" || key == "EntityColor3") {
    m_entityColors[key.back() - '1'] = ParseRGBA(value);
  } else if (key == "Entity.Lifespan.Min") {
    m_lifespanMin = ParseInt(value);
  } else if (key == "Entity.Lifespan.Max") {
    m_lifespanMax = ParseInt(value);
  } else if (key == "Entity.Lifespan.AlphaTime") {
    m_alphaTime = ParseInt(value);
  } else if (key.rfind("Entity.v", 0) == 0) {
    char* end = nullptr;
    // The 8 is the length of "Entity.v". For "Entity.v2.Spawn.Range", n becomes 2, end points at
    // the dot, the channel is m_channels[1] and the rest is "Spawn.Range". A missing number parses
    // as 0 and is rejected.
    const long n = std::strtol(key.c_str() + 8, &end, 10);
    if (n < 1 || n > kChannels || end == nullptr || *end != '.') return;
    Channel& channel = m_channels[n - 1];
    const std::string what(end + 1);
    if (what == "Spawn.Range") {
      ParsePair(value, channel.spawn);
    } else if (what == "Spawn.RangeType") {
      channel.rangeType = std::strcmp(value, "XTexRange") == 0   ? 1
                          : std::strcmp(value, "YTexRange") == 0 ? 2
                                                                 : 0;
    } else if (what == "Vel.Range") {
      ParsePair(value, channel.velocity);
    }
  }
}

bool CGLSL2Model::SplitSource(const std::string& text, std::string* vertex, std::string* fragment) {
  const bool hasVertex = Section(text, "VERTEX_SHADER", vertex);
  const bool hasFragment = Section(text, "FRAGMENT_SHADER", fragment);
  return hasVertex && hasFragment;
}

void CGLSL2Model::DropSources() {
  m_vertex.clear();
  m_fragment.clear();
  m_hasSources = false;
}

void CGLSL2Model::LoadShaderText(CKTMSG* msg) {
  // The old sources go first, so each early return below leaves the model without sources and not
  // with a mix of old and new halves.
  DropSources();
  if (!msg->ReadBytesPadded(m_id, 16)) return;
  const uint32_t length = msg->ReadU32();
  if (msg->HasError()) return;
  // The length comes from the message, so it is held against both the fixed limit and the bytes
  // really present before a string of that size is allocated.
  if (length > kMaxTextLength || static_cast<int64_t>(length) > BytesLeft(msg)) {
    LogError("live background: GLSL2 text of %u bytes refused\n", length);
    return;
  }
  std::string text(length, '\0');
  if (length > 0 && !msg->ReadBytesPadded(&text[0], static_cast<int>(length))) return;
  // Cuts the text at its first zero byte, so padding behind the text does not reach the section
  // search.
  text.resize(std::strlen(text.c_str()));
  std::string vertex, fragment, prepared, reason;
  if (!SplitSource(text, &vertex, &fragment)) {
    LogError("live background: GLSL2 text without both program sections\n");
    return;
  }
  // The controller's text checks apply to both halves.
  if (!PrepareControllerSource(vertex.c_str(), vertex.size(), &m_vertex, &reason) ||
      !PrepareControllerSource(fragment.c_str(), fragment.size(), &m_fragment, &reason)) {
    LogError("controller program refused: %s\n", reason.c_str());
    DropSources();
    return;
  }
  m_hasSources = true;
}

void CGLSL2Model::ReportLog(const std::string& text) const {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG report(0, kCodeProgramLog, 0, 0);
  // The text is cut to kMaxLogLength characters, which also bounds the two compiler logs joined
  // with the link log.
  report.WriteString(CKTString(text.substr(0, kMaxLogLength).c_str()));
  server->Send(&report);
}

bool CGLSL2Model::BuildProgram(int /*width*/, int /*height*/) {
  if (!m_hasSources) return false;
  if (CProgramVetter* vetter = GetControllerProgramVetter()) {
    std::string reason;
    const VetVerdict verdict = vetter->Check(m_vertex, m_fragment, &reason);
    // No verdict yet: the sources are kept and Draw paints nothing, so the next Draw asks again.
    if (verdict == VetVerdict::kPending) return false;
    if (verdict == VetVerdict::kRefused) {
      // Told once: the sources go, so nothing is tried until new text comes.
      ReportLog("controller program refused: " + reason);
      DropSources();
      return false;
    }
  }
  std::string compileLog[2];
  const unsigned vs = CompileShaderSource(GL_VERTEX_SHADER, m_vertex.c_str(), &compileLog[0]);
  const unsigned fs = CompileShaderSource(GL_FRAGMENT_SHADER, m_fragment.c_str(), &compileLog[1]);
  const GLuint program = glCreateProgram();
  if (vs != 0) glAttachShader(program, vs);
  if (fs != 0) glAttachShader(program, fs);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  // The shaders are released here on success and failure alike. GL keeps an attached shader until
  // its program is deleted, so the linked program is unaffected.
  if (vs != 0) glDeleteShader(vs);
  if (fs != 0) glDeleteShader(fs);
  if (linked == 0 || vs == 0 || fs == 0) {
    LogError("Vertex Shader\n%s\nFragment Shader\n%s\n", m_vertex.c_str(), m_fragment.c_str());
    char log[kMaxLogLength + 1] = {};
    glGetProgramInfoLog(program, kMaxLogLength, nullptr, log);
    // A program whose shader did not compile links without a word of why: the compiler's
    // own log goes with it, or the controller would get an empty report.
    ReportLog(compileLog[0] + compileLog[1] + log);
    glDeleteProgram(program);
    DropSources();
    return false;
  }
  m_program = static_cast<int>(program);
  m_locMatrix = glGetUniformLocation(program, "u_MVPMatrix");
  m_locOutSize = glGetUniformLocation(program, "u_OutSize");
  m_locPosition = glGetAttribLocation(program, "a_Position");
  m_locTex = glGetAttribLocation(program, "a_TexCoordIn");
  m_locBase = glGetAttribLocation(program, "a_BaseColor");
  m_colorLocations.assign(m_entities.size(), -1);
  m_entityLocations.assign(m_entities.size(), -1);
  for (size_t i = 0; i < m_entities.size(); ++i) {
    const std::string index = std::to_string(i);
    // The uniform names are built from the index: entity 0 uses "u_Color0" and the handle name
    // followed by "0". A name the program does not use gives location -1, which GL ignores when a
    // uniform is set.
    m_colorLocations[i] = glGetUniformLocation(program, ("u_Color" + index).c_str());
    m_entityLocations[i] = glGetUniformLocation(program, (m_handleName + index).c_str());
  }
  return true;
}

void CGLSL2Model::RangesFor(int width, int height, float out[4]) const {
  // Only a height greater than the width counts as portrait; a square takes the plain ranges.
  std::memcpy(out, width < height ? m_rangePortrait : m_range, 4 * sizeof(float));
}

void CGLSL2Model::BuildQuad(int width, int height) {
  float r[4];
  RangesFor(width, height, r);
  // (x, y) with (u, v) and the corner's colour: LL, UL, LR, UR as a strip.
  const struct {
    float x, y, u, v;
    int corner;
  } corners[4] = {{0, 0, r[0], r[2], 1}, {0, 1, r[0], r[3], 0}, {1, 0, r[1], r[2], 3}, {1, 1, r[1], r[3], 2}};
  float* out = m_quad;
  for (const auto& c : corners) {
    const uint32_t color = m_corners[c.corner];
    // Nine floats for each vertex: position at 0, texture coordinates at 3, colour at 5. Draw's
    // stride of 36 bytes and offsets of 12 and 20 depend on this layout. The corner colour's own
    // alpha is not used; it is fixed at 1.
    const float vertex[9] = {c.x, c.y, 0.0f, c.u, c.v, Byte(color, 0), Byte(color, 8), Byte(color, 16), 1.0f};
    std::memcpy(out, vertex, sizeof(vertex));
    out += 9;
  }
  if (m_quadBuffer != -1) {
    if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteBuffer(m_quadBuffer);
    } else {
      const unsigned n = static_cast<unsigned>(m_quadBuffer);
      GLDeleteBuffers(1, &n);
    }
  }
  m_quadBuffer = MakeStaticBuffer(m_quad, static_cast<int64_t>(sizeof(m_quad)));
  // The positions form a unit square whatever the size; the size is remembered because it decides
  // which texture ranges apply.
  m_quadSize[0] = width;
  m_quadSize[1] = height;
}

// Fades in over the first alphaTime milliseconds and out over the last. With alpha 1, lifespan
// 2000 and alphaTime 500, age 250 gives 0.5 and age 1900, with 100 left, gives 0.2. In a life
// shorter than twice alphaTime both factors can apply at once.
float CGLSL2Model::EntityAlpha(float alpha, int64_t age, int lifespan, int alphaTime) {
  if (alphaTime <= 0) return alpha;
  float a = alpha;
  if (age < alphaTime) a *= static_cast<float>(age) / static_cast<float>(alphaTime);
  const int64_t left = int64_t{lifespan} - age;
  if (left < alphaTime) a *= static_cast<float>(std::max<int64_t>(left, 0)) / static_cast<float>(alphaTime);
  return a;
}

void CGLSL2Model::Spawn(Entity* e, uint32_t now) const {
  e->spawnTime = now;
  const int64_t c = std::rand() % 1000;
  // A weighted mean in steps of a thousandth: minimum 1000, maximum 3000 and c 250 give 2500. The
  // 64-bit products keep large lifespans from overflowing.
  e->lifespan = static_cast<int>((int64_t{m_lifespanMin} * c + int64_t{m_lifespanMax} * (1000 - c)) / 1000);
  // A third colour of 0 means that it is not set, and the colour is then picked from the first
  // two.
  const uint32_t color = m_entityColors[2] != 0
                             ? RandomColorOf3(m_entityColors[0], m_entityColors[1], m_entityColors[2])
                             : RandomColorBetween(m_entityColors[0], m_entityColors[1]);
  for (int k = 0; k < 4; ++k) e->color[k] = Byte(color, 8 * k);
  // The spawn box's own ranges: a range type maps the value into that texture range.
  for (int k = 0; k < 4; ++k) {
    const Channel& ch = m_channels[k];
    float v = RandomFloatBetween(ch.spawn[0], ch.spawn[1]);
    if (ch.rangeType == 1 || ch.rangeType == 2) {
      const float lo = m_range[ch.rangeType == 1 ? 0 : 2], hi = m_range[ch.rangeType == 1 ? 1 : 3];
      // With a texture range of 0.2 to 0.6 a drawn value of 0.5 becomes 0.4. A range without
      // extent gives 0.
      v = lo == hi ? 0.0f : lo + v * (hi - lo);
    }
    e->start[k] = v;
    e->velocity[k] = RandomFloatBetween(ch.velocity[0], ch.velocity[1]);
  }
}

void CGLSL2Model::Draw(int alpha, int width, int height, int /*ignored*/, const Matrix4 matrix,
                       CRenderPass* pass, int noOffscreen) {
  if (width <= 0 || height <= 0) return;
  if (m_program == -1 && !BuildProgram(width, height)) return;
  if (CheckControllerDrawTime(m_timer)) {
    // Told once: the sources go, so nothing is built again until new text comes.
    LogError("live background: GLSL2 program refused, a draw took over twice the draw budget\n");
    ReportLog("controller program refused: a draw took over twice the draw budget");
    glDeleteProgram(static_cast<GLuint>(m_program));
    // Without this the next Draw would use the deleted program; with -1 it goes to BuildProgram,
    // which returns false for lack of sources.
    m_program = -1;
    DeleteControllerDrawTimer(m_timer);
    DropSources();
    return;
  }
  int tw = width, th = height;
  const float* use = matrix;
  const bool offscreen = scale > 1 && noOffscreen == 0;
  if (offscreen) {
    // With scale 2 a 1920 by 1080 area is drawn at 960 by 540. The lower bound of 1 keeps a tiny
    // area from asking for an empty frame buffer.
    tw = std::max(static_cast<int>(static_cast<unsigned>(width) / static_cast<unsigned>(scale)), 1);
    th = std::max(static_cast<int>(static_cast<unsigned>(height) / static_cast<unsigned>(scale)), 1);
    if (m_frameBuffer != -1 && (m_frameSize[0] != tw || m_frameSize[1] != th)) ReleaseGLObjects();
    if (m_frameBuffer == -1) {
      if (!CreateFrameBuffer(tw, th)) return;
      GetProjectionMatrix(tw, th, m_frameProjection);
    }
    BeginOffscreen();
    glClear(GL_COLOR_BUFFER_BIT);
    // Inside the frame buffer the model uses its own projection; the caller's matrix is applied
    // later, when DrawFrameBuffer puts the result on the screen.
    use = m_frameProjection;
  }
  if (m_quadBuffer == -1 || m_quadSize[0] != tw || m_quadSize[1] != th) BuildQuad(tw, th);
  const uint32_t now = GetTickCount();
  for (Entity& e : m_entities) {
    // The unsigned difference stays right when the tick count wraps past 32 bits. A lifespan of 0
    // marks an entity that needs spawning, and doing it before the uniforms are set means a new
    // one starts at age 0.
    if (e.lifespan == 0 || int64_t{now - e.spawnTime} >= e.lifespan) Spawn(&e, now);
  }
  glUseProgram(static_cast<GLuint>(m_program));
  glDisable(GL_BLEND);
  // The location lists have the entity count of the moment the program was built, and EntityCount
  // may have changed since, so both sizes bound the loop.
  for (size_t i = 0; i < m_entities.size() && i < m_colorLocations.size(); ++i) {
    const Entity& e = m_entities[i];
    const int64_t age = static_cast<int64_t>(now - e.spawnTime);
    GLUniform4f(m_colorLocations[i], e.color[0], e.color[1], e.color[2],
                EntityAlpha(e.color[3], age, e.lifespan, m_alphaTime));
    float v[4];
    // Velocity is in units per second and age in milliseconds: start 0.1, velocity 0.2 and age 500
    // give 0.2.
    for (int k = 0; k < 4; ++k) v[k] = e.start[k] + static_cast<float>(age) * e.velocity[k] / 1000.0f;
    GLUniform4f(m_entityLocations[i], v[0], v[1], v[2], v[3]);
  }
  GLUniform2f(m_locOutSize, static_cast<float>(tw), static_cast<float>(th));
  GLUniformMatrix4(m_locMatrix, use);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_quadBuffer));
  {
    CGLVertexAttribEnabler scope;
    SetAttribute(scope, m_locPosition, 3, GL_FLOAT, false, 36, 0);
    SetAttribute(scope, m_locTex, 2, GL_FLOAT, false, 36, 12);
    SetAttribute(scope, m_locBase, 4, GL_FLOAT, false, 36, 20);
    // The timing encloses the draw call alone; its cost is judged by the check near the top of a
    // later Draw.
    const bool timed = BeginControllerDrawTiming(m_timer);
    GLDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    EndControllerDrawTiming(m_timer, timed);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (offscreen) {
    // The small image is complete only now; leaving the frame buffer comes first, so that the
    // enlarged copy goes to the caller's target.
    EndOffscreen();
    DrawFrameBuffer(pass, matrix, alpha, width, height);
  }
}
