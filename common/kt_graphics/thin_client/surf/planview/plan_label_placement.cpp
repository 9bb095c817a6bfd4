/*
 * Places labels along the four borders of a plan view. PlacePlanEdgeLabels projects each label of
 * mode 1 from the view centre through its anchor onto a border, groups the labels by edge, then
 * shifts each group along its edge to reduce overlap and writes the final rectangles. Edges are
 * numbered 1 left, 2 right, 3 top, 4 bottom. PlanLabelCentre separately averages the anchors.
 */
#include "plan_label_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

int SaturateToInt(double value) {
  // The negated comparisons also catch NaN, which ends up as INT32_MIN; casting it or an
  // out-of-range double to int would be undefined.
  if (!(value > -2147483648.0)) return INT32_MIN;
  if (!(value < 2147483647.0)) return INT32_MAX;
  return static_cast<int>(value);
}

int64_t Clamp64(int64_t value, int64_t low, int64_t high) {
  // std::clamp requires low <= high, which an empty frame breaks since its high is low - 1.
  return high < low ? low : std::clamp(value, low, high);
}

// Spreads the labels of one edge; sizes and positions in 64 bits so far anchors cannot wrap.
void SpreadEdge(std::vector<PlanEdgeLabel*>& bucket, int edge, const CKTRect& frame) {
  const size_t n = bucket.size();
  if (n == 0) return;
  const bool vertical = edge == 1 || edge == 2;
  std::stable_sort(bucket.begin(), bucket.end(), [vertical](PlanEdgeLabel* a, PlanEdgeLabel* b) {
    return vertical ? a->anchorY < b->anchorY : a->anchorX < b->anchorX;
  });
  const int64_t low = vertical ? frame.y : frame.x;
  const int64_t high = low + (vertical ? int64_t{frame.height} : int64_t{frame.width}) - 1;
  std::vector<int64_t> size(n);
  std::vector<int64_t> pos(n);
  for (size_t i = 0; i < n; ++i) {
    const PlanEdgeLabel* l = bucket[i];
    const int64_t extent = std::max(0, vertical ? l->height : l->width);
    // Weight scales the space a label claims: 40 pixels at weight 128 reserve 20, and at weight 0
    // none.
    size[i] = extent * std::clamp(l->weight, 0, 255) / 255;
    pos[i] = Clamp64(vertical ? l->edgeY : l->edgeX, low, high);
  }
  // Positions are label centres. Working outwards from the middle label, lower neighbours move
  // down: centres 50 and 55 with size 20 need 71, so the first becomes 34.
  for (size_t k = n / 2; k >= 1; --k) {
    const int64_t need = pos[k - 1] + size[k - 1] + 1;
    if (pos[k] < need) pos[k - 1] -= need - pos[k];
  }
  for (size_t k = n / 2; k + 2 <= n; ++k) {
    const int64_t need = pos[k] + size[k] + 1;
    if (pos[k + 1] < need) pos[k + 1] += need - pos[k + 1];
  }
  // The pass above may have pushed labels past the low end; push them back in, stopping at the
  // first that already fits.
  int64_t e = low;
  for (size_t i = 0; i < n && pos[i] - size[i] / 2 < e; ++i) {
    pos[i] = e + size[i] / 2;
    e = pos[i] + size[i] - size[i] / 2;
  }
  // This pass runs last, so when the edge is too short the excess spills over the low end.
  e = high;
  for (size_t i = n; i-- > 0 && pos[i] + size[i] / 2 > e;) {
    pos[i] = e - size[i] / 2;
    e = pos[i] - (size[i] - size[i] / 2);
  }
  for (size_t i = 0; i < n; ++i) {
    PlanEdgeLabel* l = bucket[i];
    const int64_t w = l->rectWidth;
    const int64_t h = l->rectHeight;
    int64_t x = 0;
    int64_t y = 0;
    switch (edge) {
      case 1: x = frame.x; y = pos[i] - h / 2; break;
      case 2: x = int64_t{frame.x} + frame.width - 1 - w; y = pos[i] - h / 2; break;
      case 3: x = pos[i] - w / 2; y = frame.y; break;
      default: x = pos[i] - w / 2; y = int64_t{frame.y} + frame.height - 1 - h; break;
    }
    l->rect = CKTRect(SaturateToInt(static_cast<double>(x)), SaturateToInt(static_cast<double>(y)),
                      l->rectWidth, l->rectHeight);
    l->placed = true;
  }
}

}  // namespace

void PlanLabelCentre(const std::vector<PlanEdgeLabel>& labels, const CKTRect& viewRect, int* x, int* y) {
  if (labels.size() >= 2) {
    // 64-bit sums keep many large anchors from overflowing.
    int64_t sx = 0;
    int64_t sy = 0;
    for (const PlanEdgeLabel& l : labels) {
      sx += l.anchorX;
      sy += l.anchorY;
    }
    *x = static_cast<int>(sx / static_cast<int64_t>(labels.size()));
    *y = static_cast<int>(sy / static_cast<int64_t>(labels.size()));
    return;
  }
  *x = viewRect.x + viewRect.width / 2;
  *y = viewRect.y + viewRect.height / 2;
}

// The label's centre lands on the view rectangle shrunk by half the label size. In an 800 × 600
// view, a 100 × 40 label anchored at (700, 350) gets edge 2 at (750, 358).
void ChoosePlanLabelEdge(PlanEdgeLabel* label, int width, int height) {
  const double halfW = width / 2.0;
  const double halfH = height / 2.0;
  const double dx = label->anchorX - halfW;
  const double dy = label->anchorY - halfH;
  const double hx = halfW - label->width / 2.0;
  const double hy = halfH - label->height / 2.0;
  // |dx / dy| > hx / hy without dividing by either.
  if (dx != 0.0 && std::fabs(dx) * hy > hx * std::fabs(dy)) {
    const double s = dy / dx;
    if (dx < 0) {
      label->edge = 1;
      label->edgeX = label->width / 2;
      label->edgeY = SaturateToInt(halfH - hx * s);
    } else {
      label->edge = 2;
      label->edgeX = SaturateToInt(width - label->width / 2.0);
      label->edgeY = SaturateToInt(halfH + hx * s);
    }
    return;
  }
  const double s = dy != 0.0 ? dx / dy : 0.0;
  // An anchor exactly at the centre also comes here, with s = 0, and goes to the middle of the top
  // edge.
  if (dy <= 0) {
    label->edge = 3;
    label->edgeX = SaturateToInt(halfW - hy * s);
    label->edgeY = SaturateToInt(label->height / 2.0);
  } else {
    label->edge = 4;
    label->edgeX = SaturateToInt(halfW + hy * s);
    label->edgeY = SaturateToInt(height - label->height / 2.0);
  }
}

void PlacePlanEdgeLabels(std::vector<PlanEdgeLabel>* labels, int width, int height, const CKTRect& frame) {
  std::vector<PlanEdgeLabel*> buckets[4];
  for (PlanEdgeLabel& label : *labels) {
    label.placed = false;
    if (label.mode != 1) continue;
    ChoosePlanLabelEdge(&label, width, height);
    std::vector<PlanEdgeLabel*>& bucket = buckets[label.edge - 1];
    // Labels beyond the limit stay unplaced and keep their old rect, so earlier entries in the
    // vector win.
    if (static_cast<int>(bucket.size()) < kMaxLabelsPerEdge) bucket.push_back(&label);
  }
  for (int edge = 1; edge <= 4; ++edge) SpreadEdge(buckets[edge - 1], edge, frame);
}
