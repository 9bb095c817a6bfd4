/*
 * Draws a route of straight stretches and quarter-circle corners between two anchors, with
 * particles travelling along it. Messages set the colour, the anchors and the particle block; Draw
 * rebuilds the route only when its configuration or size has changed, and DrawParticles then makes
 * the particles anew for the new length. The flowroute functions turn a time into distances along
 * the route and a distance into a point, so positions follow from the time since the start and not
 * from the previous frame. A periodic task of the main window runs while particles are wanted,
 * started and stopped as the count and the alpha change.
 */
#include "surf_flow.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gl_calls.h"
#include "gl_name_queue.h"
#include "ktdc.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"

namespace {

constexpr int kCommandParticles = 'Z';
constexpr int kCommandFade = '[';
constexpr int kAlphaProperty = 1;

CSurf* MakeFlow(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new CSurfFlowPath(parent, id, r0, r1, code);
}

// Corner kinds 2 .. 9: start and end angles in degrees.
constexpr int kCornerAngles[8][2] = {{90, 0},   {180, 90}, {270, 180}, {360, 270},
                                     {0, 90},   {90, 180}, {180, 270}, {270, 360}};

}  // namespace

namespace flowroute {

// Fills in each segment's length, and a corner's angles in radians, for PointAt to use, and
// answers the sum. Kind 0 is measured along x and kind 1 along y; a corner is a quarter circle, so
// radius 10 gives about 15.7. An unknown kind gets length 0, which makes PointAt pass over it.
float ComputeLengths(FlowSegment* segments, int count, float radius) {
  float total = 0;
  for (int i = 0; i < count; ++i) {
    FlowSegment& s = segments[i];
    if (s.kind == 0) {
      s.length = std::fabs(s.endX - s.startX);
    } else if (s.kind == 1) {
      s.length = std::fabs(s.endY - s.startY);
    } else if (s.kind >= 2 && s.kind <= 9) {
      s.length = radius * 1.5707963f;
      s.angle1 = static_cast<float>(kCornerAngles[s.kind - 2][0] * 0.017453292519943295);
      s.angle2 = static_cast<float>(kCornerAngles[s.kind - 2][1] * 0.017453292519943295);
    } else {
      s.length = 0;
    }
    total += s.length;
  }
  return total;
}

// Walks the segments, taking each length off s until s lies inside one: with lengths 50 and 30, s
// = 60 falls a third of the way into the second. A distance at or past the total leaves 0, 0.
void PointAt(const FlowSegment* segments, int count, float radius, float s, float* x, float* y) {
  *x = 0;
  *y = 0;
  for (int i = 0; i < count; ++i) {
    const FlowSegment& g = segments[i];
    if (s >= g.length) {
      s -= g.length;
      continue;
    }
    const float f = g.length > 0 ? s / g.length : 0;
    if (g.kind >= 2 && g.kind <= 9) {
      // Angles are turned against a y axis that grows downwards, hence the minus below: kind 2
      // starts at 90 degrees, at centreY - radius, and ends at 0 degrees, at centreX + radius.
      const float theta = g.angle1 + (g.angle2 - g.angle1) * f;
      *x = g.centreX + radius * std::cos(theta);
      *y = g.centreY - radius * std::sin(theta);
    } else {
      *x = g.startX + (g.endX - g.startX) * f;
      *y = g.startY + (g.endY - g.startY) * f;
    }
    return;
  }
}

// Builds a one-byte-per-texel alpha image of a disc centred on 64, 64. q is a squared distance, so
// no root is needed. Shape 1 is solid up to 63 texels from the centre with a thin, faint rim;
// other shapes are solid up to 16, then drop to 63 and fade to 0 at 64.
std::vector<uint8_t> ParticleTexture(int shape) {
  const int side = CSurfFlowPath::kTextureSide;
  const int q0 = shape == 1 ? 3969 : 256;
  const int peak = shape == 1 ? 255 : 64;
  std::vector<uint8_t> bits(static_cast<size_t>(side) * side);
  for (int row = 0; row < side; ++row) {
    for (int col = 0; col < side; ++col) {
      const int q = (col - 64) * (col - 64) + (row - 64) * (row - 64);
      int v = 0;
      if (q <= q0) {
        v = 255;
      } else if (q <= 4096) {
        v = (4096 - q) * peak / 3840;
      }
      bits[static_cast<size_t>(row) * side + col] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return bits;
}

std::vector<float> ParticleOffsets(const std::vector<Particle>& particles, int spacingMode,
                                   int speedMax, float total, double t) {
  std::vector<float> out;
  const size_t n = particles.size();
  if (n == 0 || !(total > 0)) return out;
  if (spacingMode != 0) {
    const double e = total / static_cast<double>(n);
    const double v = speedMax;
    // Equal gaps make the pattern repeat after one gap, so only the phase within a gap matters:
    // total 100, 4 particles, speed 10 and t = 3 give gap 25, phase 5 and distances 5, 30, 55, 80.
    // A negative speed runs backwards: -10 gives phase 95 and distances 95, 20, 45, 70.
    const double phase = v >= 1 ? std::fmod(v * t, e) : total - std::fmod(-v * t, e);
    for (size_t k = 0; k < n; ++k) {
      out.push_back(static_cast<float>(std::fmod(static_cast<double>(k) * e + phase, total)));
    }
  } else {
    for (const Particle& p : particles) {
      // Here each particle has its own speed and start. At speed 0 or below the start counts from
      // the far end: offset 20, speed -10, t = 3 and total 100 give 100 - 50 = 50.
      const double v = p.speed;
      out.push_back(static_cast<float>(v > 0 ? std::fmod(v * t + p.offset, total)
                                             : total - std::fmod(-v * t + p.offset, total)));
    }
  }
  return out;
}

// a can come out, b only when the two are equal: 2 and 5 give 2 to 4, 5 and 2 give 5 down to 3.
// The span is 64-bit because the difference of two ints can overflow.
int RandomBetween(int a, int b) {
  if (a == b) return a;
  const int64_t span = b > a ? int64_t{b} - a : int64_t{a} - b;
  const int64_t r = static_cast<int64_t>(rand()) % span;
  return static_cast<int>(b > a ? a + r : a - r);
}

}  // namespace flowroute

CSurfFlowPath::CSurfFlowPath(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                             int /*code*/)
    : CSurf(parent, id, rect0, rect1, 0) {
  m_startTick = GetTickCount();
}

// The periodic task is removed first, so the main window is not left with a deleted surface.
CSurfFlowPath::~CSurfFlowPath() {
  StopParticles();
  delete m_pRoute;
  if (m_particleBuffer != -1) QueueGLBufferDelete(m_particleBuffer);
  if (m_texture != -1) QueueGLTextureDelete(m_texture);
}

// The names of the lost context are forgotten, not queued for deletion, since the new context may
// hand out the same numbers. The null route makes the next Draw rebuild everything.
int CSurfFlowPath::OnGLContextLost() {
  if (m_pRoute != nullptr) m_pRoute->ForgetGLBuffer();
  delete m_pRoute;
  m_pRoute = nullptr;
  m_particleBuffer = -1;
  m_texture = -1;
  return CSurf::OnGLContextLost();
}

// The clock is reset only on a real start, so repeated alpha changes while running do not make the
// particles jump.
void CSurfFlowPath::StartParticles() {
  if (m_animating) return;
  m_startTick = GetTickCount();
  m_animating = true;
  if (g_pMainWnd != nullptr) g_pMainWnd->AddPeriodicTask(this, kPeriodMs);
}

void CSurfFlowPath::StopParticles() {
  if (!m_animating) return;
  m_animating = false;
  if (g_pMainWnd != nullptr) g_pMainWnd->RemovePeriodicTask(this);
}

void CSurfFlowPath::StartOrStopByCount() {
  if (m_block.count == 0) {
    StopParticles();
  } else if (m_alpha > 0) {
    StartParticles();
  }
}

void CSurfFlowPath::SetAlphaDirect(int alpha) {
  if (alpha > 0 && m_block.count != 0) {
    StartParticles();
  } else {
    StopParticles();
  }
  CSurf::SetAlphaDirect(alpha);
}

int CSurfFlowPath::SetAlpha(int alpha, int quiet) {
  if (alpha > 0 && m_block.count != 0) {
    StartParticles();
  } else if (alpha <= 0) {
    StopParticles();
  }
  return CSurf::SetAlpha(alpha, quiet);
}

// Reads all eight fields and checks for an error once at the end. On false the block may be half
// filled, so callers read into a local and copy it only on success.
bool CSurfFlowPath::ReadParticleBlock(CKTMSG* msg, ParticleBlock* block) {
  block->count = msg->ReadI32();
  block->color = msg->ReadU32();
  block->sizeMin = msg->ReadI32();
  block->sizeMax = msg->ReadI32();
  block->speedMin = msg->ReadI32();
  block->speedMax = msg->ReadI32();
  block->spacingMode = msg->ReadI32();
  block->shape = msg->ReadI32();
  return !msg->HasError();
}

void CSurfFlowPath::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const uint32_t color = msg->ReadU32();
  const int radius = msg->ReadI32();
  const int width = msg->ReadI32();
  int anchors[4][3];
  for (auto& a : anchors) {
    for (int& v : a) v = msg->ReadI32();
  }
  const int present = msg->ReadI32();
  ParticleBlock block;
  if (present != 0) ReadParticleBlock(msg, &block);
  if (msg->HasError()) {
    LogError("flow path %d: configuration cut short; kept as it was", m_id);
    return;
  }
  m_pathColor = color;
  m_cornerRadius = radius;
  m_lineWidth = width;
  std::copy(&anchors[0][0], &anchors[0][0] + 12, &m_anchors[0][0]);
  // A configuration without a particle block has no particles.
  m_block = block;
  m_routeDirty = true;
  StartOrStopByCount();
}

void CSurfFlowPath::SetProperty(int code, int value, int durationMs) {
  if (code == kAlphaProperty && value > 0 && m_block.count != 0) StartParticles();
  CSurf::SetProperty(code, value, durationMs);
}

void CSurfFlowPath::OnCommand(CKTMSG* msg) {
  const int sub = msg->ReadI32();
  if (msg->HasError()) return;
  if (sub == kCommandParticles) {
    ParticleBlock block;
    if (!ReadParticleBlock(msg, &block)) {
      LogError("flow path %d: particle command cut short", m_id);
      return;
    }
    m_block = block;
    StartOrStopByCount();
  } else if (sub == kCommandFade) {
    const uint32_t target = msg->ReadU32();
    const int duration = msg->ReadI32();
    if (msg->HasError()) {
      LogError("flow path %d: fade command cut short", m_id);
      return;
    }
    // The fade starts from the colour shown now, so a command arriving during another fade causes
    // no jump. The animated value runs from 0 to 255 and serves ApplyAnimation as the blend
    // weight.
    m_fromColor = m_pathColor;
    m_toColor = target;
    StartAnimation(kColorKind, 0, 255, duration, 0, surfcurve::kLinear, 0, 0, 1, nullptr);
  }
}

void CSurfFlowPath::ApplyAnimation(CSurfAnimation* animation) {
  if (animation->GetKind() != kColorKind) {
    CSurf::ApplyAnimation(animation);
    return;
  }
  m_pathColor = BlendColor(m_fromColor, m_toColor, animation->GetCurrent());
  // Marks only the colour, so Draw recolours the existing route and the particles keep their
  // places.
  m_colorDirty = true;
  Invalidate();
}

void CSurfFlowPath::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                         CRenderPass* pass) {
  const int layout = pass->layout == 1 ? 1 : 0;
  const CKTRect rect = GetRect(layout);
  if (m_pRoute == nullptr) {
    m_pRoute = new CFlowPathVBO();
    m_routeDirty = true;
  }
  if (rect.width != m_routeSize[0] || rect.height != m_routeSize[1]) m_routeDirty = true;
  // The particles go with the old route, since their offsets were picked from its length. Emptying
  // m_vertices also makes DrawParticles allocate the buffer's storage afresh.
  if (m_routeDirty) {
    if (m_particleBuffer != -1) QueueGLBufferDelete(m_particleBuffer);
    m_particleBuffer = -1;
    m_particles.clear();
    m_vertices.clear();
    m_particlesMade = false;
    m_pRoute->SetSize(rect.width, rect.height);
    m_routeSize[0] = rect.width;
    m_routeSize[1] = rect.height;
    for (FlowSegment& s : m_segments) s = FlowSegment();
    const int* a = m_anchors[2 * layout];
    const int* b = m_anchors[2 * layout + 1];
    m_segmentCount = m_pRoute->Update(m_segments, a[0], b[0], float(a[1]), float(a[2]),
                                      float(b[1]), float(b[2]), m_pathColor, float(m_lineWidth),
                                      float(m_cornerRadius));
    m_segmentCount = std::clamp(m_segmentCount, 0, CFlowPathVBO::kMaxRecords);
    // The radius the route was built with may differ from the configured one; lengths and points
    // have to follow the former or the particles would leave the line.
    m_radius = static_cast<float>(m_pRoute->GetUsedRadius());
    m_totalLength = flowroute::ComputeLengths(m_segments, m_segmentCount, m_radius);
    m_routeDirty = false;
    m_colorDirty = false;
    ++m_routeBuilds;
  }
  if (m_colorDirty) {
    m_pRoute->SetColor(m_pathColor);
    m_colorDirty = false;
  }
  ComputeLayoutMatrix(matrix, pass);
  // Comes after ComputeLayoutMatrix, whose matrix the particles share, and before the line, which
  // is therefore drawn over them.
  if (m_animating) DrawParticles(alpha, pass);
  CShaderRoundRect* round = ShaderRoundRect();
  if (round == nullptr) return;
  CCircleDims dims;
  dims.outerRadius = static_cast<int>(m_radius);
  dims.thickness = m_lineWidth;
  dims.outerFade = 1;
  dims.innerFade = 1;
  round->DrawVBOColor(pass, m_renderMatrix, alpha, &dims, m_pRoute, 0);
}

void CSurfFlowPath::DrawParticles(int alpha, CRenderPass* pass) {
  if (!m_particlesMade) {
    m_particlesMade = true;
    int64_t n = m_block.count;
    // In mode 1 the count is the gap between particles: a route of length 500 with 50 gets 10.
    // Another non-zero mode spreads count particles evenly, and mode 0 scatters them.
    if (m_block.spacingMode == 1) {
      n = m_block.count > 0 ? static_cast<int64_t>(m_totalLength / m_block.count) : 0;
    }
    // Bounded: every particle is moved and drawn on each frame.
    n = std::clamp<int64_t>(n, 0, kMaxParticles);
    const int whole = static_cast<int>(std::min<float>(m_totalLength, 1e9f));
    if (m_block.count != 0 && m_totalLength > 0) {
      for (int64_t i = 0; i < n; ++i) {
        flowroute::Particle p;
        // A route shorter than a pixel has no whole offset to pick from.
        p.offset = whole >= 1 ? static_cast<float>(rand() % whole) : 0.0f;
        p.size = static_cast<float>(flowroute::RandomBetween(m_block.sizeMin, m_block.sizeMax));
        p.speed =
            static_cast<float>(flowroute::RandomBetween(m_block.speedMin, m_block.speedMax));
        m_particles.push_back(p);
      }
    }
  }
  if (m_particles.empty()) return;
  const double t = ElapsedMs(m_startTick) / 1000.0;
  const std::vector<float> offsets = flowroute::ParticleOffsets(
      m_particles, m_block.spacingMode, m_block.speedMax, m_totalLength, t);
  const bool fresh = m_vertices.empty();
  // Each particle is two triangles, six vertices of x, y, z, u, v, which makes 30 floats. The size
  // is half the side: 4 gives an 8 x 8 square.
  m_vertices.resize(m_particles.size() * 30);
  for (size_t k = 0; k < m_particles.size(); ++k) {
    float x = 0, y = 0;
    flowroute::PointAt(m_segments, m_segmentCount, m_radius, offsets[k], &x, &y);
    const float s = m_particles[k].size;
    const float corners[6][4] = {{x - s, y - s, 0, 0}, {x + s, y - s, 1, 0},
                                 {x - s, y + s, 0, 1}, {x - s, y + s, 0, 1},
                                 {x + s, y - s, 1, 0}, {x + s, y + s, 1, 1}};
    float* v = &m_vertices[k * 30];
    for (int i = 0; i < 6; ++i) {
      v[5 * i] = corners[i][0];
      v[5 * i + 1] = corners[i][1];
      v[5 * i + 2] = 0;
      v[5 * i + 3] = corners[i][2];
      v[5 * i + 4] = corners[i][3];
    }
  }
  const int64_t bytes = static_cast<int64_t>(m_vertices.size() * sizeof(float));
  // The number of particles stays fixed until the route is rebuilt, so later frames overwrite the
  // same storage. The -1 test also covers a frame in which no buffer name could be had, after
  // which m_vertices is no longer empty.
  if (m_particleBuffer == -1 || fresh) {
    if (m_particleBuffer == -1) {
      const unsigned name = GLGenBuffer();
      if (name == 0) return;
      m_particleBuffer = static_cast<int>(name);
    }
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_particleBuffer));
    GLBufferData(GL_ARRAY_BUFFER, bytes, m_vertices.data(), GL_STATIC_DRAW);
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_particleBuffer));
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, m_vertices.data());
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (m_texture == -1) {
    const std::vector<uint8_t> bits = flowroute::ParticleTexture(m_block.shape);
    const unsigned name = GLGenTexture();
    if (name == 0) return;
    glBindTexture(GL_TEXTURE_2D, name);
    // The rows are packed without padding, and the default alignment of 4 would misread them if
    // the side were not a multiple of four.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, kTextureSide, kTextureSide, 0, GL_ALPHA,
                 GL_UNSIGNED_BYTE, bits.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    m_texture = static_cast<int>(name);
  }
  CShaderText* shader = ShaderText();
  if (shader == nullptr) return;
  shader->Draw(pass, m_renderMatrix, alpha, m_block.color, m_particleBuffer, m_texture, GL_ONE,
               GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLES, static_cast<int>(m_particles.size() * 6));
}

// Until this has run, a record with this type code finds no class in the factory.
void RegisterFlowSurfClass() { RegisterSurfClass(CSurfFlowPath::kTypeCode, &MakeFlow); }
