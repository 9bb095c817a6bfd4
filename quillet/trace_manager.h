#pragma once
// CTraceManager: the configurator's trace windows. The controller opens sessions and
// appends lines through the main window's own SurfaceEvent 20185 (kinds 0 and 2; kind 1
// is accepted and ignored) on its message thread; the UI thread makes, paints and closes
// their windows in Service, once per loop round. One lock guards the session list, so a
// session is never deleted while a line is appended to it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ktrect.h"

class CKTMSG;
class CTraceSession;
namespace platform {
struct WindowEvent;
}

class CTraceManager {
 public:
  static constexpr int kMaxSessions = 32;
  enum Operation : int32_t { kOpen = 0, kIgnored = 1, kAppend = 2 };
  // The template's 311 x 177 dialog units at a 14-point monospace face.
  static constexpr int kDialogUnitsWide = 311;
  static constexpr int kDialogUnitsHigh = 177;
  static constexpr int kTemplatePoints = 14;
  // Sent when the user closed a window: 20185 {0, 1, session id}, sink id 0.
  static constexpr uint16_t kCodeSurfaceEvent = 20185;
  static constexpr int32_t kClosedKind = 1;

  CTraceManager();
  ~CTraceManager();
  CTraceManager(const CTraceManager&) = delete;
  CTraceManager& operator=(const CTraceManager&) = delete;

  // Any thread: a 20185 whose cursor is at the start of its body.
  void HandleMessage(CKTMSG* msg);
  // Any thread: every window goes at the next service round.
  void RequestCloseAll();
  // UI thread: close-all, new windows (centred over `parent`), repaints of windows whose
  // session got lines. Without a video system sessions live on windowless.
  void Service(const CKTRect& parent);
  // UI thread: true when the event belongs to a trace window (then handled here).
  bool TraceDialogProc(const platform::WindowEvent& event);

  int GetSessionCount();
  // Runs `visit` on the first session with the id under the list lock; false when none.
  bool WithSession(int id, const std::function<void(CTraceSession&)>& visit);
  // The window size the template gives.
  static void TemplateSize(int* width, int* height);

 private:
  // Under m_mutex.
  CTraceSession* FindSession(int id);
  CTraceSession* FindByWindow(uint32_t windowId);
  void OnWindowClosed(uint32_t windowId);
  void Repaint(CTraceSession* session);

  std::mutex m_mutex;
  std::vector<std::unique_ptr<CTraceSession>> m_sessions;  // in creation order
  bool m_closeAll = false;                                 // under m_mutex
};
