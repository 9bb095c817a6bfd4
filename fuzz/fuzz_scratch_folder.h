#pragma once
// A temporary folder for a fuzz target's files, made at the first call and removed when the
// run ends.
#include <stdlib.h>

#include <string>

#include "folder_ops.h"

namespace fuzzsupport {

class ScratchFolder {
 public:
  explicit ScratchFolder(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    const char* made = mkdtemp(pattern.data());
    path_ = made != nullptr ? made : "";
  }
  ~ScratchFolder() {
    platform::DeleteFolderContents(path_);
    platform::RemoveEmptyFolder(path_);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace fuzzsupport
