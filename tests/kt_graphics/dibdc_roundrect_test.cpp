// Corner profiles and rounded rectangles of CKTDibDC against the independent model in
// tools/oracles/roundrect_oracle.py, plus the cases worth stating by hand.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dibdc.h"
#include "report_capture.h"
#include "raster_script.h"
#include "shadepoly.h"
#include "test_support.h"

namespace {

// Tests rounded shapes in two layers: the quarter-circle point lists, and the fills and frames
// drawn with rounded corners. Point lists are turned into text by Show and compared with answers
// from the Python model, which Oracle fetches in one batch. Shapes are described as small scripts
// run both on a real surface and by the model, and the pixels under each script's name are
// compared. Tests by hand use Cleared, a surface with a known background, for masks, alpha, small
// radii and sizes near the int32_t limits.
std::string Show(const CPointList& list) {
  std::ostringstream text;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    text << (i ? " " : "") << list.GetX(i) << "," << list.GetY(i);
  }
  return text.str();
}

// One model answer per query line ("points R ONE", "build R ONE MODE", "inset P...").
std::vector<std::string> Oracle(const std::vector<std::string>& queries) {
  std::string input;
  for (const std::string& q : queries) {
    input += q + "\n";
  }
  bool ok = false;
  std::istringstream out(
      kttest::RunPythonWithInput("tools/oracles/roundrect_oracle.py", {"batch"}, input, &ok));
  // ASSERT needs a function returning void, so failures are only noted here and the function goes
  // on.
  EXPECT_TRUE(ok);
  std::vector<std::string> answers;
  std::string line;
  while (std::getline(out, line)) {
    answers.push_back(line);
  }
  EXPECT_EQ(answers.size(), queries.size());
  // Missing answers become empty strings, so callers can index up to queries.size() and the gap
  // shows as a mismatch.
  answers.resize(queries.size());
  return answers;
}

TEST(DibDCCornerPoints, KnownProfiles) {
  // A profile runs from (0, r) to (r, 0). With one point per row, (0, 3) goes because (1, 3) lies
  // further out in the same row.
  struct Case {
    int radius;
    bool onePerRow;
    const char* points;
  } cases[] = {
      {3, false, "0,3 1,3 2,2 3,1 3,0"},
      {3, true, "1,3 2,2 3,1 3,0"},  // the widest point of each row
      {1, false, "0,1 1,0"},
      {0, false, "0,0"},
      {0, true, "0,0"},
  };
  CPointList list;
  for (const Case& c : cases) {
    // The list is reused between cases, so each call has to replace the old points.
    CKTDibDC::QuarterCirclePoints(&list, c.radius, c.onePerRow);
    EXPECT_EQ(Show(list), c.points) << c.radius << " " << c.onePerRow;
  }
}

TEST(DibDCCornerPoints, ProfilesMatchModelForManyRadii) {
  // The model also checks that each profile is 8-connected and within a pixel of the
  // true circle.
  std::vector<std::string> queries;
  std::vector<std::string> ours;
  CPointList list;
  for (int radius : {2, 4, 5, 7, 12, 19, 33, 64}) {
    for (int one : {0, 1}) {
      CKTDibDC::QuarterCirclePoints(&list, radius, one != 0);
      queries.push_back("points " + std::to_string(radius) + " " + std::to_string(one));
      ours.push_back(Show(list));
    }
  }
  const std::vector<std::string> model = Oracle(queries);
  for (size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(ours[i], model[i]) << queries[i];
  }
}

TEST(DibDCCornerPoints, BuildModesMatchModel) {
  std::vector<std::string> queries;
  std::vector<std::string> ours;
  CPointList list;
  for (int mode : {0, 1, 2, 0x20, 0x21, 0x44}) {
    for (int radius : {1, 2, 3, 6, 11}) {
      for (int one : {0, 1}) {
        list.Clear();
        list.Push(99, 99);  // modes without a profile leave the list as it was
        CKTDibDC::BuildCornerPoints(&list, radius, one != 0, mode);
        queries.push_back("build " + std::to_string(radius) + " " + std::to_string(one) + " " +
                          std::to_string(mode));
        ours.push_back(Show(list));
      }
    }
  }
  const std::vector<std::string> model = Oracle(queries);
  for (size_t i = 0; i < queries.size(); ++i) {
    // The model does not know the marker point, so it answers "unchanged", which here means that
    // the marker is still alone in the list.
    EXPECT_EQ(ours[i], model[i] == "unchanged" ? "99,99" : model[i]) << queries[i];
  }
}

TEST(DibDCCornerPoints, InsetMovesInwardAndDropsRepeats) {
  CPointList list;
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 4}, {1, 4}, {2, 3}, {3, 2}, {4, 1},
                                                      {4, 0}, {3, 3}}) {
    list.Push(x, y);
  }
  const std::string input = Show(list);
  CKTDibDC::InsetCornerPoints(&list);
  EXPECT_EQ(Show(list), Oracle({"inset " + input})[0]);
  // The larger coordinate drops by one, x on a tie: (1, 4) becomes (1, 3) and (3, 3) becomes (2,
  // 3). (2, 3) and (3, 2) both land on (2, 2), which is kept once, so seven points give six.
  EXPECT_EQ(Show(list), "0,3 1,3 2,2 3,1 3,0 2,3");
}

// The name must be the word after emit in the script, since both result sets are looked up by it.
struct ScriptCase {
  const char* name;
  const char* script;
};

// Each script begins with its own surface command, so they do not depend on each other when joined
// into one text. A last argument of -1 to roundex sets every bit of the corner mask.
const ScriptCase kScripts[] = {
    {"ex_all", "surface 30 24 0\nroundex 0xFF00FF00 2 3 25 19 6 0 -1\nemit ex_all"},
    {"ex_inset", "surface 30 24 0\nroundex 0xFF00FF00 2 3 25 19 6 2 -1\nemit ex_inset"},
    {"ex_masks", "surface 64 20 0\nroundex 1 0 0 15 15 5 0 2\nroundex 2 16 0 15 15 5 0 5\n"
                 "roundex 3 32 0 15 15 5 0 8\nroundex 4 48 0 15 15 5 0 0\nemit ex_masks"},
    {"ex_clip_origin", "surface 30 24 0\nclip 3 2 14 30\norigin -2 4\n"
                       "roundex 7 0 -6 22 20 8 0 -1\nemit ex_clip_origin"},
    {"ex_big_radius", "surface 30 24 0\nroundex 8 4 4 9 14 1000 0 -1\n"
                      "roundex 9 16 2 10 10 2147483647 2 -1\nemit ex_big_radius"},
    {"ex_tiny", "surface 16 8 0\nroundex 1 1 1 1 1 3 0 -1\nroundex 2 4 1 2 3 3 0 -1\n"
                "roundex 3 8 1 0 5 3 0 -1\nroundex 4 10 1 3 -4 3 0 -1\nemit ex_tiny"},
    {"smooth_20", "surface 24 24 0x11\nsmooth 0x00336699 2 2 20 20 4\nemit smooth_20"},
    {"smooth_odd_origin", "surface 40 30 0\norigin 3 -2\nsmooth 0x10203040 -4 0 31 21 9\n"
                          "emit smooth_odd_origin"},
    {"smooth_big_radius", "surface 24 24 0x11\nsmooth 0xABCDEF 5 6 9 7 12\n"
                          "smooth 0x123456 16 16 10 10 2147483647\nemit smooth_big_radius"},
    {"smooth_empty", "surface 16 16 0x11\nsmooth 5 4 4 0 6 3\nsmooth 5 4 4 6 -2 3\n"
                     "emit smooth_empty"},
    {"corners", "surface 60 20 0x22\ncorners 1 0 0 14 14 5 0\ncorners 2 15 0 14 14 5 1\n"
                "corners 3 30 0 14 14 5 2\ncorners 4 45 0 14 14 5 0x20\nemit corners"},
    {"corners_edges", "surface 30 20 0x22\norigin -3 -2\ncorners 5 0 0 20 25 40 0\n"
                      "corners 6 28 4 6 6 0 0\nemit corners_edges"},
    {"frame", "surface 40 24 0\nframe 1 1 1 20 15 4\nframe 2 24 2 10 10 0\nemit frame"},
    {"frame_meeting_arcs", "surface 40 24 0\nframe 3 1 1 10 10 5\nframe 4 14 1 11 7 100\n"
                           "frame 5 28 1 8 20 4\nemit frame_meeting_arcs"},
    {"frame_clip", "surface 40 24 0\nclip 5 4 20 12\nframe 6 2 2 30 18 7\nemit frame_clip"},
};

TEST(DibDCRoundRect, ScriptsMatchModel) {
  std::string all;
  for (const ScriptCase& c : kScripts) {
    all += std::string(c.script) + "\n";
  }
  const rastertest::Emits expected =
      rastertest::RunOnOracle("tools/oracles/roundrect_oracle.py", all);
  ASSERT_FALSE(expected.empty()) << "oracle failed";
  for (const ScriptCase& c : kScripts) {
    const rastertest::Emits ours = rastertest::RunOnSurface(c.script);
    // Checked first because at() throws for a missing name.
    ASSERT_EQ(ours.count(c.name), 1u) << c.name;
    ASSERT_EQ(expected.count(c.name), 1u) << c.name;
    EXPECT_EQ("", rastertest::FirstDifference(ours.at(c.name), expected.at(c.name),
                                              rastertest::FirstSurfaceWidth(c.script)))
        << c.name;
  }
}

class Cleared : public CKTDibDC {
 public:
  Cleared(int w, int h, uint32_t value) : CKTDibDC(w, h) { FillRect(value, 0, 0, w, h); }
  // Reads through the pointer without a range check of its own, so x and y must lie on the
  // surface.
  uint32_t At(int x, int y) { return *GetPixelPtr(x, y); }
  int Count(uint32_t value) {
    int n = 0;
    for (int y = 0; y < GetHeight(); ++y) {
      for (int x = 0; x < GetWidth(); ++x) {
        n += At(x, y) == value;
      }
    }
    return n;
  }
};

TEST(DibDCRoundRect, CornerMasksByHand) {
  Cleared square(12, 12, 0);
  // The last argument picks the corners to round, one bit each: 0 leaves all 12 * 12 = 144 pixels
  // filled, and 2 rounds the top-left corner alone.
  square.FillRoundRectEx(5, 0, 0, 12, 12, 4, 0, 0);
  EXPECT_EQ(square.Count(5), 144);  // mask 0: every corner square

  Cleared topLeft(12, 12, 0);
  topLeft.FillRoundRectEx(5, 0, 0, 12, 12, 4, 0, 2);
  EXPECT_EQ(topLeft.At(0, 0), 0u);
  EXPECT_EQ(topLeft.At(11, 0), 5u);
  EXPECT_EQ(topLeft.At(0, 11), 5u);
  EXPECT_EQ(topLeft.At(11, 11), 5u);
}

TEST(DibDCRoundRect, SmoothCornersFadeThroughAlpha) {
  Cleared s(20, 20, 0);
  s.FillRoundRectSmooth(0x00336699, 0, 0, 20, 20, 4);
  // The background is 0, so the colour with alpha 0 proves that the pixel was written and not
  // skipped.
  EXPECT_EQ(s.At(0, 0), 0x00336699u);          // far corner: alpha 0
  EXPECT_EQ(s.At(19, 19), 0x00336699u);
  EXPECT_EQ(s.At(10, 10), 0xFF336699u);        // inside: opaque
  EXPECT_EQ(s.At(10, 0), 0xFF336699u);         // straight edge: opaque
  const uint32_t arc = s.At(1, 1) >> 24;       // on the arc: in between
  EXPECT_GT(arc, 0u);
  EXPECT_LT(arc, 255u);
}

TEST(DibDCRoundRect, SmoothRadiusBeyondRectangleStaysInside) {
  // The corner squares are radius x radius; pixels of them outside the rectangle, and
  // those beyond the surface, must not be written (nor clamped onto the edge).
  Cleared s(32, 20, 0x11);
  // Radius 40 dwarfs the 6 x 4 rectangle; the next one starts on the surface but would run to
  // column 38 and row 26 of a 32 x 20 surface.
  s.FillRoundRectSmooth(0x00ABCDEF, 25, 15, 6, 4, 40);
  s.FillRoundRectSmooth(0x00ABCDEF, 29, 17, 10, 10, 3);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool inFirst = x >= 25 && x < 31 && y >= 15 && y < 19;
      // No upper bounds are needed: the rectangle reaches past the right and bottom edges, where
      // the loops stop.
      const bool inSecond = x >= 29 && y >= 17;
      if (!inFirst && !inSecond) {
        ASSERT_EQ(s.At(x, y), 0x11u) << x << "," << y;
      }
    }
  }
}

TEST(DibDCRoundRect, NothingForZeroRadiusCorners) {
  Cleared s(16, 16, 3);
  s.FillRoundCorners(9, 0, 0, 16, 16, 0, 0);
  // A negative radius counts as none: all 16 * 16 pixels keep the value 3.
  s.FillRoundCorners(9, 0, 0, 16, 16, -5, 2);
  EXPECT_EQ(s.Count(3), 256);
}

TEST(DibDCRoundRect, FrameWithRadiusZeroIsPlainOutline) {
  Cleared s(10, 8, 0);
  s.FrameRoundRect(4, 1, 1, 6, 5, 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 10; ++x) {
      // Width 6 and height 5 from (1, 1) end at column 6 and row 5, both part of the outline.
      const bool inRect = x >= 1 && x <= 6 && y >= 1 && y <= 5;
      const bool border = inRect && (x == 1 || x == 6 || y == 1 || y == 5);
      ASSERT_EQ(s.At(x, y), border ? 4u : 0u) << x << "," << y;
    }
  }
}

TEST(DibDCRoundRect, ExtremeSizesAreRefusedOrClippedWithoutHanging) {
  // Must exist before the drawing calls, whose error reports it collects.
  kttest::ReportCapture capture;
  Cleared s(16, 16, 0);
  s.FillRoundRectEx(1, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, 0, -1);
  s.FillRoundCorners(1, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, 0);
  s.FrameRoundRect(1, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX);
  s.FillRoundRectSmooth(1, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX);
  const std::vector<std::string> g_logLines = capture.LogLines();
  EXPECT_EQ(s.Count(0), 256);
  ASSERT_FALSE(g_logLines.empty());
  EXPECT_NE(g_logLines[0].find("ERROR:"), std::string::npos) << g_logLines[0];

  // A large rectangle whose corner stays within the limit is still drawn exactly.
  Cleared t(16, 16, 0);
  // The corner is at (-1, -1), so (0, 0) is one pixel in from it diagonally and still outside an
  // arc of radius 10.
  t.FillRoundRectEx(2, -1, -1, 200000, 200000, 10, 0, -1);
  EXPECT_EQ(t.At(0, 0), 0u);   // outside the arc of the top-left corner
  EXPECT_EQ(t.At(15, 15), 2u);
  CPointList huge;
  // A radius this large gives an empty list; its profile would need over two billion points.
  CKTDibDC::QuarterCirclePoints(&huge, INT_MAX, false);
  EXPECT_EQ(huge.GetCount(), 0);
}

}  // namespace
