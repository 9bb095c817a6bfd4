// The main window's surface messages: framing (entry count, stop and skip), the codes
// that change the tree, content updates with their acknowledgement, zoom and rotation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "surf_animation.h"
#include "surface_message_fixture.h"
#include "surface_router.h"

using namespace surfmsgtest;

namespace {

// Records what the base class leaves to derived classes.
class ProbeSurf : public CSurf {
 public:
  ProbeSurf(CSurf* parent, int id) : CSurf(parent, id, CKTRect(0, 0, 50, 50), CKTRect(0, 0, 50, 50), 0) {}
  // Takes exactly one 32-bit word from the configuration, so a test must send at least four bytes:
  // the hex "4d000000" is read low byte first and gives 0x4d. The base class's own reading is not
  // run.
  void ReadConfig(CKTMSG* msg, int flagNibble) override {
    configs.push_back({flagNibble, msg->ReadI32()});
  }
  struct Config {
    int nibble;
    int value;
  };
  void ScrollByPage(int layout, int direction) override { calls.push_back({1, layout, direction}); }
  void AnimateCommand(int code, int a, int b, int durationMs) override {
    calls.push_back({2, code, a, b, durationMs});
  }
  // Only x and width of the rect are kept, so a test that sends [7,0,8,0] sees 7 and 8, and a
  // mix-up of y or height would go unnoticed here.
  void SetContentZoom(int kind, int value, const CKTRect& rect, int durationMs) override {
    calls.push_back({3, kind, value, rect.x, rect.width, durationMs});
  }
  void OnCommand(CKTMSG* msg) override { calls.push_back({4, msg->ReadI32()}); }
  // Records the mark without passing it to the base class. Its place in the list shows whether it
  // came before or after the operation it belongs to.
  void Invalidate() override { calls.push_back({5}); }
  // The data's first word, and whether the tree lock was held for the call.
  void OnStreamData(CKTMSG* msg) override {
    // This has to be asked inside the call: once Deliver has returned, the state of the lock says
    // nothing about how the data was handed over.
    const bool treeLockHeld = g_pMainWnd->GetTreeLock()->IsHeldByCurrentThread();
    calls.push_back({6, msg->ReadI32(), treeLockHeld ? 1 : 0});
  }
  // Kept apart from calls, so that reading a configuration adds no row there and a test can
  // compare the redraw marks alone.
  std::vector<Config> configs;
  // One row for each call, in order of arrival. The first number tells the override: 1 page
  // scroll, 2 animation command, 3 content zoom, 4 command, 5 redraw mark, 6 stream data. The
  // arguments follow it.
  std::vector<std::vector<int>> calls;
};

// The tree that the tests start from: surface 10 under the window, holding 11 (a) and 12 (b) side
// by side, each 100 wide. The JSON addresses them by these ids, so changing an id here breaks the
// messages.
class SurfaceRouterTest : public SurfaceMessageTest {
 protected:
  void SetUp() override {
    SurfaceMessageTest::SetUp();
    root = Add(&wnd, 10, CKTRect(0, 0, 400, 300));
    a = Add(root, 11, CKTRect(0, 0, 100, 100));
    b = Add(root, 12, CKTRect(100, 0, 100, 100));
  }
  CSurf* root = nullptr;
  CSurf* a = nullptr;
  CSurf* b = nullptr;
};

// Each case sends one frame and then looks at both surfaces, since the point is as much what
// stayed untouched as what moved. Deliver counts handled messages, not applied entries, so a
// message that is cut short still lets it finish.
TEST_F(SurfaceRouterTest, FramingFollowsEntryCountAndStopRule) {
  const CKTRect start(0, 0, 100, 100);
  // A null log means only that no log text is looked for, not that the log must be empty.
  struct Case {
    const char* why;
    std::string json;
    CKTRect expectA;
    CKTRect expectB;
    const char* log;
  };
  // The first word holds the entry count less one: 0xFFFF gives none, and 32766 asks for 32767
  // entries. With two real entries in the body the reader runs out at the third, which the log
  // calls entry 2 because it counts from 0. The hex case holds id 11 and a single word of the
  // rect, so it ends inside entry 0.
  const Case cases[] = {
      {"a missing first id ends the message before the known ones",
       R"({"code":20118,"entries":[["set_rect",99,[1,1,1,1]],["set_rect",11,[5,5,5,5]]]})", start,
       CKTRect(100, 0, 100, 100), nullptr},
      {"entries before the missing id are applied, none after it",
       R"({"code":20118,"entries":[["set_rect",11,[5,5,5,5]],["set_rect",99,[1,1,1,1]],["set_rect",12,[6,6,6,6]]]})",
       CKTRect(5, 5, 5, 5), CKTRect(100, 0, 100, 100), nullptr},
      {"first word 0xFFFF means no entry",
       R"({"code":20118,"first_word":65535,"entries":[["set_rect",11,[5,5,5,5]]]})", start,
       CKTRect(100, 0, 100, 100), nullptr},
      {"a count far beyond the body stops where the body ends",
       R"({"code":20118,"first_word":32766,"entries":[["set_rect",11,[5,5,5,5]],["set_rect",12,[7,7,7,7]]]})",
       CKTRect(5, 5, 5, 5), CKTRect(7, 7, 7, 7), "ends inside entry 2"},
      {"a body cut inside the first entry changes nothing",
       R"({"code":20118,"entries":[["hex","0b00000005000000"]]})", start, CKTRect(100, 0, 100, 100),
       "ends inside entry 0"},
  };
  for (const Case& c : cases) {
    // Both rects go back to their start before each case, as the surfaces are shared and a move
    // left by the case before would look like a result of this one.
    a->SetRect(0, start, 1);
    b->SetRect(0, CKTRect(100, 0, 100, 100), 1);
    Deliver("[" + c.json + "]");
    EXPECT_EQ(a->GetRect(0), c.expectA) << c.why;
    EXPECT_EQ(b->GetRect(0), c.expectB) << c.why;
    if (c.log != nullptr) {
      EXPECT_TRUE(reports->LogContains(c.log)) << c.why;
    }
  }
  EXPECT_EQ(a->GetRect(1), start) << "20118 is layout 0 only";
}

// A 20120 of one entry is read in place after one length check: a body cut inside the
// entry must take the checked way, and bytes after a whole entry are no second entry.
TEST_F(SurfaceRouterTest, PropertyFramesOfOneEntryAndMore) {
  // The same value as the 3145728 in the JSON below, where hex cannot be written. In the raw
  // frames it appears low byte first as 00003000.
  constexpr uint32_t kTint = 0x300000;
  struct Case {
    const char* why;
    std::string json;
    uint32_t tintA;
    uint32_t tintB;
    const char* log;
  };
  // The cut entry holds id 11, the code and the value 5 but no duration, so a reader that checked
  // too little would set the tint to 5. In the third case the first word 0 stands for one entry,
  // and the four spare bytes spell id 11, which must not be taken up as a second one.
  const Case cases[] = {
      {"one whole entry", R"({"code":20120,"entries":[["set_property",11,3145728,7,0]]})", 7, 0, nullptr},
      {"one entry cut inside changes nothing",
       R"({"code":20120,"entries":[["hex","0b0000000000300005000000"]]})", 0, 0, "ends inside entry 0"},
      {"bytes after the one entry are ignored",
       R"({"code":20120,"first_word":0,"entries":[["set_property",12,3145728,8,0],["hex","0b000000"]]})", 0, 8,
       nullptr},
      {"one entry for a missing surface", R"({"code":20120,"entries":[["set_property",99,3145728,9,0]]})", 0, 0,
       nullptr},
      {"two entries",
       R"({"code":20120,"entries":[["set_property",11,3145728,3,0],["set_property",12,3145728,4,0]]})", 3, 4,
       nullptr},
  };
  for (const Case& c : cases) {
    // With both tints at 0 and no case sending the value 0, a 0 afterwards means that the entry
    // was not applied.
    a->SetProperty(kTint, 0, 0);
    b->SetProperty(kTint, 0, 0);
    Deliver("[" + c.json + "]");
    EXPECT_EQ(a->GetTintColor(), c.tintA) << c.why;
    EXPECT_EQ(b->GetTintColor(), c.tintB) << c.why;
    if (c.log != nullptr) {
      EXPECT_TRUE(reports->LogContains(c.log)) << c.why;
    }
  }
}

TEST_F(SurfaceRouterTest, SkipRowsGoOnAfterTheMissingEntrysOwnFields) {
  auto* probe = new ProbeSurf(root, 20);
  root->AddChild(probe);
  // 21147: a missing id leaves its configuration unread, the next id follows its nibble.
  Deliver(R"([{"code":21147,"entries":[["reconfigure",99,3],["reconfigure",20,5,"4d000000"]]},
              {"code":20117,"entries":[["surface_only",98],["with_rest",20,"4e000000"]]}])");
  // The missing ids 99 and 98 leave no record. A wrong skip length would shift the reading of the
  // next id, and then 20 would not be found or would get a wrong word.
  ASSERT_EQ(probe->configs.size(), 2u);
  EXPECT_EQ(probe->configs[0].nibble, 5);
  EXPECT_EQ(probe->configs[0].value, 0x4d);
  // 20117 carries no nibble of its own, so the surface is given 0.
  EXPECT_EQ(probe->configs[1].nibble, 0);
  EXPECT_EQ(probe->configs[1].value, 0x4e);

  // 20154 skips a missing id and acknowledges the next surface.
  a->SetStateFlags(a->GetStateFlags() | SurfState::kReportOutstanding);
  Deliver(R"([{"code":20154,"entries":[["surface_only",99],["surface_only",11]]}])");
  // The flag was set by hand just before the message, so it can only be clear if the entry for 11
  // was reached past the missing 99.
  EXPECT_EQ(a->GetStateFlags() & SurfState::kReportOutstanding, 0u);
}

TEST_F(SurfaceRouterTest, EntryFieldsReachTheSurfaceOperations) {
  auto* probe = new ProbeSurf(root, 20);
  root->AddChild(probe);
  Deliver(R"([{"code":20148,"entries":[["scroll_page",20,-1]]},
              {"code":20136,"entries":[["animate_command",20,7,8,9,10],["animate_command",20,1,2,3,4]]},
              {"code":21215,"entries":[["content_zoom",99,1,1,[1,1,1,1],1],["content_zoom",20,5,6,[7,0,8,0],9]]},
              {"code":20185,"entries":[["with_rest",98],["with_rest",20,"2a000000"]]},
              {"code":20124,"entries":[["surface_only",20]]}])");
  // Each change that may alter the picture marks the surface (5): a still page draws
  // only what is marked.
  const std::vector<std::vector<int>> expected = {
      {1, 0, -1}, {2, 7, 8, 9, 10}, {5}, {2, 1, 2, 3, 4}, {5}, {3, 5, 6, 7, 8, 9}, {5},
      {4, 42}, {5}, {5}};
  // Comparing the whole list fixes the order as well: the mark follows the call it belongs to. The
  // page scroll brings no mark, each of the two animation commands brings its own, and the last
  // lone 5 comes from 20124. The missing ids 99 and 98 leave no row, and 0x2a arrives as 42.
  EXPECT_EQ(probe->calls, expected);
}

TEST_F(SurfaceRouterTest, ConfigurationsMarkTheSurfaceForRedraw) {
  auto* probe = new ProbeSurf(root, 20);
  root->AddChild(probe);
  const struct {
    const char* frames;
    const char* why;
  } cases[] = {
      {R"([{"code":21147,"entries":[["reconfigure",20,5,"4d000000"]]}])", "21147"},
      {R"([{"code":20117,"entries":[["with_rest",20,"4e000000"]]}])", "20117"},
      {R"([{"code":21226,"entries":[["sort_children",20]]}])", "21226"},
      {R"([{"code":20168,"entries":[["set_zoom",20,[0,0,500,500]]]}])", "20168"},
  };
  for (const auto& c : cases) {
    // The probe serves all the cases, so the mark of the previous one must go first.
    probe->calls.clear();
    Deliver(c.frames);
    // The list must hold exactly one row, so a missing mark fails and so does a second one.
    EXPECT_EQ(probe->calls, (std::vector<std::vector<int>>{{5}})) << c.why;
  }
}

TEST_F(SurfaceRouterTest, StreamDataIsHandledAfterTheTreeLockIsLeft) {
  auto* probe = new ProbeSurf(root, 20);
  root->AddChild(probe);
  Deliver(R"([{"code":20140,"entries":[["with_rest",20,"07000000"]]},
              {"code":20165,"entries":[["with_rest",20,"08000000"]]},
              {"code":20140,"entries":[["with_rest",97,"09000000"]]}])");
  // The final 0 of each row says that the lock was free during the call. The third message names
  // the missing id 97 and adds no row.
  const std::vector<std::vector<int>> expected = {{6, 7, 0}, {6, 8, 0}};
  EXPECT_EQ(probe->calls, expected);
}

TEST_F(SurfaceRouterTest, DeleteSkipsMissingParentOrChildAndQueuesTheRest) {
  // Cleared so that the settle mark checked below can only come from this message.
  wnd.SetStateFlags(0);
  Deliver(R"([{"code":20115,"entries":[["delete_child",99,11],["delete_child",10,98],["delete_child",10,11]]}])");
  EXPECT_EQ(surftest::ChildIds(root), std::vector<int>({12}));
  // Surface 11 has left the tree at once but waits in the store's queue until the flush. The two
  // entries with a missing parent or child queue nothing.
  EXPECT_EQ(store.GetQueuedSurfCount(), 1);
  EXPECT_NE(wnd.GetStateFlags() & 0x1000000u, 0u) << "settle mark";
  // From here on the pointer a must not be used, as its surface was in the queue. The same holds
  // for b after the second flush.
  store.FlushDeferredDeletes();

  Deliver(R"([{"code":20116,"entries":[["surface_only",10]]}])");
  EXPECT_EQ(root->GetChildCount(), 0);
  store.FlushDeferredDeletes();
}

TEST_F(SurfaceRouterTest, AddSurfacesBuildsUntilAMissingParent) {
  wnd.SetStateFlags(0);
  // The three entries differ only in parent and id: 30 is built, the missing parent 97 ends the
  // message, and 32 is therefore not built although its parent exists.
  Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":30}],["add_surface",97,{"id":31}],["add_surface",10,{"id":32}]]}])");
  EXPECT_EQ(surftest::ChildIds(root), std::vector<int>({11, 12, 30}));
  EXPECT_EQ(wnd.GetStateFlags() & 0x1000000u, 0u) << "no settle mark after a missing parent";
  Deliver(R"([{"code":20113,"entries":[["add_surface",10,{"id":33}]]}])");
  // 20113 puts the new child in front of its siblings, whereas 20114 above appended 30 at the end.
  EXPECT_EQ(surftest::ChildIds(root), std::vector<int>({33, 11, 12, 30}));
  EXPECT_NE(wnd.GetStateFlags() & 0x1000000u, 0u);

  // An unknown type code ends only its own level: the page was still built, and its
  // frame is still forced, however much of the body the abandoned level leaves unread.
  wnd.SetStateFlags(0);
  Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":34,"children":[{"id":35,"code":250,"config":"01020304"}]}]]}])");
  // Only 34 is looked for among the children of the page; its own child 35 is the one with the
  // unknown code 250.
  EXPECT_EQ(surftest::ChildIds(root), std::vector<int>({33, 11, 12, 30, 34}));
  EXPECT_NE(wnd.GetStateFlags() & 0x1000000u, 0u) << "settle mark after an unknown code";
}

TEST_F(SurfaceRouterTest, LookUpsOfOneMessageShareABoundAndTheRestIsDropped) {
  // 20,000 surfaces with an id held twice at the far end: each look-up of it walks them
  // all, so a thousand entries go past the bound long before the last entry.
  for (int i = 0; i < 20000; ++i) Add(b, 40000 + i);
  // The id 77 lies outside the filler range 40000 to 59999, and these two are added last, behind
  // all the fillers.
  Add(b, 77);
  Add(b, 77);
  a->SetStateFlags(a->GetStateFlags() | SurfState::kReportOutstanding);
  std::string entries;
  // Served in full, these entries would cost more than 1000 times 20,000, or 20 million, visits to
  // surfaces.
  for (int i = 0; i < 1000; ++i) entries += R"(["surface_only",77],)";
  Deliver(R"([{"code":20154,"entries":[)" + entries + R"(["surface_only",11]]}])");
  EXPECT_TRUE(reports->LogContains("exceed the work bound"));
  // Surface 11 stands in the last entry, so its flag still being set shows that the message was
  // given up before its end.
  EXPECT_NE(a->GetStateFlags() & SurfState::kReportOutstanding, 0u) << "the rest was dropped";

  // The bound is per message: the next one is served.
  Deliver(R"([{"code":20154,"entries":[["surface_only",11]]}])");
  EXPECT_EQ(a->GetStateFlags() & SurfState::kReportOutstanding, 0u);

  // The property message keeps its bound for its entries, though its one-entry form
  // installs none.
  reports->Reset();
  std::string properties;
  for (int i = 0; i < 1000; ++i) properties += R"(["set_property",77,3145728,1,0],)";
  Deliver(R"([{"code":20120,"entries":[)" + properties + R"(["set_property",11,3145728,7,0]]}])");
  // The log was reset above, so this text cannot be left over from the 20154 message.
  EXPECT_TRUE(reports->LogContains("exceed the work bound"));
  EXPECT_EQ(a->GetTintColor(), 0u) << "the rest was dropped";
  Deliver(R"([{"code":20120,"entries":[["set_property",11,3145728,7,0]]}])");
  EXPECT_EQ(a->GetTintColor(), 7u);
}

TEST_F(SurfaceRouterTest, ContentUpdateAcknowledgesEachEntryAndStopsAtAMissingId) {
  // Any rect other than the default will do; without it the reset to 1000 by 1000 could not be
  // told from a zoom that was never touched.
  a->SetZoomRect(CKTRect(5, 5, 2000, 2000));
  // 65536 is bit 16, which here goes with a rect for layout 0. Entry 99 has flags 0 and so carries
  // no rect.
  Deliver(R"([{"code":20125,"entries":[["update_content",11,65536,[1,2,3,4]],["update_content",99,0],["update_content",12,65536,[9,9,9,9]]]}])");
  EXPECT_EQ(a->GetRect(0), CKTRect(1, 2, 3, 4));
  EXPECT_EQ(a->GetZoomRect(), CKTRect(0, 0, 1000, 1000)) << "bit 16 resets the zoom";
  EXPECT_EQ(b->GetRect(0), CKTRect(100, 0, 100, 100)) << "entries after a missing id are ignored";
  EXPECT_EQ(reports->AssertionCount(), 1);
  sessiontest::PeerPacket sent;
  ASSERT_TRUE(NextSent(20203, &sent));
  EXPECT_EQ(sessiontest::BodyInt(sent, 0), 11);
  ASSERT_TRUE(NextSent(20203, &sent));
  EXPECT_EQ(sessiontest::BodyInt(sent, 0), 99) << "the missing id is acknowledged too";

  // A relayed copy updates the surface without an acknowledgement: the next one seen is
  // that of the plain message after it.
  auto relayed = ToMessage(Frames(R"([{"code":20125,"entries":[["update_content",12,131072,null,[7,7,7,7]]]}])")[0]);
  // The flag belongs to the message object, so this frame goes straight to the window instead of
  // through the socket. It does not count in the sink's handled total, which leaves the target of
  // the next Deliver right.
  relayed->SetRelayed(true);
  wnd.HandleControllerMessage(relayed.get());
  EXPECT_EQ(b->GetRect(1), CKTRect(7, 7, 7, 7));
  Deliver(R"([{"code":20125,"entries":[["update_content",10,0]]}])");
  ASSERT_TRUE(NextSent(20203, &sent));
  // NextSent passes over other codes but stops at the first 20203. An acknowledgement wrongly sent
  // for 12, by the relayed copy or by the entry after the missing id, would be found here first
  // and give 12 instead of 10.
  EXPECT_EQ(sessiontest::BodyInt(sent, 0), 10);
}

TEST_F(SurfaceRouterTest, ZoomRotationAndEdgeCodes) {
  // Static, so that the lambda can reach it without a capture. It therefore outlives the test and
  // is set to 0 again for a repeated run in the same process.
  static int cursorClears = 0;
  cursorClears = 0;
  SurfaceRouterHooks hooks;
  hooks.clearCursorTarget = [] { ++cursorClears; };
  SetSurfaceRouterHooks(hooks);
  Deliver(R"([{"code":20168,"entries":[["set_zoom",11,[0,0,-1,-1]]]},
              {"code":20184,"entries":[["animate_zoom",12,[10,20,500,500],0]]},
              {"code":20184,"entries":[["animate_zoom",10,[0,0,2000,2000],300]]},
              {"code":20152,"entries":[["animate_rotation",11,1,90,200,0]]},
              {"code":20149,"entries":[["move_to_edge",11,1,2,[0,0,10,10]],["move_to_edge",12,1,2,[0,0,10,10]]]},
              {"code":21226,"entries":[["sort_children",10,0]]}])");
  // The hooks are put back before the checks, because a failing ASSERT leaves the test at once and
  // would leave the counting hook installed for later tests.
  SetSurfaceRouterHooks(SurfaceRouterHooks());
  EXPECT_EQ(a->GetZoomRect(), CKTRect(0, 0, -1, -1)) << "16-bit widths widen with their sign";
  EXPECT_EQ(b->GetZoomRect(), CKTRect(10, 20, 500, 500)) << "0 ms sets the zoom at once";
  CSurfAnimation* zoom = root->FindAnimation(9);
  // With 300 ms the zoom becomes a running animation that can be found on the surface, unlike the
  // 0 ms case above, where the rect itself has already changed.
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(zoom->GetTargetRect(), CKTRect(0, 0, 2000, 2000));
  EXPECT_EQ(zoom->GetDuration(), 300);
  CSurfAnimation* rotation = a->FindAnimation(21);
  ASSERT_NE(rotation, nullptr);
  EXPECT_EQ(rotation->GetTo(), 90);
  EXPECT_EQ(cursorClears, 2);
}

// Each case gets a surface of its own, so all the messages can go out in one delivery and be
// checked afterwards without one property disturbing another. A new case needs an id that is still
// free in the tree.
TEST_F(SurfaceRouterTest, PropertiesOfTheBaseSurface) {
  struct Case {
    const char* why;
    int id;
    uint32_t style;
    int code;
    int value;
    int duration;
    // An ASSERT inside such a lambda returns only from the lambda, so the cases after a failing
    // one are still checked.
    std::function<void(CSurf*)> check;
  };
  const Case cases[] = {
      {"style bit set", 40, 0, 1024, 1, 0,
       [](CSurf* s) { EXPECT_EQ(s->GetStyle(), 1024u); }},
      {"style bit cleared by 0", 41, 0x80000 | 0x400, 0x80000, 0, 0,
       [](CSurf* s) { EXPECT_EQ(s->GetStyle(), 0x400u); }},
      {"never-cached surface refuses bit 8", 42, 0x100000, 8, 1, 0,
       [](CSurf* s) { EXPECT_EQ(s->GetStyle() & 8u, 0u); }},
      {"tint colour", 43, 0, 0x300000, 0x123456, 0,
       [](CSurf* s) { EXPECT_EQ(s->GetTintColor(), 0x123456u); }},
      {"zoom reset", 44, 0, 128, 0, 0,
       [](CSurf* s) {
         EXPECT_EQ(s->GetZoomRect(), CKTRect(0, 0, 1000, 1000));
         EXPECT_EQ(s->GetStateFlags() & SurfState::kZoomed, 0u);
       }},
      {"flip value 4 does nothing", 45, 0, 0x800000, 4, 300,
       [](CSurf* s) { EXPECT_EQ(s->GetAnimations(), nullptr); }},
      {"flip value 1 turns 0 to -180", 46, 0, 0x800000, 1, 300,
       [](CSurf* s) {
         CSurfAnimation* f = s->FindAnimation(70);
         ASSERT_NE(f, nullptr);
         EXPECT_EQ(f->GetFrom(), 0);
         EXPECT_EQ(f->GetTo(), -180);
       }},
      {"alpha fades linearly", 47, 0, 1, 100, 300,
       [](CSurf* s) {
         CSurfAnimation* f = s->FindAnimation(7);
         ASSERT_NE(f, nullptr);
         EXPECT_EQ(f->GetTo(), 100);
         EXPECT_EQ(f->GetDuration(), 300);
         EXPECT_EQ(f->GetCurve(), 2);
       }},
      {"dim level", 48, 0, 0x20000000, 60, 200,
       [](CSurf* s) {
         CSurfAnimation* f = s->FindAnimation(34);
         ASSERT_NE(f, nullptr);
         EXPECT_EQ(f->GetTo(), 60);
       }},
      {"tint strength", 49, 0, 0x400000, 70, 200,
       [](CSurf* s) { ASSERT_NE(s->FindAnimation(67), nullptr); }},
      {"unknown code", 50, 0, 77, 1, 0, [](CSurf* s) { EXPECT_EQ(s->GetStyle(), 0u); }},
  };
  std::string json = "[";
  for (const Case& c : cases) {
    CSurf* s = Add(root, c.id);
    // The style is set directly, before any message goes out. For surface 41 it holds 0x80000 and
    // 0x400, and the property value 0 must take away only the first, leaving 0x400.
    s->SetStyle(c.style);
    // Only the zoom reset needs a zoom to undo; on a fresh surface its check could pass without
    // the property doing anything.
    if (c.code == 128) s->SetZoomRect(CKTRect(3, 3, 3000, 3000));
    if (json.size() > 1) json += ",";
    json += "{\"code\":20120,\"entries\":[[\"set_property\"," + std::to_string(c.id) + "," +
            std::to_string(c.code) + "," + std::to_string(c.value) + "," +
            std::to_string(c.duration) + "]]}";
  }
  Deliver(json + "]");
  for (const Case& c : cases) {
    // The checks sit in shared lambdas far from this loop, so the trace is what names the failing
    // case.
    SCOPED_TRACE(c.why);
    c.check(wnd.FindSurfById(c.id));
  }
}

}  // namespace
