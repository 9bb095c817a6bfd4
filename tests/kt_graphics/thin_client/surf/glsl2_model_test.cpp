// The controller-programmed background model ("GLSL2"): its keys, the text split with
// precision statements blanked, bounded entity tables and names, spawning into texture
// ranges, portrait ranges, and on Mesa the entity alpha over its life read back from a
// program that outputs it.
#include "glsl2_model.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "anim_test_clock.h"
#include "clip_stack.h"
#include "gl_test_env.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_glsl.h"
#include "shader_test_util.h"
#include "live_background_test_util.h"
#include "surf_live_background.h"
#include "test_support.h"

namespace {

// The fragment shader writes one watched value to each colour channel: red is the alpha of
// u_Color0, green is the corner colour interpolated from a_BaseColor, and blue is the x of dot0.
// The pixel test relies on this mapping, and its handle name "dot" has to match the dot0 uniform.
// Each section also carries a precision statement, which the split must remove.
const char kText[] =
    "[VERTEX_SHADER]\nprecision mediump float;\nattribute vec3 a_Position;\nattribute vec4 a_BaseColor;\n"
    "uniform mat4 u_MVPMatrix;\nuniform vec2 u_OutSize;\nvarying vec4 vBase;\n"
    "void main() { vBase = a_BaseColor; gl_Position = u_MVPMatrix * vec4(a_Position.xy * u_OutSize, 0.0, 1.0); }\n"
    "[/VERTEX_SHADER]\n[FRAGMENT_SHADER]\nprecision highp float;\nuniform vec4 u_Color0;\nuniform vec4 dot0;\n"
    "varying vec4 vBase;\n"
    "void main() { gl_FragColor = vec4(u_Color0.a, vBase.g, dot0.x, 1.0); }\n[/FRAGMENT_SHADER]\n";

// Builds a configuration message in the order ReadConfig is given it: pair count, name and value
// strings, a 16-byte id, the text length, then the text. A negative length declares the true size
// of the text; any other value is written as it stands, so a test can declare more text than the
// body holds.
std::unique_ptr<CKTMSG> Config(const std::vector<std::pair<std::string, std::string>>& pairs,
                               const std::string& text, int64_t length = -1) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->WriteI32(static_cast<int>(pairs.size()));
  for (const auto& [name, value] : pairs) {
    msg->WriteString(CKTString(name.c_str()));
    msg->WriteString(CKTString(value.c_str()));
  }
  const uint8_t id[16] = {9};
  msg->WriteBytesPadded(id, 16);
  msg->WriteI32(static_cast<int32_t>(length < 0 ? static_cast<int64_t>(text.size()) : length));
  if (!text.empty()) msg->WriteBytesPadded(text.data(), static_cast<int>(text.size()));
  // Returns the message to its start so that ReadConfig begins at the pair count and not after the
  // last write.
  msg->Rewind();
  return msg;
}

// The cast gives null when the surface's model is of another type. Call it again after each
// ReadConfig instead of keeping the pointer, since reading a configuration may change the model.
CGLSL2Model* Model(CSurfLiveBackground& surf) { return dynamic_cast<CGLSL2Model*>(surf.GetModel()); }

TEST(GLSL2Model, TextEntitiesNamesAndRanges) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0);
  CSurfLiveBackground surf(&root, 2, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 49);
  // 255 is the highest count accepted. Counts outside the range give no entities at all instead of
  // being clamped: "256" yields 0, not 255. The shader text is still taken in each of these cases.
  struct Case {
    const char* count;
    int entities;
  } const counts[] = {{"0", 0}, {"1", 1}, {"255", 255}, {"256", 0}, {"300", 0}, {"-1", 0}};
  for (const Case& c : counts) {
    surf.ReadConfig(Config({{"Model", "GLSL2"}, {"EntityCount", c.count}}, kText).get(), 0);
    ASSERT_NE(Model(surf), nullptr);
    EXPECT_EQ(Model(surf)->GetEntityCount(), c.entities) << c.count;
    EXPECT_TRUE(Model(surf)->HasSources());
  }
  // Bad texts: no fragment section, a length beyond the body, one over 64,000.
  const std::string noFragment = "[VERTEX_SHADER]void main(){}[/VERTEX_SHADER]";
  surf.ReadConfig(Config({{"Model", "GLSL2"}}, noFragment).get(), 0);
  EXPECT_FALSE(Model(surf)->HasSources());
  surf.ReadConfig(Config({{"Model", "GLSL2"}}, kText, 100000).get(), 0);
  EXPECT_FALSE(Model(surf)->HasSources());
  // The padding stands before a complete, well-formed text, so both sections are present and only
  // the total size can cause the refusal.
  surf.ReadConfig(Config({{"Model", "GLSL2"}}, std::string(64001, ' ') + kText).get(), 0);
  EXPECT_FALSE(Model(surf)->HasSources());

  std::string vertex, fragment;
  ASSERT_TRUE(CGLSL2Model::SplitSource(kText, &vertex, &fragment));
  EXPECT_EQ(vertex.find("precision"), std::string::npos);
  EXPECT_EQ(fragment.find("precision"), std::string::npos);
  EXPECT_NE(fragment.find("u_Color0"), std::string::npos);
  // The vertex part has to end at its own closing tag; a split that ran on would carry the
  // FRAGMENT_SHADER tag along.
  EXPECT_EQ(vertex.find("FRAGMENT"), std::string::npos);

  // A 25,000-character handle name is kept bounded; channel 1 spawns into the X range,
  // portrait targets use their own ranges.
  surf.ReadConfig(Config({{"Model", "GLSL2"},
                          {"EntityCount", "200"},
                          {"TextureXMin", "0.2"},
                          {"TextureXMax", "0.8"},
                          {"TextureYMinPT", "0.5"},
                          {"Entity.v1.Spawn.Range", "0,1"},
                          {"Entity.v1.Spawn.RangeType", "XTexRange"},
                          {"Entity.v2.Vel.Range", "3,3"},
                          {"Entity.v17.Vel.Range", "9,9"}},
                         kText)
                      .get(),
                  0);
  CGLSL2Model* model = Model(surf);
  ASSERT_NE(model, nullptr);
  // Sets the name directly on the model after the configuration was read, so the bound has to hold
  // in SetParam itself.
  model->SetParam("Entity.HandleName", std::string(25000, 'h').c_str());
  EXPECT_EQ(model->GetHandleName().size(), CGLSL2Model::kMaxHandleName);
  // A fixed seed makes whatever is drawn from std::rand repeat from run to run.
  std::srand(7);
  for (int i = 0; i < model->GetEntityCount(); ++i) {
    CGLSL2Model::Entity e;
    // Channel names count from 1 and the arrays from 0, so v1 is checked in start[0] and v2 in
    // velocity[1]. The spawn range 0 to 1 is relative to the texture's X range, which is why each
    // start must lie between 0.2 and 0.8.
    model->Spawn(&e, 1000);
    EXPECT_GE(e.start[0], 0.2f);
    EXPECT_LE(e.start[0], 0.8f);
    // Both ends of the v2 velocity range are 3, so the random pick has a single possible result.
    EXPECT_FLOAT_EQ(e.velocity[1], 3.0f);
    EXPECT_EQ(e.lifespan, 1000);
  }
  float r[4];
  // 300 by 400 is taller than wide, so the PT value applies to the Y minimum in r[2]. With the
  // sides swapped, r[2] is 0, because this configuration gives no landscape Y minimum.
  model->RangesFor(300, 400, r);
  EXPECT_FLOAT_EQ(r[0], 0.2f);  // set landscape and portrait alike
  EXPECT_FLOAT_EQ(r[2], 0.5f);
  model->RangesFor(400, 300, r);
  EXPECT_FLOAT_EQ(r[2], 0.0f);
}

TEST(GLSL2Model, EntityAlphaOverItsLife) {
  // With a lifespan of 1000 and an alpha time of 250, the alpha rises over the first 250 and falls
  // over the last 250. Age 125 gives 125 / 250 = 0.5, and age 875 gives (1000 - 875) / 250 = 0.5.
  struct Case {
    int64_t age;
    float alpha;
  } const cases[] = {{0, 0.0f}, {125, 0.5f}, {250, 1.0f}, {750, 1.0f}, {875, 0.5f}, {1000, 0.0f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(CGLSL2Model::EntityAlpha(1.0f, c.age, 1000, 250), c.alpha) << c.age;
  }
  // Alpha time 0: no ramp and no division.
  EXPECT_FLOAT_EQ(CGLSL2Model::EntityAlpha(0.5f, 0, 1000, 0), 0.5f);
}

TEST(GLSL2Model, EntityAlphaAsTheModelRampsIt) {
  // The last two lives have an alpha time longer than half the lifespan, so the rising and falling
  // ramps overlap: 600 + 600 is more than 1000, and 250 + 250 more than 300.
  struct Life {
    int lifespan, alphaTime;
    float alpha;
  } const lives[] = {{1000, 250, 1.0f}, {1000, 0, 0.6f}, {1000, 600, 0.8f}, {300, 250, 1.0f}};
  std::vector<std::string> cases;
  std::vector<std::pair<const Life*, int>> points;
  for (const Life& l : lives) {
    // Ages run on to 1100, beyond every lifespan in the table, so the value after an entity's end
    // is compared too.
    for (int age = 0; age <= 1100; age += 50) {
      // points and cases grow together, so one index finds the life, the age and the oracle's
      // answer. The stored pointers stay valid because lives is a fixed array that outlasts the
      // vector.
      points.emplace_back(&l, age);
      cases.push_back("{\"kind\":\"entity_alpha\",\"alpha\":" + std::to_string(l.alpha) +
                      ",\"age\":" + std::to_string(age) + ",\"lifespan\":" + std::to_string(l.lifespan) +
                      ",\"alpha_time\":" + std::to_string(l.alphaTime) + "}");
    }
  }
  // All cases go to the oracle in one Python run, which saves starting an interpreter for each
  // point.
  const std::vector<std::string> want = kttest::RunPythonCases("tools/oracles/live_background_oracle.py", cases);
  for (size_t i = 0; i < points.size(); ++i) {
    const Life& l = *points[i].first;
    // Parses the number after the first colon; stod stops at the first character that cannot
    // belong to it, so closing text does no harm.
    const double expected = std::stod(want[i].substr(want[i].find(':') + 1));
    EXPECT_NEAR(CGLSL2Model::EntityAlpha(l.alpha, points[i].second, l.lifespan, l.alphaTime), expected, 1e-5)
        << cases[i];
  }
}

class GLSL2PixelTest : public shadertest::ShaderSetTest {};

TEST_F(GLSL2PixelTest, EntityAlphaAndCornerColoursReachTheProgram) {
  surftest::ClockedWindow window;
  CSurf root(nullptr, 1, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 0);
  const CKTRect r(8, 8, 16, 16);
  auto* surf = new CSurfLiveBackground(&root, 2, r, r, 49);
  root.AddChild(surf);
  // The entity colours have full alpha, so red shows the ramp alone. The four corners are equal,
  // so green is 200 wherever the pixel lies. Channel 1 is fixed at 0.25, which reads back in blue
  // as 0.25 * 255, about 64.
  surf->ReadConfig(Config({{"Model", "GLSL2"},
                           {"EntityCount", "1"},
                           {"Entity.HandleName", "dot"},
                           {"EntityColor1", "255,255,255,255"},
                           {"EntityColor2", "255,255,255,255"},
                           {"Entity.v1.Spawn.Range", "0.25,0.25"},
                           {"Color_BG_UL", "0,200,0"},
                           {"Color_BG_UR", "0,200,0"},
                           {"Color_BG_LL", "0,200,0"},
                           {"Color_BG_LR", "0,200,0"}},
                          kText)
                       .get(),
                   0);
  Matrix4 matrix;
  shadertest::PixelMatrix(matrix);
  // The advances add up, so the entity is drawn at ages 0, 125, 250, 750, 875 and 1000. The
  // configuration sets neither lifespan nor alpha time; the expected values rest on 1000 ms and
  // 250 ms. Half alpha is 127.5, hence the tolerance of 1.
  struct Step {
    int advanceMs;
    int red;  // the entity's alpha at that age, times 255
  } const steps[] = {{0, 0}, {125, 128}, {125, 255}, {500, 255}, {125, 128}, {125, 0}};
  for (const Step& s : steps) {
    window.clock.Advance(s.advanceMs);
    // Without clearing, a draw that produced nothing could pass on the pixel left by the step
    // before.
    ClearFrame();
    CClipStack clip;
    clip.Init(CKTRect(0, 0, 64, 64));
    CRenderPass pass;
    pass.offsetX = 8;
    pass.offsetY = 8;
    surf->Draw(255, &clip, matrix, &pass);
    const uint32_t pixel = gl().PixelAt(16, 16);
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), s.red, 1) << "after " << s.advanceMs;
    EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), 200, 1);
    EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 64, 1) << "entity channel 1 at 0.25";
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLSL2PixelTest, AProgramOverTheDrawBudgetIsRefusedUntilNewTextComes) {
  surftest::ClockedWindow window;
  CSurf root(nullptr, 1, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 0);
  const CKTRect r(8, 8, 16, 16);
  auto* surf = new CSurfLiveBackground(&root, 2, r, r, 49);
  root.AddChild(surf);
  auto configure = [surf] {
    surf->ReadConfig(Config({{"Model", "GLSL2"}, {"EntityCount", "1"}, {"Entity.HandleName", "dot"}},
                            kText)
                         .get(),
                     0);
  };
  configure();
  auto draw = [surf] {
    // glFinish waits until the GPU has completed the draw, so its timing can be available when a
    // later draw asks for it.
    livebgtest::DrawAt(surf, 8, 8);
    glFinish();
  };
  kttest::ReportRecorder reports;
  // A budget every draw exceeds: the first draw (the driver's own build) is not judged, the
  // second is read at the third, which is not yet refused: two timed draws in a row over the
  // budget are a refusal.
  SetControllerDrawBudgetMs(1e-6);
  draw();
  draw();
  draw();
  ASSERT_NE(Model(*surf)->GetProgram(), -1);
  // Not every draw is timed from here on, so the loop allows two timing intervals for the two slow
  // draws in a row that a refusal needs. The bound also ends the loop where draws cannot be timed
  // and no refusal ever comes.
  for (int more = 0; more < 2 * kClockTimedEvery && Model(*surf)->GetProgram() != -1; ++more) draw();
  // The budget is set outside the surface, so it must be raised again before the rebuild below, or
  // the new program would be judged by the tiny one.
  SetControllerDrawBudgetMs(250.0);
  // Where the driver gives no timing, the expectations turn round: the program and its sources
  // must remain and nothing may be logged.
  const bool timed = ControllerDrawsTimed();
  EXPECT_EQ(Model(*surf)->GetProgram() == -1, timed);
  EXPECT_EQ(Model(*surf)->HasSources(), !timed);
  EXPECT_EQ(reports.LogContains("draw budget"), timed);
  // Not rebuilt at the next frames; new text builds again.
  draw();
  EXPECT_EQ(Model(*surf)->GetProgram() == -1, timed);
  configure();
  draw();
  EXPECT_NE(Model(*surf)->GetProgram(), -1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
