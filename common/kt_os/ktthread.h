#pragma once
// Named threads owned by one object. Joins poll the thread every 100 ms up to a
// time-out. Nothing kills a thread: a stop is requested and the thread procedure
// honours it (CKTThread::StopRequested / CKTThread::SleepUnlessStopped).
#include <cstdint>
#include <string>

#include "thread.h"

using KTThreadRoutine = uint32_t (*)(void* parameter);
using KTJobRoutine = void (*)(void* userData);

// Priorities as the callers name them (the Windows values).
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

class CKTThread {
 public:
  CKTThread();
  virtual ~CKTThread();  // the thread itself runs on
  CKTThread(const CKTThread&) = delete;
  CKTThread& operator=(const CKTThread&) = delete;

  // Starts routine(parameter) on a new thread named `name` (Latin-1, null = none).
  // A still-running previous thread is let go first. stackSize 0 = default,
  // otherwise a reservation.
  void Start(KTThreadRoutine routine, void* parameter, uint32_t stackSize, const char* name);
  bool IsRunning();
  // Polls every 100 ms until the thread ends or `timeoutMs` has passed; false with
  // an assertion report when it still runs.
  bool Wait(uint32_t timeoutMs);
  bool WaitDefault() { return Wait(5000); }
  // Requests a stop and waits; a thread that does not stop in time is reported,
  // let go (never killed) and answered false.
  bool WaitOrKill(uint32_t timeoutMs);
  // Requests a stop and waits, with no limit and in real time (tests replace the tick
  // clock), until the thread has ended: for owners whose thread works on their memory.
  void StopAndJoin();
  // Requests a stop and gives the thread a grace period to honour it: true when it
  // stopped, false when it was not running or had to be let go still running.
  bool Kill();
  // Asks the thread procedure to stop (see StopRequested); wakes SleepUnlessStopped.
  void RequestStop();
  void SetPriority(int priority);
  bool ClearStarted();
  // Lets the thread go: it runs on unowned and is cleaned up when it ends. A thread that
  // ends on its own (an idle worker) calls this for itself before it returns.
  void Detach();

  bool IsStarted() const { return m_started; }
  uint32_t GetThreadId() const { return m_threadId; }
  // Name of the running thread as the system holds it (UTF-8, at most 15 bytes).
  std::string GetName() const;

  // Job form: Start(ThreadEntry, this, ...) runs the job routine once.
  void SetJob(KTJobRoutine routine, void* userData);
  static uint32_t ThreadEntry(void* threadObject);
  void RunJob();

  // For thread procedures: whether the owner asked the current thread to stop, and
  // a sleep that ends early when it does (true = stop requested).
  static bool StopRequested();
  static bool SleepUnlessStopped(uint32_t milliseconds);

 private:
  platform::NativeThread m_thread;
  uint32_t m_threadId = 0;
  bool m_started = false;
  KTJobRoutine m_jobRoutine = nullptr;
  void* m_jobUserData = nullptr;
};
