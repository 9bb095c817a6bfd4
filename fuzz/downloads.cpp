// Arbitrary bytes as the controller's download messages (single files 8131, 8132, 8149;
// chunks 8301, 8333), handed one after another to a file downloader writing to a
// temporary file. Input: per message one selector byte, a u16 body length, the body.
// Invariants: the downloader's state stays one of running, failed, done; reads stay
// inside each body (ASan); a finished file is no larger than the bodies that carried it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "downloader.h"
#include "fuzz_quiet.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktstring.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string g_downloadPath;
void RemoveDownload() { std::remove(g_downloadPath.c_str()); }

constexpr uint16_t kCodes[] = {8131, 8132, 8149, 8301, 8333};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    fuzzsupport::SilenceLog();
    // A memory file system keeps the commits' syncs cheap.
    const char* folder = std::getenv("TMPDIR");
    g_downloadPath = std::string(folder != nullptr ? folder : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp")) +
                     "/fuzz_download." + std::to_string(getpid());
    std::atexit(&RemoveDownload);
    return g_downloadPath;
  }();
  std::remove(path.c_str());
  size_t carried = 0;
  {
    CFileDownloader downloader(nullptr, CKTString(path.c_str()));
    size_t at = 0;
    for (int n = 0; n < 32 && at + 3 <= size; ++n) {
      const uint16_t code = kCodes[data[at] % 5];
      size_t length = data[at + 1] | (data[at + 2] << 8);
      at += 3;
      if (length > size - at) length = size - at;
      CKTMSG msg(downloader.GetSinkId(), code, 0, 0);
      if (length > 0) Check(msg.WriteBytes(data + at, static_cast<int>(length)));
      msg.Rewind();
      at += length;
      carried += length;
      downloader.OnMessage(&msg);
      const int state = downloader.GetState();
      Check(state == CFileDownloader::kRunning || state == CFileDownloader::kFailed ||
            state == CFileDownloader::kDone);
    }
  }
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fseek(file, 0, SEEK_END);
    const long written = std::ftell(file);
    std::fclose(file);
    Check(written >= 0 && static_cast<size_t>(written) <= carried);
  }
  std::remove(path.c_str());
  return 0;
}
