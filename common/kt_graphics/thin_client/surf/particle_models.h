#pragma once
// CBubbleModel ("Bubbles"): soft round or hexagonal sprites of one small alpha texture that
// drift, wander or circle, updated on the CPU and drawn additively from one dynamic vertex
// buffer per frame. A live-background model (surf_live_background.h).
#include <cstdint>
#include <vector>

#include "surf_live_background.h"

class CGLDIB;

class CBubbleModel : public CBackgroundModel {
 public:
  // "SpriteCount" above this is cut to it: 6 vertices of 36 bytes each per sprite.
  static constexpr int kMaxSprites = 4096;
  static constexpr int kTextureSize = 32;
  static constexpr int kVertexFloats = 9;

  struct Sprite {
    float startX = 0, startY = 0, travelX = 0, travelY = 0;
    uint32_t spawnTime = 0;
    int lifetime = 0;
    float size = 0;
    float r = 0, g = 0, b = 0;
    int depth = 100;
    float angle = 0;
    float alpha = 0;
    float x = 0, y = 0;
    float width = 0, height = 0;  // as last drawn
    // Wandering.
    float velocityMax[2] = {}, velocity[2] = {}, accelMax[2] = {}, accel[2] = {};
    uint32_t nextAccel = 0;
    int blink = 0;  // 0 on, 1 off, 2 fading in, 3 fading out
    uint32_t blinkTime = 0;
  };

  CBubbleModel() = default;
  ~CBubbleModel() override;

  void SetParam(const char* name, const char* value) override;
  void PrepareTextures(int width, int height) override;
  void Draw(int alpha, int width, int height, int ignored, const Matrix4 matrix,
            CRenderPass* pass, int noOffscreen) override;
  void ResetGLObjects() override;
  virtual void SpawnSprite(int w, int h, uint32_t now, Sprite* sprite);

  // (t × a + (1000 − t) × b) / 1000 in integers.
  static int BlendPerMille(int t, int a, int b);
  // The texture's alpha, 32 × 32 rows top down, for a sprite texture of `size` pixels.
  static std::vector<uint8_t> BuildShape(int size, int edgeSoftness, int edgeAlphaFactor, bool hexagon);
  // Sprites and their vertices (6 × 9 floats each) for a model of w × h at `now`.
  void UpdateSprites(int w, int h, uint32_t now);
  // Sprites for the model size, each spawned at `now` (PrepareTextures without GL).
  void MakeSprites(int w, int h, uint32_t now);
  float FadeRamp(float p) const;
  float CycloneAngle(uint32_t now) const;

  std::vector<Sprite>& Sprites() { return m_sprites; }
  const std::vector<float>& Vertices() const { return m_vertices; }

 protected:
  bool m_perspective = false;
  int m_moveModel = 0;  // 0 linear, 1 random (wandering), 2 cyclone
  int m_box1[4] = {}, m_box2[4] = {};
  int m_factor1 = 0, m_factor2 = 0;
  int m_moveMax[2] = {100, 100}, m_accelMax[2] = {100, 100};
  int m_accelDuration[2] = {500, 500};
  int m_onDuration[2] = {1000, 1000}, m_offDuration[2] = {1000, 1000};
  int m_transTime = 1000;
  int m_cycloneVelocity = 0;
  std::vector<Sprite> m_sprites;
  std::vector<float> m_vertices;
  int m_buffer = -1;
  CGLDIB* m_pTexture = nullptr;
  int m_size[2] = {0, 0};
};
