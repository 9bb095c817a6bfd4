// The local device requests 21127 (worker thread), the file dialogs (their own thread), the
// upload (session thread) and the saved file's data 20135 (the dispatcher's thread).
#include "local_services.h"

#include <algorithm>
#include <vector>

#include "comportlist.h"
#include "desktop_tools.h"
#include "file_io.h"
#include "folder_ops.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "lumoconnection.h"
#include "mainwnd.h"
#include "removable_media.h"
#include "serialport.h"
#include "tunnel_server.h"

namespace {

// The radio configuration is a small text; anything larger is no radio file.
constexpr uint64_t kRadioFileLimit = 1000000;
// The filter buffer of the dialog holds 1024 bytes of UTF-16: both texts and three zeros.
constexpr int kFilterCharacters = 1024 / 2 - 3;

// Signed 64-bit, so the announced 32-bit lengths compare with it without wrapping. Handlers call
// it after reading the fields before the payload, when the cursor stands at the payload's first
// byte.
int64_t Remaining(const CKTMSG* message) {
  return static_cast<int64_t>(message->GetLength()) - message->GetCursor();
}

// EncodeUTF8 converts in place, so the work is done on a copy and the caller's text keeps its
// form.
std::string Utf8Of(const CKTString& text) {
  CKTString copy(text);
  copy.EncodeUTF8();
  return copy.GetNarrow();
}

// The text goes in through c_str(), so anything after an embedded zero byte is lost.
CKTString FromUtf8(const std::string& text) {
  CKTString result(text.c_str());
  result.DecodeUTF8();
  return result;
}

// The caller keeps ownership: most answers here live on the caller's stack and are gone soon after
// this returns. Without a session the answer is dropped, not queued.
void SendToController(CKTMSG* message) {
  if (CKTServer* session = GetGlobalServer()) {
    session->Send(message);
  } else {
    LogInfo("local answer %d dropped: no controller session", message->GetCode());
  }
}

// A folder the controller names is used only when it is, after resolving links, the root of
// a removable drive listed now; the answer is that root as listed.
bool RemovableRootOf(const std::string& folder, std::string* root) {
  // Only absolute paths pass. The ".." test is a plain substring search, so a harmless name such
  // as "/media/a..b" is refused too.
  if (folder.empty() || folder.front() != '/' || folder.find("..") != std::string::npos) {
    return false;
  }
  const std::string wanted = platform::CanonicalPath(folder);
  if (wanted.empty()) return false;
  for (const std::string& listed : platform::ListRemovableMountRoots()) {
    // Both sides are resolved before comparing, so a link to a drive's root matches while a folder
    // below the root does not. The root handed back is the resolved path ending in one slash,
    // "/media/stick" giving "/media/stick/", because callers append file names directly.
    if (platform::CanonicalPath(listed) == wanted) {
      *root = wanted == "/" ? wanted : wanted + "/";
      return true;
    }
  }
  return false;
}

// The root must already end in a slash, since the names are appended as they are. Either
// firmware.bin alone or app.bin together with boot.bin counts.
bool HoldsFirmware(const std::string& root) {
  return platform::RegularFileExists(root + "firmware.bin") ||
         (platform::RegularFileExists(root + "app.bin") &&
          platform::RegularFileExists(root + "boot.bin"));
}

std::string Cut(const std::string& text, size_t characters) {
  // Cut on a UTF-8 character boundary.
  const std::u16string wide = FromUtf8(text).GetWide();
  // Text that fits is returned untouched; only longer text goes through the conversion to wide
  // characters and back.
  if (wide.size() <= characters) return text;
  CKTString cut(wide.substr(0, characters).c_str());
  return Utf8Of(cut);
}

platform::FileDialogRequest DialogRequestOf(const StringQuintet& record, bool save) {
  platform::FileDialogRequest request;
  request.save = save;
  request.title = Utf8Of(record.title);
  // The two filter texts share 1024 / 2 - 3 = 509 characters. The pattern gets at most 509 / 2 =
  // 254 of them and the description whatever is left: a pattern of 5 characters leaves 504, a full
  // one still leaves 255.
  const std::string pattern = Cut(Utf8Of(record.pattern), kFilterCharacters / 2);
  const size_t patternChars = FromUtf8(pattern).GetLength();
  request.filterPattern = pattern;
  request.filterName = Cut(Utf8Of(record.description), kFilterCharacters - patternChars);
  request.defaultExtension = Utf8Of(record.defaultExtension);
  if (save) {
    request.fileName = Utf8Of(record.fileName);
    request.confirmOverwrite = true;
  }
  return request;
}

// Runs the dialog with the window's file-dialog flag set (the loop polls faster meanwhile);
// false when nothing was chosen or the window went while the dialog was open.
bool ChooseFile(CMainWnd* wnd, const CLocalServices& services, const StringQuintet& record,
                bool save, std::string* path) {
  const platform::FileDialogRequest request = DialogRequestOf(record, save);
  // Bit 0 is set for as long as the dialog is open. RunFileDialog blocks this thread until the
  // user answers.
  wnd->SetNodeFlags(wnd->GetNodeFlags() | 1);
  const bool chosen = platform::RunFileDialog(request, path);
  // StopLocalServices clears the owner and may stop waiting for this thread, so the window pointer
  // must not be touched once the owner differs. The flag is then left as it is and a chosen path
  // is discarded.
  if (services.owner.load() != wnd) return false;
  wnd->SetNodeFlags(wnd->GetNodeFlags() & ~1u);
  return chosen;
}

// Everything the dialog thread needs. The shared pointer keeps the services alive even after the
// window has let go of them; the window pointer may be used only while the services still name an
// owner. The thread takes over both the job and the record.
struct DialogJob {
  CMainWnd* window;
  std::shared_ptr<CLocalServices> services;
  StringQuintet* record;
  bool save;
};

uint32_t FileDialogThread(void* parameter) {
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(parameter));
  std::unique_ptr<StringQuintet> record(job->record);
  // The window may have stopped its services between the request and this thread's first step;
  // then no dialog opens.
  if (job->services->owner.load() != nullptr) {
    if (job->save) {
      job->window->SaveFileDialog(record.get());
    } else {
      job->window->OpenFileDialog(record.get());
    }
  }
  // Cleared last, after the chosen file has been read or created, because a new dialog may start
  // from this moment and StopLocalServices stops waiting once it sees false.
  job->services->dialogActive.store(false);
  return 0;
}

}  // namespace

CLocalServices::CLocalServices() = default;

// Drops a save that is still unfinished together with its partial file, and closes an upload's
// file.
CLocalServices::~CLocalServices() {
  std::lock_guard<std::mutex> hold(lock);
  serial.reset();
  DropUploadLocked();
  DropSaveLocked("the configurator ends");
}

namespace {
// Only a plain file the save made is removed: the dialog may have named a device or a link.
void RemoveSavedFile(const std::string& path) {
  platform::FileStatus status;
  if (platform::GetPathStatus(path, false, &status) && status.isRegular) platform::RemoveFile(path);
}
}  // namespace

// The caller holds the lock. A negative fd means there is no upload, so a repeated call closes
// nothing; the fresh state is what tells ServiceUpload to stop.
void CLocalServices::DropUploadLocked() {
  if (upload.fd >= 0) platform::CloseFile(upload.fd);
  upload = FileState();
}

// Recognises a late piece of a save that a newer one replaced, so that it is swallowed instead of
// spoiling the current file. Each entry keeps the old save's total and the offset expected next.
// With an entry of total 1000 and next 400, a piece at 400 matches by its offset; if the current
// save is known to have total 5000, a piece at 600 matches by its total alone. The caller holds
// the lock.
bool CLocalServices::TakeReplacedPieceLocked(int64_t total, int64_t offset, int64_t length) {
  // Once the current save's total is known, any total of a replaced save other than it marks
  // that save's piece; with the same total only the replaced save's next offset does.
  const bool otherTotal = save.fd >= 0 && save.total >= 0 && save.total != total;
  for (auto it = replaced.begin(); it != replaced.end(); ++it) {
    if (it->total != total || (it->next != offset && !otherTotal)) continue;
    // The expected offset only moves forward, so an earlier piece arriving late cannot set it
    // back. Once it reaches the total no more pieces are due and the entry goes; the return
    // follows at once because erasing invalidates the iterator.
    it->next = std::max(it->next, offset + length);
    if (it->next >= it->total) replaced.erase(it);
    return true;
  }
  return false;
}

void CLocalServices::DropSaveLocked(const char* why) {
  if (save.fd < 0) return;
  platform::CloseFile(save.fd);
  // A negative total means no piece has arrived yet, which counts as unfinished. A file that got
  // all its bytes is closed and kept; any other is deleted, so no truncated file is left looking
  // like a good one.
  if (save.total < 0 || save.done < save.total) {
    LogError("WARN: saved file %s removed: %s before its last byte", save.path.c_str(), why);
    RemoveSavedFile(save.path);
  }
  save = FileState();
}

std::shared_ptr<CLocalServices> CMainWnd::GetLocalServices() {
  // Several threads ask for the services and any of them may be first, so creation runs exactly
  // once. The owner is set only here: after StopLocalServices has cleared it, it stays null and
  // later dialog jobs end without opening anything.
  std::call_once(m_localServicesOnce, [this] {
    m_localServices = std::make_shared<CLocalServices>();
    m_localServices->owner.store(this);
  });
  return m_localServices;
}

void CMainWnd::StopLocalServices() {
  std::shared_ptr<CLocalServices> services = GetLocalServices();
  // Cleared before the wait, so a dialog that closes meanwhile finds no owner and leaves the
  // window alone. The wait must also come before the lock is taken, because the dialog thread
  // needs that lock to finish storing its file; holding it here would stall both for the full five
  // seconds.
  services->owner.store(nullptr);
  // A dialog still open keeps the services alive through its job; it finds no owner.
  if (services->dialogActive.load() && !services->dialogThread.Wait(5000)) {
    services->dialogThread.Detach();
  }
  std::lock_guard<std::mutex> hold(services->lock);
  services->serial.reset();
  services->DropUploadLocked();
  services->DropSaveLocked("the session ends");
  // Late pieces of earlier saves need no recognising once the session is over.
  services->replaced.clear();
}

// Answer for the serial sub-commands 4 to 6: four 32-bit words, 16 bytes in all. It goes out as a
// surface event, unlike the radio and drive answers, which use the local device reply.
void CMainWnd::SendSerialResult(int requesterId, int subCommand, int result) {
  CKTMSG answer(0, LocalCodes::kSurfaceEvent, 16, 0);
  answer.WriteI32(requesterId);
  answer.WriteI32(LocalCodes::kSerialResultEvent);
  answer.WriteI32(subCommand);
  answer.WriteI32(result);
  SendToController(&answer);
}

// Enumerates the ports anew for each request. The count comes first, then for each port its
// number, friendly name and device path, so the reader knows how many groups follow.
void CMainWnd::SendComPortList(int requesterId) {
  CComPortList list;
  list.Refresh();
  CKTMSG answer(0, LocalCodes::kSurfaceEvent, 1024, 0);
  answer.WriteI32(requesterId);
  answer.WriteI32(LocalCodes::kComPortListEvent);
  answer.WriteI32(list.GetCount());
  for (int i = 0; i < list.GetCount(); ++i) {
    const CComPortEntry* entry = list.EntryAt(i);
    answer.WriteI32(entry->comNumber);
    answer.WriteString(entry->friendlyName);
    answer.WriteString(entry->devicePath);
  }
  SendToController(&answer);
}

void CMainWnd::HandleLocalDeviceRequest(CKTMSG* message) {
  const int32_t subCommand = message->ReadI32();
  // Sub-commands 3 to 6 carry their requester id right after the sub-command, while the others
  // have a selector word in between that must be 0. Reading a selector for 4, say, would swallow
  // the requester id and shift every later field.
  if (subCommand < 3 || subCommand > 6) {
    const int32_t selector = message->ReadI32();
    if (selector != 0) {
      LogInfo("local request %d with selector %d ignored", subCommand, selector);
      return;
    }
    if (subCommand < 0 || subCommand > 6) {
      LogError("WARN: local request with unknown sub-command %d ignored", subCommand);
      return;
    }
  }
  switch (subCommand) {
    // Lists only the removable drives that hold firmware files. Zero drives is still answered,
    // with a count of 0.
    case 0: {
      std::vector<std::string> roots;
      for (const std::string& root : platform::ListRemovableMountRoots()) {
        if (HoldsFirmware(root)) roots.push_back(root);
      }
      CKTMSG answer(0, LocalCodes::kLocalDeviceReply, 256, 0);
      answer.WriteI32(0);
      answer.WriteI32(0);
      answer.WriteI32(static_cast<int32_t>(roots.size()));
      for (const std::string& root : roots) answer.WriteString(FromUtf8(root));
      SendToController(&answer);
      return;
    }
    // A reply goes out in every case: a refused folder or two failed reads send a length of 0,
    // which looks the same to the controller as an empty radio.cfg.
    case 1: {
      const int32_t requesterId = message->ReadI32();
      const std::string folder = Utf8Of(message->ReadString());
      std::vector<uint8_t> bytes;
      std::string root;
      if (RemovableRootOf(folder, &root)) {
        const platform::WholeFileRead first =
            platform::ReadWholeFileNoFollow(root + "radio.cfg", &bytes, kRadioFileLimit);
        // An empty radio.cfg is the answer; the other file only when this one fails.
        if (first != platform::WholeFileRead::kOk &&
            platform::ReadWholeFileNoFollow(root + "radio_c.cfg", &bytes, kRadioFileLimit) !=
                platform::WholeFileRead::kOk) {
          // A failed read may have left bytes behind, and they must not be sent as the
          // configuration.
          bytes.clear();
        }
      } else {
        LogError("WARN: radio read refused: %s is no removable drive's root", folder.c_str());
      }
      CKTMSG answer(0, LocalCodes::kLocalDeviceReply, static_cast<int>(bytes.size()) + 32, 0);
      answer.WriteI32(1);
      answer.WriteI32(0);
      answer.WriteI32(requesterId);
      answer.WriteI32(static_cast<int32_t>(bytes.size()));
      answer.WriteBytesPadded(bytes.data(), static_cast<int>(bytes.size()));
      SendToController(&answer);
      return;
    }
    case 2: {
      const int32_t requesterId = message->ReadI32();
      const std::string folder = Utf8Of(message->ReadString());
      const int32_t n = message->ReadI32();
      int result = 0;
      std::string root;
      // The write below takes a bare pointer into the message, so the announced length must not
      // exceed what is left after the folder and the length word. With 100 bytes left, an n of 101
      // is refused; 0 is accepted.
      if (n < 0 || n > Remaining(message)) {
        LogError("WARN: radio write refused: %d bytes announced, %lld in the request", n,
                 static_cast<long long>(Remaining(message)));
      } else if (!RemovableRootOf(folder, &root)) {
        LogError("WARN: radio write refused: %s is no removable drive's root", folder.c_str());
      } else if (platform::WriteFileAnew(root + "radio.cfg", message->GetReadPtr(),
                                         static_cast<size_t>(n))) {
        result = 1;
      } else {
        LogError("WARN: radio write failed: %sradio.cfg", root.c_str());
      }
      CKTMSG answer(0, LocalCodes::kLocalDeviceReply, 16, 0);
      answer.WriteI32(2);
      answer.WriteI32(0);
      answer.WriteI32(requesterId);
      answer.WriteI32(result);
      SendToController(&answer);
      return;
    }
    case 3:
      SendComPortList(message->ReadI32());
      return;
    case 4: {
      const int32_t requesterId = message->ReadI32();
      const CKTString portName = message->ReadString();
      const int32_t baud = message->ReadI32();
      int result = 0;
      {
        std::shared_ptr<CLocalServices> services = GetLocalServices();
        std::lock_guard<std::mutex> hold(services->lock);
        // The previous port goes before the new one is opened, so the same device can be opened
        // again. A failed open therefore leaves no port at all, not the old one.
        services->serial.reset();
        auto port = std::make_unique<CSerialPort>();
        if (port->Open(portName, baud, requesterId) != 0) {
          services->serial = std::move(port);
          result = 1;
        }
      }
      SendSerialResult(requesterId, 4, result);
      return;
    }
    case 5: {
      const int32_t requesterId = message->ReadI32();
      int result = 0;
      {
        std::shared_ptr<CLocalServices> services = GetLocalServices();
        std::lock_guard<std::mutex> hold(services->lock);
        // The result tells whether there was a port to close; closing twice answers 1, then 0.
        result = services->serial != nullptr ? 1 : 0;
        services->serial.reset();
      }
      SendSerialResult(requesterId, 5, result);
      return;
    }
    case 6: {
      const int32_t requesterId = message->ReadI32();
      const int32_t n = message->ReadI32();
      int result = 0;
      if (n < 0 || n > Remaining(message)) {
        LogError("WARN: serial write refused: %d bytes announced, %lld in the request", n,
                 static_cast<long long>(Remaining(message)));
      } else {
        std::shared_ptr<CLocalServices> services = GetLocalServices();
        std::lock_guard<std::mutex> hold(services->lock);
        // The answer passes on what Write returned; it stays 0 when no port is open or the length
        // was refused. The lock keeps the port from being replaced during the write.
        if (services->serial != nullptr) result = services->serial->Write(message->GetReadPtr(), n);
      }
      SendSerialResult(requesterId, 6, result);
      return;
    }
    default:
      return;
  }
}

void CMainWnd::StartFileOpen(StringQuintet* record) { StartFileDialog(record, false); }

void CMainWnd::StartFileSave(StringQuintet* record) { StartFileDialog(record, true); }

void CMainWnd::StartFileDialog(StringQuintet* record, bool save) {
  // Takes ownership of the record at once, so it is freed on the early returns too; a null record
  // is ignored.
  std::unique_ptr<StringQuintet> owned(record);
  if (owned == nullptr) return;
  std::shared_ptr<CLocalServices> services = GetLocalServices();
  bool idle = false;
  // Testing and setting the flag in one atomic step lets only one of two simultaneous requests
  // through. Open and save share the flag, so one kind of dialog also blocks the other.
  if (!services->dialogActive.compare_exchange_strong(idle, true)) {
    ReportAssertion("mainwnd", save ? 4496 : 4513, 1);
    return;
  }
  auto* job = new DialogJob{this, services, owned.release(), save};
  services->dialogThread.Start(&FileDialogThread, job, 0, save ? "FileSave" : "FileOpen");
}

bool CMainWnd::IsFileDialogRunning() { return GetLocalServices()->dialogActive.load(); }

// Runs on the dialog thread. A small file is read and sent whole from here; a large one is only
// announced, and its open handle is left for ServiceUpload. Either way a chosen file that passes
// the checks ends an upload still under way.
void CMainWnd::OpenFileDialog(StringQuintet* record) {
  std::shared_ptr<CLocalServices> services = GetLocalServices();
  std::string path;
  if (!ChooseFile(this, *services, *record, false, &path)) return;
  const platform::FileHandle fd = platform::OpenFile(path, platform::FileAccess::kReadExisting);
  platform::FileStatus status;
  // Sizes and offsets travel as signed 32-bit words, which sets the upper limit. The size is taken
  // from the open handle, so it belongs to the very file that is read later.
  if (fd == platform::kInvalidFileHandle || !platform::GetFileStatus(fd, &status) ||
      !status.isRegular || status.size > static_cast<uint64_t>(INT32_MAX)) {
    LogError("WARN: chosen file %s cannot be sent", path.c_str());
    if (fd != platform::kInvalidFileHandle) platform::CloseFile(fd);
    return;
  }
  const int64_t size = static_cast<int64_t>(status.size);
  const CKTString shownPath = FromUtf8(path);
  if (size >= CLocalServices::kLargeFileBytes) {
    // The session thread sends it in chunks once the controller knows it comes.
    std::lock_guard<std::mutex> hold(services->lock);
    services->DropUploadLocked();
    CKTMSG announce(0, LocalCodes::kOpenFileLarge, 64 + static_cast<int>(path.size()) * 2, 0);
    announce.WriteI32(record->requesterId);
    announce.WriteString(shownPath);
    announce.WriteI32(static_cast<int32_t>(size));
    // Sent while the lock is held and before the upload is filled in. ServiceUpload needs the same
    // lock, so no chunk can be handed to the session ahead of the announcement.
    SendToController(&announce);
    // From here the upload owns the handle, and DropUploadLocked closes it.
    services->upload.fd = fd;
    services->upload.path = path;
    services->upload.requesterId = record->requesterId;
    services->upload.total = size;
    services->upload.done = 0;
    return;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t got = 0;
  const bool read = platform::ReadFile(fd, bytes.data(), bytes.size(), &got);
  platform::CloseFile(fd);
  // A file that shrank after its size was taken gives fewer bytes; nothing is sent then, since the
  // message would announce more than it holds.
  if (!read || got != bytes.size()) {
    LogError("WARN: chosen file %s could not be read whole", path.c_str());
    return;
  }
  {
    std::lock_guard<std::mutex> hold(services->lock);
    services->DropUploadLocked();
  }
  CKTMSG data(0, LocalCodes::kOpenFileData, static_cast<int>(size) + 128, 0);
  data.WriteI32(record->requesterId);
  data.WriteString(shownPath);
  data.WriteI32(static_cast<int32_t>(size));
  data.WriteBytesPadded(bytes.data(), static_cast<int>(size));
  SendToController(&data);
}

void CMainWnd::SaveFileDialog(StringQuintet* record) {
  std::shared_ptr<CLocalServices> services = GetLocalServices();
  std::string path;
  if (!ChooseFile(this, *services, *record, true, &path)) return;
  std::lock_guard<std::mutex> hold(services->lock);
  CLocalServices::FileState& old = services->save;
  // A replaced save whose total is known can be told by its pieces; one that had none yet
  // cannot (its first piece looks like the new save's).
  if (old.fd >= 0 && old.total > 0 && old.done < old.total) {
    // Must run before the drop below, which resets the state that old refers to. The bytes done so
    // far are the offset at which the old save's next piece is due.
    services->replaced.push_back({old.total, old.done});
    // The list is bounded: past the limit the oldest save is forgotten, being the least likely to
    // have pieces still on the way.
    if (services->replaced.size() > CLocalServices::kReplacedSavesKept) {
      services->replaced.pop_front();
    }
  }
  // The drop deletes an unfinished file, so it has to precede the creation: if the user picks the
  // same path again, the later order would delete the new file.
  services->DropSaveLocked("a new save replaced it");
  const platform::FileHandle fd = platform::OpenFile(path, platform::FileAccess::kCreateTruncate);
  if (fd == platform::kInvalidFileHandle) {
    LogError("WARN: %s cannot be created; the save is dropped", path.c_str());
    return;
  }
  services->save.fd = fd;
  services->save.path = path;
  services->save.requesterId = record->requesterId;
  // The controller hears of the save only after its state is filled in, and the lock is still
  // held, so the first piece finds an open file. When creation fails, no such message goes out.
  CKTMSG ready(0, LocalCodes::kSaveFileReady, 4, 0);
  ready.WriteI32(record->requesterId);
  SendToController(&ready);
}

// Appends one piece to the current save. A save of 1000 bytes may come as offset 0, length 600 and
// then offset 600, length 400; after the second the count reaches the total and the file is
// closed. The lock is held throughout, so a dialog cannot swap the save in the middle of a piece.
void CMainWnd::SaveFileData(CKTMSG* message) {
  int32_t total = 0;
  int32_t offset = 0;
  int32_t length = 0;
  const bool sized = message->ReadI32(total) && message->ReadI32(offset) && message->ReadI32(length);
  std::shared_ptr<CLocalServices> services = GetLocalServices();
  std::lock_guard<std::mutex> hold(services->lock);
  CLocalServices::FileState& save = services->save;
  // The sum is formed in 64 bits: offset 2000000000 plus length 500000000 would overflow a 32-bit
  // int and could slip past the comparison with the total.
  const bool wellFormed = sized && total >= 0 && offset >= 0 && length >= 0 &&
                          length <= Remaining(message) &&
                          static_cast<int64_t>(offset) + length <= total;
  // The first piece may bring any total, as none is known yet, but must start at offset 0; later
  // ones must repeat that total and begin exactly where the file ends.
  const bool continues = wellFormed && (save.total < 0 || total == save.total) &&
                         offset == save.done;
  // A piece that continues the current save is its own, even when a replaced save would
  // expect the same total and offset: the pieces say nothing more to tell them apart.
  if (!(save.fd >= 0 && continues) && wellFormed &&
      services->TakeReplacedPieceLocked(total, offset, length)) {
    LogInfo("save data of a replaced save dropped: total %d, offset %d, length %d", total, offset,
            length);
    return;
  }
  if (save.fd < 0) {
    LogInfo("save data without a save: ignored");
    return;
  }
  // The pieces are appended, so one that does not continue the file exactly would leave
  // other bytes on the disk than the controller sent: the whole save is refused.
  if (!continues) {
    LogError("WARN: save data refused: total %d, offset %d, length %d, %lld in the message, "
             "%lld bytes in the file",
             total, offset, length, static_cast<long long>(Remaining(message)),
             static_cast<long long>(save.done));
    // This deletes the partial file and leaves no current save, so the remaining pieces of this
    // one end in the branch above that ignores them.
    services->DropSaveLocked("a piece was refused");
    return;
  }
  save.total = total;
  if (!platform::WriteFile(save.fd, message->GetReadPtr(), static_cast<size_t>(length))) {
    services->DropSaveLocked("a write failed");
    return;
  }
  save.done += length;
  if (save.done >= save.total) {
    platform::CloseFile(save.fd);
    // An empty save leaves no file behind.
    if (save.total == 0) RemoveSavedFile(save.path);
    save = CLocalServices::FileState();
  }
}

// Sends at most one chunk per call and only while the connection is writable, so a large file does
// not pile up in the send queue; the caller has to keep calling. An unwritable connection leaves
// the upload as it is for the next call.
void CMainWnd::ServiceUpload() {
  std::shared_ptr<CLocalServices> services = GetLocalServices();
  CKTServer* session = GetGlobalServer();
  if (session == nullptr) return;
  CLumoConnection* connection = session->GetConnection();
  if (connection == nullptr || !connection->IsWritable()) return;
  std::unique_ptr<CKTMSG> chunk;
  {
    std::lock_guard<std::mutex> hold(services->lock);
    CLocalServices::FileState& upload = services->upload;
    if (upload.fd < 0) return;
    // The last chunk is just the remainder: a file of two and a half chunks goes out as three
    // messages.
    const int64_t length = std::min(upload.total - upload.done, CLocalServices::kUploadChunkBytes);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    size_t got = 0;
    // The read continues from the handle's own position, so chunks follow each other without
    // seeking. A short read means the file shrank; the upload ends and the controller is sent no
    // notice of it.
    if (!platform::ReadFile(upload.fd, bytes.data(), bytes.size(), &got) || got != bytes.size()) {
      LogError("WARN: upload of %s ended: the file could not be read", upload.path.c_str());
      services->DropUploadLocked();
      return;
    }
    chunk = std::make_unique<CKTMSG>(0, LocalCodes::kFileUploadChunk,
                                     static_cast<int>(length) + 32, 0);
    chunk->WriteI32(upload.requesterId);
    // The casts lose nothing, because OpenFileDialog turns away files above INT32_MAX bytes.
    chunk->WriteI32(static_cast<int32_t>(upload.total));
    chunk->WriteI32(static_cast<int32_t>(upload.done));
    chunk->WriteI32(static_cast<int32_t>(length));
    chunk->WriteBytesPadded(bytes.data(), static_cast<int>(length));
    upload.done += length;
    if (upload.done >= upload.total) services->DropUploadLocked();
  }
  // The chunk holds its own copy of the bytes, so it is sent after the lock is released and the
  // other services need not wait for the send.
  session->Send(chunk.get());
}

// Connects the window's methods to the hooks through which requests arrive. The two file hooks
// hand over ownership of their record. The tunnel hook answers with the local port, or 0 when
// there is no server or no tunnel.
void InstallLocalServiceHooks() {
  QuilletLocalServices hooks;
  hooks.HandleLocalDeviceRequest = [](CMainWnd* wnd, CKTMSG* request) {
    wnd->HandleLocalDeviceRequest(request);
  };
  hooks.StartFileSave = [](CMainWnd* wnd, StringQuintet* request) { wnd->StartFileSave(request); };
  hooks.StartFileOpen = [](CMainWnd* wnd, StringQuintet* request) { wnd->StartFileOpen(request); };
  hooks.GetTunnel = [](const CKTString& systemId, uint32_t address, uint16_t port) -> int {
    // One server per run, made by the first tunnel request.
    if (GetTunnelServer() == nullptr) CreateTunnelServer();
    CTunnelServer* server = GetTunnelServer();
    CTunnel* tunnel = server != nullptr ? server->GetTunnel(systemId, address, port) : nullptr;
    return tunnel != nullptr ? tunnel->GetLocalPort() : 0;
  };
  SetLocalServiceHooks(hooks);
}
