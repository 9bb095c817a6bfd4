#pragma once
// CPlanLayoutOrthoWall (kind 2): a wall of the plan editor, a chain of axis-parallel steps in
// integer plan units from a start point. From that centre line it builds the closed outline
// of a wall 12 units thick, splits it into runs, merges outlines of walls that meet,
// reverses and extends itself. The viewer reads, keeps, writes and clones walls only.
#include <cstdint>
#include <vector>

#include "ktrect.h"
#include "plan_entity.h"

struct PlanWallStep {
  int32_t value = 0;
  int32_t axis = 0;  // 0: along x to x = value; 1: along y to y = value
};

// What the plan editor keeps per wall: two numbers and two points.
struct PlanWallRecord {
  int32_t a = 0;
  int32_t b = 0;
  PlanScreenPoint p;
  PlanScreenPoint q;
};

class CPlanLayoutOrthoWall : public CPlanLayoutEntity {
 public:
  static constexpr int32_t kMaxSteps = 2047;
  static constexpr int32_t kHalfThickness = 6;
  static constexpr int kMaxRuns = 8;
  static constexpr uint32_t kFlagNoMerge = 0x40000000u;

  explicit CPlanLayoutOrthoWall(CPlanLayout* owner);

  bool ReadFile(CKTFile& file, int version, int mode) override;
  bool WriteFile(CKTFile& file, int version, int mode) override;
  bool IsValid() override { return !steps_.empty(); }
  int GetRenderClass() override { return kRenderNone; }
  void Draw(int, const float*, const CRenderPass*) override {}
  void DrawSolid(int, const float*, const CRenderPass*, int) override {}
  void ResetGLCache() override;

  using CPlanLayoutEntity::GetTouchMode;
  CKTRect GetBoundingRect() const;
  void Move(int32_t dx, int32_t dy);
  // The wall's own touch test: every corner projected at base z + height, then at base z in
  // reverse order; outside their bounding box no hit, inside the even-odd test decides.
  int GetTouchMode(CPlanLayout* layout, int x, int y, float baseZ, float height, const float* matrix);
  int OnPress(CPlanLayout* layout, int x, int y, float baseZ, float height, const float* matrix);
  int OnRelease(CPlanLayout* layout, int x, int y, float baseZ, float height, const float* matrix);
  bool PointInProjectedWall(int x, int y, CPlanLayout* layout, float baseZ, float height,
                            const float* matrix) const;

  // Steps; AddStep answers the new count (a full wall takes none).
  int AddStep(int32_t value, int32_t axis);
  PlanWallStep GetStep(int index) const;
  int GetStepCount() const { return static_cast<int>(steps_.size()); }
  PlanScreenPoint GetStart() const { return {startX, startY}; }
  void SetStart(int32_t x, int32_t y) { startX = x, startY = y; }
  PlanScreenPoint GetCorner(int index) const;
  int GetStepDirection(int index) const;
  int GetOutlineDirection(int index) const;
  void MoveCorner(int index, int32_t x, int32_t y);
  void SetCornerAlongStep(int index, int32_t x, int32_t y);
  PlanScreenPoint GetStepMidpoint(int index) const;
  void RemoveEndStep(bool atEnd);
  void Reverse();
  int Extend(int index);

  void BuildOutline();
  PlanScreenPoint GetOutlinePoint(int index) const;
  int GetOutlineCount() const { return static_cast<int>(outline_.size()); }
  const std::vector<PlanScreenPoint>& GetOutline() const { return outline_; }
  void ClearOutline() { outline_.clear(); }
  int GetFirstSideLength() const { return firstSideLength_; }
  void SplitRuns();
  int GetRunCount() const { return runCount_; }
  // First outline index and length of a run.
  void GetRun(int index, int* first, int* length) const;
  static bool SegmentContains(const PlanScreenPoint& a, const PlanScreenPoint& b,
                              const PlanScreenPoint& c, const PlanScreenPoint& d);
  void MergeOutline(CPlanLayoutOrthoWall* other);
  void MergeOutlines(CPlanLayoutOrthoWall** walls, int count);

  std::vector<PlanWallRecord>& records() { return records_; }

  int32_t startX = 0;
  int32_t startY = 0;

 private:
  void Append(int64_t x, int64_t y);

  std::vector<PlanWallStep> steps_;
  std::vector<PlanScreenPoint> outline_;
  int32_t firstSideLength_ = 0;
  std::vector<PlanWallRecord> records_;
  int glBuffers_[3] = {-1, -1, -1};
  int glVertexCount_ = 0;
  int32_t runs_[kMaxRuns][2] = {};
  int runCount_ = 1;
};
