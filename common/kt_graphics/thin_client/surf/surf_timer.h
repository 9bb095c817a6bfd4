#pragma once
// One armed timer of a surface (three per surface). The main window owns every
// CSurfTimer in its timer list and checks them on the UI thread under its timer lock.
#include <cstdint>

class CSurf;

class CSurfTimer {
 public:
  CSurfTimer(CSurf* surf, int intervalMs, int repeat, int index);
  CSurfTimer(const CSurfTimer&) = delete;
  CSurfTimer& operator=(const CSurfTimer&) = delete;
  virtual ~CSurfTimer();

  // Fires the surface's callbacks when the interval has run; answers the ms until the
  // timer is due again (0 for a spent one-shot timer, which never fires again).
  int Check(int64_t now);
  // Restarts on the next check when the interval or the repeat flag changed, or when a
  // one-shot timer is re-armed after it fired.
  void Reset(int intervalMs, int repeat);
  // The index is this timer's, or 3 (all three).
  bool MatchesIndex(int index) const;
  bool Matches(const CSurf* surf, int index) const;
  void SetNext(CSurfTimer* next);
  CSurfTimer* GetNext() const { return m_pNext; }

  // Killed while the timer list was being checked: no longer calls its surface back.
  void Disarm();
  bool IsDisarmed() const { return m_pSurf == nullptr; }
  // Spent (one-shot that fired) or disarmed: the list may delete it.
  bool IsDone() const { return m_expired != 0 || m_pSurf == nullptr; }
  CSurf* GetSurf() const { return m_pSurf; }
  int GetIndex() const { return m_index; }
  int GetInterval() const { return m_interval; }
  int GetRepeat() const { return m_repeat; }

 private:
  CSurf* m_pSurf;
  int m_index;
  int m_interval;
  int m_repeat;
  int64_t m_startTime = 0;
  int m_expired = 0;
  int m_started = 0;
  CSurfTimer* m_pNext = nullptr;
};
