// The text surface on Mesa: labels drawn through the start-up (GDI stand-in) server and
// FreeType with DejaVu Sans land centred in their box in the text colour; the badge knocks
// the text out of a disc; the GDI server stands in when the current server draws nothing;
// and the marquee's phases run on the hand-driven clock; labels of both servers match
// their reviewed golden pictures.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "shader_test_util.h"
#include "anim_test_clock.h"
#include "clip_stack.h"
#include "font_files.h"
#include "fontserver_factory.h"
#include "ft_fontserver.h"
#include "ktfontserver.h"
#include "gl_es.h"
#include "ktmsg.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "mainwndfonts.h"
#include "render_pass.h"
#include "surf_animation.h"
#include "surf_text.h"
#include "test_support.h"
#include "tick_clock.h"
#include "windows_fontserver.h"

namespace {

constexpr int kSize = 256;

struct Box {
  int left = kSize, top = kSize, right = -1, bottom = -1, inked = 0;
  bool allRed = true;
};

class TextPixelTest : public shadertest::ShaderSetTest {
 protected:
  void SetUp() override {
    ShaderSetTest::SetUp();
    platform::SetTickSource(&clock);
    InitTimerFrequencyB();
    saved = CurrentFontServer;
    SetWindowsFontServerMaker([]() -> CFontServer* { return new CWindowsFontServer(); });
    wnd = std::make_unique<CMainWndCore>(CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  }
  void TearDown() override {
    wnd.reset();
    CurrentFontServer = saved;
    SetWindowsFontServerMaker(nullptr);
    platform::SetTickSource(nullptr);
    InitTimerFrequencyB();
    ShaderSetTest::TearDown();
  }
  template <typename T = CSurfText>
  T* AddText(const char* text, uint32_t color, int size, int align, int fit,
             const CKTRect& rect, uint32_t style = 0) {
    auto* surf = new T(wnd.get(), 20 + wnd->GetChildCount(), rect, rect, 6);
    wnd->AddChild(surf);
    surf->SetStyle(style);
    CKTMSG msg(0, 20117, 0, 0);
    msg.WriteString(CKTString(text));
    msg.WriteU8(color & 0xFF);
    msg.WriteU8((color >> 8) & 0xFF);
    msg.WriteU8((color >> 16) & 0xFF);
    msg.WriteU8(static_cast<uint8_t>(size));
    msg.WriteU8(static_cast<uint8_t>(align));
    msg.WriteU8(static_cast<uint8_t>(fit));
    msg.WriteU8(0);
    msg.Rewind();
    surf->ReadConfig(&msg, 0);
    return surf;
  }
  void RenderTree() {
    glDisable(GL_BLEND);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Matrix4 projection;
    wnd->GetProjectionMatrix(projection, kSize, kSize);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, kSize, kSize));
    CRenderPass pass;
    pass.stencilOwner = wnd.get();
    wnd->Render(255, &clip, projection, &pass);
  }
  // The inked pixels (red above 96) of a region, and whether all of them are pure red.
  Box Inked(const CKTRect& r) {
    const std::vector<uint32_t> frame = gl().ReadPixels();
    Box box;
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) {
        const uint32_t p = frame[static_cast<size_t>(kSize - 1 - y) * kSize + x];
        const int red = p & 0xFF, green = (p >> 8) & 0xFF, blue = (p >> 16) & 0xFF;
        if (red <= 96) continue;
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
        ++box.inked;
        if (green > 8 || blue > 8) box.allRed = false;
      }
    }
    return box;
  }
  void ExpectCentredRed(const char* server) {
    const CKTRect rect(20, 30, 200, 60);
    CSurfText* text = AddText("HHHH", 0x0000FF, 24, 0x42 | 0x10, 0, rect);
    RenderTree();
    ASSERT_NE(text->GetTexture(), nullptr) << server;
    const Box box = Inked(CKTRect(0, 0, kSize, kSize));
    ASSERT_GT(box.inked, 50) << server;
    EXPECT_TRUE(box.allRed) << server;
    // Inside the box, centred both ways within a few pixels (glyph side bearings).
    EXPECT_GE(box.left, rect.x) << server;
    EXPECT_LE(box.right, rect.x + rect.width) << server;
    EXPECT_NEAR((box.left + box.right) / 2.0, rect.x + rect.width / 2.0, 3.0) << server;
    EXPECT_NEAR((box.top + box.bottom) / 2.0, rect.y + rect.height / 2.0, 4.0) << server;
  }

  surftest::ManualClock clock;
  CFontServer* saved = nullptr;
  std::unique_ptr<CMainWndCore> wnd;
};

TEST_F(TextPixelTest, StartupServerDrawsACentredLabel) {
  CWindowsFontServer gdi;
  CurrentFontServer = &gdi;
  ExpectCentredRed("gdi");
}

TEST_F(TextPixelTest, FreeTypeDrawsACentredLabelAndTheBadge) {
  const std::string path = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
  ASSERT_FALSE(path.empty());
  CFT_FontServer ft;
  ASSERT_TRUE(ft.LoadFont(path.c_str()));
  CurrentFontServer = &ft;
  ExpectCentredRed("freetype");
  // The badge: a disc (alpha map) with the text knocked out, drawn in the text colour.
  const CKTRect badgeRect(40, 120, 80, 80);
  CSurfText* badge = AddText("8", 0x0000FF, 30, 0, 0, badgeRect, TextStyleBits::kBadge);
  RenderTree();
  ASSERT_NE(badge->GetTexture(), nullptr);
  const int side = badge->GetTexture()->GetWidth();
  EXPECT_EQ(side % 4, 0);
  EXPECT_EQ(side, badge->GetTexture()->GetHeight());
  const Box disc = Inked(badgeRect);
  ASSERT_GT(disc.inked, 0);
  EXPECT_TRUE(disc.allRed);
  // The disc's middle row has a hole where the glyph is; its corners are empty.
  const int cx = badgeRect.x + side / 2;
  const int cy = badgeRect.y + side / 2;
  const std::vector<uint32_t> frame = gl().ReadPixels();
  auto red = [&](int x, int y) { return int(frame[static_cast<size_t>(kSize - 1 - y) * kSize + x] & 0xFF); };
  EXPECT_LT(red(badgeRect.x, badgeRect.y), 32);
  int holes = 0;
  for (int x = cx - side / 4; x <= cx + side / 4; ++x) holes += red(x, cy) < 128 ? 1 : 0;
  EXPECT_GT(holes, 0);
  EXPECT_GT(red(badgeRect.x + 2, cy), 200);
}

// A server that never draws: the start-up server renders instead.
class BlankServer : public CFontServer {
 public:
  CGLDIB* RenderText(const CKTString&, TextStyle*) override { return nullptr; }
};

TEST_F(TextPixelTest, StartupServerStandsInWhenTheServerDrawsNothing) {
  BlankServer blank;
  CurrentFontServer = &blank;
  ExpectCentredRed("fallback");
  // An empty text draws nothing and keeps no texture.
  CSurfText* empty = AddText("", 0x0000FF, 24, 0, 0, CKTRect(0, 200, 100, 40));
  RenderTree();
  EXPECT_EQ(empty->GetTexture(), nullptr);
}

// The start-up server drawing the whole line, however wide the box.
class WholeLineServer : public CWindowsFontServer {
 public:
  CGLDIB* RenderText(const CKTString& text, TextStyle* style) override {
    style->boxWidth = 4000;
    return CWindowsFontServer::RenderText(text, style);
  }
};

TEST_F(TextPixelTest, MarqueeWaitsScrollsRestsAndSnapsBack) {
  WholeLineServer whole;
  CurrentFontServer = &whole;
  CSurfText* text = AddText("a rather long label that overflows its box", 0x0000FF, 20, 0, 4,
                            CKTRect(10, 10, 100, 30));
  RenderTree();
  ASSERT_NE(text->GetTexture(), nullptr);
  ASSERT_NE(text->GetMarquee(), nullptr) << text->GetDrawnWidth() << " " << text->GetTexture()->GetWidth();
  EXPECT_EQ(text->GetMarquee()->phase, 1);
  const int overflow = text->GetTexture()->GetWidth() - 100;
  ASSERT_GT(overflow, 0);
  // Nothing moves for the first second.
  wnd->CheckTimers();
  clock.Advance(999);
  wnd->CheckTimers();
  EXPECT_EQ(text->FindAnimation(CSurfText::kMarqueeAnimation), nullptr);
  clock.Advance(1);
  wnd->CheckTimers();
  CSurfAnimation* forward = text->FindAnimation(CSurfText::kMarqueeAnimation);
  ASSERT_NE(forward, nullptr);
  EXPECT_EQ(text->GetMarquee()->phase, 2);
  // 2.5 x size pixels a second, rounded up to whole seconds.
  EXPECT_EQ(forward->GetDuration(), (overflow * 400 / 20 + 999) / 1000 * 1000);
  EXPECT_EQ(forward->GetTo(), overflow);
  // Its end starts the rest; the rest's end snaps back in at most 200 ms.
  text->OnAnimationEnd(forward);
  EXPECT_EQ(text->GetMarquee()->phase, 4);
  text->StopAnimationKind(CSurfText::kMarqueeAnimation, 2);
  wnd->CheckTimers();
  clock.Advance(1500);
  wnd->CheckTimers();
  CSurfAnimation* back = text->FindAnimation(CSurfText::kMarqueeAnimation);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(text->GetMarquee()->phase, 3);
  EXPECT_LE(back->GetDuration(), 200);
  EXPECT_EQ(back->GetTo(), 0);
  text->DeleteAllAnimations();

  // A layout size of 0: no scrolling (no division by it).
  CSurfText* zero = AddText("another label far too long for its small box", 0x0000FF, 20, 0, 4,
                            CKTRect(10, 60, 100, 30));
  RenderTree();
  ASSERT_NE(zero->GetMarquee(), nullptr);
  zero->SetLayoutSize(0, 0);
  wnd->CheckTimers();
  clock.Advance(1000);
  wnd->CheckTimers();
  EXPECT_EQ(zero->FindAnimation(CSurfText::kMarqueeAnimation), nullptr);
  // Once it fits again the marquee goes and the text is drawn still.
  text->SetRect(0, CKTRect(10, 10, 4000, 30), 1);
  RenderTree();
  EXPECT_EQ(text->GetMarquee(), nullptr);
}

// FreeType hands fit modes 6 and 4 the whole overflowing line: shrinking scales it down to
// the box, and the marquee has something to scroll.
TEST_F(TextPixelTest, FreeTypeGivesShrinkAndMarqueeTheWholeLine) {
  const std::string path = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
  ASSERT_FALSE(path.empty());
  CFT_FontServer ft;
  ASSERT_TRUE(ft.LoadFont(path.c_str()));
  CurrentFontServer = &ft;
  const char* label = "a rather long label that overflows its box";
  CSurfText* shrink = AddText(label, 0x0000FF, 20, 0, 6, CKTRect(10, 10, 100, 30));
  CSurfText* marquee = AddText(label, 0x0000FF, 20, 0, 4, CKTRect(10, 60, 100, 30));
  RenderTree();
  ASSERT_NE(shrink->GetTexture(), nullptr);
  EXPECT_GT(shrink->GetTexture()->GetWidth(), 200);
  EXPECT_EQ(shrink->GetDrawnWidth(), 100);
  EXPECT_LT(shrink->GetDrawnHeight(), shrink->GetTexture()->GetHeight());
  const Box shrunk = Inked(CKTRect(0, 0, kSize, 50));
  EXPECT_GT(shrunk.inked, 0);
  EXPECT_LE(shrunk.right, 110);
  ASSERT_NE(marquee->GetTexture(), nullptr);
  EXPECT_GT(marquee->GetTexture()->GetWidth(), 200);
  EXPECT_NE(marquee->GetMarquee(), nullptr);
  wnd->RemoveAllChildren();
}

TEST_F(TextPixelTest, HugeTextsAndSizesOfZeroOrBelowAreSafe) {
  const std::string path = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
  ASSERT_FALSE(path.empty());
  CFT_FontServer ft;
  ASSERT_TRUE(ft.LoadFont(path.c_str()));
  for (CFontServer* server : {static_cast<CFontServer*>(&ft), static_cast<CFontServer*>(nullptr)}) {
    CWindowsFontServer gdi;
    CurrentFontServer = server != nullptr ? server : &gdi;
    // 100,000 characters: shortened to the box, or left undrawn by a server that refuses
    // them; either way once, in bounded time.
    const std::string huge(100000, 'x');
    CSurfText* big = AddText(huge.c_str(), 0x0000FF, 20, 0, 0, CKTRect(0, 0, 200, 30));
    CSurfText* wrapped = AddText(huge.c_str(), 0x0000FF, 20, 0, 1, CKTRect(0, 40, 200, 60));
    RenderTree();
    EXPECT_LE(big->GetDrawnWidth(), 200);
    EXPECT_LE(wrapped->GetDrawnHeight(), 1 << 16);
    // Size 0 (a byte) and a negative size (type 51's i32) draw nothing and do not fail.
    CSurfText* zero = AddText("zero", 0x0000FF, 0, 0, 0, CKTRect(0, 120, 100, 30));
    auto* negative = new CSurfText(wnd.get(), 90, CKTRect(0, 160, 100, 30), CKTRect(0, 160, 100, 30), 51);
    wnd->AddChild(negative);
    CKTMSG msg(0, 20117, 0, 0);
    msg.WriteString(CKTString("negative"));
    for (int i = 0; i < 3; ++i) msg.WriteU8(0xFF);
    msg.WriteI32(-5);
    for (int i = 0; i < 7; ++i) msg.WriteU8(0);
    for (int i = 0; i < 3; ++i) msg.WriteU8(0);
    msg.Rewind();
    negative->ReadConfig(&msg, 0);
    EXPECT_EQ(negative->GetConfiguredSize(), -5);
    RenderTree();
    EXPECT_EQ(zero->GetFitMode(), 0);
    EXPECT_EQ(negative->FitFontSize(0), 0);
    wnd->RemoveAllChildren();
  }
}

// ---- Text-fit groups ----

// The fit as it was first written: from the configured size's index down one at a time,
// the whole text measured at each; the measured fit must give the same sizes. The widths
// measured are kept per server, text and size (for one test's servers): the cases of one
// text ask for the same ones.
using MeasuredWidths = std::map<std::tuple<CFontServer*, std::string, int>, int>;
int SteppedFit(MeasuredWidths& measured, CFontServer* server, const std::string& key,
               int configured, int width) {
  const CKTString text(key.c_str());
  for (int index = server->SizeToIndex(configured); index > 0; --index) {
    const int size = server->IndexToSize(index);
    const auto at = std::make_tuple(server, key, size);
    auto found = measured.find(at);
    if (found == measured.end()) {
      TextExtent extent;
      server->MeasureString(&extent, size, 0, text, 0, 0, 1.0f);
      found = measured.emplace(at, extent.width).first;
    }
    if (found->second < width) return size;
  }
  return 0;
}

// A text of `count` characters cycling through `alphabet`.
std::string Cycled(const std::string& alphabet, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += alphabet[i % alphabet.size()];
  return text;
}

class TextFitTest : public TextPixelTest {
 protected:
  void SetUp() override {
    TextPixelTest::SetUp();
    RegisterTextSurfClasses();
  }
  // A text whose two layouts are `width0` and `width1` wide, in the style's fit group.
  CSurfText* AddFitText(const std::string& text, int size, int width0, int width1, uint32_t style,
                        bool waitForFits = true) {
    auto* surf = new CSurfText(wnd.get(), 20 + wnd->GetChildCount(), CKTRect(0, 0, width0, 20),
                               CKTRect(0, 0, width1, 20), 24);
    wnd->AddChild(surf);
    surf->SetStyle(style);
    CKTMSG msg(0, 20117, 0, 0);
    msg.WriteString(CKTString(text.c_str()));
    for (int i = 0; i < 3; ++i) msg.WriteU8(0xFF);
    msg.WriteU8(static_cast<uint8_t>(size));
    for (int i = 0; i < 3; ++i) msg.WriteU8(0);
    msg.Rewind();
    surf->ReadConfig(&msg, 0);
    // A group it applied is measured by the window's thread.
    if (waitForFits) EXPECT_TRUE(wnd->WaitTextFits(kttest::ScaledMs(60000)));
    return surf;
  }
};

TEST_F(TextFitTest, MeasuredFitGivesTheSizesOfTheSteppedOne) {
  const std::string sansPath = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
  const std::string monoPath = fonttest::RequireFontFile(
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "fonts-dejavu-core");
  ASSERT_FALSE(sansPath.empty() || monoPath.empty());
  CFT_FontServer sans;
  ASSERT_TRUE(sans.LoadFont(sansPath.c_str()));
  CFT_FontServer mono;
  ASSERT_TRUE(mono.LoadFont(monoPath.c_str()));
  CWindowsFontServer gdi;
  MeasuredWidths measured;
  struct Case {
    const char* why;
    std::string text;
    std::vector<int> sizes;
    std::vector<int> widths;
    bool long_ = false;  // not measured with the second server: the steps cost seconds each
  };
  const std::vector<int> allSizes = {1, 2, 11, 12, 100, 127, 128, 129, 200, 255};
  const std::vector<int> allWidths = {-5, 0, 1, 2, 7, 50, 200, 799, 32767};
  const Case cases[] = {
      {"empty", "", allSizes, allWidths},
      {"one character", "W", allSizes, allWidths},
      {"a sentence", "Hello, world: fit me in!", allSizes, allWidths},
      {"spaces and line breaks", "a b\nc\r\nd  e", allSizes, allWidths},
      // Shown below 128 and refused above: the widths drop to 0 past 127.
      {"a tab", "left\tright", allSizes, allWidths},
      // No DejaVu glyph: every size measures 0.
      {"a character the font cannot show", "ab\xE4\xB8\xAD" "cd", allSizes, allWidths},
      {"2,000 of one letter", std::string(2000, 'W'), {128, 255}, {1, 799, 32767}, true},
      {"2,000 of a long alphabet",
       Cycled("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,;:!?", 2000),
       {255}, {1, 32767}, true},
      {"many distinct characters",
       Cycled("\xC3\x80\xC3\x81\xC3\x82\xC3\x83\xC3\x84\xC3\x85\xC3\x86\xC3\x87\xC3\x88\xC3\x89"
              "\xC3\x8A\xC3\x8B\xC3\x8C\xC3\x8D\xC3\x8E\xC3\x8F\xC3\x90\xC3\x91\xC3\x92\xC3\x93"
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.,;:!?()[]{}<>=+-*/",
              600),
       {255}, {200}, true},
  };
  struct Server {
    const char* name;
    CFontServer* server;
  };
  for (const Server& server : {Server{"DejaVu Sans", &sans}, Server{"DejaVu Sans Mono", &mono},
                               Server{"system stand-in", &gdi}}) {
    CurrentFontServer = server.server;
    for (const Case& c : cases) {
      if (c.long_ && server.server == &mono) continue;
      for (int size : c.sizes) {
        for (int width : c.widths) {
          SCOPED_TRACE(std::string(server.name) + ": " + c.why + " at size " +
                       std::to_string(size) + " in " + std::to_string(width));
          CSurfText* text = AddFitText(c.text, size, std::max(width, 0), 30, 0);
          if (width < 0) text->SetRect(0, CKTRect(0, 0, width, 20), 0);
          EXPECT_EQ(text->FitFontSize(0), SteppedFit(measured, server.server, c.text, size, width));
          wnd->RemoveAllChildren();
        }
      }
    }
  }
  // Type 51 reads its size as 32 bits: past the server's last distinct size the answer
  // is the configured size when the last one fits, found without a step per size.
  CurrentFontServer = &sans;
  auto* wide = new CSurfText(wnd.get(), 90, CKTRect(0, 0, 32767, 20), CKTRect(0, 0, 1, 20), 51);
  wnd->AddChild(wide);
  CKTMSG msg(0, 20117, 0, 0);
  msg.WriteString(CKTString("x"));
  for (int i = 0; i < 3; ++i) msg.WriteU8(0xFF);
  msg.WriteI32(INT32_MAX);
  for (int i = 0; i < 3; ++i) msg.WriteU8(0);
  msg.Rewind();
  wide->ReadConfig(&msg, 0);
  EXPECT_EQ(wide->FitFontSize(0), INT32_MAX);
  EXPECT_EQ(wide->FitFontSize(1), SteppedFit(measured, &sans, "x", sans.LastDistinctIndex(), 1));
  wnd->RemoveAllChildren();
}

// Groups of 1, 2 and 32 members of 0, 1 and 10,000 characters at sizes 1 and 255: each
// layout takes the smallest of its members' fits, as the stepped fit gives them.
TEST_F(TextFitTest, GroupsTakeTheSmallestFitOfTheirMembers) {
  const std::string path = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
  ASSERT_FALSE(path.empty());
  CFT_FontServer ft;
  ASSERT_TRUE(ft.LoadFont(path.c_str()));
  CurrentFontServer = &ft;
  MeasuredWidths measured;
  constexpr uint32_t kGroup = 0x10000;
  const std::string texts[] = {"", "M", Cycled("The quick brown fox jumps over the lazy dog. ", 10000)};
  for (int members : {1, 2, 32}) {
    for (const std::string& body : texts) {
      for (int size : {1, 255}) {
        SCOPED_TRACE(std::to_string(members) + " members of " + std::to_string(body.size()) +
                     " characters at size " + std::to_string(size));
        int smallest[2] = {INT32_MAX, INT32_MAX};
        std::vector<CSurfText*> group;
        for (int i = 0; i < members; ++i) {
          // Members differ in their widths.
          const std::string& text = body;
          const int widths[2] = {40 + 97 * (i % 3), 800 - 13 * (i % 2)};
          for (int layout = 0; layout < 2; ++layout) {
            smallest[layout] = std::min(smallest[layout],
                                        SteppedFit(measured, &ft, text, size, widths[layout]));
          }
          const uint32_t style = kGroup | (i == members - 1 ? TextStyleBits::kApplyGroup : 0);
          group.push_back(AddFitText(text, size, widths[0], widths[1], style));
        }
        for (CSurfText* member : group) {
          EXPECT_EQ(member->GetLayoutSize(0), smallest[0]);
          EXPECT_EQ(member->GetLayoutSize(1), smallest[1]);
        }
        wnd->RemoveAllChildren();
      }
    }
  }
}

// FreeType whose first width measurement waits (bounded) until another thread waits for
// the tree lock: measured under the tree lock, the group would keep that thread out.
class GatedFreeType : public CFT_FontServer {
 public:
  explicit GatedFreeType(CKTCritical* tree) : m_tree(tree) {}
  int32_t MeasureWidthBelow(int32_t size, const CKTString& text, int32_t limit) override {
    if (!m_opened.exchange(true)) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(10000));
      while (!m_tree->HasWaiters() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return CFT_FontServer::MeasureWidthBelow(size, text, limit);
  }

 private:
  CKTCritical* m_tree;
  std::atomic<bool> m_opened{false};
};

// A group of 32 long texts is measured while the tree lock stays free: another thread
// takes it while no member has its size yet, and deletes a member, configures another
// anew and replaces the font server meanwhile. The group is measured again with the new
// server; the members that stayed get the smallest fit of all 32 as applied (the deleted
// one counts), the configured one keeps its new size, and a frame draws none of them
// before they have their size.
TEST_F(TextFitTest, GroupsAreMeasuredWithoutTheTreeLock) {
  const std::string sansPath = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
  const std::string monoPath = fonttest::RequireFontFile(
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "fonts-dejavu-core");
  ASSERT_FALSE(sansPath.empty() || monoPath.empty());
  GatedFreeType sans(wnd->GetTreeLock());
  ASSERT_TRUE(sans.LoadFont(sansPath.c_str()));
  CFT_FontServer mono;
  ASSERT_TRUE(mono.LoadFont(monoPath.c_str()));
  CurrentFontServer = &sans;
  constexpr int kMembers = 32;
  constexpr uint32_t kGroup = 0x30000;
  // Lengths and widths differ; one member has more distinct characters than are checked
  // for growing widths one at a time (it is fitted by the steps).
  std::string distinct;
  for (int code = 0x100; code < 0x100 + 260; ++code) {
    distinct += static_cast<char>(0xC0 | (code >> 6));
    distinct += static_cast<char>(0x80 | (code & 0x3F));
  }
  std::vector<CSurfText*> members;
  for (int i = 0; i < kMembers; ++i) {
    const std::string text = i == 7 ? Cycled(distinct, 600)
                                    : Cycled("The quick brown fox jumps over the lazy dog. ", 10000 - 280 * i);
    const uint32_t style = kGroup | (i == kMembers - 1 ? TextStyleBits::kApplyGroup : 0);
    members.push_back(AddFitText(text, 255, 300 + 40 * i, 20000 - 500 * i, style, false));
  }
  int expected[2] = {INT32_MAX, INT32_MAX};
  CSurfText* deleted = members[3];
  CSurfText* configured = members[5];
  {
    CKTLock tree(wnd->GetTreeLock());
    for (CSurfText* member : members) {
      EXPECT_EQ(member->GetLayoutSize(0), 255);
      EXPECT_GT(member->GetFitsWaiting(), 0);
    }
    RenderTree();
    for (CSurfText* member : members) EXPECT_EQ(member->GetTexture(), nullptr);
    CurrentFontServer = &mono;
    for (CSurfText* member : members) {
      for (int layout = 0; layout < 2; ++layout) {
        expected[layout] = std::min(expected[layout], member->FitFontSize(layout));
      }
    }
    wnd->RemoveChild(deleted);
    deleted->Detach();
    delete deleted;
    CKTMSG msg(0, 20117, 0, 0);
    msg.WriteString(CKTString("configured anew"));
    for (int i = 0; i < 3; ++i) msg.WriteU8(0xFF);
    msg.WriteU8(40);
    for (int i = 0; i < 3; ++i) msg.WriteU8(0);
    msg.Rewind();
    configured->SetStyle(0);
    configured->ReadConfig(&msg, 0);
  }
  ASSERT_TRUE(wnd->WaitTextFits(kttest::ScaledMs(60000)));
  EXPECT_LT(expected[0], 255);
  EXPECT_GT(expected[1], 0);
  for (CSurfText* member : members) {
    if (member == deleted) continue;
    SCOPED_TRACE(member->GetId());
    const bool anew = member == configured;
    EXPECT_EQ(member->GetLayoutSize(0), anew ? 40 : expected[0]);
    EXPECT_EQ(member->GetLayoutSize(1), anew ? 40 : expected[1]);
    EXPECT_EQ(member->GetFitsWaiting(), 0);
  }
  RenderTree();
  EXPECT_NE(configured->GetTexture(), nullptr);
  wnd->RemoveAllChildren();
}

// ---- A font server replaced while labels are on the window ----

CFontServer* MakeTestFreeType() { return new CFT_FontServer(); }
CFontServer* MakeTestPack() { return new CKTFontServer(); }

// 20156 naming a font file of the font folder by the byte sum of its contents (0: the pack).
void SendTitleAndFont(CMainWndFonts* fonts, const char* name, uint32_t checksum) {
  CKTMSG msg(0, TitleAndFont, 0, 0);
  msg.WriteI32(0);
  msg.WriteI32(0);
  msg.WriteString(CKTString("PANORIX"));
  msg.WriteI32(0);
  msg.WriteString(CKTString(name));
  msg.WriteI32(static_cast<int32_t>(checksum));
  msg.Rewind();
  ASSERT_TRUE(fonts->HandleFontMessage(&msg));
}

// A label drawn by the start-up server is drawn again by the server that replaced it, in
// the next frame, as a label made after the replacement is; two replacements between two
// frames leave the glyphs of the last one (the pack server without a pack draws nothing,
// so the start-up server stands in for it).
TEST_F(TextPixelTest, ReplacedServerDrawsTheLabelsAlreadyShown) {
  const std::string mono = fonttest::RequireFontFile(
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "fonts-dejavu-core");
  ASSERT_FALSE(mono.empty());
  kttest::TempDir folder;
  fonttest::CopyFile(mono, folder.File("Mono.ttf"));
  uint32_t checksum = 0;
  for (unsigned char c : fonttest::ReadFile(mono)) checksum += c;
  SetFreeTypeFontServerMaker(&MakeTestFreeType);
  SetPackFontServerMaker(&MakeTestPack);
  CMainWndFonts fonts(nullptr);
  fonts.SetMainWindowLock(wnd->GetTreeLock());

  auto labelFrame = [&] {
    AddText("Lights 42", 0x0000FF, 24, 0x42 | 0x10, 0, CKTRect(20, 30, 200, 60));
    RenderTree();
    return gl().ReadPixels();
  };
  const std::vector<uint32_t> startup = [&] {
    fonts.StartFontServers(folder.Path().c_str());
    return labelFrame();
  }();
  const std::vector<uint32_t> freeType = [&] {
    wnd->RemoveAllChildren();
    SendTitleAndFont(&fonts, "Mono.ttf", checksum);
    return labelFrame();
  }();
  ASSERT_EQ(CurrentFontServer->GetType(), CFontServer::kTypeFreeType);
  ASSERT_NE(startup, freeType) << "the two servers draw alike: no difference to see";

  struct Case {
    const char* why;
    std::vector<uint32_t> checksums;  // one 20156 each, all before the next frame
    const std::vector<uint32_t>* expected;
  } cases[] = {
      {"FreeType", {checksum}, &freeType},
      {"pack then FreeType", {0, checksum}, &freeType},
      {"FreeType then pack", {checksum, 0}, &startup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    wnd->RemoveAllChildren();
    fonts.StartFontServers(folder.Path().c_str());
    ASSERT_EQ(labelFrame(), startup);
    for (uint32_t sum : c.checksums) SendTitleAndFont(&fonts, "Mono.ttf", sum);
    RenderTree();
    EXPECT_TRUE(gl().ReadPixels() == *c.expected);
  }
  wnd->RemoveAllChildren();
  fonts.StopFontServers();
  SetFreeTypeFontServerMaker(nullptr);
  SetPackFontServerMaker(nullptr);
  SetFontFolder("");
}

// ---- Reviewed golden pictures: labels of the start-up server and of FreeType ----

// Pixels of the frame off the golden picture by more than a small fuzz (ImageMagick's
// compare), or -1 when the comparison could not run.
int PixelsOffGolden(const std::vector<uint32_t>& pixels, const char* golden, std::string* why) {
  kttest::TempDir work;
  const std::string ppm = work.File("frame.ppm");
  if (!kttest::WritePixelsAsPPM(ppm, kSize, kSize, pixels)) return -1;
  bool ok = false;
  *why = kttest::RunPython("tools/oracles/golden_compare.py",
                           {ppm, kttest::SourceDir() + "/tests/data/golden/" + golden, "4"}, &ok);
  return ok ? std::stoi(*why) : -1;
}

TEST_F(TextPixelTest, LabelsOfBothServersMatchTheirGoldens) {
  const std::string path = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
  ASSERT_FALSE(path.empty());
  CFT_FontServer ft;
  ASSERT_TRUE(ft.LoadFont(path.c_str()));
  CWindowsFontServer gdi;
  const struct { CFontServer* server; const char* golden; } cases[] = {
      {&gdi, "text_gdi.png"}, {&ft, "text_freetype.png"}};
  for (const auto& c : cases) {
    CurrentFontServer = c.server;
    // Centred, left and right aligned, three sizes and colours, and the badge (the start-up
    // server returns no coverage bitmap for it: its badge is the plain digit).
    AddText("Lights", 0xFFFFFF, 24, 0x42 | 0x10, 0, CKTRect(8, 8, 240, 40));
    AddText("Blinds 42%", 0x40C0FF, 18, 0, 0, CKTRect(8, 60, 240, 30));
    AddText("Music", 0x60FF60, 18, 0x04, 0, CKTRect(8, 100, 240, 30));
    AddText("Ag jy 2", 0xF0F0F0, 32, 0x42 | 0x10, 0, CKTRect(8, 140, 150, 50));
    AddText("7", 0x8060FF, 28, 0, 0, CKTRect(180, 150, 60, 60), TextStyleBits::kBadge);
    RenderTree();
    std::string why;
    const int off = PixelsOffGolden(gl().ReadPixels(), c.golden, &why);
    ASSERT_GE(off, 0) << why << " (ImageMagick's compare: Debian package imagemagick)";
    // Glyph edges may round differently between the rasterisers.
    EXPECT_LE(off, 150) << c.golden << ": pixels off the golden picture";
    wnd->RemoveAllChildren();
  }
}

}  // namespace
