#include "message_box.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

std::atomic<MessageBoxPresenter> customPresenter{nullptr};

Uint32 SdlFlagsFor(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::Warning: return SDL_MESSAGEBOX_WARNING;
    case MessageBoxIcon::Error: return SDL_MESSAGEBOX_ERROR;
    default: return SDL_MESSAGEBOX_INFORMATION;
  }
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

}  // namespace

void ShowMessageBox(const std::string& caption, const std::string& utf8Text, MessageBoxIcon icon) {
  if (MessageBoxPresenter presenter = customPresenter.load()) {
    presenter(caption, utf8Text, icon);
    return;
  }
  std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", utf8Text.c_str());
  // With no display to show it on, SDL's fallbacks fork the running (many-threaded) program
  // to try zenity and an X11 box: a child that forks while another thread holds the
  // allocator's lock never reaches exec and hangs, and the program with it. The line above
  // is the whole message then.
  if (!HasDisplay()) return;
  SDL_ShowSimpleMessageBox(SdlFlagsFor(icon), caption.c_str(), utf8Text.c_str(), nullptr);
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) { customPresenter.store(presenter); }

}  // namespace platform
