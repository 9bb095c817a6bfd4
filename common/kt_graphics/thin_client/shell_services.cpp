/*
 * Wires a program's hooks and shared objects into the libraries from one record, and takes them
 * out again. InstallShellServices passes on what is filled in and skips the rest, so several calls
 * can build up the wiring; ClearShellServices resets hooks without asking who installed them. The
 * only state kept here is g_madeStringTable, which carries ownership of the string table from one
 * function to the other.
 */
#include "shell_services.h"

#include "graphstore.h"
#include "ktserver.h"
#include "socketsink.h"
#include "stringlib.h"
#include "ui_thread.h"

namespace {

// Whether the string table was made here, so that clearing releases only what it made.
bool g_madeStringTable = false;

// The IsSet overloads decide whether a hook record is installed. Where several members are tested,
// one filled member is enough, and the record is then passed on whole, null members included.
bool IsSet(const SurfaceRouterHooks& hooks) { return hooks.clearCursorTarget != nullptr; }
bool IsSet(const AnimationCursorHooks& hooks) {
  return hooks.highlightSurface != nullptr || hooks.fadeCursor != nullptr;
}
bool IsSet(const EditTextBinding& binding) {
  return binding.keyHandler != nullptr || binding.surface != nullptr;
}
bool IsSet(const EditPlatformHooks& hooks) {
  return hooks.setClipboardText != nullptr || hooks.getClipboardText != nullptr ||
         hooks.setTextCursor != nullptr;
}
bool IsSet(const LauncherHooks& hooks) {
  return hooks.clearLauncher != nullptr || hooks.openURL != nullptr;
}
bool IsSet(const TextFitBinding& binding) {
  return binding.describe != nullptr || binding.fitFontSize != nullptr ||
         binding.setFittedSizes != nullptr;
}

}  // namespace

void InstallShellServices(const ShellServices& services) {
  if (services.tickSource != nullptr) platform::SetTickSource(services.tickSource);
  if (services.assertionSender != nullptr) SetAssertionSender(services.assertionSender);
  if (services.logObserver != nullptr) SetLogObserver(services.logObserver);
  if (services.messageBoxPresenter != nullptr) {
    platform::SetMessageBoxPresenter(services.messageBoxPresenter);
  }
  // Both queues travel in one call, so either one being set triggers it.
  if (services.glBufferQueue != nullptr || services.glTextureQueue != nullptr) {
    SetGLNameQueues(services.glBufferQueue, services.glTextureQueue);
  }
  if (IsSet(services.surfaceRouter)) SetSurfaceRouterHooks(services.surfaceRouter);
  if (IsSet(services.animationCursor)) SetAnimationCursorHooks(services.animationCursor);
  if (IsSet(services.editText)) SetEditTextBinding(services.editText);
  if (IsSet(services.editPlatform)) SetEditPlatformHooks(services.editPlatform);
  if (IsSet(services.textFit)) SetTextFitBinding(services.textFit);
  if (IsSet(services.launcher)) SetLauncherHooks(services.launcher);
  if (services.windowsFontServer != nullptr) SetWindowsFontServerMaker(services.windowsFontServer);
  if (services.packFontServer != nullptr) SetPackFontServerMaker(services.packFontServer);
  if (services.freeTypeFontServer != nullptr) SetFreeTypeFontServerMaker(services.freeTypeFontServer);
  if (services.pictureJPEGDecoder != nullptr) SetPictureJPEGDecoder(services.pictureJPEGDecoder);
  if (services.session != nullptr) SetGlobalServer(services.session);
  if (services.mainWindowSink != nullptr) SetMainWindowSink(services.mainWindowSink);
  if (services.levelSource != nullptr) SetLevelSource(services.levelSource);
  if (services.audioProcessorHost != nullptr) SetAudioProcessorHost(services.audioProcessorHost);
  // The cache goes to an existing graphic store and is not remembered for a later one. Without a
  // store a warning is logged, through the observer installed above if there is one, and the
  // remaining steps still run.
  if (services.resourceCache != nullptr) {
    if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->SetResourceManager(services.resourceCache);
    } else {
      LogError("WARN: no graphic store to hand the resource cache to");
    }
  }
  if (services.installerIsUIThread) SetUIThread();
  // A table that already exists is left alone and the flag is not raised for it, so
  // ClearShellServices won't release a table another owner created.
  if (services.createStringTable && GetStringLib() == nullptr) {
    CreateStringLib();
    g_madeStringTable = true;
  }
}

void ClearShellServices() {
  SetMainWindowSink(nullptr);
  SetAudioProcessorHost(nullptr);
  SetLevelSource(nullptr);
  SetGlobalServer(nullptr);
  SetWindowsFontServerMaker(nullptr);
  SetPackFontServerMaker(nullptr);
  SetFreeTypeFontServerMaker(nullptr);
  SetPictureJPEGDecoder(nullptr);
  // Empty records go straight to the setters here, because InstallShellServices passes over
  // records that IsSet finds empty.
  SetTextFitBinding(TextFitBinding());
  SetLauncherHooks(LauncherHooks());
  SetEditTextBinding(EditTextBinding());
  SetEditPlatformHooks(EditPlatformHooks());
  SetAnimationCursorHooks(AnimationCursorHooks());
  SetSurfaceRouterHooks(SurfaceRouterHooks());
  // A living graphic store owns the queues and withdraws them itself when it goes; the
  // resource cache is withdrawn by its owner, the main window.
  if (g_pGraphicStore == nullptr) SetGLNameQueues(nullptr, nullptr);
  platform::SetMessageBoxPresenter(nullptr);
  // The log and assertion hooks go after the hooks above, so anything reported while those are
  // being withdrawn can still reach them.
  SetLogObserver(nullptr);
  SetAssertionSender(nullptr);
  platform::SetTickSource(nullptr);
  ClearUIThread();
  if (g_madeStringTable) {
    ReleaseStringLib();
    // Lowering the flag keeps a second clear from releasing the table again, and lets a later
    // install create a new one.
    g_madeStringTable = false;
  }
}
