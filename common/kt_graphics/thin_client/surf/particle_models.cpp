/*
 * Animates particle backgrounds on the CPU and draws each set of sprites with one call.
 * PrepareTextures builds the texture, the sprites and a vertex buffer for a view size; each Draw
 * then works out the sprites from the tick counter, respawns those past their lifetime, uploads
 * the vertices and draws them. The bubble model makes its own soft disc or hexagon, the lens flare
 * adds turning rays to the same sprites, and the third model sends copies of a received picture
 * outwards while they grow. Drawing and preparing need the GL context, whereas parameters and
 * pictures are only stored until then.
 */
#include "particle_models.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alphadib.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_name_queue.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktticks.h"
#include "pngload.h"
#include "shader_set.h"
#include "shader_text.h"
#include "shader_texture.h"
#include "ui_thread.h"

namespace {

// Text that does not begin with a number gives 0.
int ParseInt(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

// "x,y,w,h"; all 0 unless the four parts are there.
void ParseBox(const char* text, int out[4]) {
  long v[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    v[i] = std::strtol(p, &end, 10);
    // Each of the first three numbers must be followed directly by a comma, so "10,20,30" fails at
    // its third part. Text after the fourth number is ignored.
    if (end == p || (i < 3 && *end != ',')) {
      std::fill(out, out + 4, 0);
      return;
    }
    p = end + 1;
  }
  for (int i = 0; i < 4; ++i) out[i] = static_cast<int>(v[i]);
}

constexpr float kPi = 3.14159265f;

// Answers -1 when GL gives no name, the same value that the models use for having no buffer.
int DynamicBuffer(const std::vector<float>& data) {
  const unsigned name = GLGenBuffer();
  if (name == 0) return -1;
  glBindBuffer(GL_ARRAY_BUFFER, name);
  GLBufferData(GL_ARRAY_BUFFER, static_cast<int64_t>(data.size() * sizeof(float)), data.data(),
               GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return static_cast<int>(name);
}

void Upload(int buffer, const std::vector<float>& data) {
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  // This cannot enlarge the buffer, so the data must not outgrow what DynamicBuffer allocated.
  // That holds because the number of sprites changes only in MakeSprites, after which
  // PrepareTextures makes a new buffer.
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

int64_t BytesLeft(const CKTMSG* msg) {
  // A cursor past the end counts as nothing left, not as a negative size.
  return std::max<int64_t>(0, static_cast<int64_t>(msg->GetLength()) - msg->GetCursor());
}

// Fade ramp of the base's "AlphaRampT1" at progress p.
float Ramp(const CBackgroundModel& model, float p) {
  // With rampT1 0.2 and rampT2 0.8, progress 0.1 gives 0.5 on the way in and 0.9 gives 0.5 on the
  // way out. The second conditions avoid dividing by zero when a ramp has no length.
  if (p < model.rampT1 && model.rampT1 > 0.0f) return p / model.rampT1;
  if (p > model.rampT2 && model.rampT2 < 1.0f) return 1.0f - (p - model.rampT2) / (1.0f - model.rampT2);
  return 1.0f;
}

}  // namespace

CBubbleModel::~CBubbleModel() {
  if (m_pTexture != nullptr) m_pTexture->Release();
  DropGLBuffer(&m_buffer);
}

int CBubbleModel::GetTextureName() const { return m_pTexture != nullptr ? m_pTexture->GetTexture() : -1; }

void CBubbleModel::ResetGLObjects() {
  CBackgroundModel::ResetGLObjects();
  // The name is forgotten rather than dropped, and -1 makes the next Draw prepare everything
  // again.
  m_buffer = -1;
  // Drawn from the model's own pixels: PrepareTextures makes it again.
  ForgetTexture(&m_pTexture);
}

// Stores the keys this model knows and hands every pair with a name and value on to the base as
// well. Values read by SpawnSprite reach a sprite only when it spawns again, so a change spreads
// as old sprites expire.
void CBubbleModel::SetParam(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  const std::string key(name);
  // Stores one minimum and maximum pair; a key that matches neither name changes nothing.
  auto pair = [&](const char* minKey, const char* maxKey, int* out) {
    if (key == minKey) out[0] = ParseInt(value);
    if (key == maxKey) out[1] = ParseInt(value);
  };
  if (key == "SpawnModel") {
    m_perspective = std::strcmp(value, "Perspective") == 0;
  } else if (key == "MoveModel") {
    // 1 wanders at random, 2 circles, and 0, for all other values, flies straight.
    m_moveModel = std::strcmp(value, "Random") == 0 ? 1 : std::strcmp(value, "Cyclone") == 0 ? 2 : 0;
  } else if (key == "PerspectiveBox1") {
    ParseBox(value, m_box1);
  } else if (key == "PerspectiveBox2") {
    ParseBox(value, m_box2);
  } else if (key == "PerspectiveFactor1") {
    m_factor1 = ParseInt(value);
  } else if (key == "PerspectiveFactor2") {
    m_factor2 = ParseInt(value);
  } else if (key == "MoveXMax") {
    m_moveMax[0] = ParseInt(value);
  } else if (key == "MoveYMax") {
    m_moveMax[1] = ParseInt(value);
  } else if (key == "AccelXMax") {
    m_accelMax[0] = ParseInt(value);
  } else if (key == "AccelYMax") {
    m_accelMax[1] = ParseInt(value);
  } else if (key == "AlphaTransTime") {
    m_transTime = ParseInt(value);
  } else if (key == "CycloneVelocity") {
    m_cycloneVelocity = ParseInt(value);
  }
  pair("AccelDurationMin", "AccelDurationMax", m_accelDuration);
  pair("AlphaOnDurationMin", "AlphaOnDurationMax", m_onDuration);
  pair("AlphaOffDurationMin", "AlphaOffDurationMax", m_offDuration);
  CBackgroundModel::SetParam(name, value);
}

// Mixes a and b with t as the weight of a, so 0 gives b and 1000 gives a. For t 250, a 10 and b 30
// the result is (2500 + 22500) / 1000 = 25. The 64-bit products keep large values from
// overflowing.
int CBubbleModel::BlendPerMille(int t, int a, int b) {
  return static_cast<int>((int64_t{t} * a + int64_t{1000 - t} * b) / 1000);
}

// Fills a square alpha map of kTextureSize with a disc or a hexagon. The size is that of the
// sprite on the screen and only affects how wide the hexagon's side fade is in the texture.
std::vector<uint8_t> CBubbleModel::BuildShape(int size, int edgeSoftness, int edgeAlphaFactor,
                                              bool hexagon) {
  const int n = kTextureSize;
  std::vector<uint8_t> alpha(static_cast<size_t>(n) * n, 0);
  const int ramp = size > n ? 32000 / size : 1000;
  if (!hexagon) {
    const float radius = n / 2.0f;
    // A softness of 25 leaves the inner 75 percent of the radius solid and fades the rest.
    const float inner = radius * static_cast<float>(100 - std::clamp(edgeSoftness, 0, 100)) / 100.0f;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        // Measured from the middle of each pixel, which keeps the disc symmetrical.
        const float d = std::hypot(x + 0.5f - radius, y + 0.5f - radius);
        int a = 0;
        if (edgeSoftness < 1) {
          a = d < radius ? 255 : 0;
        } else if (d <= inner) {
          a = 255;
        } else if (d < radius) {
          a = static_cast<int>(255.0f * (radius - d) / (radius - inner));
          // The factor weakens only the fading ring: halfway through it the alpha is 127, and with
          // a factor of 50 it becomes 63. The solid inner part keeps 255.
          a = a * edgeAlphaFactor / 100;
        }
        alpha[static_cast<size_t>(y) * n + x] = static_cast<uint8_t>(std::clamp(a, 0, 255));
      }
    }
    return alpha;
  }
  // Upper half: rows widen from half the width at the top to the full width at the middle.
  const int half = n / 2;
  // If size is 128 and larger than the texture, ramp is 32000 / 128 = 250, and a softness of 20
  // fades 250 * 20 / 1000 = 5 pixels at each end of a row.
  const int fadePixels = std::max(ramp * edgeSoftness / 1000, 0);
  for (int y = 0; y < half; ++y) {
    // Runs from n / 4 in the top row to n / 2 in row half - 1, where the row spans the full width.
    const int halfWidth = n / 4 + (n / 4) * y / (half - 1);
    const int first = half - halfWidth, last = half + halfWidth - 1;
    // Here the softness counts rows: with 4, the first rows get 0.25, 0.5, 0.75 and 1.
    const float rowFactor = edgeSoftness > 0 ? std::min(1.0f, static_cast<float>(y + 1) / edgeSoftness) : 1.0f;
    for (int x = first; x <= last; ++x) {
      const int fromEnd = std::min(x - first, last - x) + 1;
      const float endFactor = fadePixels > 0 ? std::min(1.0f, static_cast<float>(fromEnd) / fadePixels) : 1.0f;
      int a = static_cast<int>(255.0f * rowFactor * endFactor);
      if (a < 255) a = a * edgeAlphaFactor / 100;
      // The lower half mirrors the upper one, so each value is written to both rows.
      alpha[static_cast<size_t>(y) * n + x] = alpha[static_cast<size_t>(n - 1 - y) * n + x] =
          static_cast<uint8_t>(std::clamp(a, 0, 255));
    }
  }
  return alpha;
}

// Gives a sprite its start, travel, size, lifetime and colour. Places are percentages of the view,
// while sizes and straight travel are percentages of its longer side. UpdateSprites calls this
// again for an expired sprite, so each value that a movement relies on has to be set anew.
void CBubbleModel::SpawnSprite(int w, int h, uint32_t now, Sprite* s) {
  const int m = std::max(w, h);
  if (!m_perspective) {
    // One t serves the origin, the spread and the travel, so a sprite belongs to a single point
    // between the two configured ends.
    const int t = std::rand() % 1000;
    const float baseX = static_cast<float>(BlendPerMille(t, origin1[0], origin2[0])) * w / 100.0f;
    const float baseY = static_cast<float>(BlendPerMille(t, origin1[1], origin2[1])) * h / 100.0f;
    const float spreadX = static_cast<float>(BlendPerMille(t, originSpread1[0], originSpread2[0])) * w / 100.0f;
    const float spreadY = static_cast<float>(BlendPerMille(t, originSpread1[1], originSpread2[1])) * h / 100.0f;
    const int64_t move = int64_t{BlendPerMille(t, move1, move2)} * m / 100;
    s->angle = static_cast<float>(std::rand() % 180) / 3.1415f;
    const float r = static_cast<float>(std::rand() % 1000) / 1000.0f;
    s->startX = baseX + std::cos(s->angle) * r * spreadX;
    s->startY = baseY + std::sin(s->angle) * r * spreadY;
    // The random factor runs from -500 to 499 over 500: with a move of 50, a factor of 250 gives a
    // travel of 25 pixels.
    s->travelX = static_cast<float>((std::rand() % 1000 - 500) * move) / 500.0f;
    s->travelY = static_cast<float>((std::rand() % 1000 - 500) * move) / 500.0f;
    s->size = static_cast<float>(int64_t{RandomBetween(size1, size2)} * m / 100);
    // Depth is a percentage, so 100 leaves the wind at full strength.
    s->depth = 100;
  } else {
    // One t ties depth, place and size together, so sprites of similar size also share a similar
    // depth and region. The position is stored in x and y too, because the random movement adds to
    // them step by step instead of starting from startX and startY each time.
    const int t = std::rand() % 1000;
    s->depth = BlendPerMille(t, m_factor1, m_factor2);
    int box[4];
    for (int i = 0; i < 4; ++i) box[i] = BlendPerMille(t, m_box1[i], m_box2[i]);
    const int bx = static_cast<int>(int64_t{box[0]} * w / 100), by = static_cast<int>(int64_t{box[1]} * h / 100);
    const int bw = static_cast<int>(int64_t{box[2]} * w / 100), bh = static_cast<int>(int64_t{box[3]} * h / 100);
    s->size = static_cast<float>(int64_t{BlendPerMille(t, size1, size2)} * m / 100);
    // A box of no extent adds no random offset.
    s->startX = s->x = static_cast<float>((bw > 0 ? std::rand() % bw : 0) + bx);
    s->startY = s->y = static_cast<float>((bh > 0 ? std::rand() % bh : 0) + by);
    if (m_moveModel == 1) {
      auto within = [](int limit) { return static_cast<float>(RandomBetween(-limit, limit)); };
      // These are limits drawn for this sprite alone and may be negative; UpdateSprites uses their
      // absolute values.
      s->velocityMax[0] = within(m_moveMax[0]);
      s->velocityMax[1] = within(m_moveMax[1]);
      s->accelMax[0] = within(m_accelMax[0]);
      s->accelMax[1] = within(m_accelMax[1]);
      s->velocity[0] = s->velocity[1] = 0;
      s->accel[0] = s->accel[1] = 0;
      s->nextAccel = now + static_cast<uint32_t>(RandomBetween(m_accelDuration[0], m_accelDuration[1]));
      // A sprite starts in the lit phase, and blinkTime is when that phase ends.
      s->blink = 0;
      s->blinkTime = now + static_cast<uint32_t>(RandomBetween(m_onDuration[0], m_onDuration[1]));
    } else {
      s->angle = static_cast<float>(std::rand() % 180) / 3.1415f;
      const float speed = static_cast<float>(RandomBetween(static_cast<int>(int64_t{move1} * m / 100),
                                                           static_cast<int>(int64_t{move2} * m / 100)));
      s->travelX = std::cos(s->angle) * speed;
      s->travelY = std::sin(s->angle) * speed;
    }
  }
  s->spawnTime = now;
  s->lifetime = RandomBetween(ttl1, ttl2);
  // A fresh t makes the colour independent of the place. All three channels use it, so the result
  // lies between the two configured colours and does not mix their channels at random. Red is the
  // low byte.
  const int t = std::rand() % 1000;
  s->r = static_cast<float>(BlendPerMille(t, color1 & 0xFF, color2 & 0xFF)) / 255.0f;
  s->g = static_cast<float>(BlendPerMille(t, (color1 >> 8) & 0xFF, (color2 >> 8) & 0xFF)) / 255.0f;
  s->b = static_cast<float>(BlendPerMille(t, (color1 >> 16) & 0xFF, (color2 >> 16) & 0xFF)) / 255.0f;
}

float CBubbleModel::FadeRamp(float p) const { return Ramp(*this, p); }

float CBubbleModel::CycloneAngle(uint32_t now) const {
  // A velocity at or below 0 does not turn.
  if (m_cycloneVelocity <= 0) return 0.0f;
  // The period in milliseconds is the velocity times 100, so 50 gives one turn in 5 seconds and a
  // larger value turns more slowly.
  const int64_t period = int64_t{m_cycloneVelocity} * 100;
  return static_cast<float>(static_cast<int64_t>(now) % period) * 2.0f * kPi / static_cast<float>(period);
}

void CBubbleModel::MakeSprites(int w, int h, uint32_t now) {
  const int count = std::clamp(spriteCount, 0, kMaxSprites);
  m_sprites.assign(static_cast<size_t>(count), Sprite());
  // A derived model's SpawnSprite adds its own values here, as the lens flare does with the
  // rotation.
  for (Sprite& s : m_sprites) SpawnSprite(w, h, now, &s);
  m_vertices.assign(static_cast<size_t>(count) * 6 * kVertexFloats, 0.0f);
  // Draw compares this with the view and prepares again when it differs, since the sprites were
  // placed for this size.
  m_size[0] = w;
  m_size[1] = h;
}

void CBubbleModel::UpdateSprites(int w, int h, uint32_t now) {
  // The loop below writes six vertices for each sprite without checking, so the array has to match
  // first.
  if (m_vertices.size() != m_sprites.size() * 6 * kVertexFloats) {
    m_vertices.assign(m_sprites.size() * 6 * kVertexFloats, 0.0f);
  }
  const bool cyclone = m_moveModel == 2;
  const float turn = cyclone ? CycloneAngle(now) : 0.0f;
  float* out = m_vertices.data();
  for (Sprite& s : m_sprites) {
    // The difference is taken unsigned and stays right when the tick counter wraps.
    int64_t elapsed = static_cast<int64_t>(now - s.spawnTime);
    if (elapsed > s.lifetime || s.lifetime <= 0) {
      SpawnSprite(w, h, now, &s);
      elapsed = 0;
    }
    // Lifetime 0 (the default): progress 0, no division.
    const float p = s.lifetime > 0 ? static_cast<float>(elapsed) / static_cast<float>(s.lifetime) : 0.0f;
    // The wind shifts a sprite in proportion to its depth and age: 10 at depth 50 after 1000 ms
    // gives 10 * 50 / 100 * 1000 / 500 = 10 pixels.
    const float driftX = static_cast<float>(windX) * s.depth / 100.0f * static_cast<float>(elapsed) / 500.0f;
    const float driftY = static_cast<float>(windY) * s.depth / 100.0f * static_cast<float>(elapsed) / 500.0f;
    float d = 1.0f;
    float blink = 1.0f;
    if (cyclone) {
      const float angle = s.angle + turn;
      // Runs between 0.5 and 1.5 around the circle. It scales the size and stands in for the
      // side-to-side alpha below, so a sprite looks near when it is large and bright, and far when
      // small and dim.
      d = std::sin(angle) * 0.5f + 1.0f;
      s.y = s.startY + driftY + s.travelY * p;
      s.x = static_cast<float>(w) / 2.0f + std::cos(angle) * (s.startX + driftX + s.travelX * p) / 2.0f;
    } else if (m_moveModel == 1 && m_perspective) {
      // The signed difference compares the times correctly across a wrap of the counter.
      if (static_cast<int32_t>(now - s.nextAccel) > 0) {
        for (int k = 0; k < 2; ++k) {
          const int limit = static_cast<int>(std::fabs(s.accelMax[k]));
          s.accel[k] = static_cast<float>(RandomBetween(-limit, limit));
        }
        s.nextAccel = now + static_cast<uint32_t>(RandomBetween(m_accelDuration[0], m_accelDuration[1]));
      }
      for (int k = 0; k < 2; ++k) {
        const float limit = std::fabs(s.velocityMax[k]);
        // The step is a fixed 0.03 for each update, not taken from the elapsed time, so this
        // movement follows the frame rate. An acceleration of 100 adds 3 to the velocity, up to
        // the sprite's limit.
        s.velocity[k] = std::clamp(s.velocity[k] + s.accel[k] * 0.03f, -limit, limit);
      }
      s.x += s.velocity[0] * 0.03f * s.depth / 100.0f;
      s.y += s.velocity[1] * 0.03f * s.depth / 100.0f;
      // At least 1, because the fade divides by it.
      const int trans = std::max(m_transTime, 1);
      const int32_t since = static_cast<int32_t>(now - s.blinkTime);
      // The phases run 0 lit, 3 fading out, 1 dark, 2 fading in, then 0 again. In phases 0 and 1
      // blinkTime is the moment the phase ends; in 2 and 3 it is the moment the fade began.
      if (s.blink == 0 && since > 0) {
        s.blink = 3;
        s.blinkTime = now;
      } else if (s.blink == 3 && since >= trans) {
        s.blink = 1;
        s.blinkTime = now + static_cast<uint32_t>(RandomBetween(m_offDuration[0], m_offDuration[1]));
      } else if (s.blink == 1 && since > 0) {
        s.blink = 2;
        s.blinkTime = now;
      } else if (s.blink == 2 && since >= trans) {
        s.blink = 0;
        s.blinkTime = now + static_cast<uint32_t>(RandomBetween(m_onDuration[0], m_onDuration[1]));
      }
      // Used only in the two fading phases. In the others blinkTime usually lies ahead and the
      // unsigned difference is meaningless, but the result is not read.
      const float f = std::clamp(static_cast<float>(now - s.blinkTime) / trans, 0.0f, 1.0f);
      blink = s.blink == 0 ? 1.0f : s.blink == 1 ? 0.0f : s.blink == 2 ? f : 1.0f - f;
    } else {
      s.x = s.startX + driftX + s.travelX * p;
      s.y = s.startY + driftY + s.travelY * p;
    }
    s.width = (shapeHexagon ? s.size * 1.2f : s.size) * d;
    s.height = s.size * d;
    const float xf = w > 0 ? s.x / static_cast<float>(w) : 0.0f;
    // Blends the two side factors by position: with left 1 and right 0, a sprite a quarter of the
    // way across gets 0.75.
    const float across = xf * alphaFactorRight + (1.0f - xf) * alphaFactorLeft;
    s.alpha = FadeRamp(p) * (cyclone ? d : across);
    // Blinking is left out of s.alpha, which the lens flare reads for its rays; they do not blink
    // with the sprite.
    const float a = s.alpha * blink;
    const float corners[6][4] = {{s.x, s.y, 0, 0},
                                 {s.x + s.width, s.y, 1, 0},
                                 {s.x, s.y + s.height, 0, 1},
                                 {s.x, s.y + s.height, 0, 1},
                                 {s.x + s.width, s.y, 1, 0},
                                 {s.x + s.width, s.y + s.height, 1, 1}};
    for (const auto& c : corners) {
      // The alpha is multiplied into the colour and the last component stays 1, because additive
      // blending takes the brightness from the colour alone.
      const float v[kVertexFloats] = {c[0], c[1], 0.0f, c[2], c[3], s.r * a, s.g * a, s.b * a, 1.0f};
      std::memcpy(out, v, sizeof(v));
      out += kVertexFloats;
    }
  }
}

void CBubbleModel::PrepareTextures(int width, int height) {
  if (width <= 0 || height <= 0) return;
  // The sprite size is rounded down to a multiple of the texture size, but not below one. It only
  // shapes the edge; the texture itself keeps its fixed size.
  int size = std::max(width, height) * size2 / 100 / kTextureSize * kTextureSize;
  size = std::max(size, kTextureSize);
  const std::vector<uint8_t> shape = BuildShape(size, edgeSoftness, edgeAlphaFactor, shapeHexagon);
  CAlphaDIB pixels(kTextureSize, kTextureSize);
  for (int y = 0; y < kTextureSize; ++y) {
    for (int x = 0; x < kTextureSize; ++x) {
      const uint32_t a = shape[static_cast<size_t>(y) * kTextureSize + x];
      // White with the shape in its alpha, premultiplied.
      *pixels.GetPixelPtr(x, y) = (a << 24) | (a << 16) | (a << 8) | a;
    }
  }
  if (m_pTexture != nullptr) m_pTexture->Release();
  m_pTexture = new CGLDIB(&pixels, CGLDIB::kFlagAlpha);
  // The sprites and their vertices must exist before the buffer is made, since the buffer takes
  // its size from them. Without sprites no buffer is made.
  MakeSprites(width, height, GetTickCount());
  UpdateSprites(width, height, GetTickCount());
  DropGLBuffer(&m_buffer);
  if (!m_vertices.empty()) m_buffer = DynamicBuffer(m_vertices);
}

void CBubbleModel::Draw(int /*alpha*/, int width, int height, int /*ignored*/, const Matrix4 matrix,
                        CRenderPass* pass, int /*noOffscreen*/) {
  if (width <= 0 || height <= 0) return;
  // True at the first draw, after a context loss and after a change of size. Preparing again
  // starts all sprites afresh.
  if (m_buffer == -1 || m_pTexture == nullptr || m_size[0] != width || m_size[1] != height) {
    PrepareTextures(width, height);
  }
  if (m_buffer == -1 || m_sprites.empty() || ShaderTextureColors() == nullptr) return;
  UpdateSprites(width, height, GetTickCount());
  Upload(m_buffer, m_vertices);
  // Both blend factors are one, so overlapping sprites add up and grow brighter.
  ShaderTextureColors()->Draw(pass, matrix, m_buffer, m_pTexture->GetTexture(), GL_ONE, GL_ONE,
                              GL_TRIANGLES, static_cast<int>(m_sprites.size()) * 6);
}

// ---------------------------------------------------------------- lens flare

CLensFlareModel::~CLensFlareModel() { DropGLBuffer(&m_flareBuffer); }

void CLensFlareModel::ResetGLObjects() {
  CBubbleModel::ResetGLObjects();
  m_flareBuffer = -1;
}

void CLensFlareModel::SetParam(const char* name, const char* value) {
  CBubbleModel::SetParam(name, value);
  if (name == nullptr || value == nullptr) return;
  const std::string key(name);
  if (key == "ColorFlare") {
    m_flareColor = ParseRGB(value);
  } else if (key == "RotationMin") {
    m_rotation[0] = ParseInt(value);
  } else if (key == "RotationMax") {
    m_rotation[1] = ParseInt(value);
  } else if (key == "ThicknessFactor") {
    m_thickness = ParseInt(value);
  } else if (key == "LengthFactor") {
    m_length = ParseInt(value);
  }
}

void CLensFlareModel::SpawnSprite(int w, int h, uint32_t now, Sprite* s) {
  CBubbleModel::SpawnSprite(w, h, now, s);
  // Equal bounds need no random number.
  const int degrees = m_rotation[0] == m_rotation[1] ? m_rotation[0] : RandomBetween(m_rotation[0], m_rotation[1]);
  // Turns degrees per second into radians per millisecond: 90 becomes about 0.00157, a quarter
  // turn after 1000 ms.
  s->rotation = static_cast<float>(degrees) * kPi / 180.0f / 1000.0f;
}

// Builds four rays at right angles for each sprite, from the places and alphas that UpdateSprites
// left, so it must run after that.
void CLensFlareModel::BuildFlares(uint32_t now) {
  m_flares.assign(m_sprites.size() * kFlareVertices * 4, 0.0f);
  float* out = m_flares.data();
  for (const Sprite& s : m_sprites) {
    // The thickness is a percentage of the width and the length a multiple of the height: a sprite
    // of 10 x 10 with thickness 20 and length 4 gets rays 40 pixels long that reach 2 pixels to
    // each side at their base.
    const float half = s.width * static_cast<float>(m_thickness) / 100.0f;
    const float length = s.height * static_cast<float>(m_length);
    const float turn = static_cast<float>(now) * s.rotation;
    for (int ray = 0; ray < 4; ++ray) {
      const float a = turn + static_cast<float>(ray) * kPi / 2.0f;
      const float dx = std::cos(a), dy = std::sin(a);
      const float tip[2] = {s.x + dx * length, s.y + dy * length};
      const float side1[2] = {s.x - dy * half, s.y + dx * half};
      const float side2[2] = {s.x + dy * half, s.y - dx * half};
      // Two triangles per ray: the centre and one side each, up to the tip.
      const float v[6][4] = {{s.x, s.y, 0, s.alpha}, {side1[0], side1[1], 0, s.alpha}, {tip[0], tip[1], 0, 0},
                             {s.x, s.y, 0, s.alpha}, {tip[0], tip[1], 0, 0}, {side2[0], side2[1], 0, s.alpha}};
      std::memcpy(out, v, sizeof(v));
      // Six vertices of four floats each.
      out += 24;
    }
  }
}

void CLensFlareModel::PrepareTextures(int width, int height) {
  // The base makes the sprites from which the rays are built.
  CBubbleModel::PrepareTextures(width, height);
  BuildFlares(GetTickCount());
  DropGLBuffer(&m_flareBuffer);
  if (!m_flares.empty()) m_flareBuffer = DynamicBuffer(m_flares);
}

void CLensFlareModel::Draw(int alpha, int width, int height, int ignored, const Matrix4 matrix,
                           CRenderPass* pass, int noOffscreen) {
  CBubbleModel::Draw(alpha, width, height, ignored, matrix, pass, noOffscreen);
  if (m_sprites.empty() || ShaderFill() == nullptr) return;
  // The base has just moved the sprites, so the rays are built for the same frame.
  BuildFlares(GetTickCount());
  // Still -1 when PrepareTextures got no buffer name; it is tried again here, and the rays are
  // left out if that fails too.
  if (m_flareBuffer == -1) m_flareBuffer = DynamicBuffer(m_flares);
  if (m_flareBuffer == -1) return;
  Upload(m_flareBuffer, m_flares);
  ShaderFill()->DrawFaded(pass, matrix, 255, m_flareColor, m_flareBuffer, GL_TRIANGLES,
                          static_cast<int>(m_sprites.size()) * kFlareVertices, 16, 0, 1);
}

// ---------------------------------------------------------------- moving forward

CMoveForwardModel::~CMoveForwardModel() {
  delete m_pPending;
  delete m_pUploaded;
  if (m_pTexture != nullptr) m_pTexture->Release();
  DropGLBuffer(&m_buffer);
}

int CMoveForwardModel::GetTextureName() const {
  return m_pTexture != nullptr ? m_pTexture->GetTexture() : -1;
}

void CMoveForwardModel::ResetGLObjects() {
  CBackgroundModel::ResetGLObjects();
  m_buffer = -1;
  ForgetPicture(&m_pTexture, &m_pPending, &m_pUploaded);
}

void CMoveForwardModel::LoadShaderText(CKTMSG* msg) {
  const uint32_t length = msg->ReadU32();
  if (msg->HasError() || length < 1) return;
  // Checked before the allocation, so a wrong length cannot claim memory for bytes the message
  // does not hold.
  if (static_cast<int64_t>(length) > BytesLeft(msg)) {
    LogError("live background: picture of %u bytes refused\n", length);
    return;
  }
  std::vector<uint8_t> png(length);
  if (!msg->ReadBytesPadded(png.data(), static_cast<int>(length))) return;
  // Replaces a picture that is still waiting. The texture on show stays until the next Draw
  // uploads the new one.
  delete m_pPending;
  m_pPending = LoadPNGFromMemory(png.data(), png.size(), 0);
}

void CMoveForwardModel::Spawn(int w, int h, uint32_t now, CBubbleModel::Sprite* s) {
  const int count = static_cast<int>(m_sprites.size());
  float degrees;
  if (count < 2) {
    degrees = static_cast<float>(std::rand() % 360);
  } else {
    // Each sprite starts one equal share of the circle after the last, with up to half a share of
    // jitter. With 10 sprites that is 36 degrees plus -18 to 18, which spreads them evenly without
    // a visible pattern.
    degrees = m_lastAngle + 360.0f / count +
              static_cast<float>(CBubbleModel::BlendPerMille(std::rand() % 1000, -(180 / count), 180 / count));
    degrees = std::fmod(degrees, 360.0f);
  }
  m_lastAngle = degrees;
  s->angle = degrees * kPi / 180.0f;
  const float m1 = static_cast<float>(RandomBetween(move1, move2)) / 1000.0f;
  const float m2 = static_cast<float>(RandomBetween(move1, move2)) / 1000.0f;
  // The smaller scale comes first, so a picture always grows. With move1 200 and move2 800 both
  // scales lie between 0.2 and 0.8.
  s->scaleStart = std::min(m1, m2);
  s->scaleEnd = std::max(m1, m2);
  const float e = static_cast<float>(int64_t{w} * originSpread1[0]) / 100.0f;
  const float f = static_cast<float>(int64_t{h} * originSpread1[1]) / 100.0f;
  // The distance from the origin follows the same scale as the size, which makes the pictures seem
  // to come closer. At angle 0, with a width of 1000, a spread of 50 and scales 0.2 to 0.8, a
  // sprite starts 100 pixels out and travels 300 more.
  s->startX = static_cast<float>(int64_t{w} * origin1[0]) / 100.0f + std::cos(s->angle) * s->scaleStart * e;
  s->startY = static_cast<float>(int64_t{h} * origin1[1]) / 100.0f + std::sin(s->angle) * s->scaleStart * f;
  s->travelX = (s->scaleEnd - s->scaleStart) * std::cos(s->angle) * e;
  s->travelY = (s->scaleEnd - s->scaleStart) * std::sin(s->angle) * f;
  s->spawnTime = now;
  s->lifetime = RandomBetween(ttl1, ttl2);
}

void CMoveForwardModel::MakeSprites(int w, int h, uint32_t now) {
  const int count = std::clamp(spriteCount, 0, CBubbleModel::kMaxSprites);
  // Must come before the loop, since Spawn takes the number of sprites from this list for its
  // angles.
  m_sprites.assign(static_cast<size_t>(count), CBubbleModel::Sprite());
  for (CBubbleModel::Sprite& s : m_sprites) Spawn(w, h, now, &s);
  m_vertices.assign(static_cast<size_t>(count) * 6 * kVertexFloats, 0.0f);
  m_size[0] = w;
  m_size[1] = h;
}

void CMoveForwardModel::UpdateSprites(int w, int h, int pictureW, int pictureH, uint32_t now) {
  float* out = m_vertices.data();
  for (CBubbleModel::Sprite& s : m_sprites) {
    int64_t elapsed = static_cast<int64_t>(now - s.spawnTime);
    // A lifetime of 0 spawns the sprite again at each update, and the progress below then stays 0
    // without a division.
    if (elapsed > s.lifetime || s.lifetime <= 0) {
      Spawn(w, h, now, &s);
      elapsed = 0;
    }
    const float p = s.lifetime > 0 ? static_cast<float>(elapsed) / static_cast<float>(s.lifetime) : 0.0f;
    const float scaleNow = s.scaleStart + (s.scaleEnd - s.scaleStart) * p;
    s.width = static_cast<float>(pictureW) * scaleNow;
    s.height = static_cast<float>(pictureH) * scaleNow;
    // The path describes the middle of the picture; half its present size is taken off to get the
    // top left corner.
    s.x = s.startX + s.travelX * p - s.width / 2.0f;
    s.y = s.startY + s.travelY * p - s.height / 2.0f;
    const float xf = w > 0 ? s.x / static_cast<float>(w) : 0.0f;
    s.alpha = (xf * alphaFactorRight + (1.0f - xf) * alphaFactorLeft) * Ramp(*this, p) * alphaMax;
    const float corners[6][4] = {{s.x, s.y, 0, 0},
                                 {s.x + s.width, s.y, 1, 0},
                                 {s.x, s.y + s.height, 0, 1},
                                 {s.x, s.y + s.height, 0, 1},
                                 {s.x + s.width, s.y, 1, 0},
                                 {s.x + s.width, s.y + s.height, 1, 1}};
    for (const auto& c : corners) {
      // Only an alpha follows the texture coordinates, as the colours come from the picture.
      const float v[kVertexFloats] = {c[0], c[1], 0.0f, c[2], c[3], s.alpha};
      std::memcpy(out, v, sizeof(v));
      out += kVertexFloats;
    }
  }
}

void CMoveForwardModel::PrepareTextures(int width, int height) {
  // The upload waits until here because it needs the GL context, which LoadShaderText does not.
  if (m_pPending != nullptr) {
    if (m_pTexture != nullptr) m_pTexture->Release();
    m_pTexture = new CGLDIB(m_pPending, CGLDIB::kFlagAlpha);
    delete m_pUploaded;
    // The pixels change owner and are kept after the upload; the pending pointer is cleared so
    // that they are uploaded and deleted only once.
    m_pUploaded = m_pPending;
    m_pPending = nullptr;
  }
  if (m_pTexture == nullptr || width <= 0 || height <= 0) return;
  MakeSprites(width, height, GetTickCount());
  UpdateSprites(width, height, m_pTexture->GetWidth(), m_pTexture->GetHeight(), GetTickCount());
  DropGLBuffer(&m_buffer);
  if (!m_vertices.empty()) m_buffer = DynamicBuffer(m_vertices);
}

void CMoveForwardModel::Draw(int /*alpha*/, int width, int height, int /*ignored*/,
                             const Matrix4 matrix, CRenderPass* pass, int /*noOffscreen*/) {
  if (width <= 0 || height <= 0) return;
  // A new picture also takes this path, which places all sprites afresh.
  if (m_pPending != nullptr || m_size[0] != width || m_size[1] != height) PrepareTextures(width, height);
  if (m_pTexture == nullptr || m_buffer == -1 || m_sprites.empty() || ShaderTexture() == nullptr) return;
  UpdateSprites(width, height, m_pTexture->GetWidth(), m_pTexture->GetHeight(), GetTickCount());
  Upload(m_buffer, m_vertices);
  // These factors suit colours already multiplied by their alpha: the pictures cover what lies
  // below instead of adding to it as the bubbles do.
  ShaderTexture()->DrawProjected(pass, matrix, 255, m_buffer, m_pTexture->GetTexture(), GL_TRIANGLES,
                                 static_cast<int>(m_sprites.size()) * 6, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}
