#pragma once
// CSurfFlowPath (type code 77): a connector routed between two anchors through horizontal
// and vertical runs with rounded corners (CFlowPathVBO), with optional particles that
// travel along it; while they move the surface keeps the main window redrawing every
// 30 ms.
#include <cstdint>
#include <vector>

#include "gl_shape_vbo.h"
#include "surf.h"

namespace flowroute {

struct Particle {
  float size = 0;    // half the side of its square, pixels
  float offset = 0;  // start offset along the path, pixels
  float speed = 0;   // pixels a second, negative runs backwards
};

// Lengths and corner angles of the records; the total length.
float ComputeLengths(FlowSegment* segments, int count, float radius);
// The point at distance s along the route; (0, 0) past its end.
void PointAt(const FlowSegment* segments, int count, float radius, float s, float* x, float* y);
// The 128 x 128 alpha texture of a particle: shape 1 a solid disc, else a soft glow.
std::vector<uint8_t> ParticleTexture(int shape);
// Where each particle sits along the route t seconds after the start.
std::vector<float> ParticleOffsets(const std::vector<Particle>& particles, int spacingMode,
                                   int speedMax, float total, double t);
// a when a = b, else a + rand() % (b - a) toward b, in 64 bits.
int RandomBetween(int a, int b);

}  // namespace flowroute

class CSurfFlowPath : public CSurf {
 public:
  static constexpr int kTypeCode = 77;
  static constexpr int kMaxParticles = 4096;
  static constexpr int kPeriodMs = 30;
  static constexpr int kColorKind = 39;
  static constexpr int kTextureSide = 128;

  struct ParticleBlock {
    int count = 0;  // count, or spacing in pixels with spacing mode 1
    uint32_t color = 0;
    int sizeMin = 0;
    int sizeMax = 0;
    int speedMin = 0;
    int speedMax = 0;
    int spacingMode = 0;
    int shape = 0;
  };

  CSurfFlowPath(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code);
  ~CSurfFlowPath() override;

  void SetAlphaDirect(int alpha) override;
  int SetAlpha(int alpha, int quiet) override;
  int OnGLContextLost() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  // 'Z' a particle block, '[' a colour fade (u32 target, i32 duration).
  void OnCommand(CKTMSG* msg) override;

  bool IsAnimating() const { return m_animating; }
  uint32_t GetPathColor() const { return m_pathColor; }
  const ParticleBlock& GetParticleBlock() const { return m_block; }
  int GetSegmentCount() const { return m_segmentCount; }
  const FlowSegment* GetSegments() const { return m_segments; }
  float GetTotalLength() const { return m_totalLength; }
  const std::vector<flowroute::Particle>& GetParticles() const { return m_particles; }
  const std::vector<float>& GetParticleVertices() const { return m_vertices; }
  int GetRouteBuilds() const { return m_routeBuilds; }

 private:
  bool ReadParticleBlock(CKTMSG* msg, ParticleBlock* block);
  void StartParticles();
  void StopParticles();
  void StartOrStopByCount();
  void DrawParticles(int alpha, CRenderPass* pass);

  bool m_animating = false;
  int m_anchors[4][3] = {};  // direction, x, y
  uint32_t m_pathColor = 0xFFFFFFFFu;
  int m_lineWidth = 1;
  int m_cornerRadius = 1;
  CFlowPathVBO* m_pRoute = nullptr;
  int m_routeSize[2] = {0, 0};
  bool m_routeDirty = true;
  bool m_colorDirty = false;
  int m_texture = -1;
  int m_particleBuffer = -1;
  std::vector<float> m_vertices;
  std::vector<flowroute::Particle> m_particles;
  bool m_particlesMade = false;
  float m_radius = 0;
  float m_totalLength = 0;
  ParticleBlock m_block;
  FlowSegment m_segments[8];
  int m_segmentCount = 0;
  uint32_t m_startTick = 0;
  uint32_t m_fromColor = 0;
  uint32_t m_toColor = 0;
  int m_routeBuilds = 0;
};

void RegisterFlowSurfClass();
