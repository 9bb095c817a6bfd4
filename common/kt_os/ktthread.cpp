#include "ktthread.h"

#include <string>

#include "ktreport.h"
#include "ktticks.h"

namespace {

constexpr uint32_t kJoinPollMs = 100;
// How long Kill lets a thread honour the stop request before letting it go.
constexpr uint32_t kKillGraceMs = 1000;

// Thread names are narrow (Latin-1) text; the system takes UTF-8.
std::string Latin1ToUtf8(const char* text) {
  std::string utf8;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
    if (*c < 0x80) {
      utf8.push_back(static_cast<char>(*c));
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (*c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (*c & 0x3F)));
    }
  }
  return utf8;
}

// Windows priorities as niceness. Raising above normal needs a privilege on Linux,
// so it fails (and is reported) for an ordinary user.
int NiceForPriority(int priority) {
  if (priority <= THREAD_PRIORITY_IDLE) return 19;
  if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return -20;
  switch (priority) {
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    default: return 0;
  }
}

}  // namespace

CKTThread::CKTThread() = default;

// The NativeThread member lets a running thread go on unowned.
CKTThread::~CKTThread() = default;

void CKTThread::Start(KTThreadRoutine routine, void* parameter, uint32_t stackSize,
                      const char* name) {
  if (IsRunning()) {
    m_thread.Detach();
    m_threadId = 0;
  }
  m_started = true;
  if (!m_thread.Start(routine, parameter, stackSize)) {
    m_threadId = 0;
    return;
  }
  m_threadId = m_thread.Id();
  m_thread.SetName(name != nullptr ? Latin1ToUtf8(name) : std::string());
}

void CKTThread::Detach() {
  m_thread.Detach();
  m_threadId = 0;
}

bool CKTThread::IsRunning() {
  if (!m_thread.Holds()) {
    return false;
  }
  // An ended thread is ended whatever it returned (no exit code stands for "still
  // active" here).
  if (m_thread.ReleaseEnded()) {
    m_threadId = 0;
    return false;
  }
  return true;
}

bool CKTThread::Wait(uint32_t timeoutMs) {
  uint32_t start = GetTickCount();
  while (ElapsedMs(start) < timeoutMs && IsRunning()) {
    m_thread.WaitForEnd(kJoinPollMs);
  }
  if (IsRunning()) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return false;
  }
  return true;
}

bool CKTThread::WaitOrKill(uint32_t timeoutMs) {
  RequestStop();
  if (Wait(timeoutMs)) {
    return true;
  }
  // Terminating a thread could leave locks held and memory half-written: let it go.
  m_thread.Detach();
  m_threadId = 0;
  return false;
}

void CKTThread::StopAndJoin() {
  RequestStop();
  while (IsRunning()) m_thread.WaitForEnd(kJoinPollMs);
}

bool CKTThread::Kill() {
  if (!IsRunning()) {
    return false;
  }
  return WaitOrKill(kKillGraceMs);
}

void CKTThread::RequestStop() { m_thread.RequestStop(); }

void CKTThread::SetPriority(int priority) {
  if (!m_thread.SetNice(NiceForPriority(priority))) {
    ReportAssertion(__FILE__, __LINE__, 1);
  }
}

bool CKTThread::ClearStarted() {
  if (!m_started || IsRunning()) {
    return false;
  }
  m_started = false;
  return true;
}

std::string CKTThread::GetName() const { return m_thread.GetName(); }

void CKTThread::SetJob(KTJobRoutine routine, void* userData) {
  m_jobRoutine = routine;
  m_jobUserData = userData;
}

uint32_t CKTThread::ThreadEntry(void* threadObject) {
  static_cast<CKTThread*>(threadObject)->RunJob();
  return 0;
}

void CKTThread::RunJob() {
  KTJobRoutine routine = m_jobRoutine;
  m_jobRoutine = nullptr;
  if (routine != nullptr) {
    routine(m_jobUserData);
  }
}

bool CKTThread::StopRequested() { return platform::CurrentThreadStopRequested(); }

bool CKTThread::SleepUnlessStopped(uint32_t milliseconds) {
  return platform::WaitForStopRequest(milliseconds);
}
