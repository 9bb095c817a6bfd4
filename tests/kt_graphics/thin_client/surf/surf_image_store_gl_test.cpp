// The image-store surface on Mesa: a 60 x 30 picture with a clear border and four coloured
// quadrants (tools/fixtures/image_store_images.py) is pushed by the scripted controller
// with 20110 over the loopback session, surfaces of types 2, 42 and 68 are built from
// their records (20114), and their drawn pixels match the numpy model of
// tools/oracles/image_store_oracle.py: stretched, opaque bounds fitted to the aspect,
// two colours, corner colours and a faded image alpha. A picture pushed after the surface
// first drew shows at the next draw; a layout change looks the item up again. Under a
// mirror surface the picture is drawn again, upside down, at the mirror's strength.
#include <GL/glew.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "clip_stack.h"
#include "dibdc32.h"
#include "gl_test_env.h"
#include "input_test_fixture.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_factory.h"
#include "surf_gl_frame.h"
#include "surf_image_store.h"
#include "surf_rect.h"
#include "ui_thread.h"

using inputtest::ConfigHex;

namespace {

// The shared context is 256 x 256.
constexpr int kX = 20;
constexpr int kY = 20;

class ImageStorePixelTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterImageStoreSurfClasses();
    kttest::OffscreenGL& gl = kttest::SharedGL();
    ASSERT_TRUE(gl.Ready());
    gl.Window().MakeCurrent();
    SetUIThread();
    CreateShaderSet();
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override {
    DeleteShaderSet();
    page->RemoveAllChildren();
    store.FlushDeferredDeletes();
    for (int code : {2, 42, 68}) UnregisterSurfClass(code);
  }

  // `extra`: the builder's options after the id (--solid W H).
  void Push(int imageId, const std::vector<std::string>& extra = {}) {
    bool ok = false;
    std::vector<std::string> args = {"--id", std::to_string(imageId)};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string frame = kttest::RunPythonWithInput("tools/fixtures/image_store_images.py", args, "", &ok);
    ASSERT_TRUE(ok) << "the picture builder failed (it needs python3-pil)";
    std::string hex = frame;
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    ASSERT_TRUE(pair.PeerSend(kttest::FromHex(hex)));
    const int target = sink.handled + 1;
    for (int i = 0; i < 200 && sink.handled < target; ++i) session.server.Pump(20);
    ASSERT_EQ(sink.handled, target);
  }

  CSurfImageStore* AddImage(int id, int code, const std::string& rect, uint32_t style,
                            const std::string& configJson, int nibble = 0) {
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
            R"(,"code":)" + std::to_string(code) + R"(,"nibble":)" + std::to_string(nibble) +
            R"(,"rect0":)" + rect + R"(,"rect1":)" + rect + R"(,"style":)" +
            std::to_string(style) + R"(,"config":")" + ConfigHex(configJson) + R"("}]]}])");
    return dynamic_cast<CSurfImageStore*>(wnd.FindSurfById(id));
  }

  std::vector<uint32_t> Render(int layout = 0) {
    return surfgltest::RenderFrame(wnd, layout);
  }
  uint32_t At(const std::vector<uint32_t>& frame, int x, int y) {
    kttest::OffscreenGL& gl = kttest::SharedGL();
    return frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
  }

  // The oracle's colours at `points` (surface coordinates) for the case's JSON head.
  std::vector<std::vector<int>> Oracle(const std::string& head,
                                       const std::vector<std::pair<int, int>>& points) {
    std::ostringstream json;
    json << "{" << head << R"(,"points":[)";
    for (size_t i = 0; i < points.size(); ++i) {
      json << (i ? "," : "") << "[" << points[i].first << "," << points[i].second << "]";
    }
    json << "]}\n";
    bool ok = false;
    const std::string out =
        kttest::RunPythonWithInput("tools/oracles/image_store_oracle.py", {}, json.str(), &ok);
    EXPECT_TRUE(ok) << "the image-store oracle needs python3-numpy: " << out;
    std::vector<std::vector<int>> colours;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::vector<int> rgb(3);
      words >> rgb[0] >> rgb[1] >> rgb[2];
      colours.push_back(rgb);
    }
    EXPECT_EQ(colours.size(), points.size());
    return colours;
  }
  void ExpectPixels(const std::string& head, const std::vector<std::pair<int, int>>& points,
                    const char* why, int layout = 0) {
    const std::vector<uint32_t> frame = Render(layout);
    const std::vector<std::vector<int>> want = Oracle(head, points);
    for (size_t i = 0; i < points.size() && i < want.size(); ++i) {
      const uint32_t got = At(frame, kX + points[i].first, kY + points[i].second);
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(static_cast<int>((got >> (8 * ch)) & 0xFF), want[i][ch], 4)
            << why << " at " << points[i].first << "," << points[i].second << " channel " << ch;
      }
    }
  }

  CSurf* page = nullptr;
};

// Quadrant centres, the clear border and the middle rows of a 120 x 60 surface.
const std::vector<std::pair<int, int>> kStretchPoints = {
    {30, 22}, {90, 22}, {30, 40}, {90, 40}, {5, 5}, {115, 30}, {60, 3}, {59, 55}};

TEST_F(ImageStorePixelTest, DrawsByModeAsTheModelDoes) {
  Push(701);
  struct Case {
    int code;
    uint32_t style;
    const char* config;
    const char* rect;
    const char* head;
    std::vector<std::pair<int, int>> points;
    const char* why;
  } cases[] = {
      {2, 0, R"({"fn":"image_store","args":[2,701]})", "[20,20,120,60]",
       R"("size":[120,60])", kStretchPoints, "stretched over the surface"},
      // Opaque bounds 48 x 18 fitted into 200 x 60: 160 x 60 centred at x 20.
      {2, ImageStoreStyle::kOpaqueBounds | ImageStoreStyle::kFitAspect,
       R"({"fn":"image_store","args":[2,701]})", "[20,20,200,60]",
       R"("size":[200,60],"fit":true,"bounds":true)",
       {{10, 30}, {190, 30}, {22, 2}, {60, 15}, {140, 15}, {60, 45}, {140, 45}, {176, 56}},
       "opaque bounds fitted to the aspect"},
      {68, 0, R"({"fn":"image_store","args":[68,701],"kwargs":{"colors":[255,16711680]}})",
       "[20,20,120,60]", R"("size":[120,60],"mode":"two","colors":[255,16711680])",
       kStretchPoints, "two colours by the texel's red"},
      {42, ImageStoreStyle::kCornerColors,
       R"({"fn":"image_store","args":[42,701],"kwargs":{"colors":[255,65280,16711680,16777215]}})",
       "[20,20,120,60]",
       R"("size":[120,60],"mode":"corners","colors":[255,65280,16711680,16777215])",
       kStretchPoints, "corner colours times the texel alpha"},
  };
  int id = 20;
  for (const Case& c : cases) {
    page->RemoveAllChildren();
    CSurfImageStore* surf = AddImage(++id, c.code, c.rect, c.style, c.config);
    ASSERT_NE(surf, nullptr) << c.why;
    ExpectPixels(c.head, c.points, c.why);
    ASSERT_NE(surf->GetItem(), nullptr) << c.why;
  }
}

// Pictures of 1 x 1 and one pixel larger than the surface each way fill the surface's whole
// rectangle, its last column and row too, and draw nothing outside it.
TEST_F(ImageStorePixelTest, PicturesOfAnySizeFillExactlyTheirSurface) {
  constexpr int kW = 60, kH = 40;
  const struct {
    int width, height;
    const char* why;
  } cases[] = {{1, 1, "1 x 1"}, {kW + 1, kH + 1, "the surface's size plus one"}};
  auto solid = [](uint32_t pixel) {
    const int r = pixel & 0xFF, g = (pixel >> 8) & 0xFF, b = (pixel >> 16) & 0xFF;
    return std::abs(r - 230) <= 8 && std::abs(g - 40) <= 8 && std::abs(b - 40) <= 8;
  };
  int id = 900;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    page->RemoveAllChildren();
    ++id;
    Push(id, {"--solid", std::to_string(c.width), std::to_string(c.height)});
    ASSERT_NE(AddImage(id, 2, "[20,20,60,40]", 0, R"({"fn":"image_store","args":[2,)" + std::to_string(id) + "]}"),
              nullptr);
    const std::vector<uint32_t> frame = Render();
    int missing = 0, spilled = 0;
    for (int y = kY - 3; y < kY + kH + 3; ++y) {
      for (int x = kX - 3; x < kX + kW + 3; ++x) {
        const bool inside = x >= kX && x < kX + kW && y >= kY && y < kY + kH;
        const bool drawn = solid(At(frame, x, y));
        if (inside && !drawn) ++missing;
        if (!inside && At(frame, x, y) != At(frame, kX - 10, kY - 10)) ++spilled;
      }
    }
    EXPECT_EQ(missing, 0) << "pixels of the surface the picture leaves out";
    EXPECT_EQ(spilled, 0) << "pixels drawn around the surface";
  }
}

TEST_F(ImageStorePixelTest, ImageAlphaFadesThePictureNotTheSurface) {
  Push(701);
  CSurfImageStore* surf =
      AddImage(30, 2, "[20,20,120,60]", 0, R"({"fn":"image_store","args":[2,701]})");
  ASSERT_NE(surf, nullptr);
  surf->SetProperty(0x80000, 128, 0);
  clock.Advance(25);
  wnd.StepAnimations();
  EXPECT_EQ(surf->GetImageAlpha(), 128);
  EXPECT_EQ(surf->GetAlpha(), 255);
  ExpectPixels(R"("size":[120,60],"alpha":128)", kStretchPoints, "image alpha 128");
  surf->SetProperty(0x80000, 0, 0);
  clock.Advance(25);
  wnd.StepAnimations();
  const std::vector<uint32_t> frame = Render();
  EXPECT_EQ(At(frame, kX + 30, kY + 22) & 0xFFFFFF, 0u) << "image alpha 0: nothing";
  EXPECT_EQ(surf->GetAlpha(), 255);
}

TEST_F(ImageStorePixelTest, AMissingPictureShowsOncePushedAndLayoutsHaveTheirOwnIds) {
  // Layout 0 shows 702 (not pushed yet), layout 1 shows 701.
  CSurfImageStore* surf =
      AddImage(40, 2, "[20,20,120,60]", 0, R"({"fn":"image_store","args":[2,702,701]})");
  ASSERT_NE(surf, nullptr);
  EXPECT_EQ(surf->GetImageId(0), 702u);
  EXPECT_EQ(surf->GetImageId(1), 701u);
  std::vector<uint32_t> frame = Render();
  EXPECT_EQ(At(frame, kX + 30, kY + 22) & 0xFFFFFF, 0u) << "no picture yet";
  EXPECT_EQ(surf->GetItem(), nullptr);
  EXPECT_EQ(wnd.FindSurfById(40), surf) << "the surface stays";
  Push(702);
  ExpectPixels(R"("size":[120,60])", kStretchPoints, "pushed after the first draw");
  ASSERT_NE(surf->GetItem(), nullptr);
  EXPECT_EQ(surf->GetItem()->GetId(), 702u);
  Push(701);
  Render(1);
  ASSERT_NE(surf->GetItem(), nullptr);
  EXPECT_EQ(surf->GetItem()->GetId(), 701u) << "a layout change looks the item up again";
}

TEST_F(ImageStorePixelTest, ConfigurationByTypeAndCommandTen) {
  // Every flag nibble with one id and with two: bit 2 (the value 4; bits count from 0)
  // gives layout 1 the first id; without it the second id is layout 1's, and a record
  // holding one id ends inside its configuration: the surface is refused.
  int id = 500;
  for (int nibble = 0; nibble < 16; ++nibble) {
    const bool oneForBoth = (nibble & 4) != 0;
    const struct {
      const char* config;  // the raw record: u32 ids
      uint32_t ids[2];
      const char* why;
    } cases[] = {
        {"05000000" "06000000", {5, oneForBoth ? 5u : 6u}, "two ids"},
        {"07000000", {7, 7}, "one id"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.why) + ", nibble " + std::to_string(nibble));
      ++id;
      Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
              R"(,"code":2,"nibble":)" + std::to_string(nibble) +
              R"(,"rect0":[0,0,10,10],"rect1":[0,0,10,10],"style":0,"config":")" + c.config +
              R"("}]]}])");
      CSurfImageStore* surf = dynamic_cast<CSurfImageStore*>(wnd.FindSurfById(id));
      if (!oneForBoth && c.config[8] == '\0') {
        EXPECT_EQ(surf, nullptr);
        continue;
      }
      ASSERT_NE(surf, nullptr);
      EXPECT_EQ(surf->GetImageId(0), c.ids[0]);
      EXPECT_EQ(surf->GetImageId(1), c.ids[1]);
    }
  }
  // The controller's encoder writes one id under bit 2.
  CSurfImageStore* encoded =
      AddImage(++id, 2, "[0,0,10,10]", 0,
               R"({"fn":"image_store","args":[2,8],"kwargs":{"nibble":4}})", 4);
  ASSERT_NE(encoded, nullptr);
  EXPECT_EQ(encoded->GetImageId(1), 8u);
  CSurfImageStore* corners = AddImage(
      60, 42, "[0,0,10,10]", 0,
      R"({"fn":"image_store","args":[42,9],"kwargs":{"colors":[1193046,2,3,4]}})");
  ASSERT_NE(corners, nullptr);
  EXPECT_EQ(corners->GetCornerColor(0), 0x123456u) << "0x00BBGGRR from R, G, B";
  EXPECT_EQ(corners->GetCornerColor(3), 4u);
  CSurfImageStore* two = AddImage(
      61, 68, "[0,0,10,10]", 0,
      R"({"fn":"image_store","args":[68,9],"kwargs":{"colors":[11,12]}})");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->GetTwoColor(1), 12u);
  CKTMSG command(0, 20118, 0, 0);
  command.WriteI32(10);
  for (uint32_t c : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xABCDEFu}) command.WriteColor24(c);
  command.Rewind();
  corners->OnCommand(&command);
  EXPECT_EQ(corners->GetCornerColor(3), 0xABCDEFu);
  // A short command changes nothing.
  CKTMSG shortCommand(0, 20118, 0, 0);
  shortCommand.WriteI32(10);
  shortCommand.WriteColor24(0x111111);
  shortCommand.Rewind();
  corners->OnCommand(&shortCommand);
  EXPECT_EQ(corners->GetCornerColor(0), 0x0000FFu);
}

TEST_F(ImageStorePixelTest, PreScaledVariantTakesTheRoundedLargestSide) {
  Push(701);
  CSurfImageStore* surf = AddImage(70, 2, "[20,20,40,20]", ImageStoreStyle::kPreScaled,
                                   R"({"fn":"image_store","args":[2,701]})");
  ASSERT_NE(surf, nullptr);
  EXPECT_EQ(surf->PreScaledSize(), 48);
  Render();
  ASSERT_NE(surf->GetItem(), nullptr);
  EXPECT_EQ(surf->GetItem()->GetSizeKey(), 48);
  EXPECT_EQ(surf->GetItem()->GetId(), 701u);
}

// Under a mirror (type 9) of strength 128 whose line lies at y 150, the picture at rows
// 100..139 is drawn again upside down at rows 160..199 at alpha 128: its top quadrants
// land at the bottom of the reflection, each as the model's picture faded to 128.
TEST_F(ImageStorePixelTest, MirroredCopyIsDrawnUpsideDownAtTheMirrorsStrength) {
  RegisterBasicSurfClasses();
  RegisterImageStoreSurfClasses();
  Push(701);
  const std::string mirror = ConfigHex(R"({"fn":"mirror","args":[128,128,150,150,0]})");
  const std::string image = ConfigHex(R"({"fn":"image_store","args":[2,701]})");
  Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":80,"code":9,)"
          R"("rect0":[0,0,256,256],"rect1":[0,0,256,256],"config":")" + mirror +
          R"(","children":[{"id":81,"code":2,"rect0":[20,100,120,40],"rect1":[20,100,120,40],)"
          R"("config":")" + image + R"("}]}]]}])");
  ASSERT_NE(dynamic_cast<CSurfImageStore*>(wnd.FindSurfById(81)), nullptr);
  const std::vector<std::pair<int, int>> points = {{30, 12}, {90, 12}, {30, 28}, {90, 28}, {3, 3}};
  const std::vector<uint32_t> frame = Render();
  const std::vector<std::vector<int>> upright = Oracle(R"("size":[120,40])", points);
  const std::vector<std::vector<int>> faded = Oracle(R"("size":[120,40],"alpha":128)", points);
  ASSERT_EQ(faded.size(), points.size());
  ASSERT_EQ(upright.size(), points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const int x = 20 + points[i].first;
    const int y = 100 + points[i].second;
    const uint32_t own = At(frame, x, y);
    const uint32_t reflected = At(frame, x, 299 - y);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(static_cast<int>((own >> (8 * ch)) & 0xFF), upright[i][ch], 4)
          << "the picture at " << points[i].first << "," << points[i].second << " channel " << ch;
      EXPECT_NEAR(static_cast<int>((reflected >> (8 * ch)) & 0xFF), faded[i][ch], 4)
          << "the reflection of " << points[i].first << "," << points[i].second << " channel "
          << ch;
    }
  }
  for (int y : {145, 155, 205}) EXPECT_EQ(At(frame, 50, y) & 0xFFFFFF, 0u) << "row " << y;
}

}  // namespace
