#pragma once
// Edge labels of a plan view: labels of placement mode 1 are pushed out to the edge of the
// view that lies in their anchor's direction and spread along it so that they do not
// overlap. The overlays give their anchors, sizes and weights and are moved to the rects.
#include <vector>

#include "ktrect.h"

struct PlanEdgeLabel {
  int mode = 1;              // 1 edge label; other modes are not placed here
  int anchorX = 0;           // view pixels
  int anchorY = 0;
  int width = 0;             // the label's size for the layout
  int height = 0;
  int rectWidth = 0;         // its rect's size for the layout
  int rectHeight = 0;
  int weight = 255;          // 0..255: the share of its size it takes along the edge
  // Results: the edge (1 left, 2 right, 3 top, 4 bottom, 0 none), its point there and the
  // rect; `placed` stays false for a label its edge had no room for (it keeps its place).
  int edge = 0;
  int edgeX = 0;
  int edgeY = 0;
  bool placed = false;
  CKTRect rect;
};

constexpr int kMaxLabelsPerEdge = 32;

// The mean of the anchors of at least two labels, else the centre of the view's rect.
void PlanLabelCentre(const std::vector<PlanEdgeLabel>& labels, const CKTRect& viewRect, int* x, int* y);

// The edge and the point on it for one label in a W x H view. An anchor at the centre has
// no direction: it goes to the top edge at W/2.
void ChoosePlanLabelEdge(PlanEdgeLabel* label, int width, int height);

// Places every mode-1 label of a W x H view inside the frame.
void PlacePlanEdgeLabels(std::vector<PlanEdgeLabel>* labels, int width, int height, const CKTRect& frame);
