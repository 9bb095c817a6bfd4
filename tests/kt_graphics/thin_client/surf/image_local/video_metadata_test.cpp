// The analytics overlay of the local image surface, fed with commands 38 and 39 by the
// scripted controller over the loopback session, on a hand-driven tick source: the glide
// of a moving box, the fade, the limits on objects and bad commands, the pixel mapping, and
// touch reports (read at the far end) innermost first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "anim_test_clock.h"
#include "image_local_fixture.h"
#include "surf_factory.h"
#include "surf_image_local.h"
#include "surf_text.h"
#include "surface_message_fixture.h"
#include "tick_clock.h"
#include "video_metadata.h"

namespace {

class VideoMetaTest : public imagelocaltest::ImageLocalPageTest {
 protected:
  void SetUp() override {
    platform::SetTickSource(&clock);
    ImageLocalPageTest::SetUp();
    AddPage();
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":20,"code":3,"rect0":[0,0,320,240],"rect1":[0,0,320,240],"config":"000000000000"}]]}])");
    view = dynamic_cast<CSurfImageLocal*>(wnd.FindSurfById(20));
    ASSERT_NE(view, nullptr);
    meta = view->GetMetaData();
  }
  void TearDown() override {
    RemovePage();
    platform::SetTickSource(nullptr);
  }
  void Command(const std::string& entry) { Deliver(R"([{"code":20185,"entries":[[)" + entry + "]]}]"); }
  // One text object (id, kind, value, "car", score, rect).
  void Text(const std::string& objects) { Command(R"("meta_text",20,16,5,16,[)" + objects + "]"); }
  CVideoMetaObject* Find(int id) {
    CVideoMetaObject* found = nullptr;
    meta->ForEach([&](CVideoMetaObject* o) {
      if (o->GetId() == id) found = o;
    });
    return found;
  }

  surftest::ManualClock clock;
  CSurfImageLocal* view = nullptr;
  CVideoMetaData* meta = nullptr;
};

TEST_F(VideoMetaTest, MovingBoxGlidesAtMostFortyPerMillePerDraw) {
  const int before = NewLocalSurfID();
  Text(R"([1,0,1,"car",80,[100,100,100,100]])");
  CVideoMetaObject* box = Find(1);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetLabelText(), "car (80)");
  // The label is a client-made surface: its id is the next local one.
  ASSERT_NE(box->GetLabel(), nullptr);
  EXPECT_EQ(box->GetLabel()->GetId(), before + 1);
  clock.Advance(100);
  Text(R"([1,0,1,"car",81,[600,300,200,100]])");
  EXPECT_EQ(box->GetPreviousRect(), CKTRect(100, 100, 100, 100));
  EXPECT_EQ(box->GetLatestRect(), CKTRect(600, 300, 200, 100));
  CKTRect last = CKTRect(100, 100, 100, 100);
  int lastCentreX = 150;
  int lastWidth = 100;
  for (int draw = 0; draw < 60; ++draw) {
    const CKTRect shown = box->GetDisplayRect(static_cast<uint32_t>(clock.NowMs()));
    const int centreX = shown.x + shown.width / 2;
    EXPECT_LE(std::abs(centreX - lastCentreX), 40) << draw;
    EXPECT_LE(std::abs(shown.width - lastWidth), 40) << draw;
    if (draw == 0) {
      EXPECT_EQ(centreX, 190);  // (700 - 150) / 10 clamped to 40
    }
    lastCentreX = centreX;
    lastWidth = shown.width;
    last = shown;
  }
  // Without time passing the prediction is the latest rect, which the glide reaches.
  EXPECT_NEAR(last.x + last.width / 2, 700, 10);
  EXPECT_NEAR(last.width, 200, 10);
}

TEST_F(VideoMetaTest, KindOneStartsAFadeThatALaterUpdateDoesNotRestart) {
  Text(R"([1,0,1,"car",80,[100,100,100,100]])");
  CVideoMetaObject* box = Find(1);
  ASSERT_NE(box, nullptr);
  const uint32_t start = static_cast<uint32_t>(clock.NowMs());
  EXPECT_EQ(box->CurrentAlpha(start), 255);
  Text(R"([1,1,1,"car",80,[100,100,100,100]])");
  EXPECT_EQ(box->GetFadeStart(), start);
  EXPECT_EQ(box->CurrentAlpha(start + 250), 255 - 250 * 255 / 500);
  clock.Advance(300);
  Text(R"([1,1,1,"car",80,[100,100,100,100]])");
  EXPECT_EQ(box->GetFadeStart(), start);
  EXPECT_EQ(box->CurrentAlpha(start + 500), 0);
  // Colours: the value's, or the kind's replacement.
  EXPECT_EQ(VideoMetaKindColor(1), 0x5EC0FAu);
  EXPECT_EQ(VideoMetaKindColor(2), 0xD09873u);
  EXPECT_EQ(VideoMetaKindColor(14), 0xF88AEEu);
  EXPECT_EQ(VideoMetaKindColor(3), 0x969696u);
  Text(R"([1,4,1,"car",80,[100,100,100,100]])");
  EXPECT_EQ(box->CurrentColor(), 0x0096C8u);
}

TEST_F(VideoMetaTest, LimitsScoresAndBadCommands) {
  std::string many;
  for (int i = 0; i < 17; ++i) {
    many += (i ? "," : "") + std::string("[") + std::to_string(i) + R"(,0,1,"o",50,[0,0,10,10]])";
  }
  Text(many);
  EXPECT_EQ(meta->GetCount(), 16);
  // Scores outside 0..100 are skipped, and so removed.
  Text(R"([1,0,1,"a",101,[0,0,10,10]],[2,0,1,"b",-1,[0,0,10,10]],[3,0,1,"c",100,[0,0,10,10]])");
  EXPECT_EQ(meta->GetCount(), 1);
  EXPECT_NE(Find(3), nullptr);
  // Commands cut short remove nothing: a count past the body keeps what it read before,
  // a length past the body or not a multiple of 16 is dropped whole.
  Command(R"("meta_text",20,16,5,16,[[4,0,1,"d",50,[0,0,10,10]]],5)");
  Command(R"("meta_records",20,[[9,1,50,0,255,0,0,9,9]],32)");
  Command(R"("meta_records",20,[[9,1,50,0,255,0,0,9,9]],15)");
  EXPECT_EQ(meta->GetCount(), 2);
  EXPECT_NE(Find(3), nullptr);
  EXPECT_NE(Find(4), nullptr);
  // Binary records with right < left give a box with no pixel.
  Command(R"("meta_records",20,[[9,1,50,0,255,50,0,40,9]])");
  CVideoMetaObject* flat = Find(9);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->GetLabelText(), "id:9 score:50");
  int x1, y1, x2, y2;
  EXPECT_FALSE(CVideoMetaObject::MapToPixels(flat->GetDisplayRect(0), 320, 240, &x1, &y1, &x2, &y2));
  // A command listing no objects removes them all.
  Text("");
  EXPECT_EQ(meta->GetCount(), 0);
}

TEST_F(VideoMetaTest, PixelMappingOfTheEdges) {
  struct Case {
    CKTRect rect;
    int w, h, x1, y1, x2, y2;
  };
  const Case cases[] = {{{0, 0, 1000, 1000}, 320, 240, 0, 0, 319, 239},
                        {{100, 200, 300, 400}, 320, 240, 32, 48, 127, 143},
                        {{999, 999, 1, 1}, 320, 240, 319, 239, 319, 239}};
  for (const Case& c : cases) {
    int x1, y1, x2, y2;
    ASSERT_TRUE(CVideoMetaObject::MapToPixels(c.rect, c.w, c.h, &x1, &y1, &x2, &y2));
    EXPECT_EQ(x1, c.x1);
    EXPECT_EQ(y1, c.y1);
    EXPECT_EQ(x2, c.x2);
    EXPECT_EQ(y2, c.y2);
  }
}

TEST_F(VideoMetaTest, TouchOnNestedBoxesReportsTheInnerOneFirst) {
  // Outer (value 1) listed before inner (value 2): the report order is not the list order.
  Command(R"("meta_records",20,[[1,1,60,0,255,100,100,500,500],[2,2,70,0,255,200,200,300,300]])");
  ASSERT_EQ(meta->GetCount(), 2);
  // 250 per mille of 320 x 240.
  {
    CKTLock lock(wnd.GetTreeLock());
    view->OnTouchDown(0, 80, 60, 0, nullptr);
  }
  std::vector<std::vector<int32_t>> reports;
  sessiontest::PeerPacket packet;
  while (reports.size() < 2 && NextSent(20185, &packet, 2000)) {
    ASSERT_EQ(packet.body.size(), 28u);
    std::vector<int32_t> values(7);
    std::memcpy(values.data(), packet.body.data(), 28);
    reports.push_back(values);
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], (std::vector<int32_t>{20, 100, 2, 200, 200, 101, 101}));
  EXPECT_EQ(reports[1], (std::vector<int32_t>{20, 100, 1, 100, 100, 401, 401}));
  // Outside both boxes nothing is sent.
  EXPECT_EQ(meta->OnTouch(900, 900, 20), 0);
}

}  // namespace
