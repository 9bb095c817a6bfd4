#pragma once
// CProgramVetter: a controller program text is compiled, linked and drawn once in a child
// process (PANORIX_GLSL_VET, built beside the viewer) before the viewer's own compiler sees
// it. Mesa's preprocessor can be driven to gigabytes by a few hundred bytes of nested
// macros, and an endless loop stalls a draw for good on softpipe: in the child, under an
// address-space and CPU limit and a time budget, either only costs the child. One child
// at a time, from one named worker thread; verdicts are kept by a digest of the vertex
// (flavour) and fragment texts, so a refused text is logged once and never retried. A
// time-out alone says nothing about the text (a loaded machine gives them too): a text that
// timed out is vetted once more, later and with longer budgets, and refused only when that
// times out as well.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "ktthread.h"

enum class VetVerdict { kPending, kAccepted, kRefused };

struct VetSettings {
  std::string program;      // path of the vetting program
  int linkBudgetMs = 2000;  // compile, link and a first 1 x 1 draw
  int drawBudgetMs = 250;   // one draw at the window's size
  int width = 64;
  int height = 64;
  // Context creation and start-up of the child: not under the controller's control.
  int startBudgetMs = 10000;
  // A text whose first child timed out goes to a second one no sooner than retryDelayMs
  // later, with every budget retryFactor times as long (at most kMaxBudgetMs).
  int retryFactor = 4;
  int retryDelayMs = 1000;
  // On the worker, after each verdict is kept: the surfaces that found none drew nothing
  // and ask again only when they draw, so the owner must ask for a frame.
  std::function<void()> onVerdict;
};

class CProgramVetter {
 public:
  static constexpr int kMaxVerdicts = 64;
  static constexpr uint64_t kAddressSpaceBytes = uint64_t{2} << 30;
  static constexpr int kMaxBudgetMs = 120000;

  explicit CProgramVetter(const VetSettings& settings);
  // Stops the worker; a child still running is killed and reaped.
  ~CProgramVetter();
  CProgramVetter(const CProgramVetter&) = delete;
  CProgramVetter& operator=(const CProgramVetter&) = delete;

  // Any thread. The kept verdict of the pair; an unknown pair is queued for the worker and
  // answers kPending until its child has ended. `reason` gets the refusal's reason.
  VetVerdict Check(const std::string& vertex, const std::string& fragment, std::string* reason);
  // The window's size for later draws.
  void SetDrawSize(int width, int height);

  // Runs one child at once on the calling thread (the worker's step; also for tests), with
  // the budgets times `budgetFactor`; `timedOut` says whether a refusal was for time only.
  VetVerdict VetNow(const std::string& vertex, const std::string& fragment, std::string* reason,
                    int budgetFactor = 1, bool* timedOut = nullptr);

  // Children started so far, and the pid of the last one (reaped when its verdict is kept).
  int GetChildCount();
  int GetLastChildPid();

 private:
  struct Entry {
    uint8_t digest[16];
    std::string vertex;
    std::string fragment;
    VetVerdict verdict;
    std::string reason;
    int attempts = 0;       // children that timed out on it so far
    int64_t notBefore = 0;  // monotonic ms: its next child waits until then
  };
  static uint32_t WorkerEntry(void* self);
  void WorkerLoop();
  // Lock held.
  Entry* FindLocked(const uint8_t digest[16], const std::string& vertex, const std::string& fragment);

  VetSettings m_settings;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
  bool m_workerStarted = false;
  std::deque<Entry> m_entries;  // oldest first, at most kMaxVerdicts
  int m_childCount = 0;
  int m_lastPid = 0;
  CKTThread m_worker;
};

// The vetter controller programs pass before they are compiled; null (tests of the shaders
// themselves) compiles them at once. The viewer installs one at start.
void SetControllerProgramVetter(CProgramVetter* vetter);
CProgramVetter* GetControllerProgramVetter();
// The vetting program beside the running executable.
std::string DefaultVetProgramPath();
