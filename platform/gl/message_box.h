#pragma once
// Modal message boxes of the UI thread. Tests and headless runs replace the presenter.
#include <string>

namespace platform {

enum class MessageBoxIcon { Information, Warning, Error };

using MessageBoxPresenter = void (*)(const std::string& caption, const std::string& utf8Text,
                                     MessageBoxIcon icon);

// Shows the box (zenity, waited for; the text is also logged to stderr, since a headless
// run has no screen to show it on). A quit request (SIGTERM, SIGINT) while it is up ends
// the box and returns; the request stays queued for the loop.
void ShowMessageBox(const std::string& caption, const std::string& utf8Text, MessageBoxIcon icon);

// Replaces the presenter; null restores the default.
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace platform
