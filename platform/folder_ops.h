#pragma once
// File and folder primitives on UTF-8 paths.
#include <string>

namespace platform {

// Anything at the path (file, folder; symbolic links are followed).
bool PathExists(const std::string& path);
bool CreateFolder(const std::string& path);
// Removes a file or a symbolic link itself; never a folder.
bool RemoveFile(const std::string& path);
bool RemoveEmptyFolder(const std::string& path);

// Empties the folder recursively, leaving the folder itself and every entry whose name
// begins with a dot. Symbolic links are removed as links and never followed, so nothing
// outside the folder is touched. Failures are skipped.
void DeleteFolderContents(const std::string& folder);

// The full path of the running program; empty when it cannot be read.
std::string ExecutablePath();

}  // namespace platform
