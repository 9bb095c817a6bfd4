/*
 * Stores a wall as a start point and steps that each set one absolute coordinate, and derives
 * everything else from them. Corners are replayed from the start on each query, so edits change
 * only the start and the steps. BuildOutline turns the steps into outline_, MergeOutline splices
 * another wall's outline into it, and SplitRuns cuts the result into runs. Edits do not refresh
 * the outline, so BuildOutline has to run again before merging, splitting or asking for the
 * bounding rectangle. The touch test works from the corners and needs no outline.
 */
#include "plan_ortho_wall.h"

#include <algorithm>
#include <cstdlib>

#include "ktfile.h"
#include "ktreport.h"
#include "plan_layout.h"

namespace {

// Callers compute in 64 bits and clamp here, so coordinates near the limits stop at them instead
// of overflowing.
int32_t Saturate(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// Low byte first: 01 02 00 00 gives 1 + 2 * 256 = 513. Each byte is widened to unsigned before the
// shift, as moving a high byte into the sign bit of an int would overflow.
int32_t LittleEndian32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
}

// Directions are 1 towards lower x, 2 higher x, 3 lower y and 4 higher y. The 0 that stands for no
// step matches neither test.
bool AlongX(int direction) { return direction == 1 || direction == 2; }
bool AlongY(int direction) { return direction == 3 || direction == 4; }

}  // namespace

CPlanLayoutOrthoWall::CPlanLayoutOrthoWall(CPlanLayout* owner)
    : CPlanLayoutEntity(kPlanKindOrthoWall, owner) {}

bool CPlanLayoutOrthoWall::ReadFile(CKTFile& file, int version, int mode) {
  if (!ReadHeader(file, version, mode)) return false;
  int32_t x = 0, y = 0, count = 0;
  if (!file.Read32(&x) || !file.Read32(&y) || !file.Read32(&count)) return false;
  // Negative counts fail like those above the limit.
  if (count < 0 || count > kMaxSteps) {
    LogError("WARN: wall of %d steps refused", count);
    return false;
  }
  // The steps in one read: a level of long walls is mostly steps.
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 8);
  // Eight bytes per step, value before axis. The limit above keeps count * 8 at 16376 or less.
  if (count > 0 && !file.Read(bytes.data(), count * 8)) return false;
  std::vector<PlanWallStep> steps(static_cast<size_t>(count));
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].value = LittleEndian32(&bytes[8 * i]);
    steps[i].axis = LittleEndian32(&bytes[8 * i + 4]);
  }
  // Start and steps are replaced only after everything was read, so a short file keeps the old
  // ones.
  startX = x;
  startY = y;
  steps_ = std::move(steps);
  return true;
}

bool CPlanLayoutOrthoWall::WriteFile(CKTFile& file, int version, int mode) {
  if (!WriteHeader(file, version, mode) || !file.Write32(startX) || !file.Write32(startY) ||
      !file.Write32(static_cast<int32_t>(steps_.size()))) {
    return false;
  }
  for (const PlanWallStep& step : steps_) {
    if (!file.Write32(step.value) || !file.Write32(step.axis)) return false;
  }
  return true;
}

void CPlanLayoutOrthoWall::ResetGLCache() {
  // Only the names are forgotten; no GL call is made here.
  for (int& name : glBuffers_) name = -1;
  glVertexCount_ = 0;
}

int CPlanLayoutOrthoWall::AddStep(int32_t value, int32_t axis) {
  if (GetStepCount() < kMaxSteps) steps_.push_back({value, axis});
  return GetStepCount();
}

PlanWallStep CPlanLayoutOrthoWall::GetStep(int index) const {
  // The answer {0, 0} also reads as a step along x to 0, so callers need the count to tell them
  // apart.
  if (index < 0 || index >= GetStepCount()) return {};
  return steps_[static_cast<size_t>(index)];
}

// Replays the first `index` steps. From start (0, 0), steps {100, 0} and {50, 1} give corners (0,
// 0), (100, 0) and (100, 50): n steps have n + 1 corners. An index outside that range answers the
// start.
PlanScreenPoint CPlanLayoutOrthoWall::GetCorner(int index) const {
  PlanScreenPoint corner{startX, startY};
  if (index <= 0 || index > GetStepCount()) return corner;
  for (int i = 0; i < index; ++i) {
    const PlanWallStep& step = steps_[static_cast<size_t>(i)];
    if (step.axis == 0) {
      corner.x = step.value;
    } else {
      corner.y = step.value;
    }
  }
  return corner;
}

int CPlanLayoutOrthoWall::GetStepDirection(int index) const {
  if (index < 0 || index >= GetStepCount()) return 0;
  const PlanWallStep& step = steps_[static_cast<size_t>(index)];
  const PlanScreenPoint from = GetCorner(index);
  // A step of no length counts as direction 1 or 3, so an existing step never answers 0.
  // BuildOutline relies on this.
  if (step.axis == 0) return step.value <= from.x ? 1 : 2;
  return step.value <= from.y ? 3 : 4;
}

int CPlanLayoutOrthoWall::GetOutlineDirection(int index) const {
  const PlanScreenPoint a = GetOutlinePoint(index), b = GetOutlinePoint(index + 1);
  if (a.y == b.y) return b.x > a.x ? 2 : 1;
  return b.y > a.y ? 4 : 3;
}

void CPlanLayoutOrthoWall::Move(int32_t dx, int32_t dy) {
  startX = Saturate(int64_t{startX} + dx);
  startY = Saturate(int64_t{startY} + dy);
  // Step values are absolute, so each one shifts along its own axis together with the start.
  for (PlanWallStep& step : steps_) step.value = Saturate(int64_t{step.value} + (step.axis == 0 ? dx : dy));
}

// Slides the step that begins at this corner sideways. The coordinate across that step is held by
// the step before it, or by the start for corner 0, which presumes that the axes alternate. With
// steps {100, 0} and {50, 1}, moving corner 1 to x = 120 rewrites the first step to {120, 0}. The
// last corner begins no step and is refused.
void CPlanLayoutOrthoWall::MoveCorner(int index, int32_t x, int32_t y) {
  if (index < 0 || index >= GetStepCount()) return;
  const bool alongX = steps_[static_cast<size_t>(index)].axis == 0;
  if (index == 0) {
    if (alongX) {
      startY = y;
    } else {
      startX = x;
    }
    return;
  }
  steps_[static_cast<size_t>(index - 1)].value = alongX ? y : x;
}

void CPlanLayoutOrthoWall::SetCornerAlongStep(int index, int32_t x, int32_t y) {
  // A wall of one step may also change axis: the longer distance from the start wins, and a tie
  // goes to y. From (0, 0), the point (30, 40) gives {40, 1}.
  if (GetStepCount() == 1 && index == 1) {
    if (std::llabs(int64_t{x} - startX) > std::llabs(int64_t{y} - startY)) {
      steps_[0] = {x, 0};
    } else {
      steps_[0] = {y, 1};
    }
    return;
  }
  if (index < 1 || index > GetStepCount()) return;
  // Corner `index` is where step index - 1 ends, so only the coordinate along that step changes.
  PlanWallStep& step = steps_[static_cast<size_t>(index - 1)];
  step.value = step.axis == 0 ? x : y;
}

PlanScreenPoint CPlanLayoutOrthoWall::GetStepMidpoint(int index) const {
  if (index < 0 || index >= GetStepCount()) return {startX, startY};
  const PlanScreenPoint a = GetCorner(index), b = GetCorner(index + 1);
  return {static_cast<int32_t>((int64_t{a.x} + b.x) / 2), static_cast<int32_t>((int64_t{a.y} + b.y) / 2)};
}

void CPlanLayoutOrthoWall::RemoveEndStep(bool atEnd) {
  // The last remaining step is kept.
  if (GetStepCount() <= 1) return;
  if (atEnd) {
    steps_.pop_back();
    return;
  }
  // Dropping the first step moves the start to the next corner, which leaves the remaining corners
  // in place. The corner has to be taken before the erase.
  const PlanScreenPoint second = GetCorner(1);
  startX = second.x;
  startY = second.y;
  steps_.erase(steps_.begin());
}

// Walks the same corners backwards. Each step keeps its axis and now ends at the corner where it
// used to begin. Start (0, 0) with {100, 0}, {50, 1} becomes start (100, 50) with {0, 1}, {0, 0}.
// The corners are collected first because GetCorner depends on the start and steps being replaced.
void CPlanLayoutOrthoWall::Reverse() {
  const int n = GetStepCount();
  if (n == 0) return;
  std::vector<PlanScreenPoint> corners(static_cast<size_t>(n + 1));
  for (int i = 0; i <= n; ++i) corners[static_cast<size_t>(i)] = GetCorner(i);
  std::vector<PlanWallStep> reversed(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int old = n - 1 - i;
    const int32_t axis = steps_[static_cast<size_t>(old)].axis;
    const PlanScreenPoint& corner = corners[static_cast<size_t>(old)];
    reversed[static_cast<size_t>(i)] = {axis == 0 ? corner.x : corner.y, axis};
  }
  startX = corners[static_cast<size_t>(n)].x;
  startY = corners[static_cast<size_t>(n)].y;
  steps_ = std::move(reversed);
}

// Adds a step of no length at right angles to the last one and answers the index of its end
// corner, ready for SetCornerAlongStep. A wall ending at (100, 50) with a step along y gets {100,
// 0}. Index 0 reverses the wall first, since steps are only appended at the back. The index comes
// back without the increment when nothing was added.
int CPlanLayoutOrthoWall::Extend(int index) {
  if (index == 0) {
    Reverse();
    index = GetStepCount();
  }
  if (steps_.empty() || GetStepCount() >= kMaxSteps) return index;
  const int32_t lastAxis = steps_.back().axis;
  // Only steps along x or y have a perpendicular: nothing is appended after another axis.
  if (lastAxis != 0 && lastAxis != 1) return index;
  const PlanScreenPoint corner = GetCorner(index);
  if (lastAxis == 0) {
    steps_.push_back({corner.y, 1});
  } else {
    steps_.push_back({corner.x, 0});
  }
  return index + 1;
}

void CPlanLayoutOrthoWall::Append(int64_t x, int64_t y) { outline_.push_back({Saturate(x), Saturate(y)}); }

// Goes up one side of the centre line, across the end and back along the other side. Start (0, 0)
// with {100, 0}, {50, 1} gives (0, -6), (0, 6), (94, 6), (94, 50), (106, 50), (106, -6) and again
// (0, -6).
void CPlanLayoutOrthoWall::BuildOutline() {
  outline_.clear();
  firstSideLength_ = 0;
  const int n = GetStepCount();
  if (n == 0) return;
  const int64_t t = kHalfThickness;
  const PlanScreenPoint end = GetCorner(n);
  const bool closed = end.x == startX && end.y == startY;
  const int64_t sx = startX, sy = startY;
  // The two points across the start; the second lies on the side walked first. The first direction
  // is always 1 to 4 here, so outline_.back() below has a point to read.
  switch (GetStepDirection(0)) {
    case 4: Append(sx + t, sy), Append(sx - t, sy); break;
    case 3: Append(sx - t, sy), Append(sx + t, sy); break;
    case 1: Append(sx, sy + t), Append(sx, sy - t); break;
    case 2: Append(sx, sy - t), Append(sx, sy + t); break;
    default: break;
  }
  for (int i = 0; i < n; ++i) {
    // The direction past the last step is 0, so the end adds no corner here. Two steps in line add
    // none either; only turns do.
    const int e = GetStepDirection(i), d = GetStepDirection(i + 1);
    const int64_t v = steps_[static_cast<size_t>(i)].value;
    const PlanScreenPoint last = outline_.back();
    if (AlongY(e) && d == 1) Append(last.x, v - t);
    if (AlongY(e) && d == 2) Append(last.x, v + t);
    if (AlongX(e) && d == 3) Append(v + t, last.y);
    if (AlongX(e) && d == 4) Append(v - t, last.y);
  }
  // For a closed wall this is the number of points on the first side. It still holds after the
  // erase below: the first point goes and the end's first point moves up into the range.
  if (closed) firstSideLength_ = GetOutlineCount();
  const int64_t ex = end.x, ey = end.y;
  switch (GetStepDirection(n - 1)) {
    case 4: Append(ex - t, ey), Append(ex + t, ey); break;
    case 3: Append(ex + t, ey), Append(ex - t, ey); break;
    case 1: Append(ex, ey - t), Append(ex, ey + t); break;
    case 2: Append(ex, ey + t), Append(ex, ey - t); break;
    default: break;
  }
  for (int i = n - 1; i >= 1; --i) {
    const int e = GetStepDirection(i), p = GetStepDirection(i - 1);
    const PlanScreenPoint c = GetCorner(i);
    const PlanScreenPoint last = outline_.back();
    if (AlongX(e) && p == 3) Append(int64_t{c.x} - t, last.y);
    if (AlongX(e) && p == 4) Append(int64_t{c.x} + t, last.y);
    if (AlongY(e) && p == 1) Append(last.x, int64_t{c.y} + t);
    if (AlongY(e) && p == 2) Append(last.x, int64_t{c.y} - t);
  }
  // Repeating the first point closes the ring. For a closed wall the first point is then removed,
  // so its outline no longer repeats it.
  outline_.push_back(outline_.front());
  if (closed) outline_.erase(outline_.begin());
}

PlanScreenPoint CPlanLayoutOrthoWall::GetOutlinePoint(int index) const {
  if (index < 0 || index >= GetOutlineCount()) return {startX, startY};
  return outline_[static_cast<size_t>(index)];
}

// Cuts the outline wherever a segment occurs again later, in either direction. The run ends at
// that segment's first point and the next begins at its second, so the segment itself belongs to
// neither. A match at i = 4 with a = 0 records first 0, length 5, and continues from point 5.
void CPlanLayoutOrthoWall::SplitRuns() {
  const int n = GetOutlineCount();
  if (n <= 3) return;
  runCount_ = 0;
  int a = 0;
  for (int i = 0; i + 1 < n && runCount_ < kMaxRuns - 1; ++i) {
    const PlanScreenPoint& p = outline_[static_cast<size_t>(i)];
    const PlanScreenPoint& q = outline_[static_cast<size_t>(i + 1)];
    for (int j = i + 1; j < n; ++j) {
      const PlanScreenPoint& r = outline_[static_cast<size_t>(j)];
      const PlanScreenPoint& s = outline_[static_cast<size_t>((j + 1) % n)];
      const bool same = (p.x == r.x && p.y == r.y && q.x == s.x && q.y == s.y) ||
                        (p.x == s.x && p.y == s.y && q.x == r.x && q.y == r.y);
      if (!same) continue;
      runs_[runCount_][0] = a;
      runs_[runCount_][1] = i - a + 1;
      ++runCount_;
      a = i + 1;
      // One run per segment: a second match would only record an empty run.
      break;
    }
  }
  // With seven runs recorded, the eighth takes the rest of the outline.
  if (a < n) {
    runs_[runCount_][0] = a;
    runs_[runCount_][1] = n - a;
    ++runCount_;
  }
}

void CPlanLayoutOrthoWall::GetRun(int index, int* first, int* length) const {
  const bool valid = index >= 0 && index < runCount_;
  if (first != nullptr) *first = valid ? runs_[index][0] : 0;
  if (length != nullptr) *length = valid ? runs_[index][1] : 0;
}

// True when c-d lies within a-b on the same vertical or horizontal line, ends included and in any
// direction. (20, 0)-(32, 0) lies within (0, 0)-(100, 0), but not the other way round.
bool CPlanLayoutOrthoWall::SegmentContains(const PlanScreenPoint& a, const PlanScreenPoint& b,
                                           const PlanScreenPoint& c, const PlanScreenPoint& d) {
  if (a.x == b.x && c.x == d.x && c.x == a.x) {
    const int32_t low = std::min(a.y, b.y), high = std::max(a.y, b.y);
    return c.y >= low && c.y <= high && d.y >= low && d.y <= high;
  }
  if (a.y == b.y && c.y == d.y && c.y == a.y) {
    const int32_t low = std::min(a.x, b.x), high = std::max(a.x, b.x);
    return c.x >= low && c.x <= high && d.x >= low && d.x <= high;
  }
  return false;
}

void CPlanLayoutOrthoWall::MergeOutline(CPlanLayoutOrthoWall* other) {
  if (other == nullptr || other == this || GetOutlineCount() <= 2 || other->GetOutlineCount() <= 2) return;
  if (other->objectType != 0 || (other->flags & kFlagNoMerge)) return;
  const int n = GetOutlineCount(), m = other->GetOutlineCount();
  const std::vector<PlanScreenPoint>& theirs = other->outline_;
  for (int i = 0; i + 1 < n; ++i) {
    for (int k = 0; k + 1 < m; ++k) {
      // The other wall's segment has to fit inside one of this wall's, as when its end meets a
      // long side. The first match is used and ends the search.
      if (!SegmentContains(outline_[static_cast<size_t>(i)], outline_[static_cast<size_t>(i + 1)],
                           theirs[static_cast<size_t>(k)], theirs[static_cast<size_t>(k + 1)])) {
        continue;
      }
      std::vector<PlanScreenPoint> inserted;
      inserted.reserve(static_cast<size_t>(m - 1));
      // Their first and last points coincide: past the last comes point 1.
      int index = k + 1;
      // Copies their ring once, from point k + 1 round to point k. With m = 5 and k = 2 the order
      // is 3, 4, 1, 2.
      for (int added = 0; added < m - 1; ++added) {
        inserted.push_back(theirs[static_cast<size_t>(index)]);
        index = index + 1 < m ? index + 1 : 1;
      }
      outline_.insert(outline_.begin() + i + 1, inserted.begin(), inserted.end());
      // These points now belong to this wall; the emptied outline keeps the other from being
      // merged again.
      other->ClearOutline();
      return;
    }
  }
}

void CPlanLayoutOrthoWall::MergeOutlines(CPlanLayoutOrthoWall** walls, int count) {
  if ((flags & kFlagNoMerge) || objectType != 0 || walls == nullptr) return;
  // A single pass in the given order: a wall can attach to outlines merged before it, but earlier
  // ones are not tried again.
  for (int i = 0; i < count; ++i) {
    if (walls[i] != this) MergeOutline(walls[i]);
  }
}

CKTRect CPlanLayoutOrthoWall::GetBoundingRect() const {
  int64_t left = startX, right = startX, top = startY, bottom = startY;
  for (int i = 1; i < GetOutlineCount(); ++i) {
    const PlanScreenPoint& p = outline_[static_cast<size_t>(i)];
    left = std::min<int64_t>(left, p.x);
    right = std::max<int64_t>(right, p.x);
    top = std::min<int64_t>(top, p.y);
    bottom = std::max<int64_t>(bottom, p.y);
  }
  // Both edges count, hence the + 1: x from 0 to 106 is 107 wide. Without an outline the result is
  // a 1 x 1 rectangle at the start.
  return CKTRect(static_cast<int32_t>(left), static_cast<int32_t>(top), Saturate(right - left + 1),
                 Saturate(bottom - top + 1));
}

bool CPlanLayoutOrthoWall::PointInProjectedWall(int x, int y, CPlanLayout* layout, float baseZ,
                                                float height, const float* matrix) const {
  if (layout == nullptr || matrix == nullptr) return false;
  const int n = GetStepCount();
  std::vector<PlanScreenPoint> projected;
  projected.reserve(2 * static_cast<size_t>(n + 1));
  // Forward along the top and back along the base makes one polygon of the wall's face: two steps
  // give 6 points. The thickness plays no part. One corner that cannot be projected means no hit.
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k <= n; ++k) {
      const PlanScreenPoint corner = GetCorner(pass == 0 ? k : n - k);
      PlanScreenPoint p;
      if (!ProjectToScreen(static_cast<float>(corner.x), static_cast<float>(corner.y),
                           pass == 0 ? baseZ + height : baseZ, matrix, layout->viewWidth,
                           layout->viewHeight, &p)) {
        return false;
      }
      projected.push_back(p);
    }
  }
  return PointInScreenPoints(x, y, projected.data(), static_cast<int>(projected.size()));
}

int CPlanLayoutOrthoWall::GetTouchMode(CPlanLayout* layout, int x, int y, float baseZ, float height,
                                       const float* matrix) {
  if (!(flags & kPlanFlagTouch) || displayAlpha <= 0) return 0;
  return PointInProjectedWall(x, y, layout, baseZ, height, matrix) ? 2 : 0;
}

int CPlanLayoutOrthoWall::OnPress(CPlanLayout* layout, int x, int y, float baseZ, float height,
                                  const float* matrix) {
  return PressWhenInside(PointInProjectedWall(x, y, layout, baseZ, height, matrix));
}

int CPlanLayoutOrthoWall::OnRelease(CPlanLayout* layout, int x, int y, float baseZ, float height,
                                    const float* matrix) {
  // Needs an earlier press, but not that the pointer is still inside: whether it is goes on to
  // ReleasePressed.
  if (!(flags & kPlanFlagTouch) || !(selection & kPlanSelectPressed)) return 0;
  return ReleasePressed(PointInProjectedWall(x, y, layout, baseZ, height, matrix));
}
