#pragma once
// The desktop's own programs that the viewer starts: zenity for the open and save dialogs
// and xdg-open for web addresses. Both start through posix_spawnp with an argument vector,
// never a shell, so no text from the controller can change what runs.
#include <string>

namespace platform {

struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::string filterName;     // e.g. "Text files"
  std::string filterPattern;  // e.g. "*.txt"
};

// Shows the dialog and waits for it; true with the chosen path, false when cancelled or
// when zenity could not be started.
bool RunFileDialog(const FileDialogRequest& request, std::string* path);
// Starts xdg-open on an http or https address without control characters (not waited
// for); false (and nothing started) for anything else.
bool OpenWebAddress(const std::string& url);
// Whether the text is an http or https address without control characters or spaces.
bool IsWebAddress(const std::string& url);

}  // namespace platform
