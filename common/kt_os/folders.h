#pragma once
// Folder helpers on CKTString paths (joined with '/').
#include "ktstring.h"

// Anything exists at the path, file or folder.
bool FileExists(const CKTString& path);
// Deletes the files of the folder that match the pattern; failures are skipped.
void DeleteFiles(const CKTString& folder, const CKTString& pattern);
// Empties the folder recursively, keeping the folder itself and every entry whose name
// begins with a dot. Symbolic links are removed as links, never followed.
void DeleteFolderTree(const CKTString& folder);
// Creates parent/name unless something is already there (then true as well).
bool MakeDirectory(const CKTString& name, const CKTString& parent);
// The folder of the running program (wide), no trailing separator; empty when unknown.
CKTString GetModuleDirectory();
