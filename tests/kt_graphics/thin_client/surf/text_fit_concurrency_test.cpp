// Text-fit groups applied by 20114 bursts on one thread while another stands in for the
// frames: under the tree lock it reads the texts, measures with the current font server,
// swaps it for a second server of the same font file and deletes texts now and then. The
// window's fit thread measures beside both; every group's survivors end with one size per
// layout, no larger than any survivor's own fit and equal to the smallest when none of the
// group went, and no text is left waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "font_files.h"
#include "ft_fontserver.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_codes.h"
#include "surf_factory.h"
#include "surf_rect.h"
#include "surf_text.h"
#include "test_support.h"

namespace {

constexpr int kRounds = 4;
constexpr int kMembers = 8;
constexpr uint32_t kGroupStyle = 0x20000;  // group 2
constexpr uint32_t kApplyStyle = 0x2000000;

int TextId(int round, int member) { return 1000 + round * 100 + member; }

// One 20114 under surface 1: the round's texts in group 2, the last applying it.
std::unique_ptr<CKTMSG> Burst(int round) {
  auto msg = std::make_unique<CKTMSG>(static_cast<uint16_t>(kMembers - 1), kCodeAddSubSurfaces, 0, 0);
  // Few distinct characters: each costs a growth check at every size per server.
  const std::string words = "fit me in one ";
  for (int i = 0; i < kMembers; ++i) {
    std::string body;
    while (body.size() < static_cast<size_t>(100 + 300 * ((round + i) % 4))) body += words;
    msg->WriteI32(1);
    msg->WriteI32(TextId(round, i));
    msg->WriteI32(static_cast<int32_t>(255u << 20 | 24u));
    msg->WriteRect16(CKTRect(0, 0, 300 + 37 * i, 40));
    msg->WriteRect16(CKTRect(0, 0, 4000 - 211 * i, 400));
    msg->WriteI32(static_cast<int32_t>(kGroupStyle | (i == kMembers - 1 ? kApplyStyle : 0)));
    msg->WriteString(CKTString(body.c_str()));
    for (int c = 0; c < 3; ++c) msg->WriteU8(0xFF);
    msg->WriteU8(static_cast<uint8_t>(60 + 15 * i));  // size
    for (int c = 0; c < 3; ++c) msg->WriteU8(0);
    for (int c = 0; c < 6; ++c) msg->WriteU8(0);  // type 24's outline: none
  }
  msg->Rewind();
  return msg;
}

TEST(TextFitConcurrency, GroupsFittedBesideFramesServerSwapsAndDeletions) {
  const std::string path = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
  ASSERT_FALSE(path.empty());
  CFT_FontServer first;
  CFT_FontServer second;
  ASSERT_TRUE(first.LoadFont(path.c_str()));
  ASSERT_TRUE(second.LoadFont(path.c_str()));
  RegisterBasicSurfClasses();
  RegisterTextSurfClasses();
  CFontServer* saved = CurrentFontServer;
  CurrentFontServer = &first;
  {
    CMainWndCore wnd(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
    {
      CKTLock tree(wnd.GetTreeLock());
      wnd.AddChild(new CSurf(&wnd, 1, CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 1280, 800), 0));
    }
    std::atomic<bool> done{false};
    std::set<int> deleted;  // written by the frame thread, read after its join
    std::thread frames([&] {
      int pass = 0;
      while (!done.load()) {
        {
          CKTLock tree(wnd.GetTreeLock());
          CSurf* page = wnd.FindSurfById(1);
          int64_t sum = 0;
          for (CSurf* c = page->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            auto* text = dynamic_cast<CSurfText*>(c);
            if (text == nullptr) continue;
            sum += text->GetLayoutSize(0) + text->GetFitsWaiting();
            sum += CurrentFontServer->MeasureWidthBelow(text->GetLayoutSize(1), text->GetText(), 500);
          }
          EXPECT_GE(sum, 0);
          ++pass;
          if (pass % 20 == 0) CurrentFontServer = CurrentFontServer == &first ? &second : &first;
          if (pass % 7 == 0) {
            CSurf* victim = page->GetLastChild();
            if (victim != nullptr) {
              deleted.insert(victim->GetId());
              page->RemoveChild(victim);
              victim->Detach();
              delete victim;
            }
          }
        }
        // A frame's pause between two passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    for (int round = 0; round < kRounds; ++round) {
      auto burst = Burst(round);
      wnd.HandleControllerMessage(burst.get());
    }
    ASSERT_TRUE(wnd.WaitTextFits(kttest::ScaledMs(60000)));
    done.store(true);
    frames.join();
    CKTLock tree(wnd.GetTreeLock());
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::vector<CSurfText*> survivors;
      bool anyGone = false;
      for (int i = 0; i < kMembers; ++i) {
        auto* text = dynamic_cast<CSurfText*>(wnd.FindSurfById(TextId(round, i)));
        if (text == nullptr) {
          EXPECT_TRUE(deleted.count(TextId(round, i)) != 0) << "never built: " << i;
          anyGone = true;
          continue;
        }
        EXPECT_EQ(text->GetFitsWaiting(), 0);
        survivors.push_back(text);
      }
      for (int layout = 0; layout < 2 && !survivors.empty(); ++layout) {
        int smallest = INT32_MAX;
        for (CSurfText* text : survivors) smallest = std::min(smallest, text->FitFontSize(layout));
        for (CSurfText* text : survivors) {
          if (anyGone) {
            EXPECT_LE(text->GetLayoutSize(layout), smallest);
            EXPECT_EQ(text->GetLayoutSize(layout), survivors.front()->GetLayoutSize(layout));
          } else {
            EXPECT_EQ(text->GetLayoutSize(layout), smallest);
          }
        }
      }
    }
  }
  CurrentFontServer = saved;
}

}  // namespace
