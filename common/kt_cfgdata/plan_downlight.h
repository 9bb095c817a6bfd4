#pragma once
// Light cones of fixtures on a plan: the input record a fixture fills, and the cone
// itself, a ring of rays cut by the level's meshes, uploaded once as a faded band.
#include <cstddef>
#include <cstdint>
#include <vector>

class CPlanLayoutEntity;
struct CRenderPass;

// The fixture's input to CPlanLayout::BuildDownlight, field by field.
struct PlanLightConeParams {
  CPlanLayoutEntity* source = nullptr;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  int32_t unused = 0;
  float sourceRadius = 0.0f;
  float halfAngle = 0.0f;
  uint32_t rays = 0;
  int32_t discMode = 0;
  float reach = 0.0f;
  float startFade = 0.0f;
  float endFade = 0.0f;
  float discX = 0.0f;
  float discY = 0.0f;
  float discZ = 0.0f;
  uint32_t colour = 0;
};

// One ray of a cone: start point and fade, end point and fade.
struct PlanRaySample {
  float start[3];
  float startFade;
  float end[3];
  float endFade;
};

class CRenderDownlight {
 public:
  CRenderDownlight(std::vector<PlanRaySample> samples, const float disc[3], float discRadius,
                   int32_t discMode, uint32_t colour);
  virtual ~CRenderDownlight();
  CRenderDownlight(const CRenderDownlight&) = delete;
  CRenderDownlight& operator=(const CRenderDownlight&) = delete;

  // Uploads the band on the first call; nothing for alpha <= 0 or fewer than 2 rays.
  void Draw(int alpha, const float* matrix, const CRenderPass* pass = nullptr);
  void Translate(float dx, float dy, float dz);
  void Rotate(float cx, float cy, float degrees);

  uint32_t GetCount() const { return static_cast<uint32_t>(samples_.size()); }
  const PlanRaySample& GetSample(int index) const { return samples_[static_cast<size_t>(index)]; }
  const float* GetDisc() const { return disc_; }
  int GetBuffer() const { return buffer_; }

  // The band's vertices (n x 6 of x, y, z, fade); empty below 2 rays.
  std::vector<float> MakeBand() const;

 private:
  std::vector<PlanRaySample> samples_;
  int buffer_ = -1;
  float disc_[3];
  float discRadius_;
  int32_t discMode_;
  uint32_t colour_;
};
