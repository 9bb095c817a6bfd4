// Where relay list files live. The program's own folder is read-only on Linux, so the
// last downloaded list goes to the per-user data folder, which is read first.
#include <mutex>

#include "app_data_folder.h"
#include "folder_ops.h"
#include "serverpool.h"

namespace {

std::mutex gListLock;
std::string gListFolder;  // empty: the data folder
std::string gBuiltInHost = "lumo.karvhomesystems.com";

}  // namespace

void STUN_SetListFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(gListLock);
  gListFolder = folder;
}

std::string STUN_ListFolder() {
  {
    std::lock_guard<std::mutex> hold(gListLock);
    if (!gListFolder.empty()) return gListFolder;
  }
  return platform::AppDataFolder();
}

std::string STUN_ListFileName(int kind) { return kind == CServerPool::kKindV2 ? "stunv2.txt" : "servers.txt"; }

std::string STUN_ListFallbackPath(int kind) {
  std::string program = platform::ExecutablePath();
  size_t slash = program.rfind('/');
  if (slash == std::string::npos) return std::string();
  return program.substr(0, slash) + "/" + STUN_ListFileName(kind);
}

void STUN_SetBuiltInHost(const std::string& host) {
  std::lock_guard<std::mutex> hold(gListLock);
  gBuiltInHost = host;
}

std::string STUN_GetBuiltInHost() {
  std::lock_guard<std::mutex> hold(gListLock);
  return gBuiltInHost;
}
