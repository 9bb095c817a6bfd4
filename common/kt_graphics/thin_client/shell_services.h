#pragma once
// ShellServices: every hook a program installs into the libraries and every process-wide
// object they reach, in one record. A program (and a test fixture) fills one and wires
// itself with one InstallShellServices call at start-up, on its UI thread. Each line says
// who installs the hook and who calls it; a member left empty keeps what its owner set.
#include "fontserver_factory.h"
#include "gl_name_queue.h"
#include "key_event_handler.h"
#include "launcher_hooks.h"
#include "media_hooks.h"
#include "ktreport.h"
#include "message_box.h"
#include "surf_animate_message.h"
#include "surf_button_round.h"
#include "surface_router.h"
#include "text_fit_binding.h"
#include "tick_clock.h"

class CKTServer;
class CResourceManager;
class CSocketSink;

struct ShellServices {
  // ---- hooks

  // Installed by: CKTServer's constructor (reports go to the controller as 9501 while it is
  // connected); tests install their report capture. Called by: ReportAssertion.
  AssertionSender assertionSender = nullptr;
  // Installed by: the program's log writer; tests capture lines. Called by: LogError, LogInfo.
  LogObserver logObserver = nullptr;
  // Installed by: tests (a manual clock). Called by: GetTickCount, the performance counter
  // and every clocked sleep. Default: the monotonic clock.
  platform::TickSource* tickSource = nullptr;
  // Installed by: headless runs and tests. Called by: ShowMessageBox on the UI thread.
  platform::MessageBoxPresenter messageBoxPresenter = nullptr;
  // Installed by: CGraphicStore's constructor (its deferred deletion queues). Called by:
  // vertex buffers and textures dropped off the UI thread.
  GLNameSink glBufferQueue = nullptr;
  GLNameSink glTextureQueue = nullptr;
  // Installed by: the shell's highlight cursor. Called by: the surface router (20149).
  SurfaceRouterHooks surfaceRouter;
  // Installed by: the shell's highlight cursor. Called by: animation lists (operations 32
  // and 35).
  AnimationCursorHooks animationCursor;
  // Installed by: the edit-field module. Called by: the main window's focus and key routing.
  EditTextBinding editText;
  // Installed by: the program, from its window layer (platform/gl clipboard and cursors).
  // Called by: the edit fields' copy, paste and I-beam.
  EditPlatformHooks editPlatform;
  // Installed by: the text module. Called by: the main window's text-fit groups.
  TextFitBinding textFit;
  // Installed by: the viewer's entry (the main window's ClearLauncher and OpenURL). Called
  // by: the launcher page host's destructor and the launcher's text links.
  LauncherHooks launcher;
  // Installed by: the font servers built into the program (GDI, bitmap pack, FreeType).
  // Called by: CMainWndFonts and the font record's choice of server.
  FontServerMaker windowsFontServer = nullptr;
  FontServerMaker packFontServer = nullptr;
  FontServerMaker freeTypeFontServer = nullptr;
  // Installed by: the program, from the JPEG decoder module (DecodeJPEGPicture). Called by:
  // the picture buttons' JPEG content (20125).
  PictureJPEGDecoder pictureJPEGDecoder = nullptr;
  // Installed by: the program's main window (a CMainWndReceiver). Called by: the session,
  // for every message that is not a broadcast, before the addressed receiver.
  CSocketSink* mainWindowSink = nullptr;
  // Installed by: the program that owns the panel's media server. Called by: the level
  // bars (levels) and the sound surfaces (processor lists).
  ILevelSource* levelSource = nullptr;
  IAudioProcessorHost* audioProcessorHost = nullptr;

  // ---- process-wide objects

  // Set by: the program once its session exists. Read through GetGlobalServer by queries,
  // downloads, surface reports, font requests and the assertion sender.
  CKTServer* session = nullptr;
  // Set by: the program's entry once its main window (which owns the cache) exists; the
  // main window withdraws it when it goes. Handed to the graphic store (g_pGraphicStore,
  // which must exist by then): 20167 and 20186 keep pushed bytes in it, 20166 loads them.
  CResourceManager* resourceCache = nullptr;
  // When true, the thread that installs becomes the UI thread (SetUIThread). Read by:
  // IsUIThread, before every GL call and deletion.
  bool installerIsUIThread = false;
  // When true, the string table is created (CreateStringLib). Read through GetStringLib.
  bool createStringTable = false;
  // Objects that enter themselves when built and leave when destroyed, named here so that
  // one place lists them all: g_pMainWnd (CMainWndCore), g_pGraphicStore (CGraphicStore),
  // CurrentFontServer (CMainWndFonts::StartFontServers and its replacements).
};

// Installs every member that is set; empty members leave their hooks as they are.
void InstallShellServices(const ShellServices& services);
// Restores every hook to its default and forgets the session, the UI thread and the
// string table: what a program does at exit and a test fixture when it ends.
void ClearShellServices();
