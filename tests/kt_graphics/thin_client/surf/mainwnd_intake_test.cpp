// The main window's intake: the queue mode of 20151, queued 20120/20125 replaced by a
// newer one for the same first surface (each dropped 20125 acknowledged at once), the
// 32-message queue, the worker that ends after a second without work, relayed frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "controller_message_table.h"
#include "dispatch_lock.h"
#include "ktlock.h"
#include "mainwnd_codes.h"
#include "session_messages.h"
#include "surf_codes.h"
#include "surface_message_fixture.h"

using namespace surfmsgtest;

namespace {

struct Dispatched {
  uint16_t code;
  int32_t firstId;
  int32_t second;
  bool relayed;
  std::thread::id thread;
  bool treeHeld = false;
};

// What the recording rows saw, and a gate that holds the worker inside a dispatch.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Dispatched> seen;
  bool gateClosed = false;
  bool insideGate = false;
  bool secondGateClosed = false;
  bool insideSecondGate = false;
};
Recorder* g_recorder = nullptr;

constexpr int32_t kGateId = 999;
constexpr int32_t kSecondGateId = 998;
const uint16_t kRecordedCodes[] = {kCodeSetSurfaceProperty, kCodeUpdateSurfaceContent, 20157};

void Record(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow&) {
  Dispatched d{msg->GetCode(), 0, 0, msg->IsRelayed(), std::this_thread::get_id(),
               mainWnd->GetTreeLock()->IsHeldByCurrentThread()};
  d.firstId = msg->ReadI32();
  d.second = msg->ReadI32();
  if (d.firstId == kGateId) {
    // Waits as 20121 does, leaving the dispatch lock to the other threads.
    CDispatchUnlocked unlocked(mainWnd->GetDispatchLock());
    std::unique_lock<std::mutex> hold(g_recorder->mutex);
    g_recorder->seen.push_back(d);
    g_recorder->insideGate = true;
    g_recorder->changed.notify_all();
    g_recorder->changed.wait(hold, [] { return !g_recorder->gateClosed; });
    return;
  }
  if (d.firstId == kSecondGateId) {
    CDispatchUnlocked unlocked(mainWnd->GetDispatchLock());
    std::unique_lock<std::mutex> hold(g_recorder->mutex);
    g_recorder->seen.push_back(d);
    g_recorder->insideSecondGate = true;
    g_recorder->changed.notify_all();
    g_recorder->changed.wait(hold, [] { return !g_recorder->secondGateClosed; });
    return;
  }
  std::lock_guard<std::mutex> hold(g_recorder->mutex);
  g_recorder->seen.push_back(d);
  g_recorder->changed.notify_all();
}

std::unique_ptr<CKTMSG> Make(uint16_t code, std::vector<int32_t> ints) {
  auto msg = std::make_unique<CKTMSG>(0, code, 0, 0);
  for (int32_t v : ints) msg->WriteI32(v);
  msg->Rewind();
  return msg;
}

class IntakeTest : public SurfaceMessageTest {
 protected:
  void SetUp() override {
    SurfaceMessageTest::SetUp();
    g_recorder = &recorder;
    for (uint16_t code : kRecordedCodes) {
      ASSERT_TRUE(RegisterControllerMessage({code, "Recorded", ControllerMessageRow::kNoFixedEntry,
                                             MessageLocks::kOwnLocks, Relayed::kAllowed, Record}));
    }
  }
  void TearDown() override {
    OpenGate();
    wnd.GetIntake().Stop();
    for (uint16_t code : kRecordedCodes) UnregisterControllerMessage(code);
    g_recorder = nullptr;
  }

  void Take(uint16_t code, std::vector<int32_t> ints, bool relayed = false) {
    auto msg = Make(code, std::move(ints));
    msg->SetRelayed(relayed);
    wnd.OnControllerMessage(msg.get());
  }
  void SetMode(int mode) { Take(kCodeSetMessageQueueMode, {mode}); }

  // Queues a message whose dispatch holds the worker until OpenGate.
  void HoldWorker() {
    {
      std::lock_guard<std::mutex> hold(recorder.mutex);
      recorder.gateClosed = true;
      recorder.insideGate = false;
    }
    Take(20157, {kGateId});
    std::unique_lock<std::mutex> hold(recorder.mutex);
    ASSERT_TRUE(recorder.changed.wait_for(hold, std::chrono::seconds(10),
                                          [this] { return recorder.insideGate; }));
  }
  void OpenGate() {
    std::lock_guard<std::mutex> hold(recorder.mutex);
    recorder.gateClosed = false;
    recorder.secondGateClosed = false;
    recorder.changed.notify_all();
  }
  // Waits until `count` dispatches were recorded.
  std::vector<Dispatched> WaitSeen(size_t count) {
    std::unique_lock<std::mutex> hold(recorder.mutex);
    recorder.changed.wait_for(hold, std::chrono::seconds(10),
                              [&] { return recorder.seen.size() >= count; });
    return recorder.seen;
  }
  std::vector<int32_t> AcksSent() {
    std::vector<int32_t> ids;
    sessiontest::PeerPacket packet;
    while (sessiontest::PeerReadPacket(pair.peer, &packet, 200)) {
      if (packet.code == kCodeUpdateSurfaceContentDone && packet.body.size() == 4) {
        ids.push_back(static_cast<int32_t>(packet.body[0] | packet.body[1] << 8 |
                                           packet.body[2] << 16 | packet.body[3] << 24));
      }
    }
    return ids;
  }

  Recorder recorder;
};

TEST_F(IntakeTest, NewerContentUpdateReplacesQueuedOnesAndEachDropIsAcknowledged) {
  SetMode(1);
  HoldWorker();
  for (int32_t generation : {1, 2, 3}) Take(kCodeUpdateSurfaceContent, {7, generation});
  EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 1);
  EXPECT_EQ(AcksSent(), (std::vector<int32_t>{7, 7})) << "the intake acknowledges each drop";
  OpenGate();
  const std::vector<Dispatched> seen = WaitSeen(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].code, kCodeUpdateSurfaceContent);
  EXPECT_EQ(seen[1].second, 3) << "only the newest is dispatched";
  EXPECT_NE(seen[1].thread, std::this_thread::get_id()) << "on the worker";
}

TEST_F(IntakeTest, ReplacementMatchesCodeAndFirstIdOnly) {
  SetMode(1);
  HoldWorker();
  Take(kCodeSetSurfaceProperty, {5, 1, 1, 0});
  Take(kCodeUpdateSurfaceContent, {5, 10});
  Take(kCodeSetSurfaceProperty, {6, 2, 2, 0});
  Take(kCodeSetSurfaceProperty, {5, 3, 3, 0, 8, 1, 1, 0});  // further entries differ
  Take(kCodeSetSurfaceProperty, {});                          // no first id: replaces nothing
  EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 4);
  EXPECT_TRUE(AcksSent().empty()) << "a replaced 20120 is not acknowledged";
  OpenGate();
  const std::vector<Dispatched> seen = WaitSeen(5);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].code, kCodeUpdateSurfaceContent);
  EXPECT_EQ(seen[2].firstId, 6);
  EXPECT_EQ(seen[3].firstId, 5);
  EXPECT_EQ(seen[3].second, 3) << "the newer 20120 for surface 5, in its arrival place";
  EXPECT_EQ(seen[4].firstId, 0) << "a short body reads 0 and is still dispatched";
}

TEST_F(IntakeTest, FullQueueAndModeZeroDispatchOnTheArrivingThread) {
  SetMode(1);
  HoldWorker();
  for (int32_t i = 0; i < CMessageIntake::kMaxQueued; ++i) Take(20157, {100 + i});
  EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 32);
  Take(20157, {500});  // the 33rd
  {
    std::lock_guard<std::mutex> hold(recorder.mutex);
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[1].firstId, 500);
    EXPECT_EQ(recorder.seen[1].thread, std::this_thread::get_id());
  }
  SetMode(0);
  Take(kCodeUpdateSurfaceContent, {9, 1});
  EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 32) << "mode 0 queues nothing";
  {
    std::lock_guard<std::mutex> hold(recorder.mutex);
    ASSERT_EQ(recorder.seen.size(), 3u);
    EXPECT_EQ(recorder.seen[2].firstId, 9);
  }
  OpenGate();
  const std::vector<Dispatched> seen = WaitSeen(35);
  ASSERT_EQ(seen.size(), 35u) << "the older copies are dispatched by the worker";
  for (int i = 0; i < 32; ++i) EXPECT_EQ(seen[3 + i].firstId, 100 + i);
}

// The worker takes the whole queue at once; what it holds is still replaced by a newer
// update and still counts toward the 32 slots until it is dispatched.
TEST_F(IntakeTest, HandedOverBatchKeepsReplacementsLimitAndOrder) {
  SetMode(1);
  {
    std::lock_guard<std::mutex> hold(recorder.mutex);
    recorder.secondGateClosed = true;
  }
  HoldWorker();
  Take(20157, {kSecondGateId});
  Take(kCodeUpdateSurfaceContent, {7, 1});
  Take(kCodeSetSurfaceProperty, {5, 1, 1, 0});
  Take(20157, {50});
  {
    // The worker returns for the queue, takes all four and stops in the first.
    std::unique_lock<std::mutex> hold(recorder.mutex);
    recorder.gateClosed = false;
    recorder.changed.notify_all();
    ASSERT_TRUE(recorder.changed.wait_for(hold, std::chrono::seconds(10),
                                          [this] { return recorder.insideSecondGate; }));
  }
  EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 3) << "the three behind the gate, in the batch";
  Take(kCodeUpdateSurfaceContent, {7, 2});
  Take(kCodeSetSurfaceProperty, {5, 2, 2, 0});
  EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 3);
  EXPECT_EQ(AcksSent(), (std::vector<int32_t>{7})) << "the replaced 20125 of the batch";
  for (int32_t i = 0; wnd.GetIntake().GetQueuedCount() < CMessageIntake::kMaxQueued; ++i) {
    Take(20157, {100 + i});
  }
  Take(20157, {500});  // the 33rd: at once, here
  {
    std::lock_guard<std::mutex> hold(recorder.mutex);
    ASSERT_EQ(recorder.seen.size(), 3u);
    EXPECT_EQ(recorder.seen[2].firstId, 500);
    EXPECT_EQ(recorder.seen[2].thread, std::this_thread::get_id());
  }
  OpenGate();
  const std::vector<Dispatched> seen = WaitSeen(3 + 32);
  ASSERT_EQ(seen.size(), 35u);
  std::vector<std::pair<int32_t, int32_t>> order;
  for (size_t i = 3; i < seen.size(); ++i) order.emplace_back(seen[i].firstId, seen[i].second);
  std::vector<std::pair<int32_t, int32_t>> expected = {{50, 0}, {7, 2}, {5, 2}};
  for (int32_t i = 0; i < 29; ++i) expected.emplace_back(100 + i, 0);
  EXPECT_EQ(order, expected) << "arrival order, only the newest of each replaced update";
}

// The worker holds the tree lock over a run of its batch: a batch that mixes rows under the
// tree lock with rows that take their own locks is dispatched in arrival order, each
// message under the locks of its row.
TEST_F(IntakeTest, BatchMixingTreeAndOwnLockRowsKeepsOrderAndEachRowsLocks) {
  constexpr uint16_t kTreeRecorded = 20156;
  ASSERT_TRUE(RegisterControllerMessage({kTreeRecorded, "TreeRecorded",
                                         ControllerMessageRow::kNoFixedEntry,
                                         MessageLocks::kTreeLock, Relayed::kAllowed, Record}));
  SetMode(1);
  HoldWorker();
  const std::vector<uint16_t> codes = {kTreeRecorded, 20157, kTreeRecorded, kTreeRecorded,
                                       20157, kTreeRecorded};
  for (size_t i = 0; i < codes.size(); ++i) Take(codes[i], {static_cast<int32_t>(i + 1)});
  OpenGate();
  const std::vector<Dispatched> seen = WaitSeen(1 + codes.size());
  UnregisterControllerMessage(kTreeRecorded);
  ASSERT_EQ(seen.size(), 1 + codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    const Dispatched& d = seen[1 + i];
    EXPECT_EQ(d.firstId, static_cast<int32_t>(i + 1)) << "arrival order";
    EXPECT_EQ(d.code, codes[i]);
    EXPECT_EQ(d.treeHeld, codes[i] == kTreeRecorded) << "message " << i + 1;
    EXPECT_NE(d.thread, std::this_thread::get_id()) << "on the worker";
  }
}

// One batch whose messages delete the surfaces that later ones name: the later ones find
// nothing and change nothing, the ones before the deletion were applied, and what follows
// in the batch is still dispatched.
TEST_F(IntakeTest, BatchDeletingSurfacesLaterEntriesNameDropsThoseEntriesOnly) {
  CSurf* page = Add(&wnd, 10);
  CSurf* first = Add(page, 11);
  CSurf* second = Add(page, 12);
  SetMode(1);
  HoldWorker();
  Take(kCodeDeleteSubSurfaces, {10, 11});
  Take(kCodeSetSurfaceRect0, {11, 1, 2, 3, 4});
  Take(kCodeSetSurfaceRect0, {12, 5, 6, 7, 8});
  Take(kCodeDeleteSubSurfaces, {10, 12});
  Take(kCodeSetSurfaceRect0, {12, 9, 9, 9, 9});
  Take(20157, {1});
  OpenGate();
  ASSERT_EQ(WaitSeen(2).size(), 2u);
  CKTLock tree(wnd.GetTreeLock());
  EXPECT_EQ(wnd.FindSurfById(11), nullptr);
  EXPECT_EQ(wnd.FindSurfById(12), nullptr);
  EXPECT_EQ(page->GetFirstChild(), nullptr);
  // Both wait for the UI thread's deletion, detached.
  EXPECT_EQ(first->GetRect(0), CKTRect(0, 0, 100, 100));
  EXPECT_EQ(second->GetRect(0), CKTRect(5, 6, 7, 8));
}

// A burst of 100,000 updates over a few surfaces: the queue never holds more than its 32
// copies, and the newest update of every surface is dispatched.
TEST_F(IntakeTest, BurstOfUpdatesStaysBoundedAndKeepsTheNewest) {
  constexpr int kSurfaces = 48;
  constexpr int kBurst = 100000;
  SetMode(1);
  HoldWorker();
  for (int32_t i = 0; i < kBurst; ++i) Take(kCodeSetSurfaceProperty, {i % 16, i, 0, 0});
  EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 16) << "one per surface while the worker waits";
  OpenGate();
  ASSERT_EQ(WaitSeen(17).size(), 17u);
  int most = 0;
  for (int32_t i = 0; i < kBurst; ++i) {
    Take(kCodeSetSurfaceProperty, {i % kSurfaces, kBurst + i, 0, 0});
    if (i % 64 == 0) most = std::max(most, wnd.GetIntake().GetQueuedCount());
  }
  EXPECT_LE(most, CMessageIntake::kMaxQueued);
  std::vector<bool> newestSeen(kSurfaces, false);
  for (int tries = 0; tries < 200; ++tries) {
    {
      std::lock_guard<std::mutex> hold(recorder.mutex);
      for (const Dispatched& d : recorder.seen) {
        if (d.code == kCodeSetSurfaceProperty && d.second >= 2 * kBurst - kSurfaces) {
          newestSeen[static_cast<size_t>(d.firstId)] = true;
        }
      }
    }
    if (std::count(newestSeen.begin(), newestSeen.end(), true) == kSurfaces) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(std::count(newestSeen.begin(), newestSeen.end(), true), kSurfaces);
  EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 0);
}

TEST_F(IntakeTest, WorkerEndsAfterASecondIdleAndTheNextMessageStartsAnother) {
  sessiontest::ManualClock clock;
  sessiontest::ClockScope scope(&clock);
  SetMode(1);
  Take(20157, {1});
  ASSERT_EQ(WaitSeen(1).size(), 1u);
  for (int i = 0; i < 1000 && !wnd.GetIntake().IsWorkerIdle(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(wnd.GetIntake().IsWorkerIdle());
  clock.now += 1000;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(wnd.GetIntake().IsWorkerRunning()) << "1000 ms is not yet more than 1000";
  clock.now += 1;
  for (int i = 0; i < 200 && wnd.GetIntake().IsWorkerRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(wnd.GetIntake().IsWorkerRunning());
  Take(20157, {2});
  const std::vector<Dispatched> seen = WaitSeen(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].firstId, 2);
}

// A relayed 20125 the row allows: handled at once it keeps its mark (no 20203); queued in
// mode 1 the copy has none, so it is answered when applied, and a replaced queued copy is
// answered at once.
TEST_F(IntakeTest, QueuedCopiesLoseTheRelayedMark) {
  SetMode(0);
  Take(kCodeUpdateSurfaceContent, {5, 1}, /*relayed=*/true);
  SetMode(1);
  HoldWorker();
  Take(kCodeUpdateSurfaceContent, {4, 0}, /*relayed=*/true);
  Take(kCodeUpdateSurfaceContent, {4, 1}, /*relayed=*/true);
  EXPECT_EQ(AcksSent(), (std::vector<int32_t>{4})) << "the replaced copy is acknowledged";
  OpenGate();
  const std::vector<Dispatched> seen = WaitSeen(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].relayed) << "at once, the frame keeps its mark";
  EXPECT_EQ(seen[2].firstId, 4);
  EXPECT_FALSE(seen[2].relayed) << "the queued copy has no mark";
}

// A refused code, relayed, is dropped in mode 1 as in mode 0: it never reaches the worker,
// whose copy would no longer say where it came from.
TEST_F(IntakeTest, RefusedRelayedCodeIsDroppedBeforeTheQueue) {
  ASSERT_TRUE(RegisterControllerMessage({20157, "Recorded", ControllerMessageRow::kNoFixedEntry,
                                         MessageLocks::kOwnLocks, Relayed::kRefused, Record}));
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    SetMode(mode);
    // In queue mode the mode message itself waits for the worker: let it go first.
    for (int i = 0; i < 2000 && wnd.GetIntake().GetQueuedCount() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(wnd.GetIntake().GetQueuedCount(), 0);
    Take(20157, {40 + mode}, /*relayed=*/true);
    EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 0);
  }
  Take(20157, {50});
  const std::vector<Dispatched> seen = WaitSeen(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].firstId, 50);
}

// Local device requests take the worker whatever the mode, reach the program's handler
// there (not the dispatcher), and a full queue drops them.
struct LocalSeen {
  std::mutex mutex;
  std::vector<std::pair<int32_t, std::thread::id>> requests;
};
void RecordLocal(void* context, CKTMSG* msg) {
  auto* seen = static_cast<LocalSeen*>(context);
  std::lock_guard<std::mutex> hold(seen->mutex);
  seen->requests.push_back({msg->ReadI32(), std::this_thread::get_id()});
}

TEST_F(IntakeTest, LocalRequestsGoToTheWorkerInEveryMode) {
  LocalSeen local;
  wnd.GetIntake().SetLocalRequestHandler(RecordLocal, &local);
  SetMode(0);
  auto request = Make(CMessageIntake::kLocalRequestCode, {7});
  EXPECT_TRUE(wnd.GetIntake().QueueLocalRequest(request.get()));
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> hold(local.mutex);
      if (!local.requests.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard<std::mutex> hold(local.mutex);
    ASSERT_EQ(local.requests.size(), 1u);
    EXPECT_EQ(local.requests[0].first, 7);
    EXPECT_NE(local.requests[0].second, std::this_thread::get_id());
  }
  SetMode(1);
  HoldWorker();
  for (int32_t i = 1; i < CMessageIntake::kMaxQueued; ++i) Take(20157, {100 + i});
  auto last = Make(CMessageIntake::kLocalRequestCode, {8});
  EXPECT_TRUE(wnd.GetIntake().QueueLocalRequest(last.get())) << "the 32nd fits";
  auto dropped = Make(CMessageIntake::kLocalRequestCode, {9});
  EXPECT_FALSE(wnd.GetIntake().QueueLocalRequest(dropped.get())) << "the 33rd is dropped";
  OpenGate();
  WaitSeen(CMessageIntake::kMaxQueued);
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> hold(local.mutex);
      if (local.requests.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> hold(local.mutex);
  ASSERT_EQ(local.requests.size(), 2u);
  EXPECT_EQ(local.requests[1].first, 8);
  wnd.GetIntake().Stop();
  wnd.GetIntake().SetLocalRequestHandler(nullptr, nullptr);
}

// Every session-control code and the queue mode itself, relayed, in both modes: nothing is
// dispatched, queued or switched, so a relayed stream cannot reach them through the worker.
TEST_F(IntakeTest, RelayedSessionControlIsRefusedInBothModes) {
  int rowCount = 0;
  const ControllerMessageRow* rows = SessionMessageRows(&rowCount);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    SetMode(mode);
    if (mode == 1) HoldWorker();
    Take(kCodeSetMessageQueueMode, {1 - mode}, /*relayed=*/true);
    EXPECT_EQ(wnd.GetIntake().GetQueueMode(), mode);
    Take(kCodeSetSessionValue, {77}, /*relayed=*/true);
    for (int i = 0; i < rowCount; ++i) {
      EXPECT_EQ(rows[i].relayed, Relayed::kRefused) << rows[i].name;
      Take(rows[i].code, {0, 8, 1, 2}, /*relayed=*/true);
    }
    EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 0);
    OpenGate();
    Take(20157, {1000 + mode});  // dispatched after anything the worker may still hold
    const size_t expected = mode == 1 ? 3 : 1;
    ASSERT_EQ(WaitSeen(expected).size(), expected);
    EXPECT_EQ(recorder.seen.back().firstId, 1000 + mode);
    EXPECT_EQ(wnd.GetSessionValue(), 0);
    sessiontest::PeerPacket packet;
    EXPECT_FALSE(sessiontest::PeerReadPacket(pair.peer, &packet, 200)) << "no answer to any";
  }
}

// A refused relayed update must not make a queued controller update disappear either.
TEST_F(IntakeTest, RefusedRelayedUpdateReplacesNothing) {
  ASSERT_TRUE(RegisterControllerMessage({kCodeSetSurfaceProperty, "Recorded",
                                         ControllerMessageRow::kNoFixedEntry,
                                         MessageLocks::kOwnLocks, Relayed::kRefused, Record}));
  SetMode(1);
  HoldWorker();
  Take(kCodeSetSurfaceProperty, {5, 1, 1, 0});
  Take(kCodeSetSurfaceProperty, {5, 2, 2, 0}, /*relayed=*/true);
  EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 1);
  OpenGate();
  const std::vector<Dispatched> seen = WaitSeen(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].second, 1) << "the controller's own update";
}

// The frames as one write at the controller's end: the session reads them in one read.
Frame OneWrite(const std::vector<std::unique_ptr<CKTMSG>>& messages) {
  Frame bytes;
  for (const auto& msg : messages) {
    const unsigned char* packet = msg->GetPacket();
    bytes.insert(bytes.end(), packet, packet + msg->GetPacketSize());
  }
  return bytes;
}

// A tree-lock row whose message kStarterId starts another dispatcher and waits until it
// stands in line for the dispatch lock.
constexpr int32_t kStarterId = 900;
std::unique_ptr<std::thread> g_otherDispatcher;
void RecordAndStartAnother(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  msg->Rewind();
  const int32_t first = msg->ReadI32();
  msg->Rewind();
  if (first == kStarterId) {
    g_otherDispatcher = std::make_unique<std::thread>([mainWnd] {
      auto marker = Make(20157, {77});
      mainWnd->HandleControllerMessage(marker.get());
    });
    for (int i = 0; i < 20000 && !mainWnd->GetDispatchLock()->HasWaiters(); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  Record(mainWnd, msg, row);
}

// The messages of one read dispatched at once share one take of the dispatch lock: another
// dispatcher that stands in line during the first gets its turn after the last, not between
// two of them. Rows with their own locks, and another receiver's messages, run with
// nothing held; after the read the pump thread holds neither lock.
TEST_F(IntakeTest, OneReadSharesOneDispatchHoldAndGivesItBackAtItsEnd) {
  constexpr uint16_t kTreeRecorded = 20156;
  ASSERT_TRUE(RegisterControllerMessage({kTreeRecorded, "TreeRecorded",
                                         ControllerMessageRow::kNoFixedEntry,
                                         MessageLocks::kTreeLock, Relayed::kAllowed,
                                         RecordAndStartAnother}));
  struct OtherReceiver : CSocketSink {
    OtherReceiver() : CSocketSink(uint16_t{0x1234}) {}
    void OnMessage(CKTMSG*) override {
      treeHeld = g_pMainWnd->GetTreeLock()->IsHeldByCurrentThread();
      dispatchHeld = g_pMainWnd->GetDispatchLock()->HeldByCaller();
      ++seen;
    }
    bool treeHeld = true;
    bool dispatchHeld = true;
    int seen = 0;
  } other;
  ASSERT_TRUE(session.server.AddSink(&other));
  SetMode(0);
  std::vector<std::unique_ptr<CKTMSG>> read;
  read.push_back(Make(kTreeRecorded, {kStarterId}));
  read.push_back(Make(kTreeRecorded, {2}));
  read.push_back(Make(kTreeRecorded, {3}));
  read.push_back(Make(20157, {4}));  // its own locks
  read.push_back(Make(kTreeRecorded, {5}));
  auto forOther = std::make_unique<CKTMSG>(0x1234, 20157, 0, 0);
  forOther->WriteI32(6);
  read.push_back(std::move(forOther));
  read.push_back(Make(kTreeRecorded, {7}));
  const int target = sink.handled + static_cast<int>(read.size());
  ASSERT_TRUE(pair.PeerSend(OneWrite(read)));
  for (int i = 0; i < 100 && sink.handled < target; ++i) session.server.Pump(20);
  ASSERT_EQ(sink.handled, target);
  const std::vector<Dispatched> seen = WaitSeen(read.size() + 1);
  if (g_otherDispatcher) g_otherDispatcher->join();
  g_otherDispatcher.reset();
  session.server.RemoveSink(&other);
  UnregisterControllerMessage(kTreeRecorded);
  std::vector<int32_t> order;
  for (const Dispatched& d : seen) order.push_back(d.firstId);
  // 4 is a row with its own locks: the hold is given back before it, so the waiting
  // dispatcher may come in there, and not before.
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ((std::vector<int32_t>(order.begin(), order.begin() + 3)),
            (std::vector<int32_t>{kStarterId, 2, 3}))
      << "the waiting dispatcher did not come in between two messages of the read";
  std::vector<int32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 77, kStarterId}));
  for (const Dispatched& d : seen) {
    if (d.firstId == 77) continue;
    EXPECT_EQ(d.treeHeld, d.code == kTreeRecorded) << "message " << d.firstId;
    EXPECT_EQ(d.thread, std::this_thread::get_id()) << "message " << d.firstId;
  }
  EXPECT_EQ(other.seen, 1);
  EXPECT_FALSE(other.treeHeld) << "another receiver runs outside the main window's hold";
  EXPECT_FALSE(other.dispatchHeld);
  EXPECT_FALSE(wnd.GetTreeLock()->IsHeldByCurrentThread()) << "given back at the read's end";
  EXPECT_FALSE(wnd.GetDispatchLock()->HeldByCaller());
  std::thread frame([this] {
    EXPECT_TRUE(wnd.GetTreeLock()->TryEnter()) << "a frame gets the tree lock after the read";
    wnd.GetTreeLock()->Leave();
  });
  frame.join();
}

// A read that mixes replaceable updates with other messages in queue mode: the worker's
// copies are replaced by newer ones of the same read, a refused relayed frame delivered
// between them (as a relayed stream's thread does) replaces nothing and reaches nobody,
// and the rest keep their order.
TEST_F(IntakeTest, ReadMixingReplaceableAndOtherMessagesWithARelayedFrameBetween) {
  ASSERT_TRUE(RegisterControllerMessage({kCodeSetSurfaceProperty, "Recorded",
                                         ControllerMessageRow::kNoFixedEntry,
                                         MessageLocks::kOwnLocks, Relayed::kRefused, Record}));
  SetMode(1);
  HoldWorker();
  std::vector<std::unique_ptr<CKTMSG>> read;
  read.push_back(Make(kCodeSetSurfaceProperty, {5, 1, 1, 0}));
  read.push_back(Make(20157, {10}));
  read.push_back(Make(kCodeUpdateSurfaceContent, {7, 1}));
  read.push_back(Make(kCodeSetSurfaceProperty, {6, 1, 1, 0}));
  read.push_back(Make(20157, {11}));
  read.push_back(Make(kCodeSetSurfaceProperty, {5, 2, 2, 0}));
  read.push_back(Make(kCodeUpdateSurfaceContent, {7, 2}));
  const int target = sink.handled + static_cast<int>(read.size());
  ASSERT_TRUE(pair.PeerSend(OneWrite(read)));
  for (int i = 0; i < 100 && sink.handled < target; ++i) session.server.Pump(20);
  ASSERT_EQ(sink.handled, target);
  Take(kCodeSetSurfaceProperty, {6, 9, 9, 0}, /*relayed=*/true);
  EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 5);
  EXPECT_EQ(AcksSent(), (std::vector<int32_t>{7})) << "the replaced 20125";
  OpenGate();
  const std::vector<Dispatched> seen = WaitSeen(6);
  ASSERT_EQ(seen.size(), 6u);
  std::vector<std::pair<int32_t, int32_t>> order;
  for (size_t i = 1; i < seen.size(); ++i) order.emplace_back(seen[i].firstId, seen[i].second);
  EXPECT_EQ(order, (std::vector<std::pair<int32_t, int32_t>>{{10, 0}, {6, 1}, {11, 0}, {5, 2}, {7, 2}}));
}

// In queue mode a read takes the dispatch lock when it is free before it queues, and keeps
// it to its end without the tree lock (frames go on while it only queues): the worker
// dispatches none of the read's copies before the read ends, and then in their order. The
// 33rd message goes at once under the hold when it finds the queue full; the worker may
// already have taken a copy out of the queue (it then waits for the hold), and the message
// is queued after the copies instead. A lock another thread holds is not waited for: the
// read goes on queueing.
TEST_F(IntakeTest, QueueingReadHoldsTheFreeDispatchLockAndTheWorkerFollowsIt) {
  constexpr uint16_t kTreeRecorded = 20156;
  ASSERT_TRUE(RegisterControllerMessage({kTreeRecorded, "TreeRecorded",
                                         ControllerMessageRow::kNoFixedEntry,
                                         MessageLocks::kTreeLock, Relayed::kAllowed, Record}));
  wnd.GetIntake().SetQueueMode(1);  // no 20151 copy in the queue
  CMessageIntake::BeginBurst();
  Take(20157, {1});
  EXPECT_TRUE(wnd.GetDispatchLock()->HeldByCaller()) << "taken by the read that queued";
  EXPECT_FALSE(wnd.GetTreeLock()->IsHeldByCurrentThread()) << "a read that only queues leaves frames alone";
  for (int32_t i = 2; i <= CMessageIntake::kMaxQueued; ++i) Take(20157, {i});
  Take(kTreeRecorded, {500});
  std::vector<Dispatched> duringRead;
  {
    std::lock_guard<std::mutex> hold(recorder.mutex);
    duringRead = recorder.seen;
  }
  CMessageIntake::EndBurst();
  wnd.GetIntake().WakeDeferred();
  EXPECT_FALSE(wnd.GetDispatchLock()->HeldByCaller()) << "given back at the read's end";
  EXPECT_FALSE(wnd.GetTreeLock()->IsHeldByCurrentThread());
  for (const Dispatched& d : duringRead) {
    EXPECT_EQ(d.firstId, 500) << "a copy dispatched by the worker while the read held the lock";
  }
  std::vector<Dispatched> seen = WaitSeen(CMessageIntake::kMaxQueued + 1);
  ASSERT_EQ(seen.size(), static_cast<size_t>(CMessageIntake::kMaxQueued + 1));
  std::vector<int32_t> copies;
  for (const Dispatched& d : seen) {
    if (d.firstId == 500) {
      EXPECT_TRUE(d.treeHeld);
      if (d.thread == std::this_thread::get_id()) {
        EXPECT_TRUE(copies.empty()) << "dispatched at once, so before the copies";
      } else {
        EXPECT_EQ(copies.size(), static_cast<size_t>(CMessageIntake::kMaxQueued)) << "queued after the copies";
      }
      continue;
    }
    EXPECT_NE(d.thread, std::this_thread::get_id()) << "copy " << d.firstId << " on the worker";
    copies.push_back(d.firstId);
  }
  ASSERT_EQ(copies.size(), static_cast<size_t>(CMessageIntake::kMaxQueued));
  for (int32_t i = 1; i <= CMessageIntake::kMaxQueued; ++i) EXPECT_EQ(copies[static_cast<size_t>(i - 1)], i);
  // Another dispatcher holds the lock: the read queues without it and without waiting.
  std::mutex holdMutex;
  std::condition_variable holdChanged;
  int holdPhase = 0;
  std::thread holder([&] {
    wnd.GetDispatchLock()->Enter();
    std::unique_lock<std::mutex> hold(holdMutex);
    holdPhase = 1;
    holdChanged.notify_all();
    holdChanged.wait(hold, [&] { return holdPhase == 2; });
    wnd.GetDispatchLock()->Leave();
  });
  {
    std::unique_lock<std::mutex> hold(holdMutex);
    ASSERT_TRUE(holdChanged.wait_for(hold, std::chrono::seconds(10), [&] { return holdPhase == 1; }));
  }
  CMessageIntake::BeginBurst();
  Take(20157, {600});
  Take(20157, {601});
  EXPECT_FALSE(wnd.GetDispatchLock()->HeldByCaller());
  CMessageIntake::EndBurst();
  wnd.GetIntake().WakeDeferred();
  {
    std::lock_guard<std::mutex> hold(holdMutex);
    holdPhase = 2;
    holdChanged.notify_all();
  }
  holder.join();
  seen = WaitSeen(CMessageIntake::kMaxQueued + 3);
  UnregisterControllerMessage(kTreeRecorded);
  ASSERT_EQ(seen.size(), static_cast<size_t>(CMessageIntake::kMaxQueued + 3));
  EXPECT_EQ(seen[seen.size() - 2].firstId, 600);
  EXPECT_EQ(seen.back().firstId, 601);
}

TEST_F(IntakeTest, ShortModeMessageKeepsTheMode) {
  SetMode(1);
  Take(kCodeSetMessageQueueMode, {});
  EXPECT_EQ(wnd.GetIntake().GetQueueMode(), 1);
  SetMode(7);
  EXPECT_EQ(wnd.GetIntake().GetQueueMode(), 7) << "any value other than 1 dispatches at once";
  Take(20157, {3});
  EXPECT_EQ(WaitSeen(1)[0].thread, std::this_thread::get_id());
}

// The session pump's thread while another thread (the frame) holds the tree: tree rows are
// kept in order and the pump is not held; a ping behind them waits its turn until the head
// has waited the grace, then it and a later one are answered at once; the rows run in order
// on the pump's thread once the tree is free. A message that does not fit the queue's bytes
// waits for the tree and everything before it; what is left at the end is dropped with a line.
TEST_F(IntakeTest, PumpThreadKeepsTreeRowsWhileTheTreeIsHeldAndAnswersPingsAhead) {
  constexpr uint16_t kTreeRecorded = 20158;
  ASSERT_TRUE(RegisterControllerMessage({kTreeRecorded, "TreeRecorded", ControllerMessageRow::kNoFixedEntry,
                                         MessageLocks::kTreeLock, Relayed::kAllowed, Record}));
  CMessageIntake& intake = wnd.GetIntake();
  CKTCritical* tree = wnd.GetTreeLock();
  std::mutex frameMutex;
  std::condition_variable frameChanged;
  bool frameHeld = false;
  bool frameEnds = false;
  // Holds the tree as a long frame would until told to end, or until another thread waits
  // for it when `untilWaiter`.
  auto frame = [&](bool untilWaiter) {
    return std::thread([&, untilWaiter] {
      tree->Enter();
      {
        std::lock_guard<std::mutex> hold(frameMutex);
        frameHeld = true;
      }
      frameChanged.notify_all();
      std::unique_lock<std::mutex> hold(frameMutex);
      while (!frameEnds && !(untilWaiter && tree->HasWaiters())) {
        frameChanged.wait_for(hold, std::chrono::milliseconds(5));
      }
      frameHeld = false;
      tree->Leave();
    });
  };
  auto waitHeld = [&] {
    std::unique_lock<std::mutex> hold(frameMutex);
    return frameChanged.wait_for(hold, std::chrono::seconds(10), [&] { return frameHeld; });
  };
  auto endFrame = [&](std::thread& t) {
    {
      std::lock_guard<std::mutex> hold(frameMutex);
      frameEnds = true;
    }
    t.join();
    frameEnds = false;
  };
  auto pingsAnswered = [&](int timeoutMs) {
    std::vector<int32_t> values;
    sessiontest::PeerPacket packet;
    while (NextSent(kCodePingReply, &packet, timeoutMs) && packet.body.size() >= 4) {
      values.push_back(static_cast<int32_t>(packet.body[0] | packet.body[1] << 8 | packet.body[2] << 16 |
                                            packet.body[3] << 24));
    }
    return values;
  };
  CMessageIntake::DeferOnThisThread(true);

  std::thread holder = frame(false);
  ASSERT_TRUE(waitHeld());
  CMessageIntake::BeginBurst();
  Take(kTreeRecorded, {1});
  Take(kTreeRecorded, {2});
  Take(kCodePingRequest, {77});
  CMessageIntake::EndBurst();
  EXPECT_EQ(intake.GetDeferredCount(), 3);
  EXPECT_TRUE(pingsAnswered(100).empty()) << "a ping behind kept rows waits the grace first";
  std::this_thread::sleep_for(std::chrono::milliseconds(CMessageIntake::kPingsAheadAfterMs + 20));
  Take(kCodePingRequest, {78});
  EXPECT_EQ(pingsAnswered(500), (std::vector<int32_t>{77, 78}));
  Take(kTreeRecorded, {3});
  intake.DrainDeferred(false);
  EXPECT_EQ(intake.GetDeferredCount(), 3) << "the tree is still held";
  {
    std::lock_guard<std::mutex> hold(recorder.mutex);
    EXPECT_TRUE(recorder.seen.empty());
  }
  endFrame(holder);
  intake.DrainDeferred(false);
  EXPECT_EQ(intake.GetDeferredCount(), 0);
  std::vector<Dispatched> seen = WaitSeen(3);
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].firstId, i + 1);
    EXPECT_EQ(seen[i].thread, std::this_thread::get_id());
    EXPECT_TRUE(seen[i].treeHeld);
  }

  // The bound: a message that does not fit waits, after those before it, for the frame.
  const std::vector<unsigned char> zeros(CMessageIntake::kDeferredMaxBytes / 2, 0);
  auto takeBig = [&](int32_t id) {
    CKTMSG msg(0, kTreeRecorded, static_cast<int>(zeros.size()) + 4, 0);
    msg.WriteI32(id);
    msg.WriteBytes(zeros.data(), static_cast<int>(zeros.size()));
    msg.Rewind();
    wnd.OnControllerMessage(&msg);
  };
  holder = frame(true);
  ASSERT_TRUE(waitHeld());
  takeBig(10);
  EXPECT_EQ(intake.GetDeferredCount(), 1);
  takeBig(11);  // returns once the frame let it in
  holder.join();
  EXPECT_EQ(intake.GetDeferredCount(), 0);
  seen = WaitSeen(5);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3].firstId, 10);
  EXPECT_EQ(seen[4].firstId, 11);

  // Left at the end: freed with a line.
  holder = frame(false);
  ASSERT_TRUE(waitHeld());
  Take(kTreeRecorded, {20});
  Take(kTreeRecorded, {21});
  EXPECT_EQ(intake.GetDeferredCount(), 2);
  intake.DropDeferred();
  EXPECT_EQ(intake.GetDeferredCount(), 0);
  EXPECT_TRUE(reports->LogContains("2 controller messages kept for the frame's end dropped"));
  endFrame(holder);
  CMessageIntake::DeferOnThisThread(false);
  UnregisterControllerMessage(kTreeRecorded);
  EXPECT_EQ(WaitSeen(5).size(), 5u);
}

}  // namespace
