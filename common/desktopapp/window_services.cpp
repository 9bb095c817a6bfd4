/*
 * Fills one record with the picture cache and with clipboard and cursor callbacks that capture
 * nothing, so they depend on no local of this call, then installs it in one step.
 */
#include "window_services.h"

#include <string>

#include "clipboard.h"
#include "shell_services.h"

void InstallWindowShellServices(CResourceManager* resourceCache) {
  ShellServices windowServices;
  windowServices.resourceCache = resourceCache;
  windowServices.editPlatform.setClipboardText = [](const std::u16string& text) {
    return platform::SetClipboardText(text);
  };
  windowServices.editPlatform.getClipboardText = [](std::u16string* text) {
    return platform::GetClipboardText(text);
  };
  windowServices.editPlatform.setTextCursor = [](int ibeam) {
    platform::SetTextCursor(ibeam != 0);
  };
  InstallShellServices(windowServices);
}
