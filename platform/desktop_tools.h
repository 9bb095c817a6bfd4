#pragma once
// The desktop's own programs that the viewer starts: zenity for the open and save dialogs
// and xdg-open for web addresses. Both start through posix_spawnp with an argument vector,
// never a shell, so no text from the controller can change what runs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::string filterName;     // e.g. "Text files"
  std::string filterPattern;  // e.g. "*.txt"
  std::string defaultExtension;  // appended (after a dot) to a save name without one
  std::string fileName;          // the suggested name of a save
  // Where the dialog opens; RunFileDialog sets it (the folder chosen last, else the user's
  // documents folder).
  std::string folder;
  bool confirmOverwrite = true;  // a save asks before replacing a file
};

// Shows the dialog and waits for it; true with the chosen path, false when cancelled or
// when zenity could not be started. The suggested name and extension come from the
// controller: the dialog gets the name's last part only (SuggestedBaseName) and an
// extension only when it is a plain one, in the folder the user chose last or the
// documents folder, so that only the user's own choice leads elsewhere.
bool RunFileDialog(const FileDialogRequest& request, std::string* path);
// The last part of a suggested name (after any '/' or '\\' and a drive letter), without
// control characters, cut to 255 bytes on a character boundary; empty for "." and "..".
std::string SuggestedBaseName(const std::string& name);
// $XDG_DOCUMENTS_DIR or ~/Documents when it is a folder, else the home folder.
std::string DocumentsFolder();
// Starts xdg-open on an http or https address without control characters (not waited
// for); false (and nothing started) for anything else. xdg-open's output (its attempts at
// each browser it knows) goes to the program's standard output, the log, not to the
// console; `onFailed`, when given, is called with xdg-open's exit status (or -1 when a
// signal ended it) on a thread of its own when no browser took the address.
bool OpenWebAddress(const std::string& url, std::function<void(int status)> onFailed = {});
// Whether the text is an http or https address without control characters or spaces.
bool IsWebAddress(const std::string& url);

// The file dialogs' seam: a runner installed here answers RunFileDialog instead of zenity
// (tests answer by script; the configurator's file services use the same dialog). An empty
// runner restores zenity.
using FileDialogRunner = std::function<bool(const FileDialogRequest& request, std::string* path)>;
void SetFileDialogRunner(FileDialogRunner runner);
// Puts bytes of a MIME type on the X11 clipboard through xclip, started with an argument
// vector and fed on its standard input (SDL's clipboard holds text only); false when xclip
// could not be started or did not take them.
bool CopyToClipboard(const std::string& mimeType, const uint8_t* bytes, size_t length);
// Writes a file created anew (truncated when it exists, never through a symbolic link).
bool WriteFileAnew(const std::string& path, const uint8_t* bytes, size_t length);

}  // namespace platform
