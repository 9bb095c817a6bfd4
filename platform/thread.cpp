/*
 * Runs a procedure on a pthread and tracks it in a ThreadState that owner and thread both hold by
 * shared_ptr, so either may finish first. Start returns only after RunThread has published the
 * kernel id. The owner then watches for the end and gives the handle up once, by joining in
 * ReleaseEnded or by Detach. A stop is just a flag, which the procedure reads through
 * t_currentThread. With a replaced tick source, the timed waits go through SleepMs instead of the
 * condition variable.
 */
#include "thread.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tick_clock.h"

namespace platform {

// Procedure and parameter are set before the thread exists, and only the owner uses the handle, so
// these three need no lock. The fields after the mutex are read and written under it.
class ThreadState {
 public:
  ThreadProcedure procedure = nullptr;
  void* parameter = nullptr;
  pthread_t handle{};

  mutable std::mutex mutex;
  // Announces three events: id published, ended and stop requested. Each wait therefore needs its
  // own predicate, and each change notify_all.
  std::condition_variable changed;
  bool idPublished = false;
  uint32_t kernelId = 0;
  bool ended = false;
  uint32_t exitCode = 0;
  bool stopRequested = false;
};

namespace {

// A plain pointer is enough because RunThread holds a share for as long as this is set. It is null
// on threads not started here.
thread_local ThreadState* t_currentThread = nullptr;

void* RunThread(void* argument) {
  auto* handedOver = static_cast<std::shared_ptr<ThreadState>*>(argument);
  // Takes over the thread's own share, which keeps the state alive after the owner detaches.
  std::shared_ptr<ThreadState> self = std::move(*handedOver);
  delete handedOver;
  t_currentThread = self.get();
  {
    std::lock_guard<std::mutex> guard(self->mutex);
    self->kernelId = static_cast<uint32_t>(gettid());
    self->idPublished = true;
  }
  self->changed.notify_all();

  // Called without the mutex, so the owner can query the state or request a stop meanwhile.
  uint32_t exitCode = self->procedure(self->parameter);

  {
    std::lock_guard<std::mutex> guard(self->mutex);
    // Stored under the same lock as `ended`, so whoever sees the end also sees the code.
    self->exitCode = exitCode;
    self->ended = true;
  }
  self->changed.notify_all();
  t_currentThread = nullptr;
  return nullptr;
}

size_t ReservedStackBytes(uint32_t requested) {
  size_t bytes = requested;
  const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
  if (bytes < minimum) {
    bytes = minimum;
  }
  long page = sysconf(_SC_PAGESIZE);
  size_t pageBytes = page > 0 ? static_cast<size_t>(page) : 4096;
  // Rounds up to whole pages: with 4096-byte pages, 20000 becomes 24095 / 4096 = 5 pages, or 20480
  // bytes.
  return (bytes + pageBytes - 1) / pageBytes * pageBytes;
}

}  // namespace

NativeThread::~NativeThread() { Detach(); }

bool NativeThread::Start(ThreadProcedure procedure, void* parameter, uint32_t stackBytes) {
  // A thread still held from an earlier Start runs on unowned.
  Detach();
  if (procedure == nullptr) {
    return false;
  }
  auto state = std::make_shared<ThreadState>();
  state->procedure = procedure;
  state->parameter = parameter;

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return false;
  }
  // Linux stacks are mapped lazily, so the size is a reservation as on Windows.
  if (stackBytes != 0 &&
      pthread_attr_setstacksize(&attributes, ReservedStackBytes(stackBytes)) != 0) {
    pthread_attr_destroy(&attributes);
    return false;
  }
  // pthread_create passes a single pointer, so the share travels in a heap object. RunThread
  // deletes it; if no thread was created, this method must.
  auto* handedOver = new std::shared_ptr<ThreadState>(state);
  int created = pthread_create(&state->handle, &attributes, RunThread, handedOver);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    delete handedOver;
    return false;
  }
  // The id is the caller's to read as soon as Start returns, as with CreateThread.
  std::unique_lock<std::mutex> lock(state->mutex);
  state->changed.wait(lock, [&] { return state->idPublished; });
  lock.unlock();
  state_ = std::move(state);
  return true;
}

uint32_t NativeThread::Id() const {
  if (!state_) {
    return 0;
  }
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->kernelId;
}

bool NativeThread::HasEnded() const {
  if (!state_) {
    return false;
  }
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->ended;
}

// Also 0 while the thread still runs or none is held, so ask HasEnded first.
uint32_t NativeThread::ExitCode() const {
  if (!state_) {
    return 0;
  }
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->exitCode;
}

bool NativeThread::WaitForEnd(uint32_t milliseconds) {
  if (!state_) {
    return false;
  }
  if (TickSourceReplaced()) {
    SleepMs(milliseconds);
    return HasEnded();
  }
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The predicate is tested before waiting, so an ended thread answers at once, and a stop
  // notification on the same variable does not end the wait.
  return state_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [this] { return state_->ended; });
}

bool NativeThread::ReleaseEnded() {
  if (!HasEnded()) {
    return false;
  }
  // The procedure has already returned, so the join waits only for RunThread's last steps.
  pthread_join(state_->handle, nullptr);
  state_.reset();
  return true;
}

void NativeThread::Detach() {
  if (!state_) {
    return;
  }
  pthread_detach(state_->handle);
  state_.reset();
}

void NativeThread::RequestStop() {
  if (!state_) {
    return;
  }
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->stopRequested = true;
  }
  state_->changed.notify_all();
}

std::string TruncateThreadName(const std::string& utf8Name) {
  // Linux keeps 16 bytes for a thread name, terminator included, and refuses longer ones.
  constexpr size_t kLimit = 15;
  if (utf8Name.size() <= kLimit) {
    return utf8Name;
  }
  // The byte at `cut` is the first one dropped. With 14 ASCII letters and a two-byte character,
  // byte 15 is a continuation, so the cut moves back to 14.
  size_t cut = kLimit;
  // Back up over continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(utf8Name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return utf8Name.substr(0, cut);
}

bool NativeThread::SetName(const std::string& utf8Name) {
  if (!state_) {
    return false;
  }
  return pthread_setname_np(state_->handle, TruncateThreadName(utf8Name).c_str()) == 0;
}

std::string NativeThread::GetName() const {
  if (!state_) {
    return std::string();
  }
  char name[16] = {};
  if (pthread_getname_np(state_->handle, name, sizeof(name)) != 0) {
    return std::string();
  }
  return std::string(name);
}

bool NativeThread::SetNice(int nice) {
  uint32_t id = Id();
  // The kernel may give an ended thread's id to another thread, which would then be reniced
  // instead.
  if (id == 0 || HasEnded()) {
    return false;
  }
  return setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice) == 0;
}

int NativeThread::GetNice() const {
  uint32_t id = Id();
  if (id == 0) {
    return 0;
  }
  // -1 is a valid niceness, so only errno, cleared beforehand, tells a failure apart.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
  return errno == 0 ? nice : 0;
}

bool CurrentThreadStopRequested() {
  ThreadState* self = t_currentThread;
  if (self == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> guard(self->mutex);
  return self->stopRequested;
}

bool WaitForStopRequest(uint32_t milliseconds) {
  ThreadState* self = t_currentThread;
  // A thread not started here has no flag to wait on, so it sleeps and gets false.
  if (self == nullptr || TickSourceReplaced()) {
    SleepMs(milliseconds);
    return CurrentThreadStopRequested();
  }
  std::unique_lock<std::mutex> lock(self->mutex);
  return self->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [self] { return self->stopRequested; });
}

}  // namespace platform
