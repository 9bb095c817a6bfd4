// Arbitrary bytes as a relay server-list file ("name,host,port" lines), loaded by the
// server pool; a loaded list is saved and loaded again.
// Invariants: at most 32 records, every text field ends inside its field, ports within
// 0..65535, and the saved list reloads to the same names, hosts and ports.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_quiet.h"
#include "ktreport.h"
#include "serverpool.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string g_listPath;
void RemoveList() { std::remove(g_listPath.c_str()); }

bool Terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    fuzzsupport::SilenceLog();
    // A memory file system keeps the commits' syncs cheap.
    const char* folder = std::getenv("TMPDIR");
    g_listPath = std::string(folder != nullptr ? folder : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp")) +
                 "/fuzz_server_list." + std::to_string(getpid()) + ".txt";
    std::atexit(&RemoveList);
    return g_listPath;
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  CServerPool pool(path.c_str(), 0, CServerPool::kKindV1);
  const int loaded = pool.Load();
  Check(pool.GetCount() >= 0 && pool.GetCount() <= 32);
  Check(loaded == (pool.GetCount() > 0 ? 1 : 0));
  for (int i = 0; i < pool.GetCount(); ++i) {
    const STUNServerRecord* record = pool.GetEntry(i);
    Check(Terminated(record->name, sizeof record->name));
    Check(Terminated(record->host, sizeof record->host));
    Check(record->port >= 0 && record->port <= 65535);
  }
  // Names and hosts stop at a zero byte when written: compare what a save can keep.
  Check(pool.Save() == 1);
  CServerPool again(path.c_str(), 0, CServerPool::kKindV1);
  again.Load();
  int kept = 0;
  for (int i = 0; i < pool.GetCount(); ++i) {
    const STUNServerRecord* a = pool.GetEntry(i);
    if (std::strpbrk(a->name, ",\r\n") != nullptr || std::strpbrk(a->host, ",\r\n") != nullptr) return 0;
    ++kept;
  }
  Check(again.GetCount() == kept);
  for (int i = 0; i < kept; ++i) {
    Check(std::strcmp(pool.GetEntry(i)->name, again.GetEntry(i)->name) == 0);
    Check(std::strcmp(pool.GetEntry(i)->host, again.GetEntry(i)->host) == 0);
    Check(pool.GetEntry(i)->port == again.GetEntry(i)->port);
  }
  return 0;
}
