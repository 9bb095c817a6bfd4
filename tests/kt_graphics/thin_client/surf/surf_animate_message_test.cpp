// The animation list of 20121/20122 (header durations, every operation, bad entries), the
// synchronous wait of 20121, and the kinetic move with its acknowledged position reports.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "surf_animate_message.h"
#include "surf_animation.h"
#include "surface_message_fixture.h"

using namespace surfmsgtest;

namespace {

struct Command {
  int code, a, b, duration;
};

// Stands in the tree as an ordinary surface but keeps the arguments of AnimateCommand instead of
// acting on them, so a test can see what operation 32768 passes on after the dispatcher has
// changed the entry's flags.
class CommandProbe : public CSurf {
 public:
  CommandProbe(CSurf* parent, int id)
      : CSurf(parent, id, CKTRect(0, 0, 50, 50), CKTRect(0, 0, 50, 50), 0) {}
  void AnimateCommand(int code, int a, int b, int duration) override {
    commands.push_back({code, a, b, duration});
  }
  std::vector<Command> commands;
};

struct CursorCall {
  int id, a, b, c, d, duration;
};
// Global because the hook lambdas capture nothing. SetUp empties it, so the counts and indexes in
// a test refer to that test's own calls.
std::vector<CursorCall> g_cursorCalls;

class AnimateMessageTest : public SurfaceMessageTest {
 protected:
  void SetUp() override {
    SurfaceMessageTest::SetUp();
    g_cursorCalls.clear();
    AnimationCursorHooks hooks;
    hooks.highlightSurface = [](int id, int a, int b, int c, int d, int duration) {
      g_cursorCalls.push_back({id, a, b, c, d, duration});
    };
    // Shares the list with highlightSurface, so the order between the two hooks is kept as well.
    // The id -1 marks a fade, and its alpha sits in the first value.
    hooks.fadeCursor = [](int alpha, int duration) {
      g_cursorCalls.push_back({-1, alpha, 0, 0, 0, duration});
    };
    SetAnimationCursorHooks(hooks);
    // The tree matters to the scope checks: surfaces 11 to 14 are children of 10, while 20 is a
    // sibling of 10. An entry list for scope 10 that names 20 thus names a surface that exists but
    // must not be reached.
    scope = Add(&wnd, 10, CKTRect(0, 0, 400, 300));
    a = Add(scope, 11, CKTRect(0, 0, 100, 100));
    b = Add(scope, 12, CKTRect(100, 0, 100, 100));
    // Width 0 with height 50: one zero side is enough to leave the surface without area, which the
    // zoom entry for target 13 depends on.
    flat = Add(scope, 13, CKTRect(0, 0, 0, 50));
    probe = new CommandProbe(scope, 14);
    scope->AddChild(probe);
    outside = Add(&wnd, 20, CKTRect(0, 0, 10, 10));
  }
  // The hooks are set through a free function and not on the window, so without this the recording
  // lambdas would stay installed after the test.
  void TearDown() override { SetAnimationCursorHooks(AnimationCursorHooks()); }

  CSurf* scope = nullptr;
  CSurf* a = nullptr;
  CSurf* b = nullptr;
  CSurf* flat = nullptr;
  CommandProbe* probe = nullptr;
  CSurf* outside = nullptr;
};

TEST(AnimationHeader, DurationAndCurveOfTheFlags) {
  struct Case {
    int32_t flags;
    int duration;
    int curve;
  };
  // Negative flags carry the duration itself in their low 16 bits: -1000 is 0xFFFFFC18, and 0xFC18
  // is 64536 ms. Bit 0x8000 is then part of the duration, so the curve stays 0, as 0x80008064 also
  // shows. In flags that are not negative the same bit selects curve 1 and leaves the duration at
  // 250.
  const Case cases[] = {
      {0x50000, 900, 0}, {0x10000, 100, 0}, {0x40000, 450, 0}, {0, 250, 0},
      {0x8000, 250, 1},  {-1000, 64536, 0}, {static_cast<int32_t>(0x80008064), 0x8064, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnimationHeaderDuration(c.flags), c.duration) << c.flags;
    EXPECT_EQ(AnimationHeaderCurve(c.flags), c.curve) << c.flags;
    // The scripted controller's own reading of the same flags.
    EXPECT_EQ(kttest::RunPython("tools/peers/controller/surface_messages.py",
                                {"duration", std::to_string(c.flags)}),
              std::to_string(c.duration) + "\n");
  }
}

TEST_F(AnimateMessageTest, EveryOperationAndTheBadEntriesAmongThem) {
  // Cleared first, so that the re-check bit 0x40000000 tested at the end can only have been set by
  // this delivery.
  wnd.SetStateFlags(0);
  // Good and bad entries alternate in one message, and the last one is good: its rotation shows
  // that no entry before it ended the walk or shifted the reading position. The header value 0
  // gives the entries the default of 250 ms.
  Deliver(R"([{"code":20122,"entries":[["animation_entries",10,0,[
      {"operation":1,"target":11,"rect":[10,20,30,40]},
      {"operation":999,"target":11,"a":5},
      {"operation":2,"flags":4098,"target":12,"b":40,"delay":77},
      {"operation":34,"target":99,"a":2,"b":45},
      {"operation":34,"target":20,"a":2,"b":45},
      {"operation":36,"target":11,"rect":[5,5,0,0]},
      {"operation":8,"target":13,"a":11},
      {"operation":32,"target":55,"a":65538,"b":196612},
      {"operation":35,"a":128},
      {"operation":32768,"flags":327681,"target":14,"a":6,"b":7},
      {"operation":8192,"target":11,"a":12,"rect":[7,8,0,0]},
      {"operation":4,"target":12,"a":1024,"b":1},
      {"operation":34,"target":11,"a":3,"b":30}
  ]]]}])");
  CSurfAnimation* move = a->FindAnimation(6);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->GetTargetRect(), CKTRect(10, 20, 30, 40));
  EXPECT_EQ(move->GetDuration(), 250);
  // Exactly one assertion for the whole list: operation 999 raises it, while missing targets and
  // the surface without area do not.
  EXPECT_EQ(reports->AssertionCount(), 1) << "the unknown operation";
  EXPECT_EQ(b->GetAlpha(), 40) << "flags 0x1002 read the delay and run immediately";
  EXPECT_EQ(outside->GetAnimations(), nullptr) << "targets outside the scope are skipped";
  // Operation 36 runs as kind 62. The entry's rectangle has no size, and the animation aims at
  // 0,0,1000,1000 instead of the 5,5 that was sent.
  CSurfAnimation* video = a->FindAnimation(62);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->GetTargetRect(), CKTRect(0, 0, 1000, 1000));
  EXPECT_EQ(flat->FindAnimation(9), nullptr) << "no zoom from a surface without area";
  EXPECT_TRUE(reports->LogContains("has no area"));
  // Target 55 is no surface of this tree, yet the cursor call is made with that id. Each number
  // packs two 16-bit values, high half first: 65538 is 0x10002, giving 1 and 2, and 196612 is
  // 0x30004, giving 3 and 4.
  ASSERT_EQ(g_cursorCalls.size(), 2u);
  EXPECT_EQ(g_cursorCalls[0].id, 55);
  EXPECT_EQ(g_cursorCalls[0].a, 1);
  EXPECT_EQ(g_cursorCalls[0].b, 2);
  EXPECT_EQ(g_cursorCalls[0].c, 3);
  EXPECT_EQ(g_cursorCalls[0].d, 4);
  EXPECT_EQ(g_cursorCalls[1].a, 128);
  ASSERT_EQ(probe->commands.size(), 1u);
  // The entry's 327681 is 0x50001, so clearing the low half leaves 0x50000.
  EXPECT_EQ(probe->commands[0].code, 0x50000) << "low 16 bits of the entry flags cleared";
  EXPECT_EQ(probe->commands[0].a, 6);
  EXPECT_EQ(probe->commands[0].b, 7);
  // Operation 8192 moves the surface named in the entry's "a", here 12, and not its target 11. The
  // rectangle's x and y are an offset: 100,0 plus 7,8 gives 107,8, and the size is kept.
  CSurfAnimation* nudge = b->FindAnimation(30);
  ASSERT_NE(nudge, nullptr);
  EXPECT_EQ(nudge->GetTargetRect(), CKTRect(107, 8, 100, 100));
  EXPECT_EQ(b->GetStyle(), 1024u);
  CSurfAnimation* rotate = a->FindAnimation(89);
  ASSERT_NE(rotate, nullptr) << "axis 3 rotates with kind 89, after all the bad entries";
  EXPECT_NE(wnd.GetStateFlags() & 0x40000000u, 0u) << "visibility re-check requested";
}

TEST_F(AnimateMessageTest, ImmediateFadeCancelsARunningOneAndCountsBeyondTheBodyStop) {
  // Starts a 500 ms fade, kind 7, for the immediate fade to cancel. If it survived, its next step
  // would overwrite the alpha of 200.
  a->SetProperty(1, 0, 500);
  ASSERT_NE(a->FindAnimation(7), nullptr);
  // The list claims 1000 entries but holds two. Entries count from 0, so the reader stops inside
  // entry 2 after it has already applied entries 0 and 1.
  Deliver(R"([{"code":20122,"entries":[["animation_entries",10,0,[
      {"operation":2,"flags":2,"target":11,"b":200},
      {"operation":2,"flags":2,"target":12,"b":10}
  ],1000]]}])");
  EXPECT_EQ(a->FindAnimation(7), nullptr);
  EXPECT_EQ(a->GetAlpha(), 200);
  EXPECT_EQ(b->GetAlpha(), 10);
  EXPECT_TRUE(reports->LogContains("ends inside entry 2 of 1000"));
}

// Checks from another thread, whenever the dispatcher sleeps, that the tree lock is free.
class TreeLockProbeClock : public sessiontest::ManualClock {
 public:
  // The attempt is made on a second thread because a lock that its owner may enter again would
  // tell the sleeping thread nothing. It uses TryEnter, since a blocking Enter on a held lock
  // would never return while this thread waits in join.
  void Sleep(uint32_t milliseconds) override {
    if (g_pMainWnd != nullptr) {
      std::thread other([this] {
        CKTCritical* tree = g_pMainWnd->GetTreeLock();
        if (tree->TryEnter()) {
          tree->Leave();
        } else {
          ++sleptHoldingTree;
        }
      });
      // Joined before the clock moves on, so the count is complete when Sleep returns and the
      // thread cannot outlive the captured object.
      other.join();
    }
    ManualClock::Sleep(milliseconds);
  }
  std::atomic<int> sleptHoldingTree{0};
};

TEST_F(AnimateMessageTest, SynchronousFormSleepsItsDurationLessOneHundred) {
  TreeLockProbeClock clock;
  sessiontest::ClockScope scopeClock(&clock);
  struct Case {
    int32_t flags;
    uint32_t slept;
  };
  // The sleep is the header duration less 100 ms: 0x40000 means 450 and sleeps 350, 0x10000 means
  // 100 and sleeps nothing, and 0xFFFF00C8 carries 0xC8, or 200, and sleeps 100. The entry itself
  // is immediate, so the sleep comes from the header and not from a running animation.
  for (const Case& c : {Case{0x40000, 350}, Case{0x10000, 0}, Case{static_cast<int32_t>(0xFFFF00C8), 100}}) {
    const uint32_t before = clock.now.load();
    Deliver(R"([{"code":20121,"entries":[["animation_entries",10,)" + std::to_string(c.flags) +
            R"(,[{"operation":34,"flags":2,"target":11,"a":2,"b":33}]]]}])");
    EXPECT_EQ(clock.now.load() - before, c.slept) << c.flags;
  }
  // Holds without any animation step, because flag 2 applies the rotation during delivery.
  EXPECT_EQ(a->GetRotation(2), 33);
  EXPECT_EQ(clock.sleptHoldingTree.load(), 0) << "the UI thread must be able to step meanwhile";
  // A scope that does not exist: nothing, no sleep.
  const uint32_t before = clock.now.load();
  // 262144 is 0x40000, which would sleep 350 ms if scope 99 existed.
  Deliver(R"([{"code":20121,"entries":[["animation_entries",99,262144,[]]]}])");
  EXPECT_EQ(clock.now.load(), before);
}

TEST_F(AnimateMessageTest, FlingReportsOnePositionAtATimeUntilAcknowledged) {
  sessiontest::ManualClock clock;
  sessiontest::ClockScope scopeClock(&clock);
  a->SetRect(0, CKTRect(500, 7, 100, 100), 1);
  Deliver(R"([{"code":20153,"entries":[["fling",11,2,0,0,1000,10]]}])");
  ASSERT_NE(a->FindAnimation(23), nullptr);

  // Advances the clock and steps at once, so each call is one frame of exactly that length.
  auto stepBy = [&](uint32_t ms) {
    clock.now += ms;
    wnd.StepAnimations();
  };
  sessiontest::PeerPacket sent;
  // At 1000 units a second, 20 ms move the surface 20 units left, from 500 to 480. That is past
  // the threshold of 10, so the first report goes out.
  stepBy(20);
  EXPECT_EQ(a->GetX(0), 480);
  ASSERT_TRUE(NextSent(20207, &sent));
  // Four 4-byte integers and one byte make 17. The surface id is at offset 4, x at 8 and y at 12.
  ASSERT_EQ(sent.body.size(), 17u);
  EXPECT_EQ(sessiontest::BodyInt(sent, 0), 10);
  EXPECT_EQ(sessiontest::BodyInt(sent, 4), 11);
  EXPECT_EQ(sessiontest::BodyInt(sent, 8), 480);
  EXPECT_EQ(sessiontest::BodyInt(sent, 12), 7);
  EXPECT_EQ(sent.body[16], 1);

  // These frames reach 460 and 440 while the first report is still unacknowledged. They only mark
  // a report as due, so a slow controller gets the newest position and not a queue of old ones.
  stepBy(20);
  stepBy(20);
  EXPECT_EQ(a->GetStateFlags() & (SurfState::kReportOutstanding | SurfState::kReportDue),
            SurfState::kReportOutstanding | SurfState::kReportDue);
  Deliver(R"([{"code":20154,"entries":[["surface_only",11]]}])");
  ASSERT_TRUE(NextSent(20207, &sent));
  EXPECT_EQ(sessiontest::BodyInt(sent, 8), 440) << "the latest position, once";
  EXPECT_EQ(a->GetStateFlags() & SurfState::kReportDue, 0u);
  EXPECT_NE(a->GetStateFlags() & SurfState::kReportOutstanding, 0u);

  // Nothing became due since the last report, so this acknowledgement sends no new one and just
  // clears the outstanding mark.
  Deliver(R"([{"code":20154,"entries":[["surface_only",11]]}])");
  EXPECT_EQ(a->GetStateFlags() & SurfState::kReportOutstanding, 0u) << "idle again";

  // Axis -1 stops the running move. Both report flags must go with it, or a later fling would
  // start out waiting for an acknowledgement.
  Deliver(R"([{"code":20153,"entries":[["fling",11,-1,0,0,0,0]]}])");
  EXPECT_EQ(a->FindAnimation(23), nullptr);
  EXPECT_EQ(a->GetStateFlags() & (SurfState::kReportOutstanding | SurfState::kReportDue), 0u);
}

}  // namespace
