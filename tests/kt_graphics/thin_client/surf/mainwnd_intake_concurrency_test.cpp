// The intake and the dispatch lock under several arriving threads (the pump thread and
// relayed streams) and the message worker: the dispatcher never runs on two threads at
// once, and no message is lost or stranded, also while the idle worker ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "controller_message_table.h"
#include "dispatch_lock.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "lumoconnection.h"
#include "mainwnd_codes.h"
#include "mainwnd_core.h"
#include "mainwnd_receiver.h"
#include "session_test_util.h"
#include "surf.h"
#include "surf_codes.h"
#include "test_support.h"

namespace {

constexpr uint16_t kCounted = 20157;
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_dispatched{0};

void Count(CMainWndCore*, CKTMSG*, const ControllerMessageRow&) {
  if (g_inside.fetch_add(1) != 0) ++g_overlaps;
  std::this_thread::yield();
  g_inside.fetch_sub(1);
  ++g_dispatched;
}

void Send(CMainWndCore* wnd, uint16_t code, int32_t value, bool relayed) {
  CKTMSG msg(0, code, 0, 0);
  msg.WriteI32(value);
  msg.SetRelayed(relayed);
  wnd->OnControllerMessage(&msg);
}

TEST(IntakeConcurrency, OneDispatchAtATimeAndNothingStranded) {
  sessiontest::ManualClock clock;
  sessiontest::ClockScope scope(&clock);
  ASSERT_TRUE(RegisterControllerMessage({kCounted, "Counted", ControllerMessageRow::kNoFixedEntry,
                                         MessageLocks::kOwnLocks, Relayed::kAllowed, Count}));
  g_dispatched = 0;
  g_overlaps = 0;
  constexpr int kThreads = 4;
  constexpr int kEach = 400;
  {
    CMainWndCore wnd(CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0);
    std::atomic<bool> stop{false};
    // Lets the idle worker run out of time again and again while messages arrive.
    std::thread ager([&] {
      while (!stop) {
        clock.now += 600;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::vector<std::thread> arriving;
    for (int t = 0; t < kThreads; ++t) {
      arriving.emplace_back([&wnd, t] {
        for (int i = 0; i < kEach; ++i) {
          // Thread 0 switches the queue on and off as the controller may.
          if (t == 0 && i % 50 == 0) Send(&wnd, kCodeSetMessageQueueMode, (i / 50) % 2, false);
          Send(&wnd, kCounted, i, t % 2 == 1);
        }
      });
    }
    for (std::thread& thread : arriving) thread.join();
    Send(&wnd, kCodeSetMessageQueueMode, 1, false);
    for (int i = 0; i < 2000 && g_dispatched.load() < kThreads * kEach; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    ager.join();
    EXPECT_EQ(g_dispatched.load(), kThreads * kEach) << "every message dispatched once";
    EXPECT_EQ(g_overlaps.load(), 0);
  }
  UnregisterControllerMessage(kCounted);
}

// Four arriving threads send real rectangle updates in queue mode, so that the worker's
// batches and the messages dispatched at once (the queue full) look their surfaces up
// while another thread makes surfaces (the id index changes and grows without the tree
// lock, as the pump thread builds them) and frees them under the tree lock. Each surface
// ends with a rectangle its own thread sent it; the sanitizer sees any look-up that reads
// the index unordered with a change.
TEST(IntakeConcurrency, FourArrivingThreadsDispatchRealUpdatesWhileTheIndexChanges) {
  constexpr int kThreads = 4;
  constexpr int kSurfacesEach = 8;
  constexpr int kEach = 300;
  CMainWndCore wnd(CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0);
  std::vector<CSurf*> targets;
  for (int i = 0; i < kThreads * kSurfacesEach; ++i) {
    targets.push_back(new CSurf(&wnd, 100 + i, CKTRect(), CKTRect(), 0));
    wnd.AddChild(targets.back());
  }
  wnd.GetIntake().SetQueueMode(1);
  std::atomic<bool> stop{false};
  std::thread maker([&] {
    while (!stop.load()) {
      std::vector<CSurf*> made;
      for (int i = 0; i < 300; ++i) made.push_back(new CSurf(nullptr, 5000 + i, CKTRect(), CKTRect(), 0));
      CKTLock tree(wnd.GetTreeLock());
      for (CSurf* surf : made) delete surf;
    }
  });
  std::vector<std::thread> arriving;
  for (int t = 0; t < kThreads; ++t) {
    arriving.emplace_back([&wnd, t] {
      for (int i = 0; i < kEach; ++i) {
        CKTMSG msg(0, kCodeSetSurfaceRect0, 0, 0);
        for (int32_t v : {100 + t * kSurfacesEach + i % kSurfacesEach, i, t, 10, 10}) msg.WriteI32(v);
        wnd.OnControllerMessage(&msg);
      }
    });
  }
  for (std::thread& thread : arriving) thread.join();
  // A full queue sends a message on at once, ahead of its thread's queued ones: which
  // rectangle ends on a surface is not fixed, only that it is one sent to that surface.
  bool drained = false;
  for (int i = 0; i < 2000 && !(drained = wnd.GetIntake().GetQueuedCount() == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  maker.join();
  wnd.GetIntake().Stop();
  EXPECT_TRUE(drained);
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kSurfacesEach; ++k) {
      const CKTRect r = targets[static_cast<size_t>(t * kSurfacesEach + k)]->GetRect(0);
      EXPECT_EQ(r.x % kSurfacesEach, k) << "surface " << 100 + t * kSurfacesEach + k;
      EXPECT_EQ(r, CKTRect(r.x, t, 10, 10)) << "surface " << 100 + t * kSurfacesEach + k;
    }
  }
}

// The worker dispatches a run of tree-lock rows under one holding of the tree lock, which
// a frame thread takes between frames: each such row runs under it (the plain counter both
// write is the race the sanitizer would see), a row with its own locks runs without it, and
// every message is dispatched once.
constexpr uint16_t kUnderTree = 20156;
int g_treeWrites = 0;  // under the tree lock only
int g_lastDispatchWrite = -1;  // g_treeWrites after the last tree-lock row; under the tree lock
std::atomic<int> g_wrongLock{0};
// Another thread (a frame) took the tree lock between two tree-lock rows.
std::atomic<bool> g_frameBetweenRows{false};

void CountUnderTree(CMainWndCore* wnd, CKTMSG*, const ControllerMessageRow&) {
  if (!wnd->GetTreeLock()->IsHeldByCurrentThread()) ++g_wrongLock;
  if (g_lastDispatchWrite >= 0 && g_treeWrites != g_lastDispatchWrite) g_frameBetweenRows = true;
  g_lastDispatchWrite = ++g_treeWrites;
  ++g_dispatched;
}

void CountOwnLocks(CMainWndCore* wnd, CKTMSG*, const ControllerMessageRow&) {
  if (wnd->GetTreeLock()->IsHeldByCurrentThread()) ++g_wrongLock;
  ++g_dispatched;
}

// Takes the tree lock between frames, as the UI thread does, until stopped.
class FrameThread {
 public:
  explicit FrameThread(CMainWndCore& wnd)
      : m_thread([this, &wnd] {
          while (!m_stop) {
            {
              CKTLock tree(wnd.GetTreeLock());
              ++g_treeWrites;
              ++m_frames;
            }
            std::this_thread::yield();
          }
        }) {}
  ~FrameThread() {
    if (m_thread.joinable()) Stop();
  }
  // The frames it took.
  int Stop() {
    m_stop = true;
    m_thread.join();
    return m_frames;
  }

 private:
  std::atomic<bool> m_stop{false};
  int m_frames = 0;
  std::thread m_thread;  // last: it starts once the fields it uses exist
};

// The tree-lock row and the own-lock row for one test, with fresh counts; both rows leave
// the table when it ends.
class CountingRows {
 public:
  CountingRows() {
    g_dispatched = 0;
    g_wrongLock = 0;
    g_treeWrites = 0;
    g_lastDispatchWrite = -1;
    g_frameBetweenRows = false;
    m_ok = RegisterControllerMessage({kUnderTree, "UnderTree", ControllerMessageRow::kNoFixedEntry,
                                      MessageLocks::kTreeLock, Relayed::kAllowed, CountUnderTree}) &&
           RegisterControllerMessage({kCounted, "Counted", ControllerMessageRow::kNoFixedEntry,
                                      MessageLocks::kOwnLocks, Relayed::kAllowed, CountOwnLocks});
  }
  ~CountingRows() {
    UnregisterControllerMessage(kUnderTree);
    UnregisterControllerMessage(kCounted);
  }
  CountingRows(const CountingRows&) = delete;
  CountingRows& operator=(const CountingRows&) = delete;
  bool Ok() const { return m_ok; }

 private:
  bool m_ok = false;
};

TEST(IntakeConcurrency, BatchedTreeLockLetsTheFrameInAndOwnLockRowsRunWithout) {
  CountingRows rows;
  ASSERT_TRUE(rows.Ok());
  constexpr int kMessages = 3000;
  {
    CMainWndCore wnd(CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0);
    FrameThread frame(wnd);
    Send(&wnd, kCodeSetMessageQueueMode, 1, false);
    // Rounds of messages until a frame got in between two tree-lock rows: on a loaded
    // machine the frame thread may not run during the first round at all.
    int sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(10000));
    do {
      for (int i = 0; i < kMessages; ++i) Send(&wnd, i % 3 == 2 ? kCounted : kUnderTree, i, false);
      sent += kMessages;
      while (g_dispatched.load() < sent && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } while (!g_frameBetweenRows.load() && std::chrono::steady_clock::now() < deadline);
    frame.Stop();
    EXPECT_EQ(g_dispatched.load(), sent) << "every message dispatched once";
    EXPECT_EQ(g_wrongLock.load(), 0) << "tree-lock rows under it, own-lock rows without it";
    EXPECT_TRUE(g_frameBetweenRows.load()) << "a frame took the tree lock between two rows of the worker";
    wnd.GetIntake().Stop();
  }
}


// The session's pump thread dispatches the messages of each read under one hold of the
// dispatch and tree locks, while two relayed streams' threads deliver on their own, the
// worker drains what queue mode leaves it, and a frame thread takes the tree lock between
// frames: tree-lock rows always run under the tree lock (the plain counter they and the
// frame write is the race the sanitizer would see), own-lock rows without it, nothing
// runs on two threads at once, and every message is dispatched once.
TEST(IntakeConcurrency, SessionReadsShareTheHoldBesideRelayedThreadsTheWorkerAndFrames) {
  CountingRows rows;
  ASSERT_TRUE(rows.Ok());
  constexpr int kReads = 60;
  constexpr int kPerRead = 40;
  constexpr int kRelayedEach = 800;
  sessiontest::LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  sessiontest::GlobalSession session;
  ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
  {
    CMainWndCore wnd(CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0);
    CMainWndReceiver receiver(uint16_t{1}, &wnd);
    SetMainWindowSink(&receiver);
    FrameThread frame(wnd);
    std::vector<std::thread> relayed;
    for (int t = 0; t < 2; ++t) {
      relayed.emplace_back([&wnd, t] {
        for (int i = 0; i < kRelayedEach; ++i) Send(&wnd, (i + t) % 4 == 0 ? kCounted : kUnderTree, i, true);
      });
    }
    // The controller's reads: tree-lock rows with an own-lock row now and then, and the
    // queue mode switched on and off between reads.
    std::thread writer([&] {
      for (int r = 0; r < kReads; ++r) {
        std::vector<unsigned char> bytes;
        const auto put = [&bytes](uint16_t code, int32_t value) {
          CKTMSG msg(0, code, 0, 0);
          msg.WriteI32(value);
          bytes.insert(bytes.end(), msg.GetPacket(), msg.GetPacket() + msg.GetPacketSize());
        };
        if (r % 10 == 0) put(kCodeSetMessageQueueMode, (r / 10) % 2);
        for (int i = 0; i < kPerRead; ++i) put(i % 7 == 3 ? kCounted : kUnderTree, i);
        pair.PeerSend(bytes);
        std::this_thread::yield();
      }
    });
    const int total = kReads * kPerRead + 2 * kRelayedEach;
    for (int i = 0; i < 4000 && g_dispatched.load() < total; ++i) session.server.Pump(5);
    writer.join();
    for (std::thread& thread : relayed) thread.join();
    for (int i = 0; i < 2000 && g_dispatched.load() < total; ++i) {
      session.server.Pump(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int frames = frame.Stop();
    EXPECT_EQ(g_dispatched.load(), total) << "every message dispatched once";
    EXPECT_EQ(g_wrongLock.load(), 0) << "tree-lock rows under it, own-lock rows without it";
    EXPECT_GT(frames, 0);
    EXPECT_FALSE(wnd.GetTreeLock()->IsHeldByCurrentThread()) << "the pump thread gave the hold back";
    wnd.GetIntake().Stop();
    SetMainWindowSink(nullptr);
  }
}

// Queued copies of several arriving threads, small ones in the intake's blocks and large
// ones on the heap, replaced, dispatched and their blocks reused over and over: every
// dispatched copy holds exactly the bytes that were sent and its zero padding (a block
// reused while the worker reads it is the race the sanitizer would see, or a torn body
// here), and the newest update of every surface is dispatched.
constexpr int kKeysPerThread = 6;
std::atomic<int> g_torn{0};
std::atomic<int32_t> g_newest[4 * kKeysPerThread];

// Body: first id, sequence, then `count` words derived from both, then the padding.
void CheckBody(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow&) {
  msg->Rewind();
  const int32_t id = msg->ReadI32();
  const int32_t seq = msg->ReadI32();
  const int32_t count = msg->ReadI32();
  bool whole = id >= 0 && id < 4 * kKeysPerThread && count >= 0 &&
               msg->GetLength() == 12 + 4 * int64_t{count} + 8;
  for (int32_t i = 0; whole && i < count; ++i) whole = msg->ReadI32() == id * 7919 + seq * 31 + i;
  for (int i = 0; whole && i < 2; ++i) whole = msg->ReadI32() == 0 && !msg->HasError();
  if (!whole) {
    ++g_torn;
    return;
  }
  int32_t seen = g_newest[id].load();
  while (seen < seq && !g_newest[id].compare_exchange_weak(seen, seq)) {
  }
  ++g_dispatched;
}

TEST(IntakeConcurrency, BlockCopiesAreNeverReusedWhileDispatched) {
  ASSERT_TRUE(RegisterControllerMessage({kCodeSetSurfaceProperty, "Checked", ControllerMessageRow::kNoFixedEntry,
                                         MessageLocks::kOwnLocks, Relayed::kAllowed, CheckBody}));
  g_torn = 0;
  g_dispatched = 0;
  for (auto& newest : g_newest) newest = -1;
  constexpr int kThreads = 4;
  constexpr int kEach = 3000;
  {
    CMainWndCore wnd(CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0);
    Send(&wnd, kCodeSetMessageQueueMode, 1, false);
    std::vector<std::thread> arriving;
    for (int t = 0; t < kThreads; ++t) {
      arriving.emplace_back([&wnd, t] {
        for (int32_t seq = 0; seq < kEach; ++seq) {
          const int32_t id = t * kKeysPerThread + seq % kKeysPerThread;
          // Mostly block-sized, every seventh past a block's size.
          const int32_t count = seq % 7 == 0 ? 80 + seq % 5 : seq % 50;
          CKTMSG msg(0, kCodeSetSurfaceProperty, 0, 0);
          for (int32_t v : {id, seq, count}) msg.WriteI32(v);
          for (int32_t i = 0; i < count; ++i) msg.WriteI32(id * 7919 + seq * 31 + i);
          wnd.OnControllerMessage(&msg);
        }
      });
    }
    for (std::thread& thread : arriving) thread.join();
    const auto newestAll = [] {
      for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysPerThread; ++k) {
          const int32_t last = kEach - kKeysPerThread + k;
          if (g_newest[t * kKeysPerThread + k].load() != last) return false;
        }
      }
      return true;
    };
    for (int i = 0; i < 2000 && !(newestAll() && wnd.GetIntake().GetQueuedCount() == 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(newestAll()) << "the newest update of every surface";
    EXPECT_EQ(wnd.GetIntake().GetQueuedCount(), 0);
    EXPECT_LE(g_dispatched.load(), kThreads * kEach);
  }
  EXPECT_EQ(g_torn.load(), 0);
  UnregisterControllerMessage(kCodeSetSurfaceProperty);
}

}  // namespace

namespace {

// The dispatch lock alone: nested holdings, a suspend in the middle of one, and holdings
// long enough that a waiter stops spinning and sleeps. A plain counter written inside is
// the race ThreadSanitizer would report if two threads were ever in at once.
// Four arriving threads each deliver reads (a burst bracket around each) in queue mode, so
// that each read takes the dispatch lock when it finds it free and keeps it while it queues,
// or queues without it while another read or the worker holds it, and then dispatches at
// once once the queue is full; the worker takes its batches between the reads, and a frame
// thread takes the tree lock between frames. Tree-lock rows always run under the tree lock
// (the plain counter they and the frame write is the race the sanitizer would see), nothing
// runs on two threads at once, each thread's queued copies reach the worker in the order
// they were sent, every message is dispatched once, and a thread holds nothing after its
// read.
constexpr int kOrderThreads = 4;
std::atomic<int> g_workerOrderBroken{0};
std::atomic<int> g_lastQueuedSeq[kOrderThreads];
std::atomic<std::thread::id> g_senders[kOrderThreads];

void CountInOrder(CMainWndCore* wnd, CKTMSG* msg, const ControllerMessageRow& row) {
  if (g_inside.fetch_add(1) != 0) ++g_overlaps;
  msg->Rewind();
  const int32_t sender = msg->ReadI32();
  const int32_t seq = msg->ReadI32();
  if (sender >= 0 && sender < kOrderThreads && g_senders[sender].load() != std::this_thread::get_id()) {
    // Dispatched by the worker: after every earlier queued copy of its sender.
    if (seq <= g_lastQueuedSeq[sender].load()) ++g_workerOrderBroken;
    g_lastQueuedSeq[sender].store(seq);
  }
  g_inside.fetch_sub(1);
  if (row.locks == MessageLocks::kTreeLock) {
    CountUnderTree(wnd, msg, row);
  } else {
    CountOwnLocks(wnd, msg, row);
  }
}

TEST(IntakeConcurrency, FourThreadsReadingInQueueModeHoldTheFreeLockAndKeepTheWorkersOrder) {
  CountingRows rows;
  ASSERT_TRUE(rows.Ok());
  ASSERT_TRUE(RegisterControllerMessage({kUnderTree, "UnderTree", ControllerMessageRow::kNoFixedEntry,
                                         MessageLocks::kTreeLock, Relayed::kAllowed, CountInOrder}));
  ASSERT_TRUE(RegisterControllerMessage({kCounted, "Counted", ControllerMessageRow::kNoFixedEntry,
                                         MessageLocks::kOwnLocks, Relayed::kAllowed, CountInOrder}));
  g_inside = 0;
  g_overlaps = 0;
  g_workerOrderBroken = 0;
  for (int t = 0; t < kOrderThreads; ++t) g_lastQueuedSeq[t] = -1;
  constexpr int kReads = 80;
  constexpr int kPerRead = 50;
  std::atomic<int> heldAfterRead{0};
  {
    CMainWndCore wnd(CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0);
    wnd.GetIntake().SetQueueMode(1);
    FrameThread frame(wnd);
    std::vector<std::thread> arriving;
    for (int t = 0; t < kOrderThreads; ++t) {
      arriving.emplace_back([&wnd, &heldAfterRead, t] {
        g_senders[t] = std::this_thread::get_id();
        int seq = 0;
        for (int r = 0; r < kReads; ++r) {
          CMessageIntake::BeginBurst();
          for (int i = 0; i < kPerRead; ++i, ++seq) {
            CKTMSG msg(0, (seq + t) % 9 == 4 ? kCounted : kUnderTree, 0, 0);
            msg.WriteI32(t);
            msg.WriteI32(seq);
            wnd.OnControllerMessage(&msg);
          }
          CMessageIntake::EndBurst();
          wnd.GetIntake().WakeDeferred();
          if (wnd.GetDispatchLock()->HeldByCaller() || wnd.GetTreeLock()->IsHeldByCurrentThread()) {
            ++heldAfterRead;
          }
          if (r % 8 == t) std::this_thread::yield();
        }
      });
    }
    for (std::thread& thread : arriving) thread.join();
    const int total = kOrderThreads * kReads * kPerRead;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(10000));
    while (g_dispatched.load() < total && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int frames = frame.Stop();
    EXPECT_EQ(g_dispatched.load(), total) << "every message dispatched once";
    EXPECT_EQ(g_overlaps.load(), 0) << "one dispatcher at a time";
    EXPECT_EQ(g_wrongLock.load(), 0) << "tree-lock rows under it, own-lock rows without it";
    EXPECT_EQ(g_workerOrderBroken.load(), 0) << "the worker keeps each thread's order";
    EXPECT_EQ(heldAfterRead.load(), 0) << "a read gives its hold back at its end";
    EXPECT_GT(frames, 0);
    wnd.GetIntake().Stop();
  }
}

TEST(IntakeConcurrency, DispatchLockTryEnterTakesOnlyAFreeLock) {
  CDispatchLock lock;
  ASSERT_TRUE(lock.TryEnter());
  EXPECT_TRUE(lock.TryEnter()) << "its owner re-enters";
  lock.Leave();
  EXPECT_TRUE(lock.HeldByCaller());
  std::atomic<int> phase{0};
  std::atomic<bool> triedWhileHeld{true};
  std::thread other([&] {
    triedWhileHeld = lock.TryEnter();
    phase = 1;
    lock.Enter();  // waits for its turn
    phase = 2;
    while (phase.load() != 3) std::this_thread::yield();
    lock.Leave();
  });
  while (phase.load() != 1) std::this_thread::yield();
  EXPECT_FALSE(triedWhileHeld.load()) << "held by another thread";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(10000));
  while (!lock.HasWaiters() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(lock.HasWaiters());
  bool thirdTook = true;
  std::thread([&] { thirdTook = lock.TryEnter(); }).join();
  EXPECT_FALSE(thirdTook) << "held, and a thread waits";
  lock.Leave();
  while (phase.load() != 2) std::this_thread::yield();
  EXPECT_FALSE(lock.TryEnter()) << "the waiter's turn came first";
  phase = 3;
  other.join();
  EXPECT_TRUE(lock.TryEnter()) << "free again";
  lock.Leave();
  EXPECT_FALSE(lock.HeldByCaller());
}

TEST(IntakeConcurrency, DispatchLockKeepsOneThreadInsideThroughNestingSuspendAndSleep) {
  CDispatchLock lock;
  constexpr int kThreads = 4;
  constexpr int kRounds = 1500;
  int64_t counter = 0;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> heldWrong{0};
  const auto enterChecked = [&] {
    if (inside.fetch_add(1) != 0) ++overlaps;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        lock.Enter();
        enterChecked();
        lock.Enter();  // a handler that pumps dispatches again on its own thread
        ++counter;
        if (round % 97 == t) {
          // Long enough that the others sleep on the lock instead of spinning.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (round % 31 == t) {
          inside.fetch_sub(1);
          const int depth = lock.Suspend();
          if (depth != 2 || lock.HeldByCaller()) ++heldWrong;
          std::this_thread::yield();
          lock.Resume(depth);
          enterChecked();
          ++counter;
        }
        if (!lock.HeldByCaller()) ++heldWrong;
        lock.Leave();
        if (!lock.HeldByCaller()) ++heldWrong;
        inside.fetch_sub(1);
        lock.Leave();
        if (lock.HeldByCaller()) ++heldWrong;
        lock.Leave();  // not held: ignored
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int64_t suspends = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) suspends += round % 31 == t ? 1 : 0;
  }
  EXPECT_EQ(counter, kThreads * kRounds + suspends);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(heldWrong.load(), 0);
}

}  // namespace
