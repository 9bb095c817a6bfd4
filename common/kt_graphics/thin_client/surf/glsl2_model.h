#pragma once
// CGLSL2Model: the live-background model the controller programs itself ("GLSL2"): one
// vertex and one fragment program in a single text, a full-surface quad of corner colours,
// and up to 255 short-lived entities spawned, moved and faded on the CPU whose state goes
// to the program as uniforms. The text is vetted like every controller program before the
// viewer compiles it; a refusal or a link failure is told to the controller (20249).
#include <cstdint>
#include <string>
#include <vector>

#include "shader_glsl.h"
#include "surf_live_background.h"

class CGLSL2Model : public CBackgroundModel {
 public:
  static constexpr int kMaxEntities = 255;
  static constexpr uint32_t kMaxTextLength = 64000;
  static constexpr int kChannels = 16;
  // Longest entity handle name kept: uniform names stay bounded whatever is sent.
  static constexpr size_t kMaxHandleName = 64;
  static constexpr uint16_t kCodeProgramLog = 20249;
  static constexpr int kMaxLogLength = 10000;

  struct Entity {
    uint32_t spawnTime = 0;
    int lifespan = 0;
    float color[4] = {};
    float start[4] = {};
    float velocity[4] = {};
  };
  struct Channel {
    int rangeType = 0;  // 0 plain, 1 X texture range, 2 Y texture range
    float spawn[2] = {};
    float velocity[2] = {};
  };

  CGLSL2Model();
  ~CGLSL2Model() override;

  void SetParam(const char* name, const char* value) override;
  void LoadShaderText(CKTMSG* msg) override;
  void PrepareTextures(int width, int height) override {}
  void Draw(int alpha, int width, int height, int ignored, const Matrix4 matrix,
            CRenderPass* pass, int noOffscreen) override;
  void ResetGLObjects() override;

  // Splits "[VERTEX_SHADER]...[/VERTEX_SHADER]" and the fragment section out of the text,
  // precision statements blanked; false for a missing section.
  static bool SplitSource(const std::string& text, std::string* vertex, std::string* fragment);
  // Entity alpha at `age` ms: ramps in and out over the alpha time (none when it is 0).
  static float EntityAlpha(float alpha, int64_t age, int lifespan, int alphaTime);
  // A new entity at `now` from the model's ranges (rand()).
  void Spawn(Entity* entity, uint32_t now) const;

  bool HasSources() const { return m_hasSources; }
  int GetProgram() const { return m_program; }
  int GetEntityCount() const { return static_cast<int>(m_entities.size()); }
  const Entity& GetEntity(int i) const { return m_entities[static_cast<size_t>(i)]; }
  Entity& EntityAt(int i) { return m_entities[static_cast<size_t>(i)]; }
  const std::string& GetHandleName() const { return m_handleName; }
  // Texture ranges in use for a target (portrait when narrower than tall): xMin, xMax, yMin, yMax.
  void RangesFor(int width, int height, float out[4]) const;
  const float* GetQuad() const { return m_quad; }
  uint32_t GetCornerColor(int i) const { return m_corners[i]; }

 private:
  bool BuildProgram(int width, int height);
  void BuildQuad(int width, int height);
  void DropSources();
  void ReportLog(const std::string& text) const;

  std::string m_vertex, m_fragment;
  bool m_hasSources = false;
  uint8_t m_id[16] = {};
  int m_program = -1;
  // Every draw is timed on the GPU: a program far over the draw budget is refused.
  DrawTimer m_timer;
  int m_quadBuffer = -1;
  int m_quadSize[2] = {0, 0};
  float m_quad[36] = {};
  int m_locMatrix = -1, m_locOutSize = -1, m_locPosition = -1, m_locTex = -1, m_locBase = -1;
  // One colour and one entity location per entity: the entity count reaches 255.
  std::vector<int> m_colorLocations, m_entityLocations;
  float m_range[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  float m_rangePortrait[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  std::string m_handleName;
  uint32_t m_corners[4] = {};  // UL, LL, UR, LR (0x00BBGGRR)
  std::vector<Entity> m_entities;
  uint32_t m_entityColors[3] = {};
  int m_lifespanMin = 1000, m_lifespanMax = 1000, m_alphaTime = 250;
  Channel m_channels[kChannels];
};
