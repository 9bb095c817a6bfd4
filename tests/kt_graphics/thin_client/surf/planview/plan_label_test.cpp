// Edge labels against the Python model of the placement (tools/oracles/plan_label_oracle.py):
// edge choice, the 32-label buckets, weights and the spreading inside the frame.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "plan_label_placement.h"
#include "test_support.h"

namespace {

PlanEdgeLabel Label(int ax, int ay, int w = 40, int h = 20, int weight = 255) {
  PlanEdgeLabel l;
  l.anchorX = ax;
  l.anchorY = ay;
  l.width = w;
  l.height = h;
  l.rectWidth = w;
  l.rectHeight = h;
  l.weight = weight;
  return l;
}

// Places the labels and compares every edge, point and rect with the model.
void ExpectModel(std::vector<PlanEdgeLabel> labels, int width, int height, const CKTRect& frame) {
  std::ostringstream json;
  json << "{\"view\":[" << width << "," << height << "],\"frame\":[" << frame.x << "," << frame.y << ","
       << frame.width << "," << frame.height << "],\"labels\":[";
  for (size_t i = 0; i < labels.size(); ++i) {
    const PlanEdgeLabel& l = labels[i];
    json << (i ? "," : "") << "{\"anchor\":[" << l.anchorX << "," << l.anchorY << "],\"size\":[" << l.width
         << "," << l.height << "],\"rect\":[" << l.rectWidth << "," << l.rectHeight
         << "],\"weight\":" << l.weight << "}";
  }
  json << "]}";
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/plan_label_oracle.py", {}, json.str(), &ok);
  ASSERT_TRUE(ok) << out;
  PlacePlanEdgeLabels(&labels, width, height, frame);
  std::istringstream lines(out);
  std::string line;
  for (const PlanEdgeLabel& l : labels) {
    ASSERT_TRUE(std::getline(lines, line));
    std::ostringstream got;
    got << l.edge << " " << l.edgeX << " " << l.edgeY << " | ";
    if (l.placed) {
      got << l.rect.x << " " << l.rect.y << " " << l.rect.width << " " << l.rect.height;
    } else {
      got << "-";
    }
    EXPECT_EQ(got.str(), line) << "anchor " << l.anchorX << "," << l.anchorY;
  }
}

TEST(PlanEdgeLabels, ThreeCoincidingLabelsEndUp21Apart) {
  // Level with the centre of a 400 x 200 view, left of it: all three at y = 100 on the left.
  std::vector<PlanEdgeLabel> labels = {Label(-50, 100), Label(-40, 100), Label(-30, 100)};
  PlacePlanEdgeLabels(&labels, 400, 200, CKTRect(0, 0, 400, 200));
  EXPECT_EQ(labels[0].edge, 1);
  EXPECT_EQ(labels[1].rect.y + 10, 100) << "the middle one stays";
  EXPECT_EQ(labels[1].rect.y - labels[0].rect.y, 21);
  EXPECT_EQ(labels[2].rect.y - labels[1].rect.y, 21);
}

TEST(PlanEdgeLabels, EdgeChoiceAndSpreadingMatchTheModel) {
  // Straight above the centre, level with it, at the centre, far off the screen, weight 0.
  ExpectModel({Label(200, 10), Label(5, 150), Label(390, 150), Label(200, 150), Label(-2000000000, 7),
               Label(2000000000, 2000000000), Label(100, 290, 40, 20, 0), Label(110, 295)},
              400, 300, CKTRect(10, 10, 380, 280));
  // Crowded edges pushed against both ends of a small frame.
  std::vector<PlanEdgeLabel> crowd;
  for (int i = 0; i < 12; ++i) crowd.push_back(Label(1, 140 + i, 30, 25, 200 + i));
  for (int i = 0; i < 6; ++i) crowd.push_back(Label(150 + 3 * i, 1, 50, 10));
  ExpectModel(crowd, 300, 280, CKTRect(0, 20, 300, 200));
}

TEST(PlanEdgeLabels, A33rdLabelOnOneEdgeIsNotMoved) {
  std::vector<PlanEdgeLabel> labels;
  for (int i = 0; i < 33; ++i) labels.push_back(Label(0, 100 + i, 10, 4));
  labels[32].rect = CKTRect(7, 7, 7, 7);
  PlacePlanEdgeLabels(&labels, 400, 300, CKTRect(0, 0, 400, 300));
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(labels[i].placed) << i;
  EXPECT_FALSE(labels[32].placed);
  EXPECT_EQ(labels[32].rect, CKTRect(7, 7, 7, 7));
  ExpectModel(labels, 400, 300, CKTRect(0, 0, 400, 300));
}

TEST(PlanEdgeLabels, CentreOfAnchorsOrOfTheView) {
  int x = 0, y = 0;
  PlanLabelCentre({Label(10, 20)}, CKTRect(5, 5, 101, 51), &x, &y);
  EXPECT_EQ(x, 55);
  EXPECT_EQ(y, 30);
  PlanLabelCentre({Label(10, 20), Label(21, -5), Label(2000000000, 2000000000)}, CKTRect(), &x, &y);
  EXPECT_EQ(x, (10 + 21 + 2000000000LL) / 3);
  EXPECT_EQ(y, (20 - 5 + 2000000000LL) / 3);
}

}  // namespace
