#pragma once
// The program's data folder: $XDG_DATA_HOME (default ~/.local/share) followed by
// "/Karv Home Systems/Karv Connect Pro", with the cache folder "CACHE" inside it.
#include <string>

namespace platform {

// UTF-8 paths without a trailing slash; empty when no home folder can be found.
// The user's home folder ($HOME when absolute, else the password database's); empty when
// neither names one.
std::string UserHomeFolder();
std::string AppDataFolder();
std::string CacheFolder();
// Names from a peer become files of the cache folder: a plain name only (no '/', '\',
// "..", NUL, a leading dot or an empty name). Downloads and the wake-word models share it.
bool IsPlainCacheName(const char* name);
bool IsPlainCacheName(const std::string& name);

// Creates the folder and any missing parents (new ones with the given permissions);
// true when the folder exists afterwards.
bool EnsureFolderTree(const std::string& path, unsigned permissions = 0700);
// A folder for files written from a peer's data: created (with missing parents) mode 0700
// when missing; false when the path is a symbolic link, not a folder, or a folder that
// another user owns.
bool EnsureOwnFolder(const std::string& path);

}  // namespace platform
