#pragma once
// CPlanLayoutSensorField (kind 10): the quadrilateral area of a sensor that reports
// positions, with its samples: detected objects placed by two per-mille coordinates across
// the area, drawn as small square outlines that turn slowly.
#include <cstdint>
#include <vector>

#include "plan_entity.h"

// One sample; value kinds 0 u, 1 v, 2 value, 3..6 the colour bytes (3 the lowest).
struct PlanSensorSample {
  int32_t u = 0;
  int32_t v = 0;
  int32_t value = 0;
  uint32_t colour = 0;
  int32_t tag = 0;
  int32_t size = 0;
  int32_t reserved = 0;
  int32_t screenX = 0;
  int32_t screenY = 0;
  float screenRadius = 0.0f;
};
static_assert(sizeof(PlanSensorSample) == 40, "the sample record is 40 bytes");

class CPlanLayoutSensorField : public CPlanLayoutEntity {
 public:
  // A sample in the record: tag, u, v, value, size, colour.
  static constexpr int kSampleRecordBytes = 24;
  static constexpr int kRedrawMs = 20;

  explicit CPlanLayoutSensorField(CPlanLayout* owner);
  ~CPlanLayoutSensorField() override;

  bool ReadFile(CKTFile& file, int version, int mode) override;
  bool WriteFile(CKTFile& file, int version, int mode) override;
  bool IsValid() override { return true; }
  int GetRenderClass() override { return kRenderOpaque; }
  void ClearSamples() override { samples_.clear(); }
  void AddSample(const void* sample) override;
  int GetSampleCount() override { return static_cast<int>(samples_.size()); }
  const void* GetSample(int index) override;
  int GetSampleValue(int index, int valueKind) override;
  void SetSampleValue(int index, int valueKind, int value) override;
  int GetRedrawInterval() override { return samples_.empty() ? 0 : kRedrawMs; }
  int GetTouchMode(CPlanLayout* layout, int x, int y, const float* matrix) override;
  void Draw(int alpha, const float* matrix, const CRenderPass* pass) override;
  void DrawSolid(int alpha, const float* matrix, const CRenderPass* pass, int passNumber) override;
  void DrawMarkers(int alpha, const float* matrix) override;
  void ResetGLCache() override { outlineBuffer_ = -1; }

  void Move(int32_t dx, int32_t dy);
  int OnPress(CPlanLayout* layout, int x, int y, const float* matrix);
  int OnRelease(CPlanLayout* layout, int x, int y, const float* matrix);
  void BuildOutline();

  void SetCorner(int index, int32_t x, int32_t y);
  PlanScreenPoint GetCorner(int index) const;
  const PlanScreenPoint* GetCorners() const { return corners_; }
  bool ContainsPoint(int32_t x, int32_t y) const;
  // The sample's centre: lerp(lerp(c3, c2, u), lerp(c0, c1, u), v) in 64-bit integers.
  PlanScreenPoint SamplePosition(int32_t u, int32_t v) const;
  // The touch test over the four projected corners in the level's view rectangle.
  bool PointInProjectedCorners(int x, int y, CPlanLayout* layout, const float* matrix) const;
  // The turn of the squares, degrees, at a tick count.
  static int SquareTurnDegrees(uint32_t tick) { return static_cast<int>((tick / 10) % 360); }

  int outlineBuffer() const { return outlineBuffer_; }

 private:
  PlanScreenPoint corners_[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  int outlineBuffer_ = -1;
  std::vector<PlanSensorSample> samples_;
};
