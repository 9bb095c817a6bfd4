/*
 * Paints a rectangle with a stored fragment program. ReadConfig keeps just the program id and a
 * base colour; the rest waits for Draw, which acquires the program slot, builds the quad if the
 * size or the config has changed, and hands over the features of the pass's layout. Corner colours
 * are baked into the quad's vertices, so a new base colour needs a new quad. Slot and buffer are
 * -1 until obtained, and an attempt that fails is repeated at the next Draw.
 */
#include "surf_glsl_layer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gl_calls.h"
#include "glsl_prog.h"
#include "graphstore.h"
#include "ktdc.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_common.h"
#include "shader_set.h"
#include "surf_factory.h"
#include "ui_thread.h"

namespace {

// GL names can be deleted only where the context is current, so another thread hands the name to
// the store's queue instead. The reset to -1 makes a second call do nothing.
void DropQuad(int* buffer) {
  if (*buffer == -1) return;
  if (IsUIThread()) {
    DeleteStaticBuffer(*buffer);
  } else if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteBuffer(*buffer);
  }
  *buffer = -1;
}

// Four floats separated by commas, nothing else but blanks.
bool ParseFour(const char* text, float* out) {
  if (text == nullptr) return false;
  // Catches anything after the fourth number: "1, 2, 3, 4" converts four items and passes, "1, 2,
  // 3, 4 x" converts five and fails.
  char tail = 0;
  return std::sscanf(text, " %f , %f , %f , %f %c", &out[0], &out[1], &out[2], &out[3], &tail) == 4;
}

}  // namespace

CSurfGLSLLayer::CSurfGLSLLayer(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                               int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {}

CSurfGLSLLayer::~CSurfGLSLLayer() {
  DropQuad(&m_quadBuffer);
  if (m_slot >= 0 && ShaderLayerGLSL() != nullptr) ShaderLayerGLSL()->ReleaseProgram(m_programId);
}

void CSurfGLSLLayer::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const uint32_t base = msg->ReadU32();
  uint8_t id[16];
  if (!msg->ReadBytesPadded(id, 16)) return;
  // The release goes by id, so it has to come before m_programId is overwritten. With the slot
  // back at -1 the next Draw acquires the new program.
  if (m_slot >= 0 && ShaderLayerGLSL() != nullptr) ShaderLayerGLSL()->ReleaseProgram(m_programId);
  m_slot = -1;
  m_baseColor = base;
  std::memcpy(m_programId, id, 16);
  m_enabled = std::any_of(std::begin(id), std::end(id), [](uint8_t b) { return b != 0; });
  // Draw refuses rectangles smaller than 1, so a stored size of 0 never matches and forces a
  // rebuild with the new colours and features.
  m_quadSize[0] = m_quadSize[1] = 0;
}

int CSurfGLSLLayer::ReadFeatures(const CGLSLProg& prog, float (&features)[2][4][4]) {
  std::memset(features, 0, sizeof(features));
  int count = 0;
  for (int k = 0; k < 4; ++k) {
    float sets[4][4];
    bool all = true;
    int at = 0;
    for (const char* layout : {"ls_", "pt_"}) {
      for (const char* half : {"A", "B"}) {
        char name[32];
        std::snprintf(name, sizeof(name), "%sFeature%d%s", layout, k + 1, half);
        // ParseFour stands left of && so that it runs, and the index advances, even after an
        // earlier text has failed. The sets land as ls_ A, ls_ B, pt_ A, pt_ B; the B sets only
        // have to parse.
        all = ParseFour(prog.FindParam(name), sets[at++]) && all;
      }
    }
    if (!all) continue;
    std::memcpy(features[0][k], sets[0], sizeof(sets[0]));  // ls_ A
    std::memcpy(features[1][k], sets[2], sizeof(sets[2]));  // pt_ A
    count = k + 1;
  }
  return count;
}

void CSurfGLSLLayer::ReadCornerColors(const CGLSLProg& prog, uint32_t base, uint32_t (&corners)[4]) {
  const char* const names[4] = {"GammaUL", "GammaUR", "GammaLL", "GammaLR"};
  for (int i = 0; i < 4; ++i) {
    // The sign picks white or black and the size picks how far to blend: 64 goes 64 toward white,
    // -300 is capped to 255 toward black.
    const int g = prog.GetParamInt(names[i]);
    const uint32_t toward = g > 0 ? 0xFFFFFFFFu : 0xFF000000u;
    corners[i] = (BlendColor(base, toward, std::min(g < 0 ? -g : g, 255)) & 0x00FFFFFFu) | 0xFF000000u;
  }
}

void CSurfGLSLLayer::BuildVertices(int width, int height, const uint32_t (&corners)[4], float* out) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // The shorter side spans -0.5..0.5; the longer keeps the picture's aspect.
  const float shorter = std::min(w, h);
  // A 200 x 100 quad gets ax 1 and ay 0.5. Both sizes must be positive, which Draw checks before
  // it builds.
  const float ax = 0.5f * w / shorter, ay = 0.5f * h / shorter;
  struct Corner {
    float x, y, u, v;
    int color;
  } const ul{0, 0, -ax, -ay, 0}, ur{w, 0, ax, -ay, 1}, ll{0, h, -ax, ay, 2}, lr{w, h, ax, ay, 3};
  const Corner order[6] = {ll, ul, ur, ll, ur, lr};
  for (const Corner& c : order) {
    const uint32_t col = corners[c.color];
    const float vertex[kGLSLVertexFloats] = {c.x, c.y, 0.0f, 0.0f, 0.0f,
                                             ColorByte(col, 0), ColorByte(col, 8),
                                             ColorByte(col, 16), ColorByte(col, 24), c.u, c.v};
    std::memcpy(out, vertex, sizeof(vertex));
    out += kGLSLVertexFloats;
  }
}

bool CSurfGLSLLayer::BuildQuad(int width, int height) {
  DropQuad(&m_quadBuffer);
  const CGLSLProgRef prog = g_pGraphicStore != nullptr ? g_pGraphicStore->FindGLSLProgram(m_programId) : nullptr;
  if (prog == nullptr) return false;
  m_featureCount = ReadFeatures(*prog, m_features);
  uint32_t corners[4];
  ReadCornerColors(*prog, m_baseColor, corners);
  float vertices[6 * kGLSLVertexFloats];
  BuildVertices(width, height, corners, vertices);
  m_quadBuffer = MakeStaticBuffer(vertices, static_cast<int64_t>(sizeof(vertices)));
  if (m_quadBuffer == -1) return false;
  m_quadSize[0] = width;
  m_quadSize[1] = height;
  return true;
}

void CSurfGLSLLayer::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  CShaderLayerGLSL* shader = ShaderLayerGLSL();
  if (!m_enabled || shader == nullptr) return;
  if (m_slot < 0) {
    const int slot = shader->AcquireStoredProgram(m_programId);
    if (slot < 0) return;
    m_slot = slot;
  }
  const int layout = pass->layout == 1 ? 1 : 0;
  const CKTRect rect = GetAbsoluteRect(layout);
  if (rect.width < 1 || rect.height < 1) return;
  if (m_quadBuffer == -1 || m_quadSize[0] != rect.width || m_quadSize[1] != rect.height) {
    if (!BuildQuad(rect.width, rect.height)) return;
  }
  m_params = GLSLDrawParams();
  m_params.alpha = alpha;
  // One pixel measured in the quad's u and v, whose shorter side spans 1: 0.01 for 200 x 100.
  m_params.pixelSize = 1.0f / static_cast<float>(std::min(rect.width, rect.height));
  std::memcpy(m_params.features, m_features[layout], sizeof(m_params.features));
  m_params.featureCount = static_cast<uint32_t>(m_featureCount);
  const float* renderMatrix = ComputeLayoutMatrix(matrix, pass);
  shader->Draw(pass, renderMatrix, m_slot, &m_params, m_quadBuffer, 6, 0);
}

namespace {
CSurf* MakeGLSLLayer(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode) {
  return new CSurfGLSLLayer(parent, id, rect0, rect1, typeCode);
}
}  // namespace

void RegisterGLSLLayerSurfClass() { RegisterSurfClass(CSurfGLSLLayer::kTypeCode, &MakeGLSLLayer); }
