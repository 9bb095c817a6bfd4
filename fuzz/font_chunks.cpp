// Arbitrary bytes as the controller's font messages: font pack chunks (20123), the title
// and font announcement (20156) that starts a TrueType download, and its data chunks
// (8301), handed to the main window's font handling with a session on loopback and the
// font folder in a temporary folder; then the same bytes as the folder's "font.config".
// Input: per message one selector byte, a u16 body length, the body.
// Invariants: reads stay inside each body (ASan); files are only ever written inside the
// font folder (the names are checked; a stray file would show outside it).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fontconfig.h"
#include "fontserver.h"
#include "fuzz_loopback.h"
#include "fuzz_quiet.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "lumoconnection.h"
#include "mainwndfonts.h"

namespace {

constexpr uint16_t kCodes[] = {FontPackChunk, TitleAndFont, FileDataChunk};

std::string g_fontFolder;
void RemoveFontFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_fontFolder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One session for the run, closed after every input: its 3 MB receive buffer, made and
  // freed per input, cost more than the input itself (ASan maps, poisons and quarantines
  // it). The session's constructor installs its own assertion sender, hence the order.
  static CKTServer& server = *[] {
    auto* session = new CKTServer;
    fuzzsupport::SilenceLogAndReports();
    return session;
  }();
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path =
        std::string(tmp != nullptr ? tmp : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp")) + "/fuzz_fonts." + std::to_string(getpid());
    std::filesystem::create_directories(path);
    g_fontFolder = path;
    std::atexit(&RemoveFontFolder);
    return path;
  }();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::filesystem::remove(entry.path(), ignored);
  }
  fuzzsupport::LoopbackPair pair;
  if (!pair.Ok()) return 0;
  {
    if (server.GetConnection()->AttachSocket(pair.client) != 1001) return 0;
    SetGlobalServer(&server);
    {
      CMainWndFonts fonts(&server);
      fonts.StartFontServers(folder.c_str());
      size_t at = 0;
      for (int n = 0; n < 32 && at + 3 <= size; ++n) {
        const uint16_t code = kCodes[data[at] % 3];
        // The data chunks come to the download's own sink id.
        const uint16_t sink = code == FileDataChunk ? uint16_t{FontDownloadId} : uint16_t{0};
        size_t length = data[at + 1] | (data[at + 2] << 8);
        at += 3;
        if (length > size - at) length = size - at;
        CKTMSG msg(sink, code, 0, 0);
        if (length > 0 && !msg.WriteBytes(data + at, static_cast<int>(length))) break;
        at += length;
        fonts.HandleFontMessage(&msg);
      }
      fonts.StopFontServers();
    }
    SetGlobalServer(nullptr);
    server.Close();
  }
  // The same bytes as the saved choice of font server.
  if (FILE* config = std::fopen((folder + "/font.config").c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, config);
    std::fclose(config);
    delete CreateFontServerFromConfig();
  }
  return 0;
}
