// Colour ramps against the independent model in tools/oracles/colormap_oracle.py, plus the
// stated cases of the gradient and the quantiser.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "colormap.h"
#include "test_support.h"

namespace {

// Checks colour ramps, the 565 quantiser and the gradient and position maps against a Python
// model, with literals for the cases that are stated outright. A test pushes a text query and its
// own result side by side, sends the queries through AskOracle, and compares the answers by index
// as hexadecimal text. The two lists must therefore grow in step, and the model must answer one
// line per query, in order. Batching keeps the larger tests to a single Python process.
std::vector<std::string> AskOracle(const std::vector<std::string>& queries) {
  std::string input;
  for (const std::string& query : queries) input += query + "\n";
  bool ok = false;
  const std::string output =
      kttest::RunPythonWithInput("tools/oracles/colormap_oracle.py", {}, input, &ok);
  EXPECT_TRUE(ok);
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), queries.size());
  // Pads with empty strings when the model fails or answers short, so callers can index up to
  // queries.size() and get a mismatch instead of reading out of bounds. EXPECT is used above
  // because ASSERT cannot return from a function that yields a value.
  lines.resize(queries.size());
  return lines;
}

std::string Hex(uint32_t v) {
  char text[16];
  // Lower case, no prefix and no leading zeros; the comparison is textual, so the model has to
  // print the same form.
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

const uint32_t kColorPairs[][2] = {
    {0x102030, 0xF0E0D0}, {0xFFFFFF, 0x000000}, {0x00C8C8C8, 0x00FF8000}, {0x7F7F7F, 0x7F7F7F}};

TEST(GradientProfileTest, AllProfilesMatchTheModel) {
  std::vector<std::string> queries;
  std::vector<uint32_t> got;
  for (const auto& pair : kColorPairs) {
    for (int profile = 0; profile <= 5; ++profile) {
      for (int b : {1, 2, 7, 50, 199, 200, 1000}) {
        // Small b repeats positions, as b = 1 gives 0, 1, 0, 0, 0, 1; that is harmless, because
        // each repeat gets its own query.
        for (int a : {0, 1, b / 3, b / 2, b - 1, b}) {
          GradientProfile evaluator(pair[0], pair[1]);
          evaluator.SetProfile(profile);
          char query[96];
          std::snprintf(query, sizeof query, "profile 0x%x 0x%x %d %d %d", pair[0], pair[1],
                        profile, a, b);
          queries.push_back(query);
          got.push_back(evaluator.ColorAt(a, b));
          std::snprintf(query, sizeof query, "opaque 0x%x 0x%x %d %d %d", pair[0], pair[1],
                        profile, a, b);
          queries.push_back(query);
          got.push_back(evaluator.ColorAtOpaque(a, b));
        }
      }
    }
  }
  // One process answers all 4 * 6 * 7 * 6 * 2 = 2016 queries.
  const std::vector<std::string> expected = AskOracle(queries);
  for (size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(Hex(got[i]), expected[i]) << queries[i];
  }
}

TEST(GradientProfileTest, StartOfTheRampIsNotQuiteTheFirstColour) {
  GradientProfile linear(0x00FF8040, 0);
  // Worked per channel: 0xFF gives 254, 0x80 gives 127.5 cut to 127, and 0x40 gives 63.75 cut to
  // 63.
  EXPECT_EQ(linear.ColorAt(0, 10), 0x00FE7F3Fu);  // A x 255 / 256 per channel
  GradientProfile falling(0x00FF8040, 0xFFFFFF);
  falling.SetProfile(2);
  EXPECT_EQ(falling.ColorAt(0, 10), 0x00FE7F3Fu);  // same as w = 0
  EXPECT_EQ(falling.ColorAtOpaque(0, 10) >> 24, 0xFFu);
}

TEST(Dither565Test, QuantisedEntriesMatchTheModel) {
  std::vector<std::string> queries;
  std::vector<uint32_t> got;
  for (int v = 0; v <= 255; v += 3) {
    // The second set moves the channels apart, so that a swapped channel shows up: v = 3 gives 3,
    // 252, 21.
    const int channelSets[2][3] = {{v, v, v}, {v, 255 - v, (v * 7) & 0xFF}};
    for (const auto& c : channelSets) {
      Dither565 quantiser;
      quantiser.Set(c[0], c[1], c[2]);
      EXPECT_EQ(quantiser.runCount, 1);
      got.push_back(quantiser.runEntries[0]);
      char query[64];
      std::snprintf(query, sizeof query, "dither %d %d %d", c[0], c[1], c[2]);
      queries.push_back(query);
    }
  }
  const std::vector<std::string> expected = AskOracle(queries);
  for (size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(Hex(got[i]), expected[i]) << queries[i];
  }
}

TEST(Dither565Test, StatedEntriesAndSaturatingAdd) {
  Dither565 quantiser;
  quantiser.Set(255, 255, 255);
  EXPECT_EQ(quantiser.runEntries[0], 0xFFFFu);
  quantiser.Set(0, 0, 0);
  EXPECT_EQ(quantiser.runEntries[0], 0u);
  quantiser.Set(100, 0, 0);
  // Red sits in the top five bits of the 16-bit entry, hence the shift by 11.
  EXPECT_EQ(quantiser.runEntries[0] >> 11, 13u);  // the far side of the nearer level 12

  quantiser.SetColor(0x00102030);
  uint32_t pixels[3] = {0x80F0F0F0, 0x01000000, 0x00FFFFFF};
  // Each channel is added on its own and stops at 255: 0xF0 + 0x10 would be 0x100 and must not
  // carry into its neighbour. The pixel's top byte is kept.
  quantiser.AddTo(pixels, 3, 0);
  EXPECT_EQ(pixels[0], 0x80FFFFFFu);
  EXPECT_EQ(pixels[1], 0x01102030u);
  EXPECT_EQ(pixels[2], 0x00FFFFFFu);

  uint32_t filled[4] = {};
  quantiser.Set(255, 255, 255);
  // With a single run every position yields the same entry, so all four words, and the Next call
  // after them, give 0xFFFF.
  quantiser.Fill(filled, 4, 3);
  for (uint32_t word : filled) EXPECT_EQ(word, 0xFFFFu);
  EXPECT_EQ(quantiser.Next(), 0xFFFFu);
}

// One gradient to compare with the model. Mode is the number of colours, and c2 is used only in
// mode 3, though the query always carries it.
struct GradientCase {
  int mode;
  uint32_t c0, c1, c2;
  int lines;
};

TEST(CGradient2DTest, RunsAndLineColoursMatchTheModel) {
  const GradientCase cases[] = {
      {2, 0x000000, 0xFFFFFF, 0, 16},       {2, 0x102030, 0xF0E0D0, 0, 1},
      {2, 0x00FF0000, 0x0000FF00, 0, 37},   {3, 0x202020, 0xC0C0C0, 0x404040, 50},
      {3, 0x102030, 0xF0E0D0, 0x00FF00, 199}, {3, 0x102030, 0xF0E0D0, 0x00FF00, 200},
      {3, 0x00FF00, 0x0000FF, 0xFF0000, 3},
  };
  for (const GradientCase& c : cases) {
    CGradient2D gradient;
    if (c.mode == 2) {
      gradient.SetTwoColors(c.c0, c.c1, c.lines);
    } else {
      gradient.SetThreeColors(c.c0, c.c1, c.c2, c.lines);
    }
    char query[96];
    std::snprintf(query, sizeof query, "grad %d 0x%x 0x%x 0x%x %d", c.mode, c.c0, c.c1, c.c2,
                  c.lines);
    std::string got;
    for (int i = 0; i < c.lines; ++i) {
      got += (i ? "," : "") + Hex(uint32_t(gradient.GetRuns()[i]));
      EXPECT_EQ(gradient.GetRunLengths()[i], 1);
    }
    got += ";";
    for (int i = 0; i <= c.lines; ++i) got += (i ? "," : "") + Hex(gradient.ColorAt(i));
    EXPECT_EQ(got, AskOracle({query})[0]) << query;
  }
}

TEST(CGradient2DTest, SolidnessEndColourAndLineFill) {
  CGradient2D gradient;
  EXPECT_TRUE(gradient.IsSolid());  // mode 0
  gradient.SetTwoColors(0x000000, 0x0000FF, 4);
  EXPECT_FALSE(gradient.IsSolid());
  EXPECT_NE(gradient.ColorAt(3), 0x0000FFu);  // last line is not yet colour 1
  EXPECT_EQ(gradient.ColorAt(4), 0x0000FFu);
  EXPECT_EQ(gradient.ColorAt(99), 0x0000FFu);
  gradient.SetThreeColors(5, 5, 5, 4);
  EXPECT_TRUE(gradient.IsSolid());

  gradient.SetTwoColors(0x000000, 0x0000FF, 4);
  // Two rows of three pixels in a stride of 4; opacity 50 blends with e = 128.
  uint32_t pixels[8];
  for (uint32_t& p : pixels) p = 0x12FF00FE;
  gradient.FillLines(pixels, 0, 2, 3, 9, 4, 50);
  // Line 2: colour 0x00007F; red (0xFE, 0x7F) -> (128*0x7F + 128*0xFE) >> 8 = 0xBE.
  EXPECT_EQ(pixels[0], 0xFF7F00BEu);
  EXPECT_EQ(pixels[3], 0x12FF00FEu);  // outside the width
  EXPECT_EQ(pixels[4], ((128u * 0xBF + 128u * 0xFE) >> 8) | 0xFF7F0000u);
  gradient.FillLines(pixels, 0, -5, 1, 1, 4, 100);
  EXPECT_EQ(pixels[0], 0xFF000000u);  // first line clamped to 0
  gradient.FillLines(pixels, 0, 4, 3, 5, 4, 100);  // no lines left: nothing written
  EXPECT_EQ(pixels[1], 0xFF7F00BEu);
}

TEST(ColorMapTest, ThreeStopAndLensMapsMatchTheModel) {
  C3PosColorMap automatic(30, 0x00C8C8C8);
  EXPECT_EQ(automatic.color2, 0x00FFFFFFu);
  EXPECT_EQ(automatic.split, 20);
  C3PosColorMap explicitMap(100, 40, 0x000000, 0x808080, 0x00FF0000);
  CNonLinearColorMap lens(64, 20, 0x00204060, 0x00E0C0A0);
  std::vector<std::string> queries;
  std::vector<uint32_t> got;
  // Positions bracket the splits at 20 and 40, touch the ends at 64 and 100, and run out of range
  // on both sides.
  for (int p : {-5, 0, 1, 19, 20, 21, 39, 40, 41, 63, 64, 99, 100, 150}) {
    char query[96];
    std::snprintf(query, sizeof query, "map3auto 30 0xC8C8C8 %d", p);
    queries.push_back(query);
    got.push_back(automatic.GetColor(p));
    std::snprintf(query, sizeof query, "map3 100 40 0 0x808080 0xFF0000 %d", p);
    queries.push_back(query);
    got.push_back(explicitMap.GetColor(p));
    // The lens map is asked only within its length of 64, while the three-stop maps also take
    // positions outside theirs.
    if (p >= 0 && p <= 64) {
      std::snprintf(query, sizeof query, "lens 64 20 0x204060 0xE0C0A0 %d", p);
      queries.push_back(query);
      got.push_back(lens.GetColor(p));
    }
  }
  const std::vector<std::string> expected = AskOracle(queries);
  for (size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(Hex(got[i]), expected[i]) << queries[i];
}

TEST(ColorMapTest, DegenerateLengthsDoNotDivideByZero) {
  GradientProfile profile(0x00FFFFFF, 0);
  for (int p = 0; p <= 5; ++p) {
    profile.SetProfile(p);
    // The results are dropped on purpose. An integer division by zero would usually end the
    // process, so returning at all is the check, repeated for each profile.
    profile.ColorAt(3, 0);
    profile.ColorAtOpaque(3, 0);
  }
  C3PosColorMap empty(0, 0, 1, 2, 3);
  EXPECT_EQ(empty.GetColor(5), 1u);
  CNonLinearColorMap tiny(2, 1, 0x10, 0x20);
  tiny.GetColor(0);
  tiny.GetColor(2);
  CGradient2D gradient;
  gradient.SetTwoColors(1, 2, 0);
  EXPECT_EQ(gradient.GetLineCount(), 0);
  // Zero lines leave no strip at all, so a caller has to expect a null pointer here.
  EXPECT_EQ(gradient.GetStrip(), nullptr);
}

}  // namespace
