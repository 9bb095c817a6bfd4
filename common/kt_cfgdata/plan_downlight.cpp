/*
 * Builds a light cone as a ring of rays, shortens them where the level's entities report a nearer
 * hit, and draws the result as a closed band of triangles that fades along the rays.
 * CPlanLayout::BuildDownlight does the geometry once, in world coordinates, and hands the finished
 * samples to a new CRenderDownlight, which keeps them. The GL buffer is filled from the samples on
 * the first successful Draw and reused afterwards, so moving the samples belongs before that Draw.
 */
#include "plan_downlight.h"

#include <GL/glew.h>

#include <cmath>

#include "gl_name_queue.h"
#include "plan_layout.h"
#include "plan_polygon.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"

namespace {

constexpr double kRadians = M_PI / 180.0;
// CPlanLayoutEntity::IsInMask accepts every entity when this bit is set, whatever its layers are.
constexpr uint32_t kAllLayers = 0x40000000u;

// Positive angles turn from +x towards +y: (3, 1) about (1, 1) by 90 degrees becomes (1, 3). Both
// offsets are read before xy is written, since the new y still needs the old x.
void RotateAbout(float cx, float cy, double cosine, double sine, float* xy) {
  const double x = xy[0] - cx;
  const double y = xy[1] - cy;
  xy[0] = static_cast<float>(cx + x * cosine - y * sine);
  xy[1] = static_cast<float>(cy + x * sine + y * cosine);
}

}  // namespace

CRenderDownlight::CRenderDownlight(std::vector<PlanRaySample> samples, const float disc[3],
                                   float discRadius, int32_t discMode, uint32_t colour)
    : samples_(std::move(samples)),
      disc_{disc[0], disc[1], disc[2]},
      discRadius_(discRadius),
      discMode_(discMode),
      colour_(colour) {}

CRenderDownlight::~CRenderDownlight() { DropGLBuffer(&buffer_); }

void CRenderDownlight::Translate(float dx, float dy, float dz) {
  for (PlanRaySample& sample : samples_) {
    sample.start[0] += dx;
    sample.start[1] += dy;
    sample.start[2] += dz;
    sample.end[0] += dx;
    sample.end[1] += dy;
    sample.end[2] += dz;
  }
}

// Turns about a vertical axis through (cx, cy), so heights and fades keep their values.
void CRenderDownlight::Rotate(float cx, float cy, float degrees) {
  const double cosine = std::cos(degrees * kRadians);
  const double sine = std::sin(degrees * kRadians);
  for (PlanRaySample& sample : samples_) {
    RotateAbout(cx, cy, cosine, sine, sample.start);
    RotateAbout(cx, cy, cosine, sine, sample.end);
  }
}

std::vector<float> CRenderDownlight::MakeBand() const {
  std::vector<float> band;
  const size_t n = samples_.size();
  if (n < 2) return band;
  // Six vertices of four floats per ray make 24.
  band.reserve(n * 24);
  auto put = [&band](const float* p, float fade) { band.insert(band.end(), {p[0], p[1], p[2], fade}); };
  for (size_t i = 0; i < n; ++i) {
    const PlanRaySample& a = samples_[i];
    // The modulo joins the last ray to the first and closes the ring; 8 rays give 8 quads.
    const PlanRaySample& b = samples_[(i + 1) % n];
    put(a.end, a.endFade);
    put(a.start, a.startFade);
    put(b.end, b.endFade);
    put(a.start, a.startFade);
    put(b.start, b.startFade);
    put(b.end, b.endFade);
  }
  return band;
}

void CRenderDownlight::Draw(int alpha, const float* matrix, const CRenderPass* pass) {
  if (alpha <= 0 || samples_.size() < 2) return;
  // -1 stands for no buffer. A failed upload leaves it at -1, so the next Draw tries again.
  if (buffer_ == -1) {
    buffer_ = UploadPlanArray(MakeBand());
    if (buffer_ == -1) return;
  }
  // The colour's top byte scales the caller's alpha: 128 with a top byte of 128 gives 128 * 128 /
  // 255 = 64.
  const int a = alpha * static_cast<int>(colour_ >> 24) / 255;
  if (discMode_ == 1) {
    if (CShaderDisc* disc = ShaderDisc()) disc->Draw(pass, matrix, a, colour_, discRadius_, 0, disc_);
  }
  if (CShaderFill* fill = ShaderFill()) {
    // The vertex count has to agree with MakeBand's six per ray, and 16 is the byte size of one x,
    // y, z, fade vertex.
    fill->DrawFaded(pass, matrix, a, colour_ & 0x00FFFFFFu, buffer_, GL_TRIANGLES,
                    static_cast<int>(samples_.size() * 6), 16, 0, 1);
  }
}

// Returns null for missing or non-finite input, empty bounds, no reach above the lowest point, or
// too many rays. Otherwise the caller gets a newly allocated cone to delete.
CRenderDownlight* CPlanLayout::BuildDownlight(const PlanLightConeParams* params) {
  if (params == nullptr) return nullptr;
  // The configurator collects afresh for every cone, so cones follow edited geometry.
  PlanBounds fresh;
  const PlanBounds* bounds = &boundsCache;
  if (CPlanLayoutEntity::IsEditingBuild()) {
    for (CPlanLayoutEntity* entity : entities_) entity->CollectBounds(&fresh, kAllLayers, 1);
    bounds = &fresh;
  } else if (!boundsCache.valid) {
    for (CPlanLayoutEntity* entity : entities_) entity->CollectBounds(&boundsCache, kAllLayers, 1);
  }
  if (!bounds->valid) return nullptr;
  const float height = params->z - bounds->minZ;
  // The cone stops at the lowest z of the bounds: a source at z 3 over minZ 0 with a reach of 5
  // gets 3.
  const float reach = params->reach > height ? height : params->reach;
  // NaN positions or parameters fail here too.
  if (!(reach > 0.0f) || !std::isfinite(reach) || !std::isfinite(params->x) ||
      !std::isfinite(params->y) || !std::isfinite(params->halfAngle) ||
      !std::isfinite(params->sourceRadius)) {
    return nullptr;
  }
  // Slant is the ray's length along the cone's side and radius its sideways spread: a reach of 3
  // at 30 degrees gives about 3.46 and 1.73.
  const double slant = reach / std::cos(params->halfAngle * kRadians);
  const double radius = slant * std::sin(params->halfAngle * kRadians);
  if (!std::isfinite(slant) || !std::isfinite(radius)) return nullptr;
  PlanBounds footprint;
  footprint.minX = static_cast<float>(params->x - radius);
  footprint.maxX = static_cast<float>(params->x + radius);
  footprint.minY = static_cast<float>(params->y - radius);
  footprint.maxY = static_cast<float>(params->y + radius);
  footprint.minZ = -INFINITY;
  footprint.maxZ = INFINITY;
  footprint.valid = 1;
  const uint32_t n = params->rays;
  // A cone is a few dozen rays; anything beyond that is a broken record.
  if (n > 4096) return nullptr;
  std::vector<PlanRaySample> samples(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double theta = i * 360.0 / n * kRadians;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    PlanRaySample& sample = samples[i];
    sample.start[0] = static_cast<float>(params->x + c * params->sourceRadius);
    sample.start[1] = static_cast<float>(params->y + s * params->sourceRadius);
    sample.start[2] = params->z;
    sample.startFade = params->startFade;
    float direction[3] = {static_cast<float>(c * radius), static_cast<float>(s * radius), -reach};
    const double length = std::sqrt(double{direction[0]} * direction[0] +
                                    double{direction[1]} * direction[1] +
                                    double{direction[2]} * direction[2]);
    // A unit direction lets distance count in world units. Before this step its length equals
    // slant, so an uncut ray ends exactly reach below its start.
    if (length > 0.0) {
      for (float& v : direction) v = static_cast<float>(v / length);
    }
    float distance = static_cast<float>(slant);
    for (CPlanLayoutEntity* entity : entities_) {
      // The best distance so far goes from entity to entity, and the base IntersectRay returns it
      // unchanged.
      distance = entity->IntersectRay(params->source, params->x, params->y, sample.start,
                                      direction, distance, &footprint);
    }
    for (int k = 0; k < 3; ++k) sample.end[k] = sample.start[k] + direction[k] * distance;
    // The fade follows the length left: from 1 to 0, a ray cut at half its slant ends at 0.5.
    sample.endFade = static_cast<float>(params->startFade +
                                        (params->endFade - params->startFade) * distance / slant);
  }
  const float disc[3] = {params->discX, params->discY, params->discZ};
  return new CRenderDownlight(std::move(samples), disc, params->sourceRadius, params->discMode,
                              params->colour);
}
