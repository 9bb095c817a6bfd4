// Skin-template shading of CShadeDIB: ShadeRect, ApplyGloss and AddSpecularRun against the
// numpy model in tools/oracles/shade_oracle.py over random templates, plus the cases worth
// stating by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alphadib.h"
#include "colormap.h"
#include "raster_script.h"
#include "shadedib.h"
#include "test_support.h"

namespace {

// Drives the shading classes in two ways and compares exact pixels. Script cases are run by
// RunShadeScript on the C++ classes and also by the oracle, and the hex dumps stored under each
// emitted name must be equal. The other tests build a small template and target directly, draw
// once or twice, and check words worked out by hand or check that nothing changed. In both ways a
// template must be filled before its shade height is changed, and targets need known contents
// before drawing. Each test makes its own surfaces, so tests share only constant tables and
// helpers.
constexpr char kOracle[] = "tools/oracles/shade_oracle.py";

// Deterministic filler that must agree bit for bit with the oracle's pattern, since both sides
// build their inputs from the same script. The product is taken in uint64_t, where wrapping is
// defined, and cut to its low 32 bits. Seed 0 gives 0 at index 0 and 2654435761 at index 1.
uint32_t PatternValue(int64_t seed, int64_t index) {
  return static_cast<uint32_t>(
      (static_cast<uint64_t>(seed * 1000003 + index) * 2654435761ull) & 0xFFFFFFFFull);
}

// The index counts visible pixels, y * width + x, so the values don't depend on the stride.
// andMask is applied first and orMask last, so an OR bit is set whatever the pattern holds:
// 0xFFFF001F with 0x10 gives coverage 16 to 31, and an andMask of 0 makes each pixel equal orMask.
void FillPattern(CKTDibDC& surface, int64_t seed, uint32_t andMask = 0xFFFFFFFF,
                 uint32_t orMask = 0) {
  for (int32_t y = 0; y < surface.GetHeight(); ++y) {
    uint32_t* row = surface.GetPixelPtr(0, y);
    for (int32_t x = 0; x < surface.GetWidth(); ++x) {
      row[x] = (PatternValue(seed, int64_t{y} * surface.GetWidth() + x) & andMask) | orMask;
    }
  }
}

// Takes width * 4 bytes from each row, so padding words beyond the visible width never enter a
// comparison. Fetching each row through GetPixelPtr also avoids assuming that rows are contiguous.
std::string HexOf(CKTDibDC& surface) {
  std::string hex;
  for (int32_t y = 0; y < surface.GetHeight(); ++y) {
    hex += kttest::ToHex(surface.GetPixelPtr(0, y), size_t(surface.GetWidth()) * 4);
  }
  return hex;
}

// The ops of shade_oracle.py on the C++ classes.
rastertest::Emits RunShadeScript(const std::string& script) {
  rastertest::Emits emits;
  // Both pointers stay null until a surface and a template line have been read, so a script must
  // give those before any op that uses them. A later line of the same kind replaces the object and
  // its state.
  std::unique_ptr<CKTDibDC> target;
  std::unique_ptr<CShadeDIB> tpl;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string op;
    if (!(words >> op) || op[0] == '#') continue;
    // Handled ahead of the number parsing because its argument is a name. The dump is a snapshot
    // of the target at this point in the script.
    if (op == "emit") {
      std::string name;
      words >> name;
      emits[name] = HexOf(*target);
      continue;
    }
    // Parsed as 64-bit with base 0, so decimal, negative and 0x values all work and a mask such as
    // 0xFFFF001F stays positive until u32 narrows it. The indexes are not checked: a shaderect
    // line, for example, must carry ten numbers, 0 to 9.
    std::vector<int64_t> n;
    std::string word;
    while (words >> word) n.push_back(std::strtoll(word.c_str(), nullptr, 0));
    auto i32 = [&](size_t i) { return static_cast<int32_t>(n[i]); };
    auto u32 = [&](size_t i) { return static_cast<uint32_t>(n[i]); };
    if (op == "surface") {
      target = std::make_unique<CKTDibDC>(i32(0), i32(1));
      for (int32_t y = 0; y < target->GetHeight(); ++y) {
        for (int32_t x = 0; x < target->GetWidth(); ++x) target->GetPixelPtr(0, y)[x] = u32(2);
      }
    } else if (op == "pattern") {
      FillPattern(*target, n[0]);
    } else if (op == "template") {
      tpl = std::make_unique<CShadeDIB>(i32(0), i32(1), 0);
      // Runs straight after construction, while each shown row still has its own stored row. After
      // a shadeheight line several shown rows can share one stored row, and a fill would overwrite
      // itself.
      FillPattern(*tpl, n[2], u32(3), u32(4));
    } else if (op == "shadeheight") {
      tpl->SetShadeHeight(i32(0));
    } else if (op == "shaderect") {
      GradientProfile profile(u32(6), u32(7));
      profile.SetProfile(0);
      tpl->ShadeRect(target.get(), i32(0), i32(1), i32(2), i32(3), i32(4), i32(5), profile, u32(8),
                     i32(9));
    } else if (op == "gloss") {
      tpl->ApplyGloss(target.get(), i32(0), i32(1), i32(2), i32(3), i32(4), i32(5));
    } else if (op == "specular") {
      tpl->AddSpecularRun(target.get(), i32(0), i32(1), i32(2), i32(3), i32(4), i32(5), i32(6),
                          i32(7));
    } else if (op == "copygrey") {
      tpl->CopyRedAsGrey(target.get(), i32(0), i32(1), i32(2), i32(3), i32(4), i32(5));
    } else {
      // Parsing goes on after an unknown op. The caller detects it through the "error" key, so no
      // case may use that as its name.
      emits["error"] = "unknown op " + op;
    }
  }
  return emits;
}

struct ScriptCase {
  // Must equal the name on the script's emit line, because it is the key looked up in both result
  // maps.
  const char* name;
  const char* script;  // ends with "emit <name>"
};

// Templates: AND 0xFFFF001F gives coverage 0..31 (outside, edges and inside) with random
// weights and intensities (half of them 128 or more); 0x7F00001F darkens only, with
// intensities below 128; 0x3FFF0013 keeps intensities small and lightens mostly.
const ScriptCase kScripts[] = {
    {"shade_opaque", "surface 24 20 0\npattern 3\ntemplate 18 14 11 0xFFFF001F 0\n"
                     "shaderect 2 3 0 0 18 14 0x00204080 0x00F0C010 0 255\nemit shade_opaque"},
    {"shade_darken_blend", "surface 24 20 0\npattern 4\ntemplate 20 16 12 0x7F00001F 0\n"
                           "shaderect 1 2 0 0 20 16 0x00FF8040 0x00102030 2 255\n"
                           "emit shade_darken_blend"},
    {"shade_alpha", "surface 24 20 0\npattern 5\ntemplate 16 12 13 0xFFFF001F 0\n"
                    "shaderect 4 4 0 0 16 12 0x00808080 0x00FFFFFF 0 160\n"
                    "shaderect 0 0 0 0 16 12 0x00123456 0x00654321 2 77\nemit shade_alpha"},
    {"shade_clipped", "surface 20 16 0\npattern 6\ntemplate 14 12 14 0xFFFF001F 0\n"
                      "shaderect -5 -3 1 2 14 12 0x000000FF 0x00FF0000 2 255\n"
                      "shaderect 12 10 0 0 14 12 0x0000FF00 0x00FF00FF 0 200\n"
                      "shaderect 3 3 -2 -4 30 30 0x00FFFFFF 0x00000000 0 255\n"
                      "emit shade_clipped"},
    {"shade_stretched", "surface 16 30 0\npattern 7\ntemplate 12 10 15 0xFFFF001F 0\n"
                        "shadeheight 26\nshaderect 2 1 0 0 12 26 0x00336699 0x00996633 2 255\n"
                        "shadeheight 6\nshaderect 2 0 0 0 12 6 0x00FFFFFF 0x00000000 0 255\n"
                        "emit shade_stretched"},
    {"gloss_basic", "surface 24 24 0\npattern 8\ntemplate 20 22 16 0xFFFF001F 0\n"
                    "gloss 2 1 40 -10 30 4\nemit gloss_basic"},
    {"gloss_edges", "surface 24 24 0\npattern 9\ntemplate 22 20 17 0x3FFF0013 0\n"
                    "gloss 0 0 90 20 -5 6\ngloss 3 -4 -60 200 300 3\nemit gloss_edges"},
    {"gloss_opaque", "surface 20 20 0xFF102030\ntemplate 18 18 18 0xFFFF001F 0\n"
                     "gloss 1 0 60 10 50 5\nemit gloss_opaque"},
    {"gloss_stretched_band", "surface 20 28 0xFF203040\ntemplate 16 12 19 0x0000001F 0\n"
                             "shadeheight 28\ngloss 2 0 30 70 25 20\nemit gloss_stretched_band"},
    {"gloss_no_band", "surface 20 20 0xFF405060\ntemplate 16 16 20 0x0000001F 0\n"
                      "gloss 0 0 50 10 0 -7\nemit gloss_no_band"},
    {"specular_runs", "surface 24 12 0xFF404040\ntemplate 20 6 21 0x0000001F 0\n"
                      "specular -1 2 1 3 22 80 1 4\nspecular 3 1 -2 5 9 -70 3 4\n"
                      "specular 0 0 0 7 20 255 0 6\nspecular 5 3 10 9 40 120 5 6\n"
                      "emit specular_runs"},
    {"copygrey", "surface 20 12 0\ntemplate 16 10 22 0xFFFFFFFF 0\n"
                 "copygrey 2 1 0 0 16 10\ncopygrey -3 5 4 2 20 20\nemit copygrey"},
};

TEST(ShadeDIB, ShadingMatchesNumpyModel) {
  std::string all;
  // One oracle run serves all cases. Joining them is sound because every script starts with its
  // own surface and template and emits a different name. The added newline keeps the next script's
  // first op off the previous emit line.
  for (const ScriptCase& c : kScripts) all += std::string(c.script) + "\n";
  const rastertest::Emits expected = rastertest::RunOnOracle(kOracle, all);
  ASSERT_FALSE(expected.empty()) << "oracle failed (needs python3-numpy)";
  for (const ScriptCase& c : kScripts) {
    const rastertest::Emits ours = RunShadeScript(c.script);
    // The streamed message is evaluated only when the assertion fails, so at("error") is not
    // reached when the key is absent.
    ASSERT_EQ(ours.count("error"), 0u) << ours.at("error");
    ASSERT_EQ(ours.count(c.name), 1u) << c.name;
    ASSERT_EQ(expected.count(c.name), 1u) << c.name;
    EXPECT_EQ("", rastertest::FirstDifference(ours.at(c.name), expected.at(c.name),
                                              rastertest::FirstSurfaceWidth(c.script)))
        << c.name;
  }
}

// Which stored row each shown row reads.
std::vector<int> StoredRows(CShadeDIB& tpl) {
  // Turns each row pointer back into a stored row number: its distance from the first stored
  // pixel, in 32-bit words, divided by the stride, which is also in words.
  std::vector<int> rows;
  const uint32_t* base = tpl.GetPixels();
  for (int32_t y = 0; y < tpl.GetHeight(); ++y) {
    rows.push_back(int((tpl.GetPixelPtr(0, y) - base) / tpl.GetStride()));
  }
  return rows;
}

TEST(ShadeDIB, ShadeHeightRepeatsTheMiddleRow) {
  CShadeDIB tpl(8, 10);
  EXPECT_EQ(10, tpl.GetNaturalHeight());
  tpl.SetShadeHeight(20);
  EXPECT_EQ(20, tpl.GetHeight());
  // Shown rows 0 to 4 map to themselves, row 5 fills shown rows 5 to 15, and the last four shown
  // rows take 6 to 9.
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 7, 8, 9}),
            StoredRows(tpl));
  tpl.SetShadeHeight(6);
  // Shrinking drops stored rows 4 to 7 from the middle, so both the top and bottom edges survive.
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 8, 9}), StoredRows(tpl));
  // Zero restores the natural height rather than giving an empty template.
  tpl.SetShadeHeight(0);
  EXPECT_EQ(10, tpl.GetHeight());
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), StoredRows(tpl));
}

TEST(ShadeDIB, ConstructionClearsEveryWord) {
  CShadeDIB tpl(5, 3);
  const uint32_t* pixels = tpl.GetPixels();
  // The bound is stride times height, not width times height, so any padding words are checked
  // too.
  for (int32_t i = 0; i < tpl.GetStride() * tpl.GetHeight(); ++i) ASSERT_EQ(0u, pixels[i]) << i;
  EXPECT_EQ(0, tpl.ShadeRegions().GetCount());
  EXPECT_EQ(0, tpl.PlainRegions().GetCount());
}

// One template pixel shaded over one target pixel.
struct PixelCase {
  const char* reason;
  // Packed fields: intensity in bits 24 to 31, weight in bits 16 to 23, and coverage in the low
  // bits. 0x40FF0008 is intensity 0x40, weight 0xFF, coverage 8.
  uint32_t templatePixel;
  uint32_t colorA;
  uint32_t colorB;
  uint32_t flags;
  int32_t alpha;
  uint32_t before;
  // Results truncate at each step. For 0x40FF0010 over colour 0x40, the ramp gives 64 * 255 / 256
  // = 63, the highlight adds 64 * 255 / 256 = 63, and the sum is 126, or 0x7E. With coverage 8 and
  // flag 2 over opaque black, 126 * 127 / 256 gives 62, or 0x3E.
  uint32_t after;
};

// A 1 x 2 target: the ramp at row 0 of 2 is colour A (weight 0 of 255) times 255 / 256.
const PixelCase kPixelCases[] = {
    {"coverage 0 leaves the target", 0xFFFF0000, 0x808080, 0x808080, 0, 255, 0x12345678,
     0x12345678},
    {"intensity 0 paints the ramp", 0x00000010, 0x00FF8040, 0x0, 0, 255, 0, 0xFFFE7F3F},
    {"intensity 0 ignores edge coverage", 0x00000008, 0x00FF8040, 0x0, 0, 255, 0, 0xFFFE7F3F},
    {"intensity 0x40 weight 0 darkens by 127/256", 0x40000010, 0x00FFFFFF, 0x00FFFFFF, 0, 255, 0,
     0xFF7E7E7E},
    {"intensity 0x40 weight 0xFF lightens by 63", 0x40FF0010, 0x00404040, 0x00404040, 0, 255, 0,
     0xFF7E7E7E},
    {"lightening saturates at 255", 0xFFFF0010, 0x00F0F0F0, 0x00F0F0F0, 0, 255, 0, 0xFFFFFFFF},
    {"darkening by 128 or more stays black", 0xC8000010, 0x00FFFFFF, 0x00FFFFFF, 0, 255, 0,
     0xFF000000},
    {"edge coverage 8 writes alpha 127", 0x40FF0008, 0x00404040, 0x00404040, 0, 255, 0xFFFFFFFF,
     0x7F7E7E7E},
    {"edge coverage 8 blends over an opaque target", 0x40FF0008, 0x00404040, 0x00404040, 2, 255,
     0xFF000000, 0xFE3E3E3E},
    {"alpha premultiplies the ramp", 0x00000010, 0x00FFFFFF, 0x00FFFFFF, 0, 128, 0, 0x807F7F7F},
};

TEST(ShadeDIB, PixelRules) {
  for (const PixelCase& c : kPixelCases) {
    CShadeDIB tpl(1, 1);
    *tpl.GetPixelPtr(0, 0) = c.templatePixel;
    CKTDibDC target(1, 2);
    *target.GetPixelPtr(0, 0) = c.before;
    tpl.DrawShaded(&target, 0, 0, 0, c.colorA, c.colorB, c.flags, c.alpha, 0);
    EXPECT_EQ(c.after, *target.GetPixelPtr(0, 0)) << c.reason;
  }
}

TEST(ShadeDIB, EqualRampColoursGiveOneFlatColour) {
  CShadeDIB tpl(6, 9);
  // The weights stay random, which shows that they have no effect while the intensity is 0.
  FillPattern(tpl, 31, 0x00FF001F, 0x10);  // intensity 0 everywhere, all covered
  CKTDibDC target(6, 9);
  tpl.DrawShaded(&target, 0, 0, 0, 0x00336699, 0x00336699, 0, 255, 0);
  for (int32_t y = 0; y < 9; ++y) {
    // Each channel is scaled by 255 / 256 and truncated: 0x33 becomes 0x32, 0x66 becomes 0x65 and
    // 0x99 becomes 0x98.
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(0xFF326598u, target.GetPixelPtr(0, y)[x]);
  }
}

TEST(ShadeDIB, SolidBlackTemplateKeepsGreyHighlights) {
  CShadeDIB tpl(3, 1);
  tpl.GetPixelPtr(0, 0)[0] = 0x00000010;  // plain: black
  // Intensity 128 with weight 255 adds 128 * 255 / 256, truncated to 127, to black.
  tpl.GetPixelPtr(0, 0)[1] = 0x80FF0010;  // highlight: grey 127
  tpl.GetPixelPtr(0, 0)[2] = 0x40000010;  // shadow: stays black
  CKTDibDC target(3, 1);
  tpl.DrawSolid(&target, 0, 0, 0, 0, CShadeDIB::kSolidBlack, 255, 0);
  EXPECT_EQ(0xFF000000u, target.GetPixelPtr(0, 0)[0]);
  EXPECT_EQ(0xFF7F7F7Fu, target.GetPixelPtr(0, 0)[1]);
  EXPECT_EQ(0xFF000000u, target.GetPixelPtr(0, 0)[2]);
}

TEST(ShadeDIB, RegionModeShadesRegionsAndFillsPlainRegions) {
  CShadeDIB tpl(8, 4, CShadeDIB::kRegionMode);
  FillPattern(tpl, 1, 0, 0x00000010);  // everything covered, intensity 0
  // The rectangle is position and size: columns 0 and 1, which land on target columns 1 and 2
  // because the draw below is at x = 1. The plain region at column 4 likewise moves to 5 and 6.
  CKTRect shade(0, 0, 2, 4);
  tpl.ShadeRegions().Add(shade);
  CKTRect plain(4, 0, 2, 4);
  tpl.PlainRegions().Add(plain);
  CKTDibDC target(8, 4);
  // Gives the target known zeros, so the pixels outside both regions can be checked as untouched.
  target.FillRect(0, 0, 0, 8, 4);
  tpl.DrawShaded(&target, 1, 0, 0, 0x00FFFFFF, 0x00FFFFFF, 0, 255, 0);
  for (int32_t y = 0; y < 4; ++y) {
    const uint32_t* row = target.GetPixelPtr(0, y);
    EXPECT_EQ(0u, row[0]) << "left of the shifted region";
    EXPECT_EQ(0xFFFEFEFEu, row[1]) << "shade region";
    EXPECT_EQ(0xFFFEFEFEu, row[2]) << "shade region";
    EXPECT_EQ(0u, row[3]) << "neither region";
    // ColorAt gives 254 and the gradient's own weighting 253.
    EXPECT_EQ(0xFFFDFDFDu, row[5]) << "plain region, vertical gradient of one colour";
    EXPECT_EQ(0u, row[7]) << "neither region";
  }
}

TEST(ShadeDIB, GlossWithZeroStrengthsLeavesTheTarget) {
  CShadeDIB tpl(12, 10);
  FillPattern(tpl, 41, 0xFFFF001F);
  CKTDibDC target(14, 12);
  FillPattern(target, 42);
  const std::string before = HexOf(target);
  tpl.ApplyGloss(&target, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(before, HexOf(target));
}

// The top byte 0x80 is carried over, 0x40 is repeated in the three colour bytes, and the lower
// bytes 0x20 and 0x10 are dropped.
TEST(ShadeDIB, CopyRedAsGreyReplicatesBits16To23) {
  CShadeDIB tpl(1, 1);
  *tpl.GetPixelPtr(0, 0) = 0x80402010;
  CAlphaDIB target(1, 1);
  tpl.CopyRegions(&target, 0, 0);
  EXPECT_EQ(0x80404040u, *target.GetPixelPtr(0, 0));
}

// Skin parameters come from the controller: nothing may wrap or reach outside.
TEST(ShadeDIB, HostileParametersStayInRange) {
  CShadeDIB tpl(10, 10);
  FillPattern(tpl, 51, 0xFFFF001F, 0x10);
  CKTDibDC target(10, 10);
  FillPattern(target, 52, 0xFFFFFFFF, 0xFF000000);
  const std::string before = HexOf(target);
  // Rectangles that clip to nothing draw nothing.
  tpl.DrawShaded(&target, 10, 0, 0, 0xFFFFFF, 0, 2, 255, 0);
  tpl.DrawShaded(&target, -10, 0, 0, 0xFFFFFF, 0, 2, 255, 0);
  // Adding the template's 10 rows to INT32_MAX would overflow 32 bits, so clipping has to cope
  // with positions whose far edge is not representable.
  tpl.DrawShaded(&target, INT32_MIN, INT32_MAX, 0, 0xFFFFFF, 0, 2, 255, 0);
  tpl.ApplyGloss(&target, 0, 10, 100, 100, 100, 3);
  tpl.ApplyGloss(&target, INT32_MAX, INT32_MIN, 100, 100, 100, 3);
  tpl.CopyRedAsGrey(&target, 0, 0, 10, 0, 5, 5);
  tpl.AddSpecularRun(&target, 0, 0, 0, 20, 10, 100, 0, 3);
  EXPECT_EQ(before, HexOf(target));

  // Huge negative strengths darken to 0 and huge positive ones lighten to 255.
  CKTDibDC dark(10, 10);
  FillPattern(dark, 53, 0xFFFFFFFF, 0xFF000000);
  tpl.ApplyGloss(&dark, 0, 0, INT32_MIN, INT32_MIN, 0, INT32_MIN);
  CKTDibDC light(10, 10);
  FillPattern(light, 53, 0xFFFFFFFF, 0xFF000000);
  tpl.ApplyGloss(&light, 0, 0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN);
  // Only the top five of the ten rows are checked. The 0x10 in the template's OR mask covers every
  // pixel, and the targets start with alpha 0xFF, which must survive both extremes.
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      EXPECT_EQ(0xFF000000u, dark.GetPixelPtr(0, y)[x]) << x << "," << y;
      EXPECT_EQ(0xFFFFFFFFu, light.GetPixelPtr(0, y)[x]) << x << "," << y;
    }
  }
}

TEST(ShadeDIB, NegativeBandRowsGiveNoBand) {
  CShadeDIB tpl(8, 8);
  FillPattern(tpl, 0, 0, 0x10);
  CKTDibDC withNegative(8, 8);
  FillPattern(withNegative, 61, 0xFFFFFFFF, 0xFF000000);
  CKTDibDC withZero(8, 8);
  FillPattern(withZero, 61, 0xFFFFFFFF, 0xFF000000);
  // Both targets start from the same seed and differ only in the last argument, so any effect of a
  // negative row count would show as a difference between the two dumps.
  tpl.ApplyGloss(&withNegative, 0, 0, 40, 10, 0, -5);
  tpl.ApplyGloss(&withZero, 0, 0, 40, 10, 0, 0);
  EXPECT_EQ(HexOf(withZero), HexOf(withNegative));
}

}  // namespace
