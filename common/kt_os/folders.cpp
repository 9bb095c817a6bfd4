/*
 * Bridges CKTString paths and the platform file calls: paths go in as UTF-8 through PathToUtf8,
 * and GetModuleDirectory converts the other way, from UTF-8 bytes to a wide string.
 */
#include "folders.h"

#include <string>

#include "folder_ops.h"
#include "ktfile_path.h"
#include "ktfilefinder.h"

bool FileExists(const CKTString& path) { return platform::PathExists(PathToUtf8(path)); }

void DeleteFiles(const CKTString& folder, const CKTString& pattern) {
  CKTFileFinder finder(folder, pattern);
  KTFileFinderEntry entry;
  while (finder.FindNextFile(&entry)) {
    CKTString path;
    finder.GetPath(&path, &entry);
    platform::RemoveFile(PathToUtf8(path));
  }
}

void DeleteFolderTree(const CKTString& folder) {
  const std::string path = PathToUtf8(folder);
  // An empty path stops here, before any deletion is attempted.
  if (path.empty()) return;
  platform::DeleteFolderContents(path);
}

bool MakeDirectory(const CKTString& name, const CKTString& parent) {
  const std::string path = PathToUtf8(parent) + "/" + PathToUtf8(name);
  if (platform::PathExists(path)) return true;
  return platform::CreateFolder(path);
}

CKTString GetModuleDirectory() {
  std::string path = platform::ExecutablePath();
  const size_t lastSeparator = path.rfind('/');
  if (lastSeparator == std::string::npos) return CKTString();
  // Cuts the program name: "/opt/app/run" has its last separator at 8, leaving "/opt/app".
  path.resize(lastSeparator);
  while (!path.empty() && path.back() == '/') path.pop_back();
  CKTString folder(path.c_str());
  folder.DecodeUTF8();
  folder.MakeWide();
  return folder;
}
