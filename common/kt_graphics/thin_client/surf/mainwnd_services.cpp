// The main window's services to surfaces: the focused edit field and key routing, frame
// listeners, text-fit groups, the button-press mark and the dial hook.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "key_event_handler.h"
#include "ktlock.h"
#include "ktstring.h"
#include "ktstring_units.h"
#include "ktticks.h"
#include "main_thread_proc.h"
#include "mainwnd_core.h"
#include "mainwnd_keys.h"
#include "fontserver.h"
#include "ktmsg.h"
#include "ktreport.h"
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

// An applied group: its members (null once one left the tree) and what each one's fit
// needs, with the font server current when it was applied.
struct CMainWndCore::TextFitWork {
  struct Job {
    std::vector<CSurfText*> members;  // under m_textGroupLock
    std::vector<TextFitInput> inputs;
    CFontServer* server = nullptr;
    TextFitBinding binding;  // as it was when applied
  };
  std::deque<std::unique_ptr<Job>> queued;  // under m_textGroupLock
  std::unique_ptr<Job> current;             // under m_textGroupLock
  std::mutex countLock;
  std::condition_variable counted;
  uint64_t applied = 0;  // under countLock
  uint64_t done = 0;     // under countLock
  bool stop = false;     // under countLock
  std::atomic<bool> stopping{false};
  std::thread thread;
};

void CMainWndCore::TextFitWorkDeleter::operator()(TextFitWork* work) const {
  {
    std::lock_guard<std::mutex> guard(work->countLock);
    work->stop = true;
  }
  work->stopping.store(true);
  work->counted.notify_all();
  if (work->thread.joinable()) work->thread.join();
  delete work;
}

namespace {

// The current server, called directly (the caller holds the tree lock).
class CCurrentServerMeasurer : public TextFitMeasurer {
 public:
  bool Run(const std::function<void(CFontServer*)>& call) override {
    call(CurrentFontServer);
    return true;
  }
};

// One take of the tree lock serves the fit's calls for at most this long, and ends at once
// when a thread waits for the tree; before the next take the waiting threads go first, for
// at most kFitLetInMs: the fit has no hurry, a frame has.
constexpr auto kFitHoldBudget = std::chrono::milliseconds(4);
constexpr uint32_t kFitLetInMs = 20;
// A text of more distinct characters is fitted by the steps rather than checked for
// widths that grow, one character at a time.
constexpr size_t kMaxGrowthCheckedCharacters = 256;
// The sizes a server checks for growing widths.
constexpr int kGrowthCheckedIndexes = 255;
// Font-server changes a group's measuring starts again for before it is measured at once.
constexpr int kMaxFitRestarts = 3;

// The font-server calls of one applied group under the tree lock, a few milliseconds of
// them a take, with the server that was current when the group was applied.
class CTreeMeasurer : public TextFitMeasurer {
 public:
  CTreeMeasurer(CMainWndCore* wnd, CFontServer* server, const std::atomic<bool>* stop)
      : m_wnd(wnd), m_server(server), m_stop(stop) {}
  ~CTreeMeasurer() override { Release(); }

  bool Run(const std::function<void(CFontServer*)>& call) override {
    CKTCritical* tree = m_wnd->GetTreeLock();
    if (m_held && (tree->HasWaiters() || std::chrono::steady_clock::now() - m_heldSince > kFitHoldBudget)) {
      Release();
    }
    if (!m_held) {
      tree->LetWaitersIn(kFitLetInMs);
      if (!m_wnd->EnterTreeUnlessTearingDown([this] { return m_stop->load(); })) return false;
      m_held = true;
      m_heldSince = std::chrono::steady_clock::now();
    }
    if (CurrentFontServer != m_server) {
      Release();
      m_serverChanged = true;
      return false;
    }
    call(m_server);
    return true;
  }

  void Release() {
    if (!m_held) return;
    m_wnd->GetTreeLock()->Leave();
    m_held = false;
  }

  // A server's first growth check measures each character at every size, and its first
  // measurement at a size opens the face at it: asked one size and one character at a
  // time, no call holds the tree for the whole text. The widths grow when each
  // character's do (a character no size shows measures the text 0 at every size).
  bool WidthsGrow(const CKTString& text, int toIndex) override {
    if (toIndex > kGrowthCheckedIndexes) return TextFitMeasurer::WidthsGrow(text, toIndex);
    std::vector<char16_t> distinct;
    std::vector<bool> seen(0x10000, false);
    // The code units the servers measure.
    for (char16_t c : ToUnits(text)) {
      if (seen[c]) continue;
      seen[c] = true;
      distinct.push_back(c);
      if (distinct.size() > kMaxGrowthCheckedCharacters) return false;
    }
    for (; m_sizesOpened < toIndex; ++m_sizesOpened) {
      const int index = m_sizesOpened + 1;
      const CKTString empty;
      if (!Run([&](CFontServer* server) {
            if (server != nullptr) server->MeasureWidthBelow(server->IndexToSize(index), empty, 1);
          })) {
        return false;
      }
    }
    // A tab is shown below size 128 only: the answer depends on the range.
    const int range = toIndex >= 128 ? 1 : 0;
    for (char16_t c : distinct) {
      auto known = m_grows[range].find(c);
      if (known == m_grows[range].end()) {
        const char16_t one[2] = {c, 0};
        const CKTString single(c == 0 ? u"" : one);
        bool grows = false;
        if (!Run([&](CFontServer* server) {
              if (server != nullptr) grows = server->WidthsGrowWithSize(single, 1, toIndex);
            })) {
          return false;
        }
        known = m_grows[range].emplace(c, grows).first;
      }
      if (!known->second) return false;
    }
    return true;
  }

  bool ServerChanged() const { return m_serverChanged; }

 private:
  CMainWndCore* m_wnd;
  CFontServer* m_server;
  const std::atomic<bool>* m_stop;
  bool m_serverChanged = false;
  bool m_held = false;
  std::chrono::steady_clock::time_point m_heldSince;
  int m_sizesOpened = 0;
  std::unordered_map<char16_t, bool> m_grows[2];
};

}  // namespace

void CMainWndCore::ApplyTextGroup(int groupKey) {
  const int index = TextGroupIndex(groupKey);
  if (index < 0) return;
  CKTLock treeLock(&m_treeLock);
  CKTLock lock(&m_textGroupLock);
  TextGroup& group = m_textGroups[index];
  const TextFitBinding binding = g_textFitBinding;
  if (binding.describe != nullptr && binding.fitFontSize != nullptr &&
      binding.setFittedSizes != nullptr && group.count > 0) {
    auto job = std::make_unique<TextFitWork::Job>();
    job->server = CurrentFontServer;
    job->binding = binding;
    job->members.assign(group.members, group.members + group.count);
    job->inputs.resize(static_cast<size_t>(group.count));
    for (int i = 0; i < group.count; ++i) binding.describe(group.members[i], &job->inputs[i]);
    if (m_textFitWork == nullptr) {
      auto work = std::unique_ptr<TextFitWork, TextFitWorkDeleter>(new TextFitWork());
      try {
        TextFitWork* measuring = work.get();
        work->thread = std::thread([this, measuring] { RunTextFits(measuring); });
        m_textFitWork = std::move(work);
      } catch (const std::system_error& error) {
        LogError("text-fit group %d: no thread to measure it (%s): measured at once",
                 index + 1, error.what());
      }
    }
    if (m_textFitWork != nullptr) {
      m_textFitWork->queued.push_back(std::move(job));
      {
        std::lock_guard<std::mutex> guard(m_textFitWork->countLock);
        ++m_textFitWork->applied;
      }
      m_textFitWork->counted.notify_all();
    } else {
      CCurrentServerMeasurer current;
      int sizes[2];
      for (int layout = 0; layout < 2; ++layout) {
        sizes[layout] = INT32_MAX;
        for (const TextFitInput& input : job->inputs) {
          sizes[layout] = std::min(sizes[layout], std::max(binding.fitFontSize(input, layout, &current), 0));
        }
      }
      for (int i = 0; i < group.count; ++i) binding.setFittedSizes(job->members[i], job->inputs[i], sizes);
    }
  }
  group.count = 0;
}

void CMainWndCore::RunTextFits(TextFitWork* work) {
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(work->countLock);
      work->counted.wait(guard, [work] { return work->stop || work->done < work->applied; });
      if (work->stop) return;
    }
    {
      CKTLock lock(&m_textGroupLock);
      work->current = std::move(work->queued.front());
      work->queued.pop_front();
    }
    FitAppliedGroup(work);
    {
      CKTLock lock(&m_textGroupLock);
      work->current.reset();
    }
    {
      std::lock_guard<std::mutex> guard(work->countLock);
      ++work->done;
    }
    work->counted.notify_all();
  }
}

void CMainWndCore::FitAppliedGroup(TextFitWork* work) {
  TextFitWork::Job& job = *work->current;
  const TextFitBinding& binding = job.binding;
  // The group's smallest size a layout, by the measurer's server; false when a fit ends
  // without a size (the window goes, or the server changed).
  int sizes[2];
  auto measure = [&](TextFitMeasurer* measurer) {
    sizes[0] = sizes[1] = INT32_MAX;
    if (binding.fitFontSize == nullptr || binding.setFittedSizes == nullptr) return false;
    for (int layout = 0; layout < 2; ++layout) {
      for (const TextFitInput& input : job.inputs) {
        const int size = binding.fitFontSize(input, layout, measurer);
        if (size < 0) return false;
        sizes[layout] = std::min(sizes[layout], size);
      }
    }
    return true;
  };
  // Under the tree lock: the members still there take the sizes; the lock is left.
  auto land = [&](bool measured) {
    if (measured) {
      CKTLock lock(&m_textGroupLock);
      for (size_t i = 0; i < job.members.size(); ++i) {
        if (job.members[i] != nullptr) binding.setFittedSizes(job.members[i], job.inputs[i], sizes);
      }
    }
    m_treeLock.Leave();
  };
  for (int restarts = 0;; ++restarts) {
    if (restarts == kMaxFitRestarts) {
      // Servers replaced faster than the group is measured would restart it for as long as
      // they come: it is measured in one take of the tree, which holds the server still.
      if (!EnterTreeUnlessTearingDown([work] { return work->stopping.load(); })) return;
      LogInfo("text-fit group of %zu: the font server changed %d times while it was measured; "
              "measured at once",
              job.inputs.size(), restarts);
      CCurrentServerMeasurer direct;
      land(measure(&direct));
      return;
    }
    CTreeMeasurer measurer(this, job.server, &work->stopping);
    const bool measured = measure(&measurer);
    measurer.Release();
    if (!measured && !measurer.ServerChanged()) return;  // the window goes
    if (!EnterTreeUnlessTearingDown([work] { return work->stopping.load(); })) return;
    if (measured && CurrentFontServer == job.server) {
      land(true);
      return;
    }
    // Another server since: the group is measured again with it, as it would have been
    // had it been applied now.
    LogInfo("text-fit group of %zu: the font server changed while it was measured; measured again",
            job.inputs.size());
    job.server = CurrentFontServer;
    m_treeLock.Leave();
  }
}

bool CMainWndCore::WaitTextFits(uint32_t milliseconds) {
  TextFitWork* work = nullptr;
  {
    CKTLock lock(&m_textGroupLock);
    work = m_textFitWork.get();
  }
  if (work == nullptr) return true;
  std::unique_lock<std::mutex> guard(work->countLock);
  const uint64_t target = work->applied;
  return work->counted.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                [work, target] { return work->stop || work->done >= target; }) &&
         work->done >= target;
}

void CMainWndCore::ResetTextGroup(int groupKey) {
  const int index = TextGroupIndex(groupKey);
  if (index < 0) return;
  CKTLock lock(&m_textGroupLock);
  m_textGroups[index].count = 0;
}

int CMainWndCore::RemoveFromTextGroups(CSurfText* text) {
  // The lock under which applied groups give their members the sizes. Not the tree lock:
  // the graphic store detaches under its queue lock, which tree-lock holders take after it.
  CKTLock lock(&m_textGroupLock);
  for (TextGroup& group : m_textGroups) {
    int kept = 0;
    for (int i = 0; i < group.count; ++i) {
      if (group.members[i] != text) group.members[kept++] = group.members[i];
    }
    for (int i = kept; i < group.count; ++i) group.members[i] = nullptr;
    group.count = kept;
  }
  // A group being measured keeps its result for the members that stay.
  int dropped = 0;
  if (m_textFitWork == nullptr) return dropped;
  auto forget = [text, &dropped](TextFitWork::Job* job) {
    if (job == nullptr) return;
    for (CSurfText*& member : job->members) {
      if (member != text) continue;
      member = nullptr;
      ++dropped;
    }
  };
  forget(m_textFitWork->current.get());
  for (auto& job : m_textFitWork->queued) forget(job.get());
  return dropped;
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
