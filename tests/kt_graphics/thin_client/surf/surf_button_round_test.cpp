// Round and picture buttons: their configurations as the scripted controller encodes them,
// the round button's colour sets blended by the steps (BlendColor32 against the oracle's
// per-byte model), and the picture button's content messages (20125): PNG content kept
// invisible until the controller fades it in, and byte counts, corrupt and unknown content
// refused before anything is decoded.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "input_test_fixture.h"
#include "ktdc.h"
#include "ktmsg.h"
#include "surf_button_round.h"
#include "surf_factory.h"
#include "test_support.h"

using inputtest::ConfigHex;
using inputtest::InputTest;

namespace {

// AddSurf writes this id out as 10 in its JSON, so the two must change together.
constexpr int kPage = 10;

// Most surfaces here are created by delivering controller messages to the window, so the lookup by
// type code and the reading of the configuration run together. Two tests also build a button
// directly, to feed it a configuration that is cut short.
class RoundButtonTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    // Registration has to come before the first add_surface, because that message names the class
    // only by its type code.
    RegisterRoundButtonSurfClasses();
    Add(&wnd, kPage, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override {
    // The registry is reached through free functions and not through the fixture, so these codes
    // would stay registered for later tests if they were not taken out here.
    for (int code : {59, 71, 82}) UnregisterSurfClass(code);
  }
  // Encodes the configuration, delivers a 20114 that adds the surface under the page, then looks
  // the surface up by id. A null result means the window has no surface with that id; callers cast
  // the rest to the class they expect. Layout 0 is 120 by 60 and layout 1 is 60 by 120.
  CSurf* AddSurf(int id, int code, const std::string& configJson, uint32_t style = 0) {
    const std::string config = ConfigHex(configJson);
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
            R"(,"code":)" + std::to_string(code) +
            R"(,"rect0":[100,100,120,60],"rect1":[10,10,60,120],"style":)" +
            std::to_string(style) + R"(,"config":")" + config + R"("}]]}])");
    return wnd.FindSurfById(id);
  }
  // The clock moves before each pass, so the pass sees the later time. The span is rounded up to
  // whole frames: 120 would run three passes.
  void Frames(int ms) {
    for (int t = 0; t < ms; t += 50) {
      clock.Advance(50);
      wnd.StepAnimations();
    }
  }
  // A 20125 for the surface with the flags and the raw content (count included).
  void Content(int id, int flags, const std::string& contentHex) {
    Deliver(R"([{"code":20125,"entries":[["update_content",)" + std::to_string(id) + "," +
            std::to_string(flags) + R"(,null,null,")" + contentHex + R"("]]}])");
  }
};

// Puts a 32-bit count, low byte first, ahead of the bytes. The count is a separate argument so
// that a test can make it disagree with the real size; -1 becomes FF FF FF FF.
std::string CountedHex(const std::vector<unsigned char>& bytes, int64_t count) {
  const uint32_t word = static_cast<uint32_t>(count);
  std::vector<unsigned char> out = {static_cast<unsigned char>(word),
                                    static_cast<unsigned char>(word >> 8),
                                    static_cast<unsigned char>(word >> 16),
                                    static_cast<unsigned char>(word >> 24)};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return kttest::ToHex(out.data(), out.size());
}

// Takes the first line of the builder's output as hex; with no newline, find returns npos and the
// whole text is used. ASSERT cannot be used in a function that returns a value, so a failed run
// still returns and the caller checks the size.
std::vector<unsigned char> PNGBytes() {
  bool ok = false;
  const std::string hex = kttest::RunPythonWithInput(
      "tools/fixtures/button_images.py", {"--png"}, "", &ok);
  EXPECT_TRUE(ok) << "the image builder needs python3-pil";
  return kttest::FromHex(hex.substr(0, hex.find('\n')));
}

TEST(BlendColor32Test, MatchesThePerByteModel) {
  // Bytes of 00 and FF stand next to each other in these words, so a blend that carried from one
  // byte into its neighbour would differ from the per-byte model.
  const uint32_t words[] = {0x00000000u, 0xFFFFFFFFu, 0x12345678u, 0x9ABCDEF0u,
                            0xFF000000u, 0x00FFFFFFu, 0x80808080u, 0x7F01FE10u};
  std::ostringstream json;
  json << R"({"blend32":[)";
  std::vector<uint32_t> got;
  bool first = true;
  for (uint32_t a : words) {
    for (uint32_t b : words) {
      // Steps run from 0 to 32, so this takes both ends, the middle and the first step off zero.
      for (int step : {0, 1, 16, 31, 32}) {
        json << (first ? "" : ",") << "[" << a << "," << b << "," << step << "]";
        first = false;
        got.push_back(BlendColor32(a, b, step));
      }
    }
  }
  json << "]}\n";
  bool ok = false;
  const std::string out =
      kttest::RunPythonWithInput("tools/oracles/button_oracle.py", {}, json.str(), &ok);
  ASSERT_TRUE(ok) << out;
  std::istringstream words2(out);
  // The oracle's answers are matched by position, so the loops above must write the JSON and fill
  // got in the same order. Index 47 is a = words[1], b = words[1], step 16, since 47 = 1 * 40 + 1
  // * 5 + 2.
  for (size_t i = 0; i < got.size(); ++i) {
    uint64_t want = 0;
    ASSERT_TRUE(words2 >> want) << i;
    EXPECT_EQ(got[i], want) << i;
  }
}

// JSON has no hex numbers, so the colours are decimal: 4294901760 is 0xFFFF0000, 4278255360 is
// 0xFF00FF00 and 262144 is the flag 0x40000. The three lists are sets 0, 1 and 2: rest, pressed,
// selected.
TEST_F(RoundButtonTest, ColourSetsBlendByTheSteps) {
  // Rest: a red fill; pressed: a green fill; selected: an invisible fill whose additive
  // flag must not apply while it fades in, then a visible ring.
  auto* button = dynamic_cast<CSurfRoundButton*>(AddSurf(
      40, 59,
      R"({"fn":"round_button","args":[)"
      R"([{"color0":4294901760,"color1":4294901760,"radius":12}],)"
      R"([{"color0":4278255360,"color1":4278255360,"radius":4,"flags":262144}],)"
      R"([{"flags":262144},{"color0":4278190335,"color1":2147483903,"radius":20,)"
      R"("inner_offset":2,"inner_fade":3,"outer_fade":6,"flags":262144}]],)"
      R"("kwargs":{"margins":[5,6,7,8]}})",
      ButtonStyle::kReportPress));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->GetTypeCode(), 59);
  EXPECT_EQ(button->GetColorSet(0).layers[0].color0, 0xFFFF0000u);
  EXPECT_EQ(button->GetColorSet(0).layers[0].radius, 12);
  EXPECT_EQ(button->GetColorSet(2).layers[1].outerFade, 6);
  EXPECT_EQ(button->GetMargins()[3], 8);

  RoundButtonColors now = button->GetCurrentColors();
  EXPECT_EQ(now.layers[0].color0, 0xFFFF0000u) << "at rest";
  button->SetProperty(2, 1, 320);
  Frames(150);
  // 150 ms into a 320 ms fade the step lies between the ends. The expected values below are built
  // from the step read here, so they don't depend on how the button rounds it.
  const int s = button->GetSelectedStep();
  ASSERT_GT(s, 0);
  ASSERT_LT(s, 32);
  now = button->GetCurrentColors();
  EXPECT_EQ(now.layers[0].color0, BlendColor32(0xFFFF0000u, 0, s));
  // The selected fill has radius 0, so the rest radius shrinks towards it: step 16 would give 12 *
  // 16 / 32 = 6.
  EXPECT_EQ(now.layers[0].radius, 12 * (32 - s) / 32);
  EXPECT_EQ(now.layers[0].flags, 0u) << "the invisible selected fill's flag is not taken";
  EXPECT_EQ(now.layers[1].flags, 0x40000u) << "fading in from nothing: the visible flag";
  Frames(300);
  // 450 ms have now passed, more than the 320 ms of the fade.
  ASSERT_EQ(button->GetSelectedStep(), 32);
  // Pressed over selected: the pressed colours on top of the selected blend.
  button->SetProperty(4, 1, 0);
  Frames(50);
  now = button->GetCurrentColors();
  EXPECT_EQ(now.layers[0].color0, 0xFF00FF00u);
  EXPECT_EQ(now.layers[0].radius, 4);
}

TEST_F(RoundButtonTest, RoundConfigurationCutKeepsOnlyWholeParts) {
  CSurfRoundButton button(nullptr, 5, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10));
  const std::vector<unsigned char> whole = kttest::FromHex(ConfigHex(
      R"({"fn":"round_button","args":[[{"color0":1}],[],[]],"kwargs":{"margins":[1,2,3,4]}})"));
  ASSERT_EQ(whole.size(), 188u);
  // The 188 bytes are 180 of colour sets and four 16-bit margins. At 179 even the first set's
  // colour must stay 0, so the sets are taken together or not at all. At 186 the sets are kept,
  // but the margins, one short, are dropped as a group.
  for (size_t cut : {size_t{0}, size_t{59}, size_t{179}, size_t{186}}) {
    CKTMSG msg(0, 20117, 0, 0);
    for (size_t i = 0; i < cut; ++i) msg.WriteU8(whole[i]);
    msg.Rewind();
    button.ReadConfig(&msg, 0);
    EXPECT_EQ(button.GetColorSet(0).layers[0].color0, cut >= 180 ? 1u : 0u) << cut;
    EXPECT_EQ(button.GetMargins()[0], 0) << cut;
  }
}

TEST_F(RoundButtonTest, PictureButtonConfigurationByType) {
  auto* plain = dynamic_cast<CSurfButtonExt*>(
      AddSurf(41, 71,
              R"({"fn":"button_ext","args":[71,8,4278190335,65280,[5,6,100,50],[1,2,30,40]],)"
              R"("kwargs":{"outline":16711680,"outline_width":4,"outline_alpha":200}})"));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->GetRadius(), 8);
  EXPECT_EQ(plain->GetFillColor(), 0xFF0000FFu);
  EXPECT_EQ(plain->GetHighlightColor(), 0xFF00u);
  EXPECT_EQ(plain->GetPictureRect(0), CKTRect(5, 6, 100, 50));
  EXPECT_EQ(plain->GetPictureRect(1), CKTRect(1, 2, 30, 40));
  EXPECT_EQ(plain->GetOutlineWidth(), 4);
  EXPECT_EQ(plain->GetOutlineAlpha(), 200);
  // Type 71 carries the outline but no picture id, so the id keeps its initial value.
  EXPECT_EQ(plain->GetPictureId(), CSurfButtonExt::kNoPicture);
  auto* stored = dynamic_cast<CSurfButtonExt*>(AddSurf(
      42, 82,
      R"({"fn":"button_ext","args":[82,0,0,0,[0,0,10,10],[0,0,10,10]],"kwargs":{"picture_id":601}})"));
  EXPECT_EQ(stored->GetPictureId(), 601);
  // Cut before the picture id: the id stays as it was.
  const std::vector<unsigned char> whole = kttest::FromHex(ConfigHex(
      R"({"fn":"button_ext","args":[82,3,0,0,[0,0,10,10],[0,0,10,10]],"kwargs":{"picture_id":9}})"));
  CSurfButtonExt button(nullptr, 5, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 82);
  CKTMSG msg(0, 20117, 0, 0);
  // Leaves out the last byte, which belongs to the picture id; the radius ahead of it must still
  // be read.
  for (size_t i = 0; i + 1 < whole.size(); ++i) msg.WriteU8(whole[i]);
  msg.Rewind();
  button.ReadConfig(&msg, 0);
  EXPECT_EQ(button.GetRadius(), 3);
  EXPECT_EQ(button.GetPictureId(), CSurfButtonExt::kNoPicture);
}

TEST_F(RoundButtonTest, PictureContentIsCheckedBeforeItIsDecoded) {
  auto* button = dynamic_cast<CSurfButtonExt*>(
      AddSurf(41, 71, R"({"fn":"button_ext","args":[71,8,4278190335,65280,[0,0,120,60],[0,0,60,120]]})"));
  ASSERT_NE(button, nullptr);
  const std::vector<unsigned char> png = PNGBytes();
  ASSERT_GT(png.size(), 8u);
  // The count sent with this half matches its length, so the count check passes and the decoder
  // has to refuse it.
  std::vector<unsigned char> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  std::vector<unsigned char> corrupt = png;
  // The first 16 bytes are the PNG signature and the length and type of the first chunk. They stay
  // intact, so the data still looks like a PNG and fails only further in.
  for (size_t i = 16; i < corrupt.size(); i += 7) corrupt[i] ^= 0x5A;
  struct Case {
    int flags;
    std::string content;
    bool picture;
    const char* why;
  } cases[] = {
      {5, CountedHex(png, static_cast<int64_t>(png.size())), true, "a PNG"},
      {5, CountedHex(png, -1), false, "a negative count"},
      {5, CountedHex(png, static_cast<int64_t>(png.size()) + 1), false, "a count past the body"},
      {5, CountedHex(png, 0x7FFFFFFF), false, "a huge count"},
      {5, CountedHex(truncated, static_cast<int64_t>(truncated.size())), false, "a cut PNG"},
      {5, CountedHex(corrupt, static_cast<int64_t>(corrupt.size())), false, "a corrupt PNG"},
      {9, CountedHex(png, static_cast<int64_t>(png.size())), false, "an unknown format"},
      {2, CountedHex(png, static_cast<int64_t>(png.size())), false, "JPEG without a decoder"},
      {5, "0100", false, "a count cut short"},
  };
  // One button takes the cases in order. The first leaves a picture behind, so the second also
  // shows that refused content drops the picture already held.
  for (const Case& c : cases) {
    Content(41, c.flags, c.content);
    EXPECT_EQ(button->GetPicture() != nullptr, c.picture) << c.why;
    EXPECT_EQ(button->GetPictureAlpha(), 0) << c.why << ": the alpha is left as it was";
  }
  Content(41, 5, CountedHex(png, static_cast<int64_t>(png.size())));
  ASSERT_NE(button->GetPicture(), nullptr);
  // Property 65536 is the picture's alpha: it goes to 200 in 100 ms, and the 200 ms of frames
  // below run past its end.
  Deliver(R"([{"code":20120,"entries":[["set_property",41,65536,200,100]]}])");
  Frames(200);
  EXPECT_EQ(button->GetPictureAlpha(), 200) << "faded in by the controller";
  // Refused content is ordinary input here and must not raise an assertion.
  EXPECT_EQ(reports->AssertionCount(), 0);
}

}  // namespace
