#include "message_box.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>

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

}  // namespace

void ShowMessageBox(const std::string& caption, const std::string& utf8Text, MessageBoxIcon icon) {
  if (MessageBoxPresenter presenter = customPresenter.load()) {
    presenter(caption, utf8Text, icon);
    return;
  }
  std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", utf8Text.c_str());
  SDL_ShowSimpleMessageBox(SdlFlagsFor(icon), caption.c_str(), utf8Text.c_str(), nullptr);
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) { customPresenter.store(presenter); }

}  // namespace platform
