/*
 * Draws a surface filled by an animated model: a shader effect or one of the models made by name
 * in MakeModel. A configuration message names the model, feeds it text parameters and then its
 * shader data; Draw uploads waiting pictures and runs the model, while a periodic task marks the
 * surface for redraw as long as it is visible. GL names use -1 for none and may be dropped from
 * any thread, because off the UI thread they are queued instead of deleted. Losing the GL context
 * takes a separate path: names are forgotten, not deleted, and pictures go back to waiting for
 * upload.
 */
#include "surf_live_background.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "alphadib.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_name_queue.h"
#include "gl_shape_vbo.h"
#include "gl_vbo.h"
#include "glsl2_model.h"
#include "graphstore.h"
#include "jpegload.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktstring.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "particle_models.h"
#include "pngload.h"
#include "render_pass.h"
#include "shader_common.h"
#include "shader_glsl.h"
#include "shader_set.h"
#include "shader_texture.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"
#include "ui_thread.h"

namespace {

// Leaves the name at -1, so a second call after a release has no old texture name left to queue.
void DropTexture(int* name) {
  QueueGLTextureDelete(*name);
  *name = -1;
}

// GL calls need the thread that owns the context, so another thread hands the name to the graphic
// store. Without a store the name is simply forgotten. A name of -1 is skipped, which makes
// repeated calls harmless.
void DropFrameBuffer(int* name) {
  if (*name == -1) return;
  if (IsUIThread()) {
    const GLuint n = static_cast<GLuint>(*name);
    glDeleteFramebuffers(1, &n);
  } else if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteFrameBuffer(*name);
  }
  *name = -1;
}

// Follows the same thread rule as DropFrameBuffer: delete at once on the UI thread, queue to the
// store elsewhere.
void DropRenderBuffer(int* name) {
  if (*name == -1) return;
  if (IsUIThread()) {
    const GLuint n = static_cast<GLuint>(*name);
    glDeleteRenderbuffers(1, &n);
  } else if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteRenderBuffer(*name);
  }
  *name = -1;
}

// Reads leading digits and ignores what follows: "12px" gives 12, and text without a number gives
// 0, so a caller cannot tell bad text from a real 0.
int ParseInt(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

// Up to `count` comma-separated decimal parts; answers how many were there.
int ParseParts(const char* text, int count, long* parts) {
  int found = 0;
  const char* at = text;
  while (found < count) {
    char* end = nullptr;
    const long v = std::strtol(at, &end, 10);
    // An empty part ends the scan: "10,,30" stores 10 and answers 1. Parts beyond the count are
    // not looked at, so "1,2,3,4" read with a count of 3 answers 3.
    if (end == at) break;
    parts[found++] = v;
    if (*end != ',') break;
    at = end + 1;
  }
  return found;
}

// The first part lands in the lowest byte: 255,128,0 becomes 0x000080FF. Each part is cut to its
// low 8 bits rather than clamped, so 256 becomes 0.
uint32_t PackColor(const long* parts, int count) {
  uint32_t color = 0;
  for (int i = 0; i < count; ++i) color |= (static_cast<uint32_t>(parts[i]) & 0xFF) << (8 * i);
  return color;
}

// Picks one byte of a packed colour as 0.0 to 1.0; with PackColor's order, shift 0 is the first
// part, 8 the second and 16 the third.
float Channel(uint32_t color, int shift) { return static_cast<float>((color >> shift) & 0xFF) / 255.0f; }

// Never negative, even with the cursor past the end, so the comparisons against a length in
// ReadBlock and LoadShaderText hold.
int64_t BytesLeft(const CKTMSG* msg) {
  return std::max<int64_t>(0, static_cast<int64_t>(msg->GetLength()) - msg->GetCursor());
}

// Reads a u32 length and that many bytes (padded to 4); the length is checked against
// what the body still holds before anything is allocated. False on a short body.
bool ReadBlock(CKTMSG* msg, std::vector<uint8_t>* out) {
  const uint32_t length = msg->ReadU32();
  if (msg->HasError()) return false;
  if (static_cast<int64_t>(length) > BytesLeft(msg)) {
    LogError("live background: a picture of %u bytes is longer than the message\n", length);
    // Moves past the rest of the body, so that picture bytes are not taken for the fields that
    // would have followed.
    msg->Skip(static_cast<int>(BytesLeft(msg)));
    return false;
  }
  out->resize(length);
  // A length of 0 is a valid block: it answers true with an empty vector, which callers treat as
  // "no picture".
  return length == 0 || msg->ReadBytesPadded(out->data(), static_cast<int>(length));
}

}  // namespace

// ---------------------------------------------------------------- base model

CBackgroundModel::CBackgroundModel() = default;

// Runs after the derived destructor, so a model's own buffers and pictures are gone by now and the
// frame buffer objects shared by the models are what remains.
CBackgroundModel::~CBackgroundModel() { ReleaseGLObjects(); }

// Names match exactly, including case, and an unknown name is ignored without a message. Numbers
// go through ParseInt, so unreadable text sets 0 instead of keeping the default.
void CBackgroundModel::SetParam(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  const std::string key(name);
  if (key == "SpriteCount") {
    spriteCount = ParseInt(value);
  } else if (key == "Color1") {
    color1 = ParseRGB(value);
  } else if (key == "Color2") {
    color2 = ParseRGB(value);
  } else if (key == "Origin1") {
    ParseIntPair(value, &origin1[0], &origin1[1]);
  } else if (key == "Origin2") {
    ParseIntPair(value, &origin2[0], &origin2[1]);
  } else if (key == "OriginSpread1") {
    ParseIntPair(value, &originSpread1[0], &originSpread1[1]);
  } else if (key == "OriginSpread2") {
    ParseIntPair(value, &originSpread2[0], &originSpread2[1]);
  } else if (key == "OriginDistribution") {
    originDistribution = ParseInt(value);
  } else if (key == "OriginDistributionWeight") {
    originDistributionWeight = ParseInt(value);
  } else if (key == "Size1") {
    size1 = ParseInt(value);
  } else if (key == "Size2") {
    size2 = ParseInt(value);
  } else if (key == "TTL1") {
    ttl1 = ParseInt(value);
  } else if (key == "TTL2") {
    ttl2 = ParseInt(value);
  } else if (key == "Move1") {
    move1 = ParseInt(value);
  } else if (key == "Move2") {
    move2 = ParseInt(value);
  } else if (key == "WindX") {
    windX = ParseInt(value);
  } else if (key == "WindY") {
    windY = ParseInt(value);
  } else if (key == "AlphaRampT1") {
    // One percentage sets both ends of the ramp symmetrically: 20 gives 0.2 and 0.8.
    const int v = ParseInt(value);
    rampT1 = static_cast<float>(v) / 100.0f;
    rampT2 = static_cast<float>(100 - v) / 100.0f;
  } else if (key == "AlphaFactL") {
    alphaFactorLeft = static_cast<float>(ParseInt(value)) / 100.0f;
  } else if (key == "AlphaFactR") {
    alphaFactorRight = static_cast<float>(ParseInt(value)) / 100.0f;
  } else if (key == "EdgeSoftness") {
    edgeSoftness = ParseInt(value);
  } else if (key == "EdgeAlphaFact") {
    edgeAlphaFactor = ParseInt(value);
  } else if (key == "AlphaMax") {
    alphaMax = static_cast<float>(ParseInt(value)) / 255.0f;
  } else if (key == "Shape") {
    // The word-valued settings are plain switches: any text other than the one compared turns them
    // off.
    shapeHexagon = std::strcmp(value, "Hex") == 0;
  } else if (key == "RenderMode") {
    renderModeAlpha = std::strcmp(value, "Alpha") == 0;
  } else if (key == "Scale") {
    scale = ParseInt(value);
  } else if (key == "ScaleMode") {
    smoothScaling = std::strcmp(value, "Smooth") == 0;
  }
}

void CBackgroundModel::LoadShaderText(CKTMSG* /*msg*/) {}

// For a lost context: the names died with it, and deleting them later could hit objects of the new
// context that were given the same numbers. The quad therefore forgets its buffer before it is
// deleted.
void CBackgroundModel::ResetGLObjects() {
  m_frameBuffer = m_colorTexture = m_renderBuffer = -1;
  if (m_pBlitQuad != nullptr) {
    m_pBlitQuad->ForgetGLBuffer();
    delete m_pBlitQuad;
    m_pBlitQuad = nullptr;
  }
  m_frameSize[0] = m_frameSize[1] = 0;
}

// Needs three parts; with fewer the colour is 0. The top byte stays 0, so the result carries no
// alpha.
uint32_t CBackgroundModel::ParseRGB(const char* text) {
  long parts[3];
  return text != nullptr && ParseParts(text, 3, parts) == 3 ? PackColor(parts, 3) : 0;
}

// As ParseRGB but with a required fourth part, which goes into the top byte: "1,2,3" gives 0 here.
uint32_t CBackgroundModel::ParseRGBA(const char* text) {
  long parts[4];
  return text != nullptr && ParseParts(text, 4, parts) == 4 ? PackColor(parts, 4) : 0;
}

// Both numbers or neither: without a comma the point is (0, 0), whereas ParseIntPair keeps the
// first number.
void CBackgroundModel::ParsePoint(const char* text, float* x, float* y) {
  *x = *y = 0.0f;
  if (text == nullptr || std::strchr(text, ',') == nullptr) return;
  *x = std::strtof(text, nullptr);
  *y = std::strtof(std::strchr(text, ',') + 1, nullptr);
}

// "5" gives (5, 0) and "5,7" gives (5, 7); null text gives (0, 0).
void CBackgroundModel::ParseIntPair(const char* text, int* x, int* y) {
  *x = *y = 0;
  if (text == nullptr) return;
  *x = ParseInt(text);
  if (const char* comma = std::strchr(text, ',')) *y = ParseInt(comma + 1);
}

// Mixes the ends with a weight c of 0 to 999 thousandths: for 100 and 200, c = 250 gives (25000 +
// 150000) / 1000 = 175. The ends may come in either order. The 64-bit weight keeps the products
// from overflowing an int.
int CBackgroundModel::RandomBetween(int a, int b) {
  const int64_t c = std::rand() % 1000;
  return static_cast<int>((a * c + (1000 - c) * b) / 1000);
}

// The weight runs from 0 to 0.999, so b can come out exactly while a is only approached.
float CBackgroundModel::RandomFloatBetween(float a, float b) {
  const float c = static_cast<float>(std::rand() % 1000) / 1000.0f;
  return a * c + (1.0f - c) * b;
}

// One random weight serves all four bytes, so the result lies on the straight blend from x to y
// instead of being a random mix of channels. The weight is 0 to 254: y can be reached exactly, x
// only nearly.
uint32_t CBackgroundModel::RandomColorBetween(uint32_t x, uint32_t y) {
  const uint32_t c = static_cast<uint32_t>(std::rand() % 255);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t a = (x >> shift) & 0xFF, b = (y >> shift) & 0xFF;
    out |= ((c * a + (255 - c) * b) / 255) << shift;
  }
  return out;
}

// Picks one of the three pairs and blends within it, so the result mixes two of the colours and
// never all three.
uint32_t CBackgroundModel::RandomColorOf3(uint32_t x, uint32_t y, uint32_t z) {
  switch (std::rand() % 3) {
    case 0:
      return RandomColorBetween(x, y);
    case 1:
      return RandomColorBetween(y, z);
    default:
      return RandomColorBetween(z, x);
  }
}

// Builds a colour texture and a frame buffer around it, both at least 1 x 1, and puts the caller's
// frame buffer binding back. On false nothing is left allocated. The 2D texture binding ends up at
// 0, not at its earlier value.
bool CBackgroundModel::CreateFrameBuffer(int w, int h) {
  if (m_frameBuffer != -1) {
    LogError("ERROR: Frame Buffer already exists\n");
    // Releases the old objects first; storing new names over them would leak them.
    ReleaseGLObjects();
  }
  w = std::max(w, 1);
  h = std::max(h, 1);
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Decides how a reduced frame buffer looks when DrawFrameBuffer stretches it: blended or in
  // visible blocks.
  const GLint filter = smoothScaling ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLuint frameBuffer = 0;
  glGenFramebuffers(1, &frameBuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  glBindTexture(GL_TEXTURE_2D, 0);
  // The names are stored before the completeness check, so that ReleaseGLObjects can find and
  // delete them on failure.
  m_colorTexture = static_cast<int>(texture);
  m_frameBuffer = static_cast<int>(frameBuffer);
  if (!complete) {
    LogError("ERROR: live background frame buffer %d x %d is incomplete\n", w, h);
    ReleaseGLObjects();
    return false;
  }
  // The clear colour is state of the context, not of this frame buffer; it is what a later glClear
  // in CEffectModel::Draw uses unless other code sets another.
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  m_frameSize[0] = w;
  m_frameSize[1] = h;
  return true;
}

// Perspective in which a w x h pixel plane about 1000 units away fills the view. For w = 800 the
// near plane at 500 reaches 200 to each side, so at 1000 the view reaches 400, half the width. The
// translation brings the plane's centre onto the axis, and the swapped vertical bounds make y grow
// downwards.
void CBackgroundModel::GetProjectionMatrix(int w, int h, Matrix4 out) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  Matrix4 frustum;
  MatrixFrustum(-fw / 4.0f, fw / 4.0f, fh / 4.0f, -fh / 4.0f, 500.0f, 3000.0f, frustum);
  Matrix4 moved;
  MatrixTranslate(-fw / 2.0f, -fh / 2.0f, -1000.0f, frustum, moved);
  Matrix4 look;
  MatrixLoadIdentity(look);
  MatrixLookAt(0.0f, 0.0f, 1.5f, 0.0f, 0.0f, -5.0f, 0.0f, 1.0f, 0.0f, look);
  MatrixMultiply(out, moved, look);
}

// Saves the caller's frame buffer and viewport in members, one level deep: each call needs its
// EndOffscreen before the next, or the saved values are overwritten. The frame buffer must exist
// already.
void CBackgroundModel::BeginOffscreen() {
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  m_savedFrameBuffer = previous;
  glGetIntegerv(GL_VIEWPORT, m_savedViewport);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_frameBuffer));
  glViewport(0, 0, m_frameSize[0], m_frameSize[1]);
}

// Puts back what BeginOffscreen saved; skipping it would send all later drawing into the small
// texture.
void CBackgroundModel::EndOffscreen() {
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_savedFrameBuffer));
  glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
}

// Stretches the offscreen texture over width x height, whatever size the frame buffer has. Does
// nothing before CreateFrameBuffer has succeeded.
void CBackgroundModel::DrawFrameBuffer(const CRenderPass* pass, const Matrix4 matrix, int alpha,
                                       int width, int height) {
  if (m_colorTexture == -1 || ShaderTexture() == nullptr) return;
  // The quad depends on the target size alone, so it is rebuilt on a change of size and otherwise
  // reused from frame to frame.
  if (m_pBlitQuad == nullptr || m_blitSize[0] != width || m_blitSize[1] != height) {
    if (m_pBlitQuad == nullptr) m_pBlitQuad = new CVBO();
    // The frame buffer's rows run bottom-up: the quad shows it the right way up.
    m_pBlitQuad->UpdateQuadUV(width, height, 0.0f, 1.0f, 1.0f, 0.0f);
    m_blitSize[0] = width;
    m_blitSize[1] = height;
  }
  ShaderTexture()->Draw(pass, matrix, alpha, m_pBlitQuad->GetBuffer(), m_colorTexture,
                        GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0);
}

// Detaches the texture before the release, so that letting go of the picture does not involve a
// name from the lost context.
void CBackgroundModel::ForgetTexture(CGLDIB** texture) {
  if (*texture == nullptr) return;
  (*texture)->DetachTexture();
  (*texture)->Release();
  *texture = nullptr;
}

// Turns an uploaded picture back into a waiting one, so that PrepareTextures can create its
// texture again from the kept pixels. Afterwards one picture at most is left, in pending, and the
// caller must see that PrepareTextures runs again.
void CBackgroundModel::ForgetPicture(CGLDIB** texture, CAlphaDIB** pending, CAlphaDIB** uploaded) {
  ForgetTexture(texture);
  // A picture still waiting for its upload is newer than the one uploaded.
  if (*pending == nullptr) {
    *pending = *uploaded;
  } else {
    delete *uploaded;
  }
  *uploaded = nullptr;
}

// May be called with nothing allocated, and leaves the model ready for another CreateFrameBuffer.
// For a context that still exists; after a loss ResetGLObjects is the one to use.
void CBackgroundModel::ReleaseGLObjects() {
  DropTexture(&m_colorTexture);
  DropFrameBuffer(&m_frameBuffer);
  DropRenderBuffer(&m_renderBuffer);
  // The VBO queues its buffer to the store off the UI thread.
  delete m_pBlitQuad;
  m_pBlitQuad = nullptr;
  m_frameSize[0] = m_frameSize[1] = 0;
}

// ---------------------------------------------------------------- effect model

CEffectModel::CEffectModel(int mode, int cornerRadius) : m_mode(mode), m_cornerRadius(cornerRadius) {
  std::fill(std::begin(m_foreground), std::end(m_foreground), 0xFFFFFFFFu);
}

// Gives back the effect reference only if this model holds one; ResetGLObjects clears the mark, so
// a reference from a lost context is not returned to the new set of effects.
CEffectModel::~CEffectModel() {
  if (m_referenced && ShaderEffects() != nullptr) ShaderEffects()->ReleaseEffect(m_effectId);
  DropGLBuffer(&m_quadBuffer);
  delete m_pPending;
  delete m_pUploaded;
  if (m_pPicture != nullptr) m_pPicture->Release();
  delete m_pRoundBlit;
  delete m_pOverlay;
}

void CEffectModel::SetAllColors(uint32_t foreground, uint32_t background) {
  std::fill(std::begin(m_foreground), std::end(m_foreground), foreground);
  std::fill(std::begin(m_background), std::end(m_background), background);
}

// Sets the part of the effect's coordinate space shown across the surface. A remembered size of 0
// x 0 never equals a drawable size, which makes DrawEffect build the quad again.
void CEffectModel::SetTextureRange(float xMin, float xMax, float yMin, float yMax) {
  m_range[0] = xMin;
  m_range[1] = xMax;
  m_range[2] = yMin;
  m_range[3] = yMax;
  m_quadSize[0] = m_quadSize[1] = 0;  // rebuilt at the next draw
}

// Marks the text as built in, so Draw loads it through LoadBuiltInEffect and does not wait for a
// verdict on it.
void CEffectModel::SetEffect(const uint8_t (&id)[16], const std::string& source) {
  std::memcpy(m_effectId, id, sizeof(m_effectId));
  m_source = source;
  m_hasSource = true;
  m_builtIn = true;
}

// The base class sees each pair first, then the effect's own settings are applied. Order matters
// for the colours: "Color1" sets both foreground and background, so "Color2" must come after it to
// leave a different background.
void CEffectModel::SetParam(const char* name, const char* value) {
  CBackgroundModel::SetParam(name, value);
  if (name == nullptr || value == nullptr) return;
  const std::string key(name);
  // The position in this table is the index into the colour arrays, which BuildQuad reads through
  // kUL, kUR, kLL and kLR; the two orders must agree.
  static const char* const kCorners[4] = {"UL", "UR", "LL", "LR"};
  if (key == "Color" || key == "Color1") {
    const uint32_t c = ParseRGB(value);
    std::fill(std::begin(m_foreground), std::end(m_foreground), c);
    if (key == "Color1") std::fill(std::begin(m_background), std::end(m_background), c);
  } else if (key == "Color2") {
    std::fill(std::begin(m_background), std::end(m_background), ParseRGB(value));
  } else if (key.rfind("Color_FG_", 0) == 0 || key.rfind("Color_BG_", 0) == 0) {
    for (int corner = 0; corner < 4; ++corner) {
      // The prefix is 9 characters long, so the corner starts at index 9 and the letter at index 6
      // tells foreground from background: "Color_BG_LR" has B there and LR at the end. An unknown
      // corner changes nothing.
      if (key.compare(9, std::string::npos, kCorners[corner]) != 0) continue;
      (key[6] == 'F' ? m_foreground : m_background)[corner] = ParseRGB(value);
    }
  } else if (key == "TextureXMin") {
    m_range[0] = std::strtof(value, nullptr);
  } else if (key == "TextureXMax") {
    m_range[1] = std::strtof(value, nullptr);
  } else if (key == "TextureYMin") {
    m_range[2] = std::strtof(value, nullptr);
  } else if (key == "TextureYMax") {
    m_range[3] = std::strtof(value, nullptr);
  } else if (key == "Speed") {
    m_speed = ParseInt(value);
  } else if (key == "MinFrameUpdate") {
    m_minFrameUpdate = static_cast<uint32_t>(std::max(0, ParseInt(value)));
  } else if (key == "ImageWrapMode") {
    m_imageRepeat = std::strcmp(value, "Repeat") == 0;
  } else if (key == "ImageScaleMode") {
    m_imageZoom = std::strcmp(value, "Zoom") == 0;
  }
}

// Reads, in order, the pictures the mode calls for, a 16-byte effect id, the text length and the
// text. The picture blocks must be consumed even when empty, or the id would be read from the
// wrong place. A return on a short body leaves the effect fields as they were, though a new
// picture may already be waiting.
void CEffectModel::LoadShaderText(CKTMSG* msg) {
  std::vector<uint8_t> png, jpeg;
  if (m_mode == kOverlay || m_mode == kTexture) {
    if (!ReadBlock(msg, &png)) return;
    if (!png.empty()) {
      delete m_pPending;
      m_pPending = LoadPNGFromMemory(png.data(), png.size(), 0);
    }
  } else if (m_mode == kOverlayFilter) {
    // Here the JPEG comes before the PNG. If either is absent or cannot be decoded, no picture is
    // made, but the effect text after them is still read.
    if (!ReadBlock(msg, &jpeg) || !ReadBlock(msg, &png)) return;
    std::unique_ptr<CKTDibDC> colour(jpeg.empty() ? nullptr : LoadJPEGFromMemory(jpeg.data(), jpeg.size()));
    std::unique_ptr<CAlphaDIB> shape(
        png.empty() ? nullptr : LoadPNGFromMemory(png.data(), png.size(), kPNGKeepStraightAlpha));
    if (colour != nullptr && shape != nullptr) {
      // The picture's colour through the PNG's alpha, premultiplied as the blend expects.
      const int w = std::min(colour->GetWidth(), shape->GetWidth());
      // Works on the area both pictures cover; where the PNG is larger, its remaining pixels keep
      // their own colour.
      const int h = std::min(colour->GetHeight(), shape->GetHeight());
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          uint32_t* p = shape->GetPixelPtr(x, y);
          *p = (*p & 0xFF000000u) | (*colour->GetPixelPtr(x, y) & 0x00FFFFFFu);
        }
      }
      // Must follow the colour replacement: multiplying first would scale the PNG's colours, which
      // are then overwritten by full-strength ones.
      shape->PremultiplyAlpha();
      delete m_pPending;
      m_pPending = shape.release();
    }
  }
  uint8_t id[16];
  if (!msg->ReadBytesPadded(id, 16)) return;
  const uint32_t length = msg->ReadU32();
  if (msg->HasError()) return;
  // Checked before the string is allocated, so a false length cannot demand more memory than the
  // message or the limit allows.
  if (length > kMaxTextLength || static_cast<int64_t>(length) > BytesLeft(msg)) {
    LogError("live background: effect text of %u bytes refused\n", length);
    return;
  }
  std::string text(length, '\0');
  if (length > 0 && !msg->ReadBytesPadded(text.data(), static_cast<int>(length))) return;
  // Text ends at its first NUL, as the controller's C string did.
  text.resize(std::strlen(text.c_str()));
  // Id and text are taken over together once the whole text has been read, so an id never ends up
  // with another effect's source.
  std::memcpy(m_effectId, id, sizeof(id));
  m_source = std::move(text);
  m_hasSource = true;
  m_builtIn = false;
}

// Makes the waiting picture the current one. Its pixels are kept in m_pUploaded afterwards,
// because ForgetPicture needs them to upload again after a context loss. Without a waiting picture
// the current one stays.
void CEffectModel::PrepareTextures(int /*width*/, int /*height*/) {
  if (m_pPending == nullptr) return;
  if (m_pPicture != nullptr) m_pPicture->Release();
  m_pPicture = new CGLDIB(m_pPending, CGLDIB::kFlagAlpha | (m_imageRepeat ? CGLDIB::kFlagRepeat : 0));
  delete m_pUploaded;
  m_pUploaded = m_pPending;
  m_pPending = nullptr;
}

// Forgets buffers and the effect slot without GL calls, then queues the picture for a new upload.
// The source and the start time survive, so the effect can be found or loaded again and its clock
// runs on.
void CEffectModel::ResetGLObjects() {
  CBackgroundModel::ResetGLObjects();
  m_quadBuffer = -1;
  m_quadSize[0] = m_quadSize[1] = 0;
  // The effect programs went with the context: find or load again at the next draw.
  m_slot = -1;
  m_referenced = false;
  if (m_pRoundBlit != nullptr) m_pRoundBlit->ForgetGLBuffer();
  if (m_pOverlay != nullptr) m_pOverlay->ForgetGLBuffer();
  ForgetPicture(&m_pPicture, &m_pPending, &m_pUploaded);
}

// Splits time into cycles with a cross-fade between them: one draw within the cycle, two during
// the fade, then one again on a restarted clock. At a speed of 50 percent, 2000 ms of real time
// count as 1000 for the effect.
CEffectModel::CycleDraw CEffectModel::PlanCycle(uint32_t elapsedMs, int speedPercent) {
  // Controller numbers multiply in 64 bits; the effect's clock is the unsigned result.
  auto scaled = [speedPercent](int64_t ms) {
    return static_cast<uint32_t>(ms * speedPercent / 100);
  };
  CycleDraw plan;
  if (elapsedMs <= kCycleMs) {
    plan.count = 1;
    plan.alpha[0] = 255;
    plan.timeMs[0] = scaled(elapsedMs);
  } else if (elapsedMs > kCycleMs + kCrossFadeMs) {
    plan.count = 1;
    plan.alpha[0] = 255;
    // The fade's second draw ends at alpha 255 and at this same time, so continuing from here
    // makes no jump. The flag tells DrawEffect to move the start tick to match.
    plan.timeMs[0] = scaled(kCrossFadeMs);
    plan.restarted = true;
  } else {
    // The old run carries on at full alpha beneath, while the new one starts at time 0 and fades
    // in above it: halfway through, its alpha is 127.
    const int64_t into = static_cast<int64_t>(elapsedMs) - kCycleMs;
    plan.count = 2;
    plan.alpha[0] = 255;
    plan.timeMs[0] = scaled(elapsedMs);
    plan.alpha[1] = static_cast<int>(into * 255 / kCrossFadeMs);
    plan.timeMs[1] = scaled(into);
  }
  return plan;
}

// Writes left, top, right and bottom as fractions of the picture. Without zoom, or with an empty
// size on either side, the whole picture is used and stretched.
void CEffectModel::OverlayCoordinates(int pictureWidth, int pictureHeight, int width, int height,
                                      bool zoom, float* uv) {
  uv[0] = 0.0f;
  uv[1] = 0.0f;
  uv[2] = 1.0f;
  uv[3] = 1.0f;
  if (!zoom || pictureWidth <= 0 || pictureHeight <= 0 || width <= 0 || height <= 0) return;
  // Cover the target without distortion: crop the picture's longer side, centred.
  const double picture = static_cast<double>(pictureWidth) / pictureHeight;
  const double target = static_cast<double>(width) / height;
  // A picture of 400 x 200 on a 100 x 100 target has ratios 2 and 1, so half its width is kept:
  // left 0.25, right 0.75, full height.
  if (picture > target) {
    const float keep = static_cast<float>(target / picture);
    uv[0] = (1.0f - keep) / 2.0f;
    uv[2] = uv[0] + keep;
  } else if (picture < target) {
    const float keep = static_cast<float>(picture / target);
    uv[1] = (1.0f - keep) / 2.0f;
    uv[3] = uv[1] + keep;
  }
}

// Writes four vertices of 11 floats: position, texture coordinates, background colour, foreground
// colour. The corners go upper left, lower left, upper right, lower right, the zigzag a triangle
// strip needs. Colours are baked into the buffer, so a later colour change shows only once the
// quad is built again.
void CEffectModel::BuildQuad(int width, int height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  struct Corner {
    float x, y, u, v;
    int corner;
  } const corners[4] = {{0, 0, m_range[0], m_range[2], kUL},
                        {0, h, m_range[0], m_range[3], kLL},
                        {w, 0, m_range[1], m_range[2], kUR},
                        {w, h, m_range[1], m_range[3], kLR}};
  float* out = m_quad;
  for (const Corner& c : corners) {
    const uint32_t bg = m_background[c.corner], fg = m_foreground[c.corner];
    const float vertex[11] = {c.x, c.y, 0.0f, c.u, c.v, Channel(bg, 0), Channel(bg, 8),
                              Channel(bg, 16), Channel(fg, 0), Channel(fg, 8), Channel(fg, 16)};
    std::memcpy(out, vertex, sizeof(vertex));
    out += 11;
  }
  DropGLBuffer(&m_quadBuffer);
  m_quadBuffer = MakeStaticBuffer(m_quad, static_cast<int64_t>(sizeof(m_quad)));
  m_quadSize[0] = width;
  m_quadSize[1] = height;
}

// Draws the effect at its current time into whichever frame buffer is bound, so Draw can use it
// both on and off screen. Without a loaded effect it draws nothing.
void CEffectModel::DrawEffect(const CRenderPass* pass, const Matrix4 matrix, int width,
                              int height) {
  CShaderEffects* effects = ShaderEffects();
  if (effects == nullptr || m_slot < 0) return;
  if (m_quadBuffer == -1 || m_quadSize[0] != width || m_quadSize[1] != height) {
    BuildQuad(width, height);
  }
  const uint32_t now = GetTickCount();
  // The clock starts at the first draw that has an effect, so time spent loading does not cut off
  // the beginning.
  if (!m_started) {
    m_startTick = now;
    m_started = true;
  }
  // The unsigned difference stays right when the tick counter wraps round.
  const CycleDraw plan = PlanCycle(now - m_startTick, m_speed);
  // The next frame then measures just over kCrossFadeMs and continues in the new cycle.
  if (plan.restarted) m_startTick = now - kCrossFadeMs;
  const int blend = renderModeAlpha ? 0 : 3;
  const int texture = m_mode == kTexture && m_pPicture != nullptr ? m_pPicture->GetTexture() : -1;
  for (int i = 0; i < plan.count; ++i) {
    // The cross-fade's second draw blends over the first whatever the render mode.
    effects->Draw(pass, matrix, m_slot, plan.alpha[i], m_quadBuffer, texture, plan.timeMs[i],
                  i == 0 ? blend : 3);
  }
}

// Finds or loads the effect, draws it directly or through a frame buffer, and then lays the
// overlay picture on top. The overlay goes straight to the target at full size, so a coarse scale
// does not blur it.
void CEffectModel::Draw(int alpha, int width, int height, int /*ignored*/, const Matrix4 matrix,
                        CRenderPass* pass, int noOffscreen) {
  CShaderEffects* effects = ShaderEffects();
  if (effects == nullptr || width <= 0 || height <= 0) return;
  if (m_slot < 0) {
    // An effect already loaded under this id is shared; the text is compiled only when the lookup
    // finds nothing.
    m_slot = effects->FindEffect(m_effectId);
    if (m_slot < 0 && m_hasSource) {
      m_slot = m_builtIn ? effects->LoadBuiltInEffect(m_effectId, m_source.c_str())
                         : effects->LoadEffect(m_effectId, m_source.c_str());
    }
    // One reference per model, however often Draw runs, to match the single release in the
    // destructor.
    if (m_slot >= 0 && !m_referenced) {
      effects->AddRefEffect(m_effectId);
      m_referenced = true;
    }
    // A text that failed is not tried again every frame: new text brings a new model. One
    // still being vetted is asked for again at the next draw.
    if (m_slot < 0 && m_hasSource && (m_builtIn || !effects->AwaitsVerdict(m_source.c_str()))) {
      m_hasSource = false;
    }
  }
  // Two reasons lead off screen: drawing fewer pixels, and rounded corners, which are cut when the
  // finished texture is drawn. A scale of 4 turns 800 x 600 into 200 x 150, a sixteenth of the
  // pixels.
  const bool offscreen = noOffscreen == 0 && (scale > 1 || m_cornerRadius > 0);
  if (offscreen) {
    const int divisor = std::max(scale, 1);
    // At least one pixel whatever the divisor.
    const int fw = std::max(width / divisor, 1), fh = std::max(height / divisor, 1);
    if (m_frameBuffer == -1 || m_frameSize[0] != fw || m_frameSize[1] != fh) {
      // Must come before CreateFrameBuffer, which reports an error when it finds one still
      // present.
      if (m_frameBuffer != -1) ReleaseGLObjects();
      if (!CreateFrameBuffer(fw, fh)) return;
      // Built for the full size although the frame buffer may be smaller: the quad stays in
      // surface pixels and the viewport does the shrinking.
      GetProjectionMatrix(width, height, m_frameProjection);
      m_offscreenDrawn = false;
    }
    const uint32_t now = GetTickCount();
    // Between updates the last texture is shown again, which limits the cost of a heavy effect. A
    // new frame buffer is always filled first, since its contents are undefined, and an interval
    // of 0 renders at each draw.
    if (!m_offscreenDrawn || now - m_lastOffscreenUpdate >= m_minFrameUpdate) {
      BeginOffscreen();
      glClear(GL_COLOR_BUFFER_BIT);
      DrawEffect(pass, m_frameProjection, width, height);
      EndOffscreen();
      m_lastOffscreenUpdate = now;
      m_offscreenDrawn = true;
    }
    if (m_cornerRadius > 0 && ShaderTexture() != nullptr) {
      if (m_pRoundBlit == nullptr) m_pRoundBlit = new CRoundDIBVBO(1);
      // A radius above 0 replaces the plain quad by a rounded mesh, so the corners are cut from
      // the shape and not by the effect.
      m_pRoundBlit->Update(width, height, m_cornerRadius, -1, nullptr);
      ShaderTexture()->DrawRounded(pass, matrix, alpha, m_pRoundBlit->GetBuffer(), m_colorTexture,
                                   GL_TRIANGLES, m_pRoundBlit->GetVertexCount(), GL_SRC_ALPHA,
                                   GL_ONE_MINUS_SRC_ALPHA);
    } else {
      DrawFrameBuffer(pass, matrix, alpha, width, height);
    }
  } else {
    DrawEffect(pass, matrix, width, height);
  }
  if ((m_mode == kOverlay || m_mode == kOverlayFilter) && m_pPicture != nullptr &&
      m_pPicture->GetWidth() > 0 && m_pPicture->GetHeight() > 0 && ShaderTexture() != nullptr) {
    float uv[4];
    OverlayCoordinates(m_pPicture->GetWidth(), m_pPicture->GetHeight(), width, height,
                       m_imageZoom, uv);
    // Coordinates within the texture's used part (textures may be larger than the picture).
    const float su = static_cast<float>(m_pPicture->GetWidth()) /
                     static_cast<float>(std::max(m_pPicture->GetTextureWidth(), 1));
    const float sv = static_cast<float>(m_pPicture->GetHeight()) /
                     static_cast<float>(std::max(m_pPicture->GetTextureHeight(), 1));
    if (m_pOverlay == nullptr) m_pOverlay = new CVBO();
    m_pOverlay->UpdateQuadUV(width, height, uv[0] * su, uv[1] * sv, uv[2] * su, uv[3] * sv);
    ShaderTexture()->Draw(pass, matrix, alpha, m_pOverlay->GetBuffer(), m_pPicture->GetTexture(),
                          GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0);
  }
}

// ---------------------------------------------------------------- surface

CSurfLiveBackground::CSurfLiveBackground(CSurf* parent, int id, const CKTRect& rect0,
                                         const CKTRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {}

// The timer stops first, so that the main window holds no task for a surface that is going away.
CSurfLiveBackground::~CSurfLiveBackground() {
  StopFrameTimer();
  delete m_pModel;
  for (CBackgroundModel* model : m_retired) delete model;
}

// Answers a new model owned by the caller, or null for an unknown name. The corner radius reaches
// the effect models alone.
CBackgroundModel* CSurfLiveBackground::MakeModel(const std::string& name, int cornerRadius) {
  static const struct {
    const char* name;
    int mode;
  } kEffects[] = {{"GLSL", CEffectModel::kPlain},
                  {"GLSL-Overlay", CEffectModel::kOverlay},
                  {"GLSL-Overlay-Filter", CEffectModel::kOverlayFilter},
                  {"GLSL-Texture", CEffectModel::kTexture}};
  for (const auto& e : kEffects) {
    if (name == e.name) return new CEffectModel(e.mode, cornerRadius);
  }
  if (name == "GLSL2") return new CGLSL2Model();
  if (name == "Bubbles") return new CBubbleModel();
  if (name == "LensFlare1") return new CLensFlareModel();
  if (name == "MoveForward") return new CMoveForwardModel();
  return nullptr;
}

// Off the UI thread the model is parked in m_retired and deleted by the next Draw, because its
// destructor frees GL objects. Either way the surface is without a model afterwards.
void CSurfLiveBackground::RetireModel() {
  if (m_pModel == nullptr) return;
  if (IsUIThread()) {
    delete m_pModel;
  } else {
    m_retired.push_back(m_pModel);
  }
  m_pModel = nullptr;
}

// Replaces the model rather than changing it, so a message without a usable "Model" pair leaves
// the surface drawing nothing. The rounded type has two more numbers in front; the second is read
// just to keep the position right.
void CSurfLiveBackground::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  RetireModel();
  if (GetTypeCode() == kRoundTypeCode) {
    const uint32_t radius = msg->ReadU32();
    msg->ReadU32();
    if (msg->HasError()) return;
    // Bounded to what an int holds, as a larger value would turn negative and switch the rounding
    // off.
    m_cornerRadius = static_cast<int>(std::min<uint32_t>(radius, 0x7FFFFFFF));
  }
  const uint32_t pairs = msg->ReadU32();
  // Stops at the first pair the body does not hold.
  for (uint32_t i = 0; i < pairs && !msg->HasError(); ++i) {
    CKTString name, value;
    if (!msg->ReadString(name) || !msg->ReadString(value)) break;
    const std::string key = name.GetNarrow();
    const std::string text = value.GetNarrow();
    if (key == "FrameDwell") {
      const int interval = ParseInt(text.c_str());
      // Zero, negative or unreadable intervals are ignored and the present one stays. The pair is
      // still passed on to the model below.
      if (interval > 0) m_frameInterval = interval;
    }
    // "Model" has to come before the model's parameters: in the order Speed, Model, Color, the
    // speed is lost and the colour arrives.
    if (m_pModel != nullptr) {
      m_pModel->SetParam(key.c_str(), text.c_str());
    } else if (key == "Model") {
      m_pModel = MakeModel(text, m_cornerRadius);
      if (m_pModel == nullptr) LogError("live background: no model \"%s\"\n", text.c_str());
    }
  }
  // The shader data follows the last pair, so it can be read only if the pairs were read
  // completely.
  if (m_pModel != nullptr && !msg->HasError()) m_pModel->LoadShaderText(msg);
  // The visibility check and the picture upload are left to the next Draw, which has the layout
  // and the GL context. The configured flag lets alpha changes control the timer from now on.
  m_flags |= kFlagCheckVisibility | kFlagPrepareTextures | kFlagConfigured;
  if ((m_flags & kFlagTimerRunning) != 0 && g_pMainWnd != nullptr) {
    // A new interval takes effect at once.
    g_pMainWnd->RemovePeriodicTask(this);
    g_pMainWnd->AddPeriodicTask(this, m_frameInterval);
  }
}

// The flag keeps the surface from being registered twice while it runs.
void CSurfLiveBackground::StartFrameTimer() {
  if ((m_flags & kFlagTimerRunning) != 0) return;
  m_flags |= kFlagTimerRunning;
  if (g_pMainWnd != nullptr) g_pMainWnd->AddPeriodicTask(this, m_frameInterval);
}

void CSurfLiveBackground::StopFrameTimer() {
  if ((m_flags & kFlagTimerRunning) == 0) return;
  m_flags &= ~kFlagTimerRunning;
  if (g_pMainWnd != nullptr) g_pMainWnd->RemovePeriodicTask(this);
}

// Ties the timer to visibility, so an invisible background does not keep waking the loop. Before
// the first configuration the timer is left alone, and Draw decides through kFlagCheckVisibility.
void CSurfLiveBackground::SetAlphaDirect(int alpha) {
  if ((m_flags & kFlagConfigured) != 0) {
    if (alpha > 0) {
      StartFrameTimer();
    } else {
      StopFrameTimer();
    }
  }
  CSurf::SetAlphaDirect(alpha);
}

// Applies the same timer rule as SetAlphaDirect, for the path that reports a result.
int CSurfLiveBackground::SetAlpha(int alpha, int quiet) {
  if ((m_flags & kFlagConfigured) != 0) {
    if (alpha > 0) {
      StartFrameTimer();
    } else {
      StopFrameTimer();
    }
  }
  return CSurf::SetAlpha(alpha, quiet);
}

void CSurfLiveBackground::SetStyle(uint32_t style) { CSurf::SetStyle(style); }

void CSurfLiveBackground::SetProperty(int code, int value, int durationMs) {
  // Starts the timer before the base class acts, but a value of 0 does not stop it here; the alpha
  // setters and ApplyAnimation do that.
  if (code == 1 && value > 0 && (m_flags & kFlagConfigured) != 0) StartFrameTimer();
  CSurf::SetProperty(code, value, durationMs);
}

void CSurfLiveBackground::ApplyAnimation(CSurfAnimation* animation) {
  // Follows the animated value step by step: the background moves throughout a fade and stops when
  // the value reaches 0.
  if (animation->GetKind() == surfkind::kAlpha) {
    if (animation->GetCurrent() > 0) {
      StartFrameTimer();
    } else {
      StopFrameTimer();
    }
  }
  CSurf::ApplyAnimation(animation);
}

// One tick of the animation: it marks the surface and asks for a frame, while the drawing itself
// happens in Draw. A tick that arrives after the timer was stopped changes nothing but ending
// timer 0.
void CSurfLiveBackground::OnTimer() {
  if ((m_flags & kFlagTimerRunning) == 0) {
    KillTimer(0);
    return;
  }
  if (m_alpha > 0) {
    m_state |= SurfState::kRedraw;
    // A surface caching itself is its own group root, which Invalidate leaves clean: without
    // this the cached picture would stand still while the timer keeps waking the loop.
    if ((m_style & SurfStyle::kCachedGroup) != 0) m_state |= SurfState::kContentDirty;
    Invalidate();
    if (g_pMainWnd != nullptr) g_pMainWnd->RequestFrame();
  }
}

void CSurfLiveBackground::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                               CRenderPass* pass) {
  // Models retired on other threads are deleted here, where GL calls are possible, and before the
  // early return so that they go even without a successor.
  for (CBackgroundModel* model : m_retired) delete model;
  m_retired.clear();
  const int layout = pass->layout == 1 ? 1 : 0;
  if ((m_flags & kFlagCheckVisibility) != 0) {
    m_flags &= ~kFlagCheckVisibility;
    if (IsTouchable(layout) != 0) {
      StartFrameTimer();
    } else {
      StopFrameTimer();
    }
  }
  if (m_pModel == nullptr) return;
  const CKTRect own = GetRect(layout);
  // The pictures are prepared for the main window's size unless the style asks for the surface's
  // own; the drawing below uses the surface's own size in both cases.
  const CKTRect model = (m_style & kStyleOwnSize) != 0 || g_pMainWnd == nullptr
                            ? own
                            : g_pMainWnd->GetRect(layout);
  // Runs before the model draws, so a new picture is seen in this same frame. The flag comes back
  // with a new configuration or a lost context.
  if ((m_flags & kFlagPrepareTextures) != 0) {
    m_pModel->PrepareTextures(model.width, model.height);
    m_flags &= ~kFlagPrepareTextures;
  }
  // The background writes no depth, so it cannot hide what is drawn later. Writing is switched on
  // again afterwards whatever it was before, and no return lies in between.
  glDepthMask(GL_FALSE);
  const float* renderMatrix = ComputeLayoutMatrix(matrix, pass);
  m_pModel->Draw(alpha, own.width, own.height, 0, renderMatrix, pass,
                 (m_style & kStyleNoOffscreen) != 0 ? 1 : 0);
  glDepthMask(GL_TRUE);
}

int CSurfLiveBackground::OnGLContextLost() {
  if (m_pModel != nullptr) m_pModel->ResetGLObjects();
  // Retired models must forget their names too, as the next Draw deletes them and would otherwise
  // free objects of the new context.
  for (CBackgroundModel* model : m_retired) model->ResetGLObjects();
  // The models have put their pictures back to waiting; without this flag they would not be
  // uploaded again.
  m_flags |= kFlagPrepareTextures;
  return CSurf::OnGLContextLost();
}

namespace {
CSurf* MakeLiveBackground(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                          int typeCode) {
  return new CSurfLiveBackground(parent, id, rect0, rect1, typeCode);
}
}  // namespace

// Both type codes make the same class; the stored code later tells ReadConfig whether a corner
// radius precedes the pairs.
void RegisterLiveBackgroundSurfClasses() {
  RegisterSurfClass(CSurfLiveBackground::kTypeCode, &MakeLiveBackground);
  RegisterSurfClass(CSurfLiveBackground::kRoundTypeCode, &MakeLiveBackground);
}
