/*
 * Handles the font messages and swaps the font server that text is drawn with. HandleFontMessage
 * passes each message to its handler, which picks a pack or FreeType server; ReplaceCurrentServer
 * installs it under the window lock, marks the texts for redrawing and deletes the old one after
 * unlocking. Link changes arrive through the session's sink and cancel a running download. The
 * lock has to be set before StartFontServers, which already swaps under it.
 */
#include "mainwndfonts.h"

#include "fontserver.h"
#include "fontserver_factory.h"
#include "gdiserver.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_core.h"

CMainWndFonts::CMainWndFonts(CKTServer* session)
    : CSocketSink(session != nullptr ? session->AllocSinkId() : uint16_t(0)), session_(session) {
  if (session_ != nullptr) session_->AddSink(this);
}

CMainWndFonts::~CMainWndFonts() {
  // The session is used here, so it must outlive this object; leaving the sink registered would
  // give the session a dangling pointer.
  if (session_ != nullptr) session_->RemoveSink(this);
}

void CMainWndFonts::StartFontServers(const char* cacheFolder) {
  SetFontFolder(cacheFolder);
  CFontServer* first = MakeWindowsFontServer();
  if (first == nullptr) first = CFontServer::Create();
  ReplaceCurrentServer(first, "GDI");
  {
    CKTLock lock(mainWindowLock_);
    CurrentFontServer->LoadPack(false);
  }
  // The pointer is not kept here; StopFontServers frees the object through CurrentGDIServer.
  if (CurrentGDIServer == nullptr) new CGDIServer();
}

void CMainWndFonts::StopFontServers() {
  CFontServer* last = nullptr;
  {
    CKTLock lock(mainWindowLock_);
    // Detached under the lock and deleted after it, so a holder of the lock sees either a live
    // server or null.
    last = CurrentFontServer;
    CurrentFontServer = nullptr;
  }
  delete last;
  delete CurrentGDIServer;
}

bool CMainWndFonts::HandleFontMessage(CKTMSG* message) {
  if (message == nullptr) return false;
  switch (message->GetCode()) {
    case FontPackChunk: OnFontPackChunk(message); return true;
    case FileDataChunk: OnFileDataChunk(message); return true;
    case TitleAndFont: OnTitleAndFont(message); return true;
    default: return false;
  }
}

void CMainWndFonts::OnLinkStateChanged(int up) {
  CancelFontDownload(up != 0 ? "a new session began" : "the link went down");
}

void CMainWndFonts::CancelFontDownload(const char* reason) {
  if (CurrentFontServer == nullptr || !CurrentFontServer->IsDownloading()) return;
  LogInfo("Font download cancelled: %s", reason);
  CurrentFontServer->CancelDownload();
}

void CMainWndFonts::OnFontPackChunk(CKTMSG* message) {
  message->Rewind();
  // Goes on only when this chunk completes the pack; until then the current server stays as it is.
  if (packReceiver_.OnChunk(message) != CFontPackReceiver::kComplete) return;
  if (CurrentFontServer == nullptr || CurrentFontServer->GetType() != CFontServer::kTypeBase) {
    ReplaceCurrentServer(MakePackFontServer(), "pack");
  }
  if (CurrentFontServer != nullptr) {
    // The renderer may be measuring with this server: reload it only under the lock.
    CKTLock lock(mainWindowLock_);
    // Unloading, loading and marking the texts share one lock, so no holder of it sees the server
    // half reloaded.
    CurrentFontServer->Unload();
    CurrentFontServer->LoadPack(false);
    RedrawAllTexts();
  }
  InvalidateAll();
}

void CMainWndFonts::OnFileDataChunk(CKTMSG* message) {
  if (CurrentFontServer == nullptr) return;
  message->Rewind();
  if (!CurrentFontServer->OnDownloadData(message)) return;
  CKTString fontPath = CurrentFontServer->GetFontFileName();
  ChooseFreeTypeServer(fontPath.GetNarrow());
  InvalidateAll();
  CKTMSG loaded(0, FontLoaded, 0, 0);
  if (!SendToController(&loaded)) LogError("ERROR: FontLoaded not sent");
}

bool CMainWndFonts::SendToController(CKTMSG* message) {
  CKTServer* session = session_ != nullptr ? session_ : GetGlobalServer();
  return session != nullptr && session->Send(message);
}

// Only the font part is used; the title is read to get past it. Checksum 0 asks for the pack
// server, a checksum equal to that of the file in the font folder loads that file, and any other
// starts a download.
void CMainWndFonts::OnTitleAndFont(CKTMSG* message) {
  message->Rewind();
  message->ReadU32();
  message->ReadU32();
  CKTString title;
  const bool titleRead = message->ReadString(title);
  message->ReadU32();
  CKTString fontName;
  // The name is read only if the title was, since a failed title leaves the position of the name
  // unknown.
  const bool nameRead = titleRead && message->ReadString(fontName);
  const uint32_t checksum = message->ReadU32();
  if (!nameRead || message->HasError()) {
    LogError("ERROR: TitleAndFont message too short, font part dropped");
    return;
  }
  if (checksum == 0) {
    if (CurrentFontServer != nullptr && CurrentFontServer->GetType() == CFontServer::kTypeBase) {
      return;
    }
    if (ReplaceCurrentServer(MakePackFontServer(), "pack")) {
      CKTLock lock(mainWindowLock_);
      CurrentFontServer->LoadPack(false);
    }
    InvalidateAll();
    return;
  }
  // The name comes from the message and is joined to the font folder, so anything but a plain file
  // name is dropped before a path is built from it.
  if (!IsPlainFontFileName(fontName) || !fontName.ConvertTochar()) {
    LogError("ERROR: TitleAndFont names no plain font file, font part dropped");
    return;
  }
  const char* name = fontName.GetNarrow();
  if (FontFileChecksum(name) == checksum) {
    if (CurrentFontServer == nullptr || CurrentFontServer->GetType() != CFontServer::kTypeFreeType) {
      CKTString fontPath = MakeFontFolderPath(name);
      ChooseFreeTypeServer(fontPath.GetNarrow());
      InvalidateAll();
    }
    return;
  }
  if (CurrentFontServer != nullptr) {
    // Captures nothing and looks the session up on each call, so it does not depend on this object
    // still existing.
    CurrentFontServer->BeginDownload(name, [](CKTMSG* request) {
      CKTServer* session = GetGlobalServer();
      return session != nullptr && session->Send(request);
    });
  }
}

void CMainWndFonts::ChooseFreeTypeServer(const char* path) {
  CFontServer* freeType = MakeFreeTypeFontServer();
  if (freeType == nullptr) {
    LogInfo("Font server: FreeType chosen for %s, not available, current server kept", path);
    return;
  }
  // On success ReplaceCurrentServer takes over the new server; on failure it is still owned here
  // and is deleted below.
  if (freeType->LoadFont(path)) {
    ReplaceCurrentServer(freeType, "FreeType");
    return;
  }
  delete freeType;
  LogError("ERROR: font %s did not load, pack server instead", path);
  ReplaceCurrentServer(MakePackFontServer(), "pack");
}

// Takes ownership of `next` and returns true only if it was installed, so after true
// CurrentFontServer is not null.
bool CMainWndFonts::ReplaceCurrentServer(CFontServer* next, const char* kind) {
  if (next == nullptr) {
    LogInfo("Font server: %s chosen, not available, current server kept", kind);
    return false;
  }
  LogInfo("Font server: %s", kind);
  CFontServer* previous = nullptr;
  {
    CKTLock lock(mainWindowLock_);
    previous = CurrentFontServer;
    CurrentFontServer = next;
    RedrawAllTexts();
  }
  // No frame can reach the old server once the lock has been released.
  delete previous;
  return true;
}

void CMainWndFonts::RedrawAllTexts() {
  // Every label holds glyphs of the server it was drawn with: each surface draws its
  // content again (0x10000) and lists that watch their children measure again (0x200).
  if (g_pMainWnd != nullptr) {
    g_pMainWnd->SetStateFlagsDeep(SurfState::kWatchedListChanged | SurfState::kContentDirty);
  }
}

void CMainWndFonts::InvalidateAll() {
  // Does nothing until the shell has installed its callback.
  if (invalidateAll_) invalidateAll_();
}
