// The viewer's main-window services to surfaces: volume and
// click, user activity, the launcher, web addresses, the end of the text entry, and the
// file dialogs through which the controller receives or gives a file.
#include <algorithm>
#include <memory>
#include <string>

#include "caplayer.h"
#include "desktop_tools.h"
#include "ktfile.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktstring_units.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "sound_rows.h"

namespace {

constexpr uint16_t kCodeFileSaveReady = 20209;
constexpr uint16_t kCodeFileOpened = 20236;
constexpr uint32_t kMaxSentFile = 3000000;
// The dialog's filter buffer holds 512 characters: both texts with their zeros and the
// closing empty string.
constexpr int kMaxFilterText = 509;

void Send(CKTMSG* message) {
  if (CKTServer* server = GetGlobalServer()) {
    server->Send(message);
  } else {
    LogInfo("message %d dropped: no controller session", message->GetCode());
  }
}

CKTString Narrowed(const CKTString& text) {
  CKTString copy(text);
  copy.EncodeUTF8();
  return copy;
}

CKTString Left(const CKTString& text, int count) {
  CKTString copy(text);
  if (count < copy.GetLength()) copy.Truncate(std::max(count, 0));
  return copy;
}

bool RunDialog(bool save, const CKTString& title, const CKTString& filterName,
               const CKTString& filterPattern, CKTString* path) {
  platform::FileDialogRequest request;
  request.save = save;
  request.title = Narrowed(title).GetNarrow();
  request.filterName = Narrowed(filterName).GetNarrow();
  request.filterPattern = Narrowed(filterPattern).GetNarrow();
  std::string chosen;
  if (!platform::RunFileDialog(request, &chosen)) return false;
  CKTString result(chosen.c_str());
  result.DecodeUTF8();
  *path = result;
  return true;
}

}  // namespace

int CMainWnd::GetVolume(int /*channel*/) { return m_sound->GetMainVolume(); }

void CMainWnd::SetVolume(int /*ignored*/, int volume) {
  // The player applies it to both channels of its wave device; no player, nothing to set.
  m_sound->SetMainVolume(volume);
}

void CMainWnd::ClearLauncher(CSurf* launcher) {
  if (launcher == nullptr || launcher == m_pLauncher) m_pLauncher = nullptr;
}

int CMainWnd::HandleAppLink(const char* /*folderUrl*/, const char* /*filePrefix*/,
                            const char* /*label*/) {
  return 0;
}

bool CMainWnd::OpenURL(const CKTString& text) {
  const std::string url = Narrowed(text).GetNarrow();
  if (!platform::IsWebAddress(url)) {
    LogError("address not opened: only http and https addresses are opened");
    return false;
  }
  // One line when no browser took it; xdg-open's own account of its tries is in the log.
  const auto noBrowser = [url](int status) {
    LogError("address not opened: no browser opened %.200s (xdg-open ended with status %d)", url.c_str(), status);
  };
  if (!platform::OpenWebAddress(url, noBrowser)) {
    LogError("address not opened: xdg-open could not be started");
    return false;
  }
  return true;
}

void CMainWnd::SaveFileDialog(int request, const CKTString& filterName,
                              const CKTString& filterPattern, const CKTString& title,
                              const CKTString& /*defaultExtension*/) {
  const CKTString name = Left(filterName, kMaxFilterText);
  const CKTString pattern = Left(filterPattern, kMaxFilterText - name.GetLength());
  CKTString path;
  const bool chosen = RunDialog(true, title, name, pattern, &path);
  if (!chosen || path.IsEmpty()) return;
  std::lock_guard<std::mutex> hold(m_receivedFileMutex);
  if (m_receivedFile != nullptr) {
    // What the earlier request received stays on the disk as it stands.
    m_receivedFile->Close();
    delete m_receivedFile;
    m_receivedFile = nullptr;
  }
  auto file = std::make_unique<CKTFile>(path);
  if (!file->Open(CKTFile::kModeWrite)) {
    LogError("save request %d: the chosen file cannot be created", request);
    return;
  }
  m_receivedFile = file.release();
  CKTMSG message(0, kCodeFileSaveReady, 0, 0);
  message.WriteI32(request);
  Send(&message);
}

void CMainWnd::OpenFileDialog(int request, const CKTString& filterName,
                              const CKTString& filterPattern, const CKTString& title,
                              const CKTString& defaultExtension) {
  const CKTString name = Left(filterName, kMaxFilterText);
  const CKTString pattern = Left(filterPattern, kMaxFilterText - name.GetLength());
  CKTString path;
  const bool chosen = RunDialog(false, title, name, pattern, &path);
  if (!chosen || path.IsEmpty()) return;
  auto file = std::make_unique<CKTFile>(path);
  if (!file->Open(CKTFile::kModeRead)) {
    LogError("open request %d: the chosen file cannot be read", request);
    return;
  }
  const uint32_t size = file->GetSize();
  // The name is the path less a dot and a three-letter extension and less its folder;
  // the extension is the path's last three characters.
  const std::u16string text = ToUnits(CKTString(path));
  std::u16string base = text.size() >= 4 ? text.substr(0, text.size() - 4) : std::u16string();
  const size_t slash = base.find_last_of(u'/');
  if (slash != std::u16string::npos) base = base.substr(slash + 1);
  const std::u16string extension = text.size() >= 3 ? text.substr(text.size() - 3) : text;
  CKTString extensionText(extension.c_str());
  const bool accepted = size <= kMaxSentFile && extensionText.CompareNoCase(defaultExtension) == 0;

  CKTMSG message(0, kCodeFileOpened, 0, 0);
  message.WriteI32(request);
  message.WriteString(CKTString(base.c_str()));
  message.WriteString(extensionText);
  message.WriteU8(accepted ? 1 : 0);
  if (accepted) {
    std::unique_ptr<uint8_t[]> content(new (std::nothrow) uint8_t[std::max<uint32_t>(size, 1)]);
    if (content != nullptr && (size == 0 || file->Read(content.get(), static_cast<int>(size)))) {
      message.WriteI32(static_cast<int32_t>(size));
      message.WriteBytes(content.get(), static_cast<int>(size));
      const uint32_t padding = (4 - size % 4) % 4;
      for (uint32_t i = 0; i < padding; ++i) message.WriteU8(0);
    } else {
      message.WriteI32(0);
    }
  }
  Send(&message);
  file->Close();
}
