/*
 * Turns a small record on disk into a font server and writes that record. Reading goes through a
 * chain of checks (record, server type, file name, font file, server, font load), and a failure at
 * any of them ends in CFontServer::Create(), so callers need no error path of their own. Reader
 * and writer must keep the same field order.
 */
#include "fontconfig.h"

#include "fontdownloadfile.h"
#include "fontserver.h"
#include "fontserver_factory.h"
#include "ktfile.h"
#include "ktreport.h"

namespace {
constexpr char kFontConfigName[] = "font.config";
}  // namespace

CFontServer* CreateFontServerFromConfig() {
  CKTFile config(MakeFontFolderPath(kFontConfigName));
  if (!config.Open(CKTFile::kModeRead)) return CFontServer::Create();
  int32_t type = 0;
  CKTString name(CKTString::kNarrow);
  const bool read = config.Read32(&type) && config.ReadString(&name);
  config.Close();
  if (!read || type != CFontServer::kTypeFreeType) return CFontServer::Create();
  // The name came from the controller once; it still has to stay inside the folder.
  if (!IsPlainFontFileName(name) || !name.ConvertTochar()) {
    LogError("ERROR: font.config names no plain font file");
    return CFontServer::Create();
  }
  const CKTString fontPath = MakeFontFolderPath(name.GetNarrow());
  CKTFile font(fontPath);
  if (!font.Open(CKTFile::kModeRead)) return CFontServer::Create();
  // The font is opened just to learn that it exists and is not empty, and closed again before the
  // server loads it by path.
  const uint32_t size = font.GetSize();
  font.Close();
  if (size == 0) return CFontServer::Create();

  CFontServer* server = MakeFreeTypeFontServer();
  if (server == nullptr) {
    LogInfo("font.config asks for the FreeType server, which is not available");
    return CFontServer::Create();
  }
  CKTString loadPath(fontPath);
  if (server->LoadFont(loadPath.GetNarrow())) return server;
  // A server that could not load its font is deleted before the fallback is made, as nobody else
  // owns it.
  delete server;
  return CFontServer::Create();
}

bool WriteFontConfig(int32_t type, const char* name) {
  // Replaced, never written through a link planted in the folder.
  CFontDownloadFile config(MakeFontFolderPath(kFontConfigName));
  if (!config.Open(CKTFile::kModeWrite)) return false;
  const bool written = config.Write32(type) &&
                       config.WriteString(CKTString(name != nullptr ? name : ""));
  config.Close();
  return written;
}
