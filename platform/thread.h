#pragma once
// Native threads: started with a reserved stack size and a name, watched for their
// end, joined or left running. There is no way to kill one: a stop is requested
// (a flag plus a wake-up) and the thread procedure honours it.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

using ThreadProcedure = uint32_t (*)(void* parameter);

class ThreadState;  // shared by the owner and the running thread

class NativeThread {
 public:
  NativeThread() = default;
  ~NativeThread();  // leaves a running thread running
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;

  // Starts the procedure on a new thread. stackBytes 0 = default stack; otherwise
  // a reservation (rounded up to the minimum and the page size). False when the
  // thread could not be created (the object then holds nothing).
  bool Start(ThreadProcedure procedure, void* parameter, uint32_t stackBytes);

  bool Holds() const { return state_ != nullptr; }
  // Kernel thread id (non-zero while a thread is held).
  uint32_t Id() const;
  // True once the procedure has returned.
  bool HasEnded() const;
  uint32_t ExitCode() const;
  // Waits up to `milliseconds` (real time) for the procedure to return, returning
  // early when it does; with a replacement tick source installed it calls that
  // source's Sleep instead. Answers HasEnded().
  bool WaitForEnd(uint32_t milliseconds);
  // Joins an ended thread and releases it; false (nothing changed) when still running.
  bool ReleaseEnded();
  // Forgets the thread, which runs on unowned.
  void Detach();

  // Asks the thread to stop and wakes it when it waits in WaitForStopRequest.
  void RequestStop();

  // UTF-8 name, cut to 15 bytes on a character boundary. False when the system refused.
  bool SetName(const std::string& utf8Name);
  // The name as the system holds it; empty when it cannot be read.
  std::string GetName() const;
  // Niceness of the thread (-20 .. 19); false when the system refused.
  bool SetNice(int nice);
  int GetNice() const;

 private:
  std::shared_ptr<ThreadState> state_;
};

// For the thread procedure itself: whether its owner asked it to stop (false on a
// thread not started through NativeThread).
bool CurrentThreadStopRequested();
// Sleeps up to `milliseconds` and returns early (true) once a stop is requested.
bool WaitForStopRequest(uint32_t milliseconds);

// Cuts UTF-8 text to at most 15 bytes without splitting a character.
std::string TruncateThreadName(const std::string& utf8Name);

}  // namespace platform
