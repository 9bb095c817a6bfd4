// The configurator window's services to the surfaces and the dispatcher: the surface
// garbage, the text-entry commit, the volumes, addresses opened in the browser, and the
// launcher page's hooks.
#include "desktop_tools.h"
#include "graphstore.h"
#include "key_event_handler.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "launcher_hooks.h"
#include "mainwnd.h"
#include "shell_services.h"
#include "sound_rows.h"

namespace {

constexpr uint16_t kCodeTextEntryDone = 20208;

void LauncherGoes(CSurf* launcher) {
  if (CMainWnd* wnd = GetMainWnd()) wnd->ClearLauncherSurf(launcher);
}

bool LauncherOpensURL(const CKTString& url) {
  CMainWnd* wnd = GetMainWnd();
  return wnd != nullptr && wnd->OpenURL(url);
}

void LauncherConnected(const CKTString& /*systemId*/) {
  if (CMainWnd* wnd = GetMainWnd()) wnd->StartSessionThread();
}

}  // namespace

// ---- garbage

void CMainWnd::AddToGarbage(CSurf* surf) {
  if (surf == nullptr) {
    DebugPrintf("ERROR: NULL SURF IN ADDTOGARBAGE");
    return;
  }
  {
    // Still in its parent's list it would be drawn and walked after its deletion.
    CKTLock lock(GetTreeLock());
    if (CSurf* parent = surf->GetParent()) {
      for (CSurf* walk = parent->GetFirstChild(); walk != nullptr; walk = walk->GetNextSibling()) {
        if (walk == surf) {
          parent->RemoveChild(surf);
          break;
        }
      }
    }
  }
  QueueDelete(surf);
}

void CMainWnd::DrainGarbage() {
  if (g_pGraphicStore == nullptr || g_pGraphicStore->GetQueuedSurfCount() == 0) return;
  CKTLock lock(GetTreeLock());
  g_pGraphicStore->FlushDeferredDeletes();
}

// ---- text entry

void CMainWnd::CommitTextEntry(int id, int result, const CKTString& text) {
  {
    CKTLock lock(GetTreeLock());
    CSurf* surf = m_keyFocus != nullptr ? m_keyFocus->GetSurface() : nullptr;
    if (surf == nullptr) return;
    // Forget the handler first: it may be the surface that goes.
    m_keyFocus = nullptr;
    // Unlinked as the object it is: an id may be shared by two surfaces.
    AddToGarbage(surf);
  }
  CKTServer* session = GetGlobalServer();
  if (session == nullptr) return;
  CKTMSG message(0, kCodeTextEntryDone, 0, 0);
  message.WriteI32(id);
  message.WriteI32(result);
  message.WriteString(text);
  session->Send(&message);
}

// ---- volumes

int CMainWnd::GetVolume(int /*channel*/) { return m_sound->GetMainVolume(); }

void CMainWnd::SetVolume(int /*channel*/, int volume) { m_sound->SetMainVolume(volume); }

int CMainWnd::GetSecondVolume() const { return m_sound->GetSecondVolume(); }

int CMainWnd::GetAppliedVolume() const { return m_sound->GetAppliedVolume(); }

// ---- addresses

bool CMainWnd::OpenURL(const CKTString& text) {
  CKTString narrow(text);
  narrow.EncodeUTF8();
  const std::string url = narrow.GetNarrow();
  if (!platform::IsWebAddress(url)) {
    LogError("address not opened: only http and https addresses are opened");
    return false;
  }
  // One line when no browser took it; xdg-open's own account of its tries is in the log.
  const auto noBrowser = [url](int status) {
    LogError("address not opened: no browser opened %.200s (xdg-open ended with status %d)", url.c_str(), status);
  };
  if (!platform::OpenWebAddress(url, noBrowser)) {
    LogError("address not opened: xdg-open could not be started");
    return false;
  }
  return true;
}

// ---- the launcher page

void InstallConfiguratorLauncherHooks() {
  LauncherHooks hooks;
  hooks.clearLauncher = &LauncherGoes;
  hooks.openURL = &LauncherOpensURL;
  hooks.startPumpThread = &LauncherConnected;
  SetLauncherHooks(hooks);
}
