// The main window's services to surfaces: the focused edit field and key routing, frame
// listeners, text-fit groups, the button-press mark and the dial hook.
#include <cstdint>

#include "key_event_handler.h"
#include "ktlock.h"
#include "ktstring.h"
#include "ktticks.h"
#include "main_thread_proc.h"
#include "mainwnd_core.h"
#include "mainwnd_keys.h"
#include "ktmsg.h"
#include "ktserver.h"
#include "text_entry_overlay.h"
#include "text_fit_binding.h"

namespace {

EditTextBinding g_editBinding;
EditPlatformHooks g_editPlatform;
TextFitBinding g_textFitBinding;

constexpr uint32_t kVkUp = 0x26;
constexpr uint32_t kVkDown = 0x28;
constexpr uint32_t kEnter = 13;
constexpr uint16_t kCodeTextEntryResult = 20208;

int TextGroupIndex(int groupKey) {
  switch (groupKey) {
    case 0x10000: return 0;
    case 0x20000: return 1;
    case 0x30000: return 2;
    case 0x40000: return 3;
    default: return -1;
  }
}

int ClipboardCommand(uint32_t virtualKey) {
  switch (virtualKey) {
    case 'A': return 1;
    case 'C': return 3;
    case 'V': return 4;
    default: return 0;
  }
}

}  // namespace

void SetEditTextBinding(const EditTextBinding& binding) { g_editBinding = binding; }

void SetEditPlatformHooks(const EditPlatformHooks& hooks) { g_editPlatform = hooks; }

const EditPlatformHooks& GetEditPlatformHooks() { return g_editPlatform; }

void CKeyEventHandler::GetSelectedText(CKTString* out) {
  if (out != nullptr) out->Empty();
}

CKeyEventHandler* KeyHandlerOf(CSurfEditText* edit) {
  return edit != nullptr && g_editBinding.keyHandler != nullptr ? g_editBinding.keyHandler(edit)
                                                                 : nullptr;
}

CSurf* SurfaceOf(CSurfEditText* edit) {
  return edit != nullptr && g_editBinding.surface != nullptr ? g_editBinding.surface(edit)
                                                              : nullptr;
}

void SetTextFitBinding(const TextFitBinding& binding) { g_textFitBinding = binding; }

void CEditTextFocusProc::Run() {
  CKeyEventHandler* handler = KeyHandlerOf(m_pEdit);
  if (handler == nullptr) return;
  if (m_give == 1) {
    handler->SetFocus();
  } else {
    handler->KillFocus();
  }
}

// ---- Focus ----

void CMainWndCore::SetFocusEditText(CSurfEditText* edit) {
  if (edit == m_pFocusEdit) return;
  if (CKeyEventHandler* previous = KeyHandlerOf(m_pFocusEdit)) previous->KillFocus();
  m_pFocusEdit = edit;
}

void CMainWndCore::PostFocusEditText(CSurfEditText* edit) {
  auto* proc = new CEditTextFocusProc(edit, 1);
  if (!QueueMainThreadProc(proc)) delete proc;
}

void CMainWndCore::PostBlurEditText(CSurfEditText* edit) {
  auto* proc = new CEditTextFocusProc(edit, 0);
  if (!QueueMainThreadProc(proc)) delete proc;
}

void CMainWndCore::OnEditTextDeleted(CSurfEditText* edit) {
  if (edit == nullptr) return;
  if (m_pFocusEdit == edit) m_pFocusEdit = nullptr;
  {
    // A queued focus change would otherwise reach the deleted field.
    CKTLock lock(&m_procQueueLock);
    for (int i = 0; i < m_procCount; ++i) {
      auto* focusProc = dynamic_cast<CEditTextFocusProc*>(m_procQueue[i]);
      if (focusProc != nullptr && focusProc->GetEdit() == edit) focusProc->Forget();
    }
  }
  if (CSurf* surf = SurfaceOf(edit)) KillTimer(surf, 0);
}

KeyRoute RouteKeyEvent(CMainWndCore* wnd, const KtKeyEvent& key) {
  CSurfEditText* focused = wnd->GetFocusEditText();
  CKeyEventHandler* handler = KeyHandlerOf(focused);
  if (key.kind == KtKeyEvent::kKeyDown) {
    const int modifiers =
        (key.shiftDown ? 1 : 0) | (key.leftCtrlDown && !key.rightAltDown ? 2 : 0);
    if (key.textEntryOpen && focused == nullptr) return KeyRoute::kToTextEntry;
    if (key.leftCtrlDown && ClipboardCommand(key.code) != 0) {
      // With an entry open these are taken on the release; here they would act twice.
      if (handler == nullptr || key.textEntryOpen) return KeyRoute::kIgnored;
      handler->OnClipboardCommand(ClipboardCommand(key.code));
      return KeyRoute::kToField;
    }
    if (key.code == kVkUp) return KeyRoute::kWheelUp;
    if (key.code == kVkDown) return KeyRoute::kWheelDown;
    if (handler == nullptr) return KeyRoute::kIgnored;
    handler->OnKeyDown(static_cast<int>(key.code), modifiers);
    return KeyRoute::kToField;
  }
  if (key.kind == KtKeyEvent::kKeyUp) {
    if (key.leftCtrlDown && key.textEntryOpen && ClipboardCommand(key.code) != 0) {
      return KeyRoute::kToTextEntry;
    }
    return KeyRoute::kIgnored;
  }
  if (key.textEntryOpen && (focused == nullptr || key.code == kEnter)) {
    return KeyRoute::kToTextEntry;
  }
  if (handler == nullptr) return KeyRoute::kIgnored;
  handler->OnChar(static_cast<int>(key.code),
                  (key.leftShiftDown ? 1 : 0) | (key.leftCtrlDown ? 2 : 0));
  return KeyRoute::kToField;
}

// ---- Frame listeners: filter surfaces that prepare or replace the frame ----

void CMainWndCore::AddFrameListener(CSurf* surf) {
  CKTLock lock(&m_treeLock);
  if (surf == nullptr || m_frameListenerCount >= kMaxFrameListeners) return;
  m_frameListeners[m_frameListenerCount++] = surf;
}

void CMainWndCore::RemoveFrameListener(CSurf* surf) {
  CKTLock lock(&m_treeLock);
  int kept = 0;
  for (int i = 0; i < m_frameListenerCount; ++i) {
    if (m_frameListeners[i] != surf) m_frameListeners[kept++] = m_frameListeners[i];
  }
  for (int i = kept; i < m_frameListenerCount; ++i) m_frameListeners[i] = nullptr;
  m_frameListenerCount = kept;
}

// ---- Text-fit groups: texts that share one fitted font size ----

void CMainWndCore::AddToTextGroup(int groupKey, CSurfText* text) {
  const int index = TextGroupIndex(groupKey);
  if (index < 0 || text == nullptr) return;
  CKTLock lock(&m_textGroupLock);
  TextGroup& group = m_textGroups[index];
  if (group.count < kMaxTextGroupMembers) group.members[group.count++] = text;
}

void CMainWndCore::ApplyTextGroup(int groupKey) {
  const int index = TextGroupIndex(groupKey);
  if (index < 0) return;
  CKTLock treeLock(&m_treeLock);
  CKTLock lock(&m_textGroupLock);
  TextGroup& group = m_textGroups[index];
  if (g_textFitBinding.fitFontSize != nullptr && g_textFitBinding.setFittedSize != nullptr &&
      group.count > 0) {
    for (int layout = 0; layout < 2; ++layout) {
      int smallest = g_textFitBinding.fitFontSize(group.members[0], layout);
      for (int i = 1; i < group.count; ++i) {
        const int size = g_textFitBinding.fitFontSize(group.members[i], layout);
        if (size < smallest) smallest = size;
      }
      for (int i = 0; i < group.count; ++i) {
        g_textFitBinding.setFittedSize(group.members[i], layout, smallest);
      }
    }
  }
  group.count = 0;
}

void CMainWndCore::ResetTextGroup(int groupKey) {
  const int index = TextGroupIndex(groupKey);
  if (index < 0) return;
  CKTLock lock(&m_textGroupLock);
  m_textGroups[index].count = 0;
}

void CMainWndCore::RemoveFromTextGroups(CSurfText* text) {
  // The lock ApplyTextGroup holds while it measures the members. Not the tree lock: the
  // graphic store detaches under its queue lock, which tree-lock holders take after it.
  CKTLock lock(&m_textGroupLock);
  for (TextGroup& group : m_textGroups) {
    int kept = 0;
    for (int i = 0; i < group.count; ++i) {
      if (group.members[i] != text) group.members[kept++] = group.members[i];
    }
    for (int i = kept; i < group.count; ++i) group.members[i] = nullptr;
    group.count = kept;
  }
}

// ---- The dial and the buttons ----

void CMainWndCore::OnDialStep() {}

void CMainWndCore::PlayClickSound() {}

int CMainWndCore::GetVolume(int /*channel*/) { return m_volume.load(); }

void CMainWndCore::SetVolume(int /*channel*/, int volume) {
  m_volume.store(volume < 0 ? 0 : volume > 100 ? 100 : volume);
}

// ---- The open on-screen text entry ----

bool CMainWndCore::IsTextEntryOpen() {
  CKTLock lock(&m_treeLock);
  return m_pTextEntry != nullptr;
}

void CMainWndCore::OpenTextEntry(CTextEntryOverlay* entry) {
  if (entry == nullptr) return;
  CKTLock lock(&m_treeLock);
  AddChild(entry->GetOverlaySurface());
  m_pTextEntry = entry;
  entry->Layout(m_layoutIndex, 0);
}

void CMainWndCore::CloseTextEntry(int layout) {
  CKTLock lock(&m_treeLock);
  CTextEntryOverlay* entry = m_pTextEntry;
  if (entry == nullptr) return;
  // Deleted by the tree once the slide-out is done.
  entry->GetOverlaySurface()->SetNodeFlags(SurfNode::kDeletePending);
  entry->Layout(layout, 2);
  m_pTextEntry = nullptr;
}

void CMainWndCore::ForgetTextEntry(CSurf* dropped) {
  CKTLock lock(&m_treeLock);
  if (m_pTextEntry == nullptr) return;
  if (dropped == nullptr || dropped == m_pTextEntry->GetOverlaySurface()) m_pTextEntry = nullptr;
}

void CMainWndCore::EndModalDialog(int surfaceId, int result, const CKTString& text) {
  {
    CKTLock lock(&m_treeLock);
    if (m_pTextEntry == nullptr) return;
    if (result != 0) {
      if (CSurf* target = FindSurfById(surfaceId)) target->OnDialogResult(result, text);
    }
    CloseTextEntry(m_layoutIndex);
  }
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG message(0, kCodeTextEntryResult, 0, 0);
  message.WriteI32(surfaceId);
  message.WriteI32(result);
  message.WriteString(text);
  server->Send(&message);
}

bool CMainWndCore::DeliverToTextEntry(const KtKeyEvent& key) {
  CKTLock lock(&m_treeLock);
  CTextEntryOverlay* entry = m_pTextEntry;
  if (entry == nullptr) return false;
  switch (key.kind) {
    case KtKeyEvent::kKeyDown:
      entry->OnKeyDown(static_cast<int>(key.code),
                       (key.shiftDown ? 1 : 0) | (key.leftCtrlDown && !key.rightAltDown ? 2 : 0));
      break;
    case KtKeyEvent::kKeyUp:
      switch (ClipboardCommand(key.code)) {
        case 1: entry->SelectAll(); break;
        case 3: entry->Copy(); break;
        case 4: entry->Paste(); break;
        default: break;
      }
      break;
    case KtKeyEvent::kChar:
      entry->OnKeyboardKey(static_cast<int>(key.code),
                           (key.leftShiftDown ? 1 : 0) | (key.leftCtrlDown ? 2 : 0));
      break;
  }
  return true;
}
