/*
 * Compiles and draws shader texts in a child process and remembers the outcome. Check looks a
 * vertex and fragment pair up in m_entries; a new pair is queued as pending, and the first one
 * starts the worker thread. WorkerLoop picks the oldest entry that is due, runs VetNow on copies
 * of its texts with m_lock released, then finds the entry again to store the verdict or a retry
 * time. VetNow feeds the child through one pipe and reads "ready", "linked" and "drawn" in that
 * order from another. m_lock guards the entries, the stop flag and the child counters.
 */
#include "program_vetter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "ktreport.h"
#include "md5.h"

extern char** environ;

namespace {

// Not owned: the setter just stores the pointer, so the vetter must be unset here before it is
// destroyed.
CProgramVetter* g_vetter = nullptr;

// Monotonic, so setting the system clock neither stretches nor cuts a deadline. 12 s and 345678901
// ns give 12345.
int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void Digest(const std::string& vertex, const std::string& fragment, uint8_t out[16]) {
  CMD5 md5;
  md5.Update(vertex.data(), vertex.size());
  // One byte between the texts makes their boundary part of the digest: "ab" with "c" and "a" with
  // "bc" feed different bytes.
  md5.Update("", 1);
  md5.Update(fragment.data(), fragment.size());
  md5.Final();
  std::memcpy(out, md5.GetDigest(), 16);
}

// Waits for one line of the child, up to the deadline (also ending early once `stop` says
// so): 1 with the line, 0 at the deadline, -1 when the child closed its end first.
template <typename Stop>
int ReadLine(int fd, int64_t deadline, std::string* pending, std::string* line, Stop stop) {
  for (;;) {
    // `pending` outlives the call: one read may bring "linked" and "drawn" together, and the
    // second line is then served from here without touching the pipe.
    const size_t end = pending->find('\n');
    if (end != std::string::npos) {
      *line = pending->substr(0, end);
      pending->erase(0, end + 1);
      return 1;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0 || stop()) return 0;
    pollfd p = {fd, POLLIN, 0};
    // Waits in slices of at most 50 ms, so a stop is noticed soon even when the budget still has
    // seconds to run.
    const int ready = poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    // End of file: the child has exited or closed its output. An unfinished last line in `pending`
    // is not reported.
    if (n == 0) return -1;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    // A child that talks without end is cut off.
    if (pending->size() > 4096) return -1;
    pending->append(buffer, static_cast<size_t>(n));
  }
}

// Writes everything before the deadline; false when the child went away or took too long.
bool WriteAll(int fd, const std::string& bytes, int64_t deadline) {
  // A child that died gives SIGPIPE on this thread: held back and taken here.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  // Blocked for this thread only; a write to a pipe without a reader then fails with EPIPE instead
  // of ending the process.
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      ok = false;
      break;
    }
    pollfd p = {fd, POLLOUT, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ok = false;
      break;
    }
    // The pipe may take just part of the text; the next round goes on from `done`.
    done += static_cast<size_t>(n);
  }
  const timespec zero = {0, 0};
  // Takes a SIGPIPE raised above while it is still blocked. Restoring the old mask first would
  // deliver it.
  while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

}  // namespace

CProgramVetter::CProgramVetter(const VetSettings& settings) : m_settings(settings) {}

CProgramVetter::~CProgramVetter() {
  {
    // Set under the lock so that the worker cannot miss it between testing m_stop and going to
    // sleep. A child in progress sees it through the `stop` callback of VetNow.
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_workerStarted) m_worker.StopAndJoin();
}

void CProgramVetter::SetDrawSize(int width, int height) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A minimised window may report 0; the child is still given at least 1 x 1. A child already
  // running keeps the size it was started with.
  m_settings.width = width > 0 ? width : 1;
  m_settings.height = height > 0 ? height : 1;
}

// The pointer holds only while m_lock does: a later erase in the deque may move or remove the
// entry.
CProgramVetter::Entry* CProgramVetter::FindLocked(const uint8_t digest[16], const std::string& vertex,
                                                  const std::string& fragment) {
  for (Entry& entry : m_entries) {
    // The texts are compared too: a digest alone could be made to collide.
    if (std::memcmp(entry.digest, digest, 16) == 0 && entry.vertex == vertex &&
        entry.fragment == fragment) {
      return &entry;
    }
  }
  return nullptr;
}

VetVerdict CProgramVetter::Check(const std::string& vertex, const std::string& fragment,
                                 std::string* reason) {
  uint8_t digest[16];
  Digest(vertex, fragment, digest);
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (Entry* entry = FindLocked(digest, vertex, fragment)) {
      // Empty unless the pair was refused.
      if (reason != nullptr) *reason = entry->reason;
      return entry->verdict;
    }
    // The oldest settled verdict makes room; pending ones stay until their child ends.
    if (m_entries.size() >= static_cast<size_t>(kMaxVerdicts)) {
      // An evicted text is unknown again and goes through a new child if it is asked for later.
      for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->verdict != VetVerdict::kPending) {
          m_entries.erase(it);
          break;
        }
      }
      // With every place pending the pair is not queued at all, so the caller has to ask again to
      // get it vetted.
      if (m_entries.size() >= static_cast<size_t>(kMaxVerdicts)) return VetVerdict::kPending;
    }
    Entry entry;
    std::memcpy(entry.digest, digest, 16);
    entry.vertex = vertex;
    entry.fragment = fragment;
    entry.verdict = VetVerdict::kPending;
    m_entries.push_back(std::move(entry));
    // Flagged under the lock, so two threads calling at once cannot both start the worker; the
    // start itself happens after the lock is released.
    if (!m_workerStarted) {
      m_workerStarted = true;
      start = true;
    }
  }
  if (start) m_worker.Start(&CProgramVetter::WorkerEntry, this, 0, "GLSL vetting");
  // A worker that is not waiting yet loses nothing: it scans m_entries under the lock before it
  // sleeps.
  m_wake.notify_all();
  return VetVerdict::kPending;
}

uint32_t CProgramVetter::WorkerEntry(void* self) {
  static_cast<CProgramVetter*>(self)->WorkerLoop();
  return 0;
}

void CProgramVetter::WorkerLoop() {
  for (;;) {
    std::string vertex, fragment;
    uint8_t digest[16];
    int attempts = 0;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      Entry* next = nullptr;
      for (;;) {
        if (m_stop) return;
        // The oldest text that may go now; texts waiting for their second child let the
        // others pass.
        const int64_t now = NowMs();
        // Earliest retry time among the pending entries that are not due; 0 means that nothing is
        // pending.
        int64_t wakeAt = 0;
        for (Entry& entry : m_entries) {
          if (entry.verdict != VetVerdict::kPending) continue;
          if (entry.notBefore <= now) {
            next = &entry;
            break;
          }
          if (wakeAt == 0 || entry.notBefore < wakeAt) wakeAt = entry.notBefore;
        }
        if (next != nullptr) break;
        if (wakeAt == 0) {
          m_wake.wait(lock);
        } else {
          m_wake.wait_for(lock, std::chrono::milliseconds(wakeAt - now));
        }
      }
      // Copied because the lock is dropped for the whole run of the child, during which Check may
      // erase entries and leave `next` dangling.
      vertex = next->vertex;
      fragment = next->fragment;
      std::memcpy(digest, next->digest, 16);
      attempts = next->attempts;
    }
    std::string reason;
    bool timedOut = false;
    const int retryFactor = std::max(1, m_settings.retryFactor);
    VetVerdict verdict = VetNow(vertex, fragment, &reason, attempts == 0 ? 1 : retryFactor, &timedOut);
    // Just a first time-out earns a retry. The entry stays pending, so Check does not evict it and
    // the lookup below still finds it.
    if (verdict == VetVerdict::kRefused && timedOut && attempts == 0) {
      LogError("controller program not vetted yet: %s; tried again in %d ms with %d times the time\n",
               reason.c_str(), m_settings.retryDelayMs, retryFactor);
      std::lock_guard<std::mutex> lock(m_lock);
      if (Entry* entry = FindLocked(digest, vertex, fragment)) {
        entry->attempts = 1;
        entry->notBefore = NowMs() + std::max(0, m_settings.retryDelayMs);
      }
      continue;
    }
    if (verdict == VetVerdict::kRefused) {
      if (timedOut) reason += " (the second time)";
      // Once per text: the verdict is kept and the text never goes to a child again.
      LogError("controller program refused: %s\n", reason.c_str());
    }
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (Entry* entry = FindLocked(digest, vertex, fragment)) {
        entry->verdict = verdict;
        entry->reason = reason;
      }
    }
    // Called without the lock, so the callback may call Check itself. A postponed text does not
    // get here.
    if (m_settings.onVerdict) m_settings.onVerdict();
  }
}

VetVerdict CProgramVetter::VetNow(const std::string& vertex, const std::string& fragment,
                                  std::string* reason, int budgetFactor, bool* timedOut) {
  VetSettings settings;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // A private copy: SetDrawSize may run meanwhile, and the budgets are scaled here without
    // changing the kept ones.
    settings = m_settings;
  }
  auto scaled = [budgetFactor](int budgetMs) {
    // Multiplied in 64 bits and then capped. With factor 4 the default budgets of 10000, 2000 and
    // 250 ms become 40000, 8000 and 1000.
    const int64_t ms = int64_t{budgetMs} * std::max(1, budgetFactor);
    return static_cast<int>(std::min<int64_t>(ms, kMaxBudgetMs));
  };
  settings.startBudgetMs = scaled(settings.startBudgetMs);
  settings.linkBudgetMs = scaled(settings.linkBudgetMs);
  settings.drawBudgetMs = scaled(settings.drawBudgetMs);
  if (timedOut != nullptr) *timedOut = false;
  auto refuse = [&](const std::string& why) {
    if (reason != nullptr) *reason = why;
    return VetVerdict::kRefused;
  };
  int toChild[2] = {-1, -1};
  int fromChild[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of the child; the dup2 actions below give it just
  // its ends, as 0 and 1.
  if (pipe2(toChild, O_CLOEXEC) != 0) return refuse("no pipe for the vetting program");
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return refuse("no pipe for the vetting program");
  }
  // The child's CPU limit: its whole life's budget, in whole seconds, with room to start.
  const int cpuSeconds =
      (settings.startBudgetMs + settings.linkBudgetMs + settings.drawBudgetMs) / 1000 + 1;
  // The defaults give (10000 + 2000 + 250) / 1000 + 1 = 13 CPU seconds. The vertex length is
  // passed because both texts go down the pipe with nothing between them.
  std::vector<std::string> args = {settings.program, std::to_string(settings.width),
                                   std::to_string(settings.height), std::to_string(vertex.size()),
                                   std::to_string(cpuSeconds),
                                   std::to_string(kAddressSpaceBytes)};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change until the spawn is done.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  // The driver's own complaints stay out of the viewer's console.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, settings.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its copies of the child's ends: with them open, a dead child would give
  // neither end of file on reading nor EPIPE on writing.
  close(toChild[0]);
  close(fromChild[1]);
  if (rc != 0) {
    close(toChild[1]);
    close(fromChild[0]);
    return refuse("the vetting program " + settings.program + " did not start: " + std::strerror(rc));
  }
  // A blocking write of a text larger than the pipe's room could hang past the deadline; this way
  // WriteAll gets a short count and polls again.
  fcntl(toChild[1], F_SETFL, O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_childCount;
    m_lastPid = static_cast<int>(pid);
  }
  // Takes m_lock, which is not recursive, so VetNow must not be called with it held.
  auto stop = [this] {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stop;
  };
  std::string pending, line, why;
  VetVerdict verdict = VetVerdict::kRefused;
  // Set where a budget ran out before the child answered (not where it crashed or refused).
  bool late = false;
  int got = ReadLine(fromChild[0], NowMs() + settings.startBudgetMs, &pending, &line, stop);
  if (got != 1 || line != "ready") {
    late = got == 0;
    why = got == 0 ? "the vetting program made no context in time" : "the vetting program made no context";
  } else {
    // One deadline covers both sending the texts and waiting for the link result.
    const int64_t linkDeadline = NowMs() + settings.linkBudgetMs;
    const bool written = WriteAll(toChild[1], vertex + fragment, linkDeadline);
    // End of file marks the end of the fragment text, whose length the child is not told. The -1
    // prevents a second close below.
    close(toChild[1]);
    toChild[1] = -1;
    // A write cut short by the deadline is a time-out; by the child's end, a crash.
    got = written ? ReadLine(fromChild[0], linkDeadline, &pending, &line, stop)
                  : (NowMs() >= linkDeadline ? 0 : -1);
    // The prefix is 8 characters long with its space: "refused too many uniforms" leaves "too many
    // uniforms" as the reason.
    if (got == 1 && line.compare(0, 8, "refused ") == 0) {
      why = line.substr(8);
    } else if (got != 1 || line != "linked") {
      late = got == 0;
      why = got == 0 ? "compiling and linking took over " + std::to_string(settings.linkBudgetMs) + " ms"
                     : "the compiler crashed";
    } else {
      got = ReadLine(fromChild[0], NowMs() + settings.drawBudgetMs, &pending, &line, stop);
      if (got == 1 && line == "drawn") {
        verdict = VetVerdict::kAccepted;
      } else {
        late = got == 0;
        why = got == 0 ? "a draw took over " + std::to_string(settings.drawBudgetMs) + " ms"
                       : "the draw crashed";
      }
    }
  }
  if (toChild[1] != -1) close(toChild[1]);
  close(fromChild[0]);
  // Ended by its pid whatever it is doing now, and reaped.
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (verdict == VetVerdict::kRefused) {
    // A stop is no time-out of the text's.
    if (timedOut != nullptr) *timedOut = late && !stop();
    return refuse(why);
  }
  if (reason != nullptr) reason->clear();
  return verdict;
}

int CProgramVetter::GetChildCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_childCount;
}

int CProgramVetter::GetLastChildPid() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_lastPid;
}

void SetControllerProgramVetter(CProgramVetter* vetter) { g_vetter = vetter; }
CProgramVetter* GetControllerProgramVetter() { return g_vetter; }

std::string DefaultVetProgramPath() {
  char exe[4096];
  // readlink adds no terminator, hence the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  // A bare name is taken relative to the current directory, since posix_spawn does not search
  // PATH.
  if (length <= 0) return "PANORIX_GLSL_VET";
  std::string path(exe, static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  // Keeps the slash: "/opt/app/viewer" gives "/opt/app/" plus the name. Without a slash, npos + 1
  // wraps to 0 and the directory is empty.
  return path.substr(0, slash + 1) + "PANORIX_GLSL_VET";
}
