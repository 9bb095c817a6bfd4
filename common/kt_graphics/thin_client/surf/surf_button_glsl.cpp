/*
 * Draws a button face with a fragment program from the graphic store, over a mesh built for the
 * button's current size. ReadConfig stores colours, radius and program id and marks the mesh
 * stale; Draw then acquires the program slot, rebuilds the mesh if needed and sends the values of
 * this draw. BuildMesh turns the program's record into a Look through ReadLook, and BuildVertices
 * places the regions and colours their corners through ColorAt. The button holds the program slot
 * and the mesh buffer until a replacement or the destructor releases them.
 */
#include "surf_button_glsl.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "glsl_prog.h"
#include "graphstore.h"
#include "ktdc.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_common.h"
#include "shader_set.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"
#include "ui_thread.h"

namespace {

// Leaves -1 behind, so a second call does nothing. Off the UI thread the deletion is queued in the
// graphic store instead of being made here.
void DropMesh(int* buffer) {
  if (*buffer == -1) return;
  if (IsUIThread()) {
    DeleteStaticBuffer(*buffer);
  } else if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteBuffer(*buffer);
  }
  *buffer = -1;
}

// Gives the position of v between a and b as 0..255. The early returns also protect the division:
// when a equals b one of them is taken. Ramp(0, 30, 15) is 15 * 255 / 30 = 127.
int Ramp(int64_t a, int64_t b, int64_t v) {
  if (v <= a) return 0;
  if (v >= b) return 255;
  return static_cast<int>((v - a) * 255 / (b - a));
}

struct Region {
  int x, y, w, h;
};

}  // namespace

CSurfButtonGLSL::CSurfButtonGLSL(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                                 int typeCode)
    : CSurfButton(parent, id, rect0, rect1, typeCode) {}

CSurfButtonGLSL::~CSurfButtonGLSL() {
  DropMesh(&m_meshBuffer);
  // A negative slot means no use of the program was taken, so there is none to give back.
  if (m_slot >= 0 && ShaderButtonGLSL() != nullptr) ShaderButtonGLSL()->ReleaseProgram(m_programId);
}

// All fields go into locals first, so a message that ends early leaves the previous look whole.
void CSurfButtonGLSL::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  uint32_t colors[4];
  for (uint32_t& c : colors) c = msg->ReadU32();
  const int32_t radius = msg->ReadI32();
  uint8_t id[16];
  if (!msg->ReadBytesPadded(id, 16)) return;
  std::memcpy(m_colors, colors, sizeof(colors));
  m_radius = radius;
  if (m_slot >= 0 && std::memcmp(id, m_programId, 16) != 0 && ShaderButtonGLSL() != nullptr) {
    // A new program: the old one loses this button's use.
    ShaderButtonGLSL()->ReleaseProgram(m_programId);
    // With the slot at -1 the next Draw acquires the program under the new id.
    m_slot = -1;
  }
  std::memcpy(m_programId, id, 16);
  // Draw gets past its size check only with sides above 0, so a stored size of 0 can never match.
  m_meshSize[0] = m_meshSize[1] = 0;  // rebuilt with the new colours
  Invalidate();
}

void CSurfButtonGLSL::SetProperty(int code, int value, int durationMs) {
  if (code != kFeatureBlendProperty) {
    CSurfButton::SetProperty(code, value, durationMs);
    return;
  }
  // The animation starts at the current blend, so a new target set halfway through a change goes
  // on from there. The values are per mille: 0 is the A set, 1000 the B set.
  StartAnimation(kFeatureBlendKind, m_featureBlend, value, durationMs, 0, surfcurve::kEaseInOut, 1,
                 0, 0, nullptr);
}

void CSurfButtonGLSL::ApplyAnimation(CSurfAnimation* animation) {
  if (animation->GetKind() != kFeatureBlendKind) {
    CSurfButton::ApplyAnimation(animation);
    return;
  }
  m_featureBlend = animation->GetCurrent();
  Invalidate();
}

// The strength is capped at 255: g = -300 blends to black as -255 does.
uint32_t CSurfButtonGLSL::GammaColor(uint32_t base, int g) {
  const uint32_t toward = g > 0 ? 0x00FFFFFFu : 0u;
  return BlendColor(base, toward, std::min(g < 0 ? -g : g, 255)) | 0xFF000000u;
}

// Text between a number and the next comma is skipped, and so is whatever follows a fourth comma.
// "1,2,3" fails because the commas run out at the third number, "1,,3,4" because no number starts
// at the second comma. On failure out may already hold the first numbers, so callers must go by
// the result.
bool CSurfButtonGLSL::ParseFeature(const char* text, float* out) {
  if (text == nullptr) return false;
  const char* at = text;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    const double v = std::strtod(at, &end);
    if (end == at) return false;
    out[i] = static_cast<float>(v);
    const char* comma = std::strchr(end, ',');
    if (comma == nullptr) return i == 3;
    at = comma + 1;
  }
  return true;
}

CSurfButtonGLSL::Look CSurfButtonGLSL::ReadLook(const CGLSLProg& prog, const uint32_t (&colors)[3]) {
  Look look;
  for (int k = 0; k < 4; ++k) {
    char nameA[32], nameB[32];
    std::snprintf(nameA, sizeof(nameA), "Feature%dA", k + 1);
    std::snprintf(nameB, sizeof(nameB), "Feature%dB", k + 1);
    float a[4] = {}, b[4] = {};
    const bool okA = ParseFeature(prog.FindParam(nameA), a);
    const bool okB = ParseFeature(prog.FindParam(nameB), b);
    // A feature needs both its A and its B text; with one of them bad, both sets stay zero.
    if (!okA || !okB) continue;
    std::memcpy(look.features[k][0], a, sizeof(a));
    std::memcpy(look.features[k][1], b, sizeof(b));
    // Feature k reaches uFeature<k>: the count reaches the last feature that parsed, so a
    // missing earlier one is sent as zeros instead of hiding the later ones.
    look.featureCount = k + 1;
  }
  // The sign picks the colour scheme. Above 0, the corner colours run to c[2] and c[3] at the
  // split line, then to the configured colours 1 and 2 at the bottom. At 0 the split lies on the
  // top edge, so c[0] and c[1] are not reached. Below 0, the face is one gradient between the
  // upper and lower corner colours.
  const int transition = prog.GetParamInt("YTransition");
  look.lowerPart = transition > 0;
  look.transition = transition < 0 ? 500 : transition;
  const uint32_t base = colors[0];
  uint32_t* c = look.colors;
  c[0] = GammaColor(base, prog.GetParamInt("GammaUL"));
  c[1] = GammaColor(base, prog.GetParamInt("GammaUR"));
  c[2] = GammaColor(base, prog.GetParamInt("GammaLL"));
  c[3] = GammaColor(base, prog.GetParamInt("GammaLR"));
  c[4] = colors[1] | 0xFF000000u;
  c[5] = colors[2] | 0xFF000000u;
  if (transition < 0) {
    // The lower corner colours move to the bottom edge, and the middle row becomes the halfway
    // colour, which matches the split at 500 per mille.
    c[4] = GammaColor(base, prog.GetParamInt("GammaLL"));
    c[5] = GammaColor(base, prog.GetParamInt("GammaLR"));
    // LerpColor leaves the alpha byte 0: the band between would fade out, so it is made
    // opaque like every other colour of the table.
    c[2] = LerpColor(c[4], c[0], 0.5) | 0xFF000000u;
    c[3] = LerpColor(c[5], c[1], 0.5) | 0xFF000000u;
  }
  return look;
}

// Colours sit on three rows: c[0], c[1] at the top, c[2], c[3] at the split, c[4], c[5] at the
// bottom, the even ones for the left half. With height 100 and transition 300 the split is 30, so
// y = 65 lies 35 * 255 / 70 = 127 of the way from the split row to the bottom.
uint32_t CSurfButtonGLSL::ColorAt(const Look& look, int x, int y, int width, int height) {
  const int64_t split = static_cast<int64_t>(height) * look.transition / 1000;
  const bool left = x < width / 2;
  const uint32_t* c = look.colors;
  if (y < split) {
    const int t = Ramp(0, split, y);
    return left ? BlendColor(c[0], c[2], t) : BlendColor(c[1], c[3], t);
  }
  const int t = Ramp(split, height, y);
  return left ? BlendColor(c[2], c[4], t) : BlendColor(c[3], c[5], t);
}

// Width and height must be positive, which Draw checks. The caller's array must have room for
// kMaxVertices vertices.
int CSurfButtonGLSL::BuildVertices(const Look& look, int width, int height, int radius, float* out) {
  const int W = width, H = height;
  // A radius beyond half the shorter side would turn regions inside out.
  const int r = std::clamp(radius, 0, std::min(W, H) / 2);
  struct Emit {
    int code;
    Region rect;
  };
  Emit regions[9];
  int count = 0;
  // Vertices lie on a region's first and last pixel, so neighbours overlap by one pixel to share
  // an edge. With W = 100 and r = 10 the left corner spans 0..9, the top strip 9..90 and the right
  // corner 90..99.
  const Region top{r - 1, 0, W - 2 * r + 2, r};
  const Region bottom{r - 1, H - r, W - 2 * r + 2, r};
  regions[count++] = {0, {0, 0, r, r}};
  regions[count++] = {1, top};
  regions[count++] = {2, {W - r, 0, r, r}};
  if (look.lowerPart) {
    // The middle is cut exactly at the split row, so vertices there take the split colours. These
    // two bands run the full width, without the side strips of the other case.
    const int lowerHeight = H - static_cast<int>(static_cast<int64_t>(H) * look.transition / 1000);
    const int lowerTop = H - lowerHeight;
    regions[count++] = {3, {0, r - 1, W, lowerTop - r + 2}};
    regions[count++] = {4, {0, lowerTop, W, lowerHeight - r + 1}};
  } else {
    regions[count++] = {3, {r, r - 1, W - 2 * r, H - 2 * r + 2}};
    regions[count++] = {8, {0, r - 1, r + 1, H - 2 * r + 2}};
    regions[count++] = {9, {W - r - 1, r - 1, r + 1, H - 2 * r + 2}};
  }
  regions[count++] = {5, {0, H - r, r, r}};
  regions[count++] = {6, {W - r, H - r, r, r}};
  regions[count++] = {7, bottom};

  const float R = static_cast<float>(r);
  // Corner vectors of top-left, top-right, bottom-left, bottom-right by region code.
  auto vectors = [R](int code, float (&v)[4][2]) {
    // The vectors are zero on the side towards the button's middle and have a component of size R
    // along the outer edges. Codes 3 and 4 keep all zeros.
    std::memset(v, 0, sizeof(v));
    switch (code) {
      case 0: v[0][0] = -R; v[0][1] = R; v[1][1] = R; v[2][0] = -R; break;
      case 1: v[0][1] = -R; v[1][1] = -R; break;
      case 2: v[0][1] = R; v[1][0] = R; v[1][1] = R; v[3][0] = R; break;
      case 5: v[0][0] = -R; v[2][0] = -R; v[2][1] = -R; v[3][1] = -R; break;
      case 6: v[1][0] = R; v[2][1] = -R; v[3][0] = R; v[3][1] = -R; break;
      case 7: v[2][1] = R; v[3][1] = R; break;
      case 8: v[0][0] = -R; v[2][0] = -R; break;
      case 9: v[1][0] = R; v[3][0] = R; break;
      default: break;
    }
  };
  int vertices = 0;
  for (int i = 0; i < count; ++i) {
    const Region& g = regions[i].rect;
    const int xs[4] = {g.x, g.x + g.w - 1, g.x, g.x + g.w - 1};
    const int ys[4] = {g.y, g.y, g.y + g.h - 1, g.y + g.h - 1};
    float v[4][2];
    vectors(regions[i].code, v);
    // Bottom-left, top-left, top-right; bottom-left, top-right, bottom-right.
    for (int corner : {2, 0, 1, 2, 1, 3}) {
      const uint32_t col = ColorAt(look, xs[corner], ys[corner], W, H);
      // The order is position, corner vector, colour bytes, then position as a fraction of the
      // size: 11 floats, 44 bytes.
      const float vertex[kGLSLVertexFloats] = {
          static_cast<float>(xs[corner]), static_cast<float>(ys[corner]), 0.0f,
          v[corner][0], v[corner][1],
          ColorByte(col, 0), ColorByte(col, 8), ColorByte(col, 16), ColorByte(col, 24),
          static_cast<float>(xs[corner]) / static_cast<float>(W),
          static_cast<float>(ys[corner]) / static_cast<float>(H)};
      std::memcpy(out + vertices * kGLSLVertexFloats, vertex, sizeof(vertex));
      ++vertices;
    }
  }
  return vertices;
}

// The old buffer goes first, so after a failure m_meshBuffer is -1 and the next Draw tries again.
bool CSurfButtonGLSL::BuildMesh(int width, int height) {
  DropMesh(&m_meshBuffer);
  const CGLSLProgRef prog = g_pGraphicStore != nullptr ? g_pGraphicStore->FindGLSLProgram(m_programId) : nullptr;
  if (prog == nullptr) return false;
  const uint32_t colors[3] = {m_colors[0], m_colors[1], m_colors[2]};
  m_look = ReadLook(*prog, colors);
  float vertices[kMaxVertices * kGLSLVertexFloats];
  m_vertexCount = BuildVertices(m_look, width, height, m_radius, vertices);
  m_meshBuffer = MakeStaticBuffer(vertices, static_cast<int64_t>(m_vertexCount) * kGLSLVertexStride);
  return m_meshBuffer != -1;
}

void CSurfButtonGLSL::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  CShaderButtonGLSL* shader = ShaderButtonGLSL();
  if (shader == nullptr) return;
  // The slot is taken at the first draw that finds the program; until then the button draws
  // nothing and asks again each time.
  if (m_slot < 0) {
    const int slot = shader->AcquireStoredProgram(m_programId);
    if (slot < 0) return;
    m_slot = slot;
  }
  const int layout = pass->layout == 1 ? 1 : 0;
  const CKTRect rect = GetRect(layout);
  if (rect.width <= 0 || rect.height <= 0) return;
  // One mesh serves both layouts, so a switch to a layout of another size rebuilds it.
  if (m_meshBuffer == -1 || m_meshSize[0] != rect.width || m_meshSize[1] != rect.height) {
    if (!BuildMesh(rect.width, rect.height)) return;
    m_meshSize[0] = rect.width;
    m_meshSize[1] = rect.height;
  }
  m_params = GLSLDrawParams();
  m_params.alpha = alpha;
  m_params.radius = static_cast<float>(m_radius);
  const float b = static_cast<float>(m_featureBlend) / 1000.0f;
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 4; ++i) {
      const float a = m_look.features[k][0][i], bb = m_look.features[k][1][i];
      // The ends are taken as they are, which also holds a blend outside 0..1000 to A or B. At
      // 250, A = 2 and B = 6 give 1.5 + 1.5 = 3.
      m_params.features[k][i] = m_featureBlend < 1 ? a : m_featureBlend >= 1000 ? bb : a * (1.0f - b) + bb * b;
    }
  }
  m_params.featureCount = static_cast<uint32_t>(m_look.featureCount);
  const uint32_t step = static_cast<uint32_t>(std::clamp(GetPressedStep(), 0, kSteps));
  // Configured colour 3 is the press flash; its alpha byte is replaced by the pressed step scaled
  // to 0..255.
  m_params.flash = (m_colors[3] & 0x00FFFFFFu) | ((step * 255 / kSteps) << 24);
  const float* renderMatrix = ComputeLayoutMatrix(matrix, pass);
  shader->Draw(pass, renderMatrix, m_slot, &m_params, m_meshBuffer, m_vertexCount, 1);
}

namespace {
CSurf* MakeGLSLButton(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode) {
  return new CSurfButtonGLSL(parent, id, rect0, rect1, typeCode);
}
}  // namespace

void RegisterGLSLButtonSurfClass() { RegisterSurfClass(CSurfButtonGLSL::kTypeCode, &MakeGLSLButton); }
