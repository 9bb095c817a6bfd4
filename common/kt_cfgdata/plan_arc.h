#pragma once
// CPlanLayoutArc (kind 4): a circle, a pie slice or (object type 12) the coverage fan of a
// sensor, given by an integer centre, radius and start and end angle in degrees. Its rim is
// a polyline whose angular step depends on the radius, built once and then kept.
#include <cstdint>
#include <vector>

#include "plan_entity.h"

class CPlanLayoutArc : public CPlanLayoutEntity {
 public:
  static constexpr int32_t kFanType = 12;
  static constexpr uint32_t kDiscColour = 0xFFC8C8;

  explicit CPlanLayoutArc(CPlanLayout* owner);
  ~CPlanLayoutArc() override;

  bool ReadFile(CKTFile& file, int version, int mode) override;
  bool WriteFile(CKTFile& file, int version, int mode) override;
  bool IsValid() override { return radius > 0; }
  int GetRenderClass() override { return displayAlpha > 0 ? kRenderTranslucent : kRenderNone; }
  int GetTouchMode(CPlanLayout* layout, int x, int y, const float* matrix) override;
  void Draw(int alpha, const float* matrix, const CRenderPass* pass) override;
  void DrawSolid(int, const float*, const CRenderPass*, int) override {}
  void ResetGLCache() override;

  void Move(int32_t dx, int32_t dy);
  int OnPress(CPlanLayout* layout, int x, int y, const float* matrix);
  int OnRelease(CPlanLayout* layout, int x, int y, const float* matrix);
  // The rim points once (later edits do not rebuild them), then the GL buffers as needed.
  void BuildGeometry();
  // Step 2 of BuildGeometry alone (no GL): the rim points when there are none yet.
  void BuildPoints();

  void SetCentre(int32_t x, int32_t y) { centreX = x, centreY = y; }
  PlanScreenPoint GetCentre() const { return {centreX, centreY}; }
  int32_t GetStartAngle() const { return startAngle; }
  int32_t GetEndAngle() const { return endAngle; }
  PlanScreenPoint GetStartPoint() const { return PointAt(startAngle); }
  PlanScreenPoint GetEndPoint() const { return PointAt(endAngle); }
  void SetRadiusFromX(int32_t x);
  void SetRadiusFromY(int32_t y);
  void SetStartFromPoint(int32_t x, int32_t y);
  void SetEndFromPoint(int32_t x, int32_t y);
  void TurnAngles(int32_t degrees);
  bool ContainsPolar(int32_t x, int32_t y) const;
  // The projected rim test (the first and last point always kept, the others only 1 pixel
  // in x and 3 in y away from the last kept one) in the level's view rectangle.
  bool PointInProjectedOutline(int x, int y, CPlanLayout* layout, const float* matrix) const;

  // The rim points (x, y pairs) as BuildGeometry left them.
  const std::vector<PlanScreenPoint>& points() const { return points_; }
  int fanBuffer() const { return fanBuffer_; }
  int centreQuadBuffer() const { return centreQuad_; }
  // Degrees a rim step spans for the current radius.
  int32_t StepDegrees() const;

  int32_t centreX = 0;
  int32_t centreY = 0;
  int32_t radius = 50;
  int32_t startAngle = 0;
  int32_t endAngle = 90;

 private:
  PlanScreenPoint PointAt(int64_t degrees) const;

  std::vector<PlanScreenPoint> points_;
  int fanBuffer_ = -1;
  int centreQuad_ = -1;
};
