#pragma once
// CBubbleModel ("Bubbles"): soft round or hexagonal sprites of one small alpha texture that
// drift, wander or circle, updated on the CPU and drawn additively from one dynamic vertex
// buffer per frame. CLensFlareModel ("LensFlare1") adds a rotating four-pointed flare to
// each bubble; CMoveForwardModel ("MoveForward") flies a controller-sent picture outward
// from an origin, growing. Live-background models (surf_live_background.h).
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
    float rotation = 0;  // lens flare, radians per ms
    // Moving forward: the scale at birth and at the end of the life.
    float scaleStart = 0, scaleEnd = 0;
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
  // The sprite texture's GL name, -1 before PrepareTextures.
  int GetTextureName() const;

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

class CLensFlareModel : public CBubbleModel {
 public:
  static constexpr int kFlareVertices = 24;
  ~CLensFlareModel() override;
  void SetParam(const char* name, const char* value) override;
  void PrepareTextures(int width, int height) override;
  void Draw(int alpha, int width, int height, int ignored, const Matrix4 matrix,
            CRenderPass* pass, int noOffscreen) override;
  void ResetGLObjects() override;
  void SpawnSprite(int w, int h, uint32_t now, Sprite* sprite) override;
  // The flare array (x, y, z, factor per vertex) at `now`. The rays take the sprite's drawn
  // width (half-thickness) and height (length), so they have an extent.
  void BuildFlares(uint32_t now);
  const std::vector<float>& Flares() const { return m_flares; }

 private:
  uint32_t m_flareColor = 0xFFFFFF;
  int m_rotation[2] = {0, 0};
  int m_thickness = 20;
  int m_length = 100;
  std::vector<float> m_flares;
  int m_flareBuffer = -1;
};

class CMoveForwardModel : public CBackgroundModel {
 public:
  static constexpr int kVertexFloats = 6;
  ~CMoveForwardModel() override;
  void LoadShaderText(CKTMSG* msg) override;
  void PrepareTextures(int width, int height) override;
  void Draw(int alpha, int width, int height, int ignored, const Matrix4 matrix,
            CRenderPass* pass, int noOffscreen) override;
  void ResetGLObjects() override;

  void Spawn(int w, int h, uint32_t now, CBubbleModel::Sprite* sprite);
  // Sprites for a model of w × h and a picture of pictureW × pictureH (no GL).
  void MakeSprites(int w, int h, uint32_t now);
  void UpdateSprites(int w, int h, int pictureW, int pictureH, uint32_t now);
  std::vector<CBubbleModel::Sprite>& Sprites() { return m_sprites; }
  const std::vector<float>& Vertices() const { return m_vertices; }
  bool HasPendingPicture() const { return m_pPending != nullptr; }
  int GetTextureName() const;

 private:
  class CAlphaDIB* m_pPending = nullptr;
  // The picture's pixels once uploaded, for a new context.
  class CAlphaDIB* m_pUploaded = nullptr;
  CGLDIB* m_pTexture = nullptr;
  std::vector<CBubbleModel::Sprite> m_sprites;
  std::vector<float> m_vertices;
  int m_buffer = -1;
  float m_lastAngle = 0;
  int m_size[2] = {0, 0};
};
