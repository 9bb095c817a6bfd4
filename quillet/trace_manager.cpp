/*
 * Holds up to kMaxSessions trace sessions and gives each one a window. Messages change only the
 * list and the sessions' lines; Service later turns a session without a window into one with a
 * window and repaints those with new lines, while TraceDialogProc finds the session behind a
 * window event and paints, scrolls or removes it. These entry points take m_mutex for their whole
 * run, and std::mutex is not recursive, so the private helpers expect it held and must not lock it
 * again.
 */
#include "trace_manager.h"

#include <algorithm>

#include "dibdc.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "plain_window.h"
#include "system_text.h"
#include "trace_session.h"
#include "window_events.h"

namespace {

constexpr int kMonospaceFace = 1;
constexpr int kScreenDPI = 96;
constexpr int kPointsPerInch = 72;

// Uses the body layout HandleMessage reads: surface id, operation, session id. Without a server
// the notice is dropped and the window still closes.
void SendClosed(int sessionId) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG closed(0, CTraceManager::kCodeSurfaceEvent, 12, 0);
  closed.WriteI32(0);
  closed.WriteI32(CTraceManager::kClosedKind);
  closed.WriteI32(sessionId);
  server->Send(&closed);
}

}  // namespace

CTraceManager::CTraceManager() = default;

CTraceManager::~CTraceManager() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_sessions.clear();
}

void CTraceManager::HandleMessage(CKTMSG* msg) {
  int32_t surfaceId = 0;
  int32_t operation = 0;
  if (!msg->ReadI32(surfaceId) || !msg->ReadI32(operation)) {
    LogError("trace message ends inside its surface id or operation; dropped");
    return;
  }
  // Other operations leave before the rest of the body is read, so a short kIgnored message logs
  // nothing.
  if (operation != kOpen && operation != kAppend) return;
  int32_t sessionId = 0;
  CKTString text;
  if (!msg->ReadI32(sessionId) || !msg->ReadString(text)) {
    LogError("trace message %d ends inside its session id or text; dropped", operation);
    return;
  }
  std::lock_guard<std::mutex> hold(m_mutex);
  if (operation == kOpen) {
    // A refused session is never listed, so later appends to its id find nothing and are dropped
    // without a log line.
    if (static_cast<int>(m_sessions.size()) >= kMaxSessions) {
      LogError("trace session %d not opened: %d are open", sessionId, kMaxSessions);
      return;
    }
    m_sessions.push_back(std::make_unique<CTraceSession>(sessionId, text));
    return;
  }
  if (CTraceSession* session = FindSession(sessionId)) session->AppendLine(text);
}

// Only sets a flag, because the windows must be destroyed on the UI thread. Sessions opened
// between the request and the next Service go too.
void CTraceManager::RequestCloseAll() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_closeAll = true;
}

void CTraceManager::TemplateSize(int* width, int* height) {
  // Dialog units: a quarter of the face's average character width across, an eighth of
  // its line height down (the average taken over the 52 letters, as the window system does).
  const int pixels = (kTemplatePoints * kScreenDPI + kPointsPerInch / 2) / kPointsPerInch;
  platform::SystemTextRasterizer face;
  int average = pixels / 2;
  int line = pixels;
  if (face.Select(pixels, kMonospaceFace)) {
    const std::u16string letters = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Dividing by 26 and then halving with + 1 rounds to nearest: 494 pixels over 52 letters is
    // 9.5, and (19 + 1) / 2 gives 10.
    average = (face.MeasureLine(letters.data(), static_cast<int>(letters.size())) / 26 + 1) / 2;
    line = face.LineHeight();
  }
  *width = kDialogUnitsWide * average / 4;
  *height = kDialogUnitsHigh * line / 8;
}

void CTraceManager::Service(const CKTRect& parent) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // Comes first, so no window is made for a session that is about to go.
  if (m_closeAll) {
    m_sessions.clear();
    m_closeAll = false;
  }
  for (const std::unique_ptr<CTraceSession>& session : m_sessions) {
    if (session->GetWindow() != nullptr) {
      if (session->NeedsRepaint()) Repaint(session.get());
      continue;
    }
    int width = 0;
    int height = 0;
    TemplateSize(&width, &height);
    const int left = parent.x + (parent.width - width) / 2;
    const int top = parent.y + (parent.height - height) / 2;
    std::unique_ptr<platform::PlainWindow> window =
        platform::PlainWindow::Create(session->GetTitle(), left, top, width, height, false);
    if (!window) continue;  // logged; tried again next round
    window->SetResizable(true);
    // The session must own the window before Repaint, which fetches it from the session.
    session->SetWindow(std::move(window));
    Repaint(session.get());
  }
}

void CTraceManager::Repaint(CTraceSession* session) {
  platform::PlainWindow* window = session->GetWindow();
  int width = 0;
  int height = 0;
  window->GetClientSize(&width, &height);
  // With no client area Paint is not reached, so lines not yet painted stay pending and Service
  // tries again.
  if (width < 1 || height < 1) return;
  CKTDibDC picture(width, height);
  session->Paint(&picture, width, height);
  window->Present(picture.GetPixels(), width, height, picture.GetRowPitch());
}

bool CTraceManager::TraceDialogProc(const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  // Sessions without a window carry window id 0, so this event would match one of them and the
  // mouse case would use a null window.
  if (event.window == 0) return false;
  std::lock_guard<std::mutex> hold(m_mutex);
  CTraceSession* session = FindByWindow(event.window);
  if (session == nullptr) return false;
  switch (event.kind) {
    case Kind::kClose:
      // Deletes the session; the pointer found above must not be used after this call.
      OnWindowClosed(event.window);
      break;
    case Kind::kSizeChanged:
    case Kind::kExposed:
    case Kind::kRestored:
    case Kind::kMaximized:
      Repaint(session);
      break;
    case Kind::kMouse: {
      int width = 0;
      int height = 0;
      session->GetWindow()->GetClientSize(&width, &height);
      // The window system's 16-bit words, read signed: a drag above the window is above it.
      const int x = static_cast<int16_t>(event.x);
      const int y = static_cast<int16_t>(event.y);
      if (session->OnMouse(event.message, x, y, width, height)) Repaint(session);
      break;
    }
    default:
      break;  // the wheel and keys do nothing
  }
  return true;
}

// Sends the notice before the erase, while the session's id can still be read, and returns at once
// because the erase invalidates the iterator. Sessions removed by close-all send no notice.
void CTraceManager::OnWindowClosed(uint32_t windowId) {
  for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
    if ((*it)->GetWindowId() != windowId) continue;
    SendClosed((*it)->GetId());
    m_sessions.erase(it);
    return;
  }
}

int CTraceManager::GetSessionCount() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return static_cast<int>(m_sessions.size());
}

// The visitor runs with m_mutex held, so it must not call a method of this manager that locks, and
// should not keep the reference after it returns.
bool CTraceManager::WithSession(int id, const std::function<void(CTraceSession&)>& visit) {
  std::lock_guard<std::mutex> hold(m_mutex);
  CTraceSession* session = FindSession(id);
  if (session == nullptr) return false;
  visit(*session);
  return true;
}

// When ids repeat, the oldest session answers, as the list is in creation order.
CTraceSession* CTraceManager::FindSession(int id) {
  for (const std::unique_ptr<CTraceSession>& session : m_sessions) {
    if (session->GetId() == id) return session.get();
  }
  return nullptr;
}

CTraceSession* CTraceManager::FindByWindow(uint32_t windowId) {
  for (const std::unique_ptr<CTraceSession>& session : m_sessions) {
    if (session->GetWindowId() == windowId) return session.get();
  }
  return nullptr;
}
