#pragma once
// The main window's side of the fonts: start-up and exit of the font servers, the font
// messages its dispatcher hands over (FontPackChunk, 8301 chunks, TitleAndFont), and the
// choice and replacement of CurrentFontServer. The shell installs its window lock (the
// main window's tree lock) and its redraw-everything call; every replacement is made while
// holding that lock, and marks every surface of the main window to draw again.
#include <functional>

#include "fontpackreceiver.h"
#include "socketsink.h"

class CFontServer;
class CKTCritical;
class CKTMSG;
class CKTServer;

class CMainWndFonts : public CSocketSink {
 public:
  // Registers with `session` (may be null) to hear when the link drops or comes back.
  explicit CMainWndFonts(CKTServer* session);
  ~CMainWndFonts() override;

  void SetMainWindowLock(CKTCritical* lock) { mainWindowLock_ = lock; }
  void SetInvalidateAll(std::function<void()> invalidateAll) {
    invalidateAll_ = std::move(invalidateAll);
  }

  // Start-up: the font folder, the first server (with LoadPack(0)) and the CGDIServer.
  void StartFontServers(const char* cacheFolder);
  // Exit: deletes the current server and the CGDIServer.
  void StopFontServers();

  // True when the message was one of the font messages (handled or dropped).
  bool HandleFontMessage(CKTMSG* message);

  // Chunks of a TrueType download name no file, so one from an earlier session could
  // never complete: a link change or a new login ends the running download.
  void OnLinkStateChanged(int up) override;
  void CancelFontDownload(const char* reason);
  // A link change forgets a half-received font pack (what was written stays on disk until
  // the next pack overwrites it).
  void DropFontPack() { packReceiver_.CloseFile(); }
  // Sends to the session this window was made with, or the process-wide one.
  bool SendToController(CKTMSG* message);

 private:
  void OnFontPackChunk(CKTMSG* message);
  void OnFileDataChunk(CKTMSG* message);
  void OnTitleAndFont(CKTMSG* message);
  // Makes the FreeType server and loads `path` into it, falling back to the pack server.
  void ChooseFreeTypeServer(const char* path);
  // Replaces CurrentFontServer under the window lock; a null `next` keeps the current one.
  bool ReplaceCurrentServer(CFontServer* next, const char* kind);
  // Marks every surface of the window's tree to draw again; called holding the window lock.
  void RedrawAllTexts();
  void InvalidateAll();

  CKTServer* session_;
  CKTCritical* mainWindowLock_ = nullptr;
  std::function<void()> invalidateAll_;
  CFontPackReceiver packReceiver_;
};
