/*
 * The page that lists a system's recorded scan files and sends or deletes them. Rows are built
 * from the application data folder by matching file names against a prefix derived from the
 * system's id. Sending puts an overlay over the page, whose timer starts a thread that resolves
 * the controller, connects and passes the file on in chunks. The thread touches surfaces only
 * under the tree lock and gives up once the overlay is stopping. While an overlay exists the page
 * refuses to go back, delete or start another upload, because the thread reports to surfaces that
 * must stay alive until it is joined.
 */
#include "lidar_page.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "add_ctlr_page.h"
#include "app_data_folder.h"
#include "controller_list.h"
#include "file_io.h"
#include "folder_ops.h"
#include "graphstore.h"
#include "ktfile_path.h"
#include "ktfilefinder.h"
#include "ktmsg.h"
#include "ktquery.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktutil.h"
#include "launcher_button.h"
#include "launcher_hooks.h"
#include "launcher_icon.h"
#include "launcher_text.h"
#include "launcher_tree_lock.h"
#include "message_dialog.h"
#include "route_finder.h"
#include "start_page.h"
#include "surf_wait.h"

namespace scanstatus {
// SendScanFile returns pointers to these texts, which stay valid because the arrays have static
// storage.
const char kLocating[] = "Locating System Controller...";
// Spelt as the panel has always shown it.
const char kCannotLocate[] = "Cannot Locate Contoller";
const char kCannotConnect[] = "Cannot Connect to Controller";
const char kHeaderFailed[] = "Error In Transfer";
const char kOpenFailed[] = "Error Opening File";
const char kChunkFailed[] = "Error During Transfer";
const char kDone[] = "Done";
}  // namespace scanstatus

namespace {

constexpr int kTrashImageId = 17;
constexpr int kLeftCentred = 0x11;
constexpr int kCentred = 0x12;
constexpr int kMenubarStrip = 60;
constexpr int kPrefixLength = 12;  // "scan" and 8 digits
constexpr char kExtension[] = ".usdz";
// Length of the extension without its terminating zero. LoadScans compares with a UTF-16 literal
// of its own, so a new extension has to be changed in all three places.
constexpr int kExtensionLength = 5;
constexpr int kMaxScanNumber = 99;
constexpr int kScrollBarRoom = 24;  // the bar's 16 and a gap of 8
constexpr uint32_t kGreen = 0x00FF00;

// A label as 8-bit text: what is not Latin-1 shows as '?'. Only the label is narrowed;
// the path keeps the entry's own name.
CKTString NarrowLabel(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) out.push_back(c < 256 ? static_cast<char>(c) : '?');
  return CKTString(out.c_str());
}

std::string Narrowed(const CKTString& text) {
  // The conversion works in place, so it is done on a copy and the caller's text keeps its form.
  CKTString copy(text);
  copy.ConvertTochar();
  return copy.GetNarrow();
}

bool SendRequest(CKTQuery* query, CKTMSG* request) {
  CKTMSG* reply = nullptr;
  // The reply's content is not read: one reply per request is the whole agreement.
  return query->Query(&reply, request);
}

}  // namespace

// The number is padded to eight digits so that the prefix fills exactly kPrefixLength characters,
// which LoadScans relies on to cut out the label: a hash of 1234 gives "scan00001234".
std::string ScanFilePrefix(const CKTString& systemId) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "scan%08d", NameHash16(systemId));
  return prefix;
}

// Multiplies in 64 bits and rounds down, so 199 of 200 bytes is 99 and 100 appears only when all
// are counted. An empty file gives 0 instead of a division by zero.
int ScanUploadPercent(int64_t sent, int64_t total) {
  return total > 0 ? static_cast<int>(sent * 100 / total) : 0;
}

// Sends one header with the label, then the file's bytes, waiting on one query for each message,
// and returns the text to show. The header goes out before the file is opened, so an unreadable
// file is reported only after the receiver has had the label. The observer may be null; a timeout
// of 0 keeps the query's own.
const char* SendScanFile(const CKTString& path, const CKTString& label,
                         CScanUploadObserver* observer, uint32_t timeoutMs) {
  CKTQuery query;
  if (timeoutMs != 0) query.SetTimeout(timeoutMs);
  CKTMSG header(0, kScanUploadCode, 0, 0);
  // The first field tells the two message kinds apart under the one code: 0 for this header, 1 for
  // a chunk.
  header.WriteI32(0);
  header.WriteString(CKTString(Narrowed(label).c_str()));
  if (!SendRequest(&query, &header)) return scanstatus::kHeaderFailed;

  const std::string file = PathToUtf8(path);
  platform::FileStatus status;
  // Folders and other entries that are not plain files are turned away before the stream is
  // opened.
  if (!platform::GetPathStatus(file, true, &status) || !status.isRegular) {
    LogError("scan upload: %s is not a regular file", file.c_str());
    return scanstatus::kOpenFailed;
  }
  std::ifstream in(file, std::ios::binary);
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file, error);
  if (!in || error) {
    LogError("scan upload: cannot open %s", file.c_str());
    return scanstatus::kOpenFailed;
  }
  // The remaining count travels as a signed 32-bit field.
  if (size > static_cast<uintmax_t>(std::numeric_limits<int32_t>::max())) {
    LogError("scan upload: %s holds %ju bytes, more than a transfer can carry", file.c_str(), size);
    return scanstatus::kOpenFailed;
  }
  const int64_t total = static_cast<int64_t>(size);
  int64_t remaining = total;
  int64_t sent = 0;
  std::vector<char> buffer(kScanChunkBytes);
  // An empty file skips the loop altogether and counts as done after the header alone.
  while (remaining > 0) {
    // The stop request is looked at once per chunk, so a stop takes effect after the request in
    // progress has ended.
    if (observer != nullptr && observer->IsUploadStopped()) return scanstatus::kChunkFailed;
    const int n = static_cast<int>(std::min<int64_t>(remaining, kScanChunkBytes));
    // Both counts are moved on before the chunk is read, so the progress shown includes the chunk
    // about to go out.
    remaining -= n;
    sent += n;
    if (observer != nullptr) observer->OnScanProgress(ScanUploadPercent(sent, total));
    // A file that shrank since its size was read fails the transfer instead of sending
    // the buffer's stale bytes.
    if (!in.read(buffer.data(), n) || in.gcount() != n) {
      LogError("scan upload: %s ended early", file.c_str());
      return scanstatus::kChunkFailed;
    }
    CKTMSG chunk(0, kScanUploadCode, 0, 0);
    chunk.WriteI32(1);
    chunk.WriteI32(n);
    // This is what is left after this chunk, so the last one carries 0. A file of two and a half
    // chunks sends one and a half chunks' worth, then half, then 0.
    chunk.WriteI32(static_cast<int32_t>(remaining));
    chunk.WriteBytesPadded(buffer.data(), n);
    if (!SendRequest(&query, &chunk)) return scanstatus::kChunkFailed;
  }
  return scanstatus::kDone;
}

// ---- CTransmitScanOverlay

CTransmitScanOverlay::CTransmitScanOverlay(CUserLaunchLiDAR* page, CSavedSystemDef* system,
                                           const CKTString& path, const CKTString& label)
    : CLauncherSurf(page), m_pPage(page), m_path(path), m_label(label) {
  // The id and password are taken here; the upload thread works from these members and does not go
  // back to the system definition.
  if (system != nullptr) {
    m_systemId = system->GetID();
    m_password = system->GetPassword();
  }
  m_pBackdrop = new CLauncherRect(this, 0x000000, 1, 0);
  m_pBackdrop->CSurf::SetAlpha(128, 1);
  AddChild(m_pBackdrop);
  const CKTRect side(0, 0, 40, 40);
  m_pWait = new CSurfWaitGraphic2(this, 0, side, side, 1);
  AddChild(m_pWait);
  m_pWait->StartFrameTimer();
  m_pStatus = AddText(CKTString("Working..."), 1, kLeftCentred);
  m_pTrack = new CLauncherRect(this, 0x000000, 1, 4);
  AddChild(m_pTrack);
  // Linked after the track, so the filled part is drawn over it.
  m_pBar = new CLauncherRect(this, kGreen, 1, 4);
  AddChild(m_pBar);
  // The upload starts from the timer, not from here, so the object is fully built before a thread
  // can call into it.
  SetTimer(kStartMs, 0, 0);
}

CTransmitScanOverlay::~CTransmitScanOverlay() {
  // The session is closed so that a waiting request ends now, then the thread is joined
  // before the texts it changes go; it takes no tree lock from here on.
  if (m_stopping.exchange(1) == 0 && m_thread.IsStarted() && m_thread.IsRunning()) {
    if (CKTServer* session = GetGlobalServer()) session->Close();
  }
  m_thread.StopAndJoin();
}

// Timer 0 serves twice: its first expiry starts the upload, and after Finish it takes the overlay
// off the page. An expiry while the thread is still running starts nothing.
void CTransmitScanOverlay::OnTimerExpired(int index) {
  CLauncherSurf::OnTimerExpired(index);
  if (index != 0) return;
  if (m_finished) {
    if (m_pPage != nullptr) m_pPage->CloseTransmitOverlay();  // deletes this overlay
    return;
  }
  if (!m_thread.IsRunning()) m_thread.Start(&CTransmitScanOverlay::ThreadMain, this, 0, "TXusdz");
}

void CTransmitScanOverlay::OnProgressText(const CKTString& text, int /*replaceLast*/) {
  CLauncherTreeLock lock(&m_stopping);
  // The flag is read again after the lock is obtained, because a stop may have been requested
  // while waiting for it.
  if (!lock.Held() || m_stopping.load() != 0) return;
  m_pStatus->SetText(text);
}

void CTransmitScanOverlay::OnScanProgress(int percent) {
  CLauncherTreeLock lock(&m_stopping);
  if (!lock.Held() || m_stopping.load() != 0) return;
  m_percent = percent;
  // The bar's width depends on the percentage, not on the overlay's size, so no dirty bit would be
  // set by itself and the layouts are run directly.
  LayoutAll();
}

// Must be called with the tree lock held, as FinishLocked does. A second call changes the text but
// neither closes the session again nor restarts the timer, whose delay keeps the result readable
// before the overlay goes.
void CTransmitScanOverlay::Finish(const CKTString& text) {
  m_pWait->CSurf::SetAlpha(0, 1);
  m_pStatus->SetText(text);
  if (m_finished) return;
  m_finished = true;
  if (CKTServer* session = GetGlobalServer()) session->Close();
  SetTimer(kCloseMs, 0, 0);
}

void CTransmitScanOverlay::SetStatusLocked(const char* text) {
  CLauncherTreeLock lock(&m_stopping);
  if (!lock.Held() || m_stopping.load() != 0) return;
  m_pStatus->SetText(CKTString(text));
}

void CTransmitScanOverlay::FinishLocked(const char* text) {
  CLauncherTreeLock lock(&m_stopping);
  if (lock.Held() && m_stopping.load() == 0) {
    Finish(CKTString(text));
    return;
  }
  // Going away: the session is closed all the same.
  if (CKTServer* session = GetGlobalServer()) session->Close();
}

uint32_t CTransmitScanOverlay::ThreadMain(void* self) {
  // The raw pointer stays valid for the thread's whole run, because the destructor joins the
  // thread before the object goes.
  static_cast<CTransmitScanOverlay*>(self)->UploadThread();
  return 0;
}

// Runs on the worker thread: finds the route, connects, sends the file. Each way out passes
// through FinishLocked, so the session is closed whatever the outcome.
void CTransmitScanOverlay::UploadThread() {
  CKTServer* session = GetGlobalServer();
  SetStatusLocked(scanstatus::kLocating);
  if (session == nullptr) {
    FinishLocked(scanstatus::kCannotLocate);
    return;
  }
  RouteRecord route;
  bool found = false;
  {
    CSystemResolver resolver(nullptr, session->GetServerPool(1), session->GetServerPool(2));
    resolver.AddSystemName(Narrowed(m_systemId).c_str());
    found = resolver.Resolve(&route, kResolveMs);
  }
  // If the overlay is stopping, the text given here is not shown: FinishLocked sees the flag and
  // only closes the session.
  if (!found || m_stopping.load() != 0) {
    FinishLocked(scanstatus::kCannotLocate);
    return;
  }
  unsigned char image[kRouteRecordBytes];
  Route_WriteImage(route, image);
  // The password is handed to the session before ConnectRoute uses it.
  session->SetClientKind(0, m_password, 0);
  // The overlay passes itself as the receiver of the connection's progress texts. The stop flag is
  // tested after connecting too, so that no transfer begins for an overlay that is going away.
  if (session->ConnectRoute(m_systemId, this, image) != CKTServer::kResultConnected ||
      m_stopping.load() != 0) {
    FinishLocked(scanstatus::kCannotConnect);
    return;
  }
  FinishLocked(SendScanFile(m_path, m_label, this));
}

// With a font size of 20 the content is 36 high. In an overlay 400 wide, the wait graphic takes a
// 36 x 36 square at x 8 and the rest starts at 52 with a width of 340. The track is the bottom 8
// of that, half progress fills 170 of it, and the status text has the 28 above.
void CTransmitScanOverlay::Layout(const CKTRect& rect, int layout) {
  MoveSurfTo(m_pBackdrop, rect, layout);
  CKTRect r = InsetRect(rect, 8, 0, 8, 0);
  r.LimitHeightCentered(m_pStatus->GetFontSize() + 8 + 8);
  const int h = r.height;
  MoveSurfTo(m_pWait, r.LeftPart(h), layout);
  CKTRect rest = InsetRect(r, h + 8, 0, 0, 0);
  const CKTRect track = rest.BottomPart(std::min(8, rest.height));
  MoveSurfTo(m_pTrack, track, layout);
  MoveSurfTo(m_pBar, track.LeftPart(static_cast<int>(int64_t{m_percent} * track.width / 100)), layout);
  m_pStatus->Resize(InsetRect(rest, 0, 0, 0, track.height), layout);
}

// ---- CLiDARScan

CLiDARScan::CLiDARScan(CSurf* list, CUserLaunchLiDAR* page, const CKTString& path,
                       const CKTString& label)
    : CLauncherSurf(list), m_path(path), m_pPage(page) {
  m_pLabel = AddText(label, 1, kLeftCentred);
  m_pDelete = AddIconButton(kTrashImageId, 0);
  m_pDelete->SetFullSizeIcon();
  m_pSend = AddButton(CKTString("Send To Controller"), 0);
}

// Actions of other children are left unhandled with 0. During an upload the row's own buttons are
// swallowed with 1, so nothing further happens.
int CLiDARScan::OnChildAction(CSurf* child, int /*value*/) {
  if (child == nullptr || (child != m_pSend && child != m_pDelete)) return 0;
  // While an upload shows, the rows are not to change (the overlay's thread uses the page).
  if (m_pPage->GetOverlay() != nullptr) return 1;
  if (child == m_pSend) {
    m_pPage->StartTransmit(m_path, m_pLabel->GetText());
    return 1;
  }
  CKTString question;
  question.Format("Delete %s, are you sure?", Narrowed(m_pLabel->GetText()).c_str());
  CUserLaunchPage* host = m_pPage->GetHost();
  // The row itself is the dialog's handler, so it has to live until the dialog is closed. Without
  // a host no question is asked and nothing is deleted.
  if (host != nullptr) host->ShowDialog(new CConfirmDialog(host, question, this));
  return 1;
}

// The label gets the full width and the buttons lie over its right end. In a 400 x 40 row the
// buttons are 24 high: the send button is 4 x 24 = 96 wide at x 296, and the delete button is a 24
// x 24 square at x 264.
void CLiDARScan::Layout(const CKTRect& rect, int layout) {
  CKTRect r = InsetRect(rect, 8, 0, 8, 0);
  m_pLabel->Resize(r, layout);
  r = InsetRect(r, 0, 8, 0, 8);
  const int h = r.height;
  const CKTRect send = r.RightPart(std::min(4 * h, r.width));
  m_pSend->Resize(send, layout);
  m_pDelete->Resize(CKTRect(send.x - 8 - h, r.y, h, h), layout);
}

// DeleteScan rebuilds the list and so deletes this row, along with the path passed by reference.
// Nothing may use the row after this call.
void CLiDARScan::OnDialogOK() { m_pPage->DeleteScan(m_path); }

void CLiDARScan::OnDialogCancel() {
  if (CUserLaunchPage* host = m_pPage->GetHost()) host->CloseDialog();
}

// ---- CUserLaunchLiDAR

CUserLaunchLiDAR::CUserLaunchLiDAR(CUserLaunchPage* host, const CKTRect& rect0,
                                   const CKTRect& rect1, CSavedSystemDef* system)
    : CUserLaunchContent(host, rect0, rect1), m_pSystem(system) {
  m_pEmpty = new CLauncherText(this, CKTString("No Scans Recorded"), 1, kCentred);
  m_pList = new CLauncherScrollSurf(this);
  AddChild(m_pEmpty);
  AddChild(m_pList);
  // Comes last because the rows are created as children of the list.
  LoadScans();
}

CUserLaunchLiDAR::~CUserLaunchLiDAR() {
  // The overlay's thread is joined before the page it reports to goes.
  if (m_pOverlay != nullptr) {
    RemoveChild(m_pOverlay);
    delete m_pOverlay;
    m_pOverlay = nullptr;
  }
}

CUserLaunchMenubar* CUserLaunchLiDAR::CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                                    const CKTRect& rect1) {
  CKTString title;
  // Without a system the id part is empty and the title reads ": LiDAR".
  title.Format("%s: LiDAR", Narrowed(m_pSystem != nullptr ? m_pSystem->GetID() : CKTString("")).c_str());
  auto* bar = new CUserLaunchStdMenubar(host, this, rect0, rect1, title, kBackButton | kSecondButton);
  if (bar->GetSecondButton() != nullptr) bar->GetSecondButton()->SetText(CKTString("New Scan"));
  return bar;
}

// An index outside the filled slots gives null.
CLiDARScan* CUserLaunchLiDAR::GetScan(int index) const {
  return index >= 0 && index < m_count ? m_rows[index] : nullptr;
}

// Appends rows after those already present and stops at kMaxScans, so a reload must call
// RemoveRows first. Rows keep the order in which the finder returns the files.
void CUserLaunchLiDAR::LoadScans() {
  if (m_pSystem == nullptr) return;
  const std::string prefix = ScanFilePrefix(m_pSystem->GetID());
  const std::string folder = platform::AppDataFolder();
  CKTFileFinder finder(CKTString(folder.c_str()), CKTString("*.*"));
  KTFileFinderEntry entry;
  while (m_count < kMaxScans && finder.FindNextFile(&entry)) {
    if (CKTFileFinder::IsDirectoryEntry(entry) || entry.name == nullptr) continue;
    const std::u16string name(entry.name);
    // At least 17 characters are needed; shorter names would make the unsigned subtractions below
    // wrap. A name of exactly 17 passes with an empty label.
    if (name.size() < static_cast<size_t>(kPrefixLength + kExtensionLength)) continue;
    bool prefixMatches = true;
    for (int i = 0; i < kPrefixLength; ++i) {
      const char16_t c = name[i];
      // Characters beyond ASCII are rejected before std::tolower, which is defined only for
      // unsigned char values and EOF. The prefix is matched without regard to case.
      if (c > 127 || std::tolower(static_cast<int>(c)) != std::tolower(prefix[i])) {
        prefixMatches = false;
        break;
      }
    }
    if (!prefixMatches) continue;
    // The extension, unlike the prefix, must match in case: a name ending in ".USDZ" is left out.
    if (name.compare(name.size() - kExtensionLength, kExtensionLength, u".usdz") != 0) continue;
    CKTString path;
    finder.GetPath(&path, &entry);
    // What lies between prefix and extension is the label: "scan00001234Scan3.usdz" has 22
    // characters, so 22 - 12 - 5 = 5 are taken from position 12, giving "Scan3".
    const std::u16string label =
        name.substr(kPrefixLength, name.size() - kPrefixLength - kExtensionLength);
    auto* row = new CLiDARScan(m_pList, this, path, NarrowLabel(label));
    m_pList->AddChild(row);
    m_rows[m_count++] = row;
  }
}

// Builds the name from the same parts that LoadScans takes apart. A file system error counts as
// not existing, since this form of std::filesystem::exists then returns false instead of throwing.
int CUserLaunchLiDAR::ScanExists(const CKTString& label) {
  if (m_pSystem == nullptr) return 0;
  const std::string path = platform::AppDataFolder() + "/" + ScanFilePrefix(m_pSystem->GetID()) +
                           Narrowed(label) + kExtension;
  std::error_code error;
  return std::filesystem::exists(path, error) ? 1 : 0;
}

// Takes the lowest free number, so gaps are filled: with Scan1 and Scan3 present the result is
// Scan2. When 1 to 99 are all in use it returns Scan100 without looking that one up.
CKTString CUserLaunchLiDAR::NextScanLabel() {
  CKTString label;
  for (int i = 1; i <= kMaxScanNumber; ++i) {
    label.Format("Scan%d", i);
    if (ScanExists(label) == 0) return label;
  }
  label.Format("Scan%d", kMaxScanNumber + 1);
  return label;
}

int CUserLaunchLiDAR::OnMenubarButton2() {
  if (m_pSystem == nullptr || m_pOverlay != nullptr) return 1;
  const CKTString label = NextScanLabel();
  const std::string url = "file://" + platform::AppDataFolder();
  const LauncherHooks& hooks = GetLauncherHooks();
  // The hook gets folder, prefix and label as separate texts. The last two point into temporaries
  // that end with this statement, so the pointers hold only for the duration of the call.
  if (hooks.handleAppLink != nullptr) {
    hooks.handleAppLink(url.c_str(), ScanFilePrefix(m_pSystem->GetID()).c_str(),
                        Narrowed(label).c_str());
  }
  return 1;
}

int CUserLaunchLiDAR::OnBack() {
  // Kept while an upload shows: the page must outlive the overlay's thread.
  return m_pOverlay != nullptr ? 1 : 0;
}

void CUserLaunchLiDAR::RemoveRows() {
  for (int i = 0; i < m_count; ++i) {
    // Each row is unlinked before it is deleted, so the list does not keep a pointer to a dead
    // child.
    m_pList->RemoveChild(m_rows[i]);
    delete m_rows[i];
    m_rows[i] = nullptr;
  }
  m_count = 0;
}

void CUserLaunchLiDAR::OnActivate(int value) {
  CUserLaunchContent::OnActivate(value);
  // Only the value 2 rereads the folder; DeleteScan uses it too, to refresh the list after a
  // removal.
  if (value != 2) return;
  RemoveRows();
  LoadScans();
  m_dirty = kDirtyLayout0 | kDirtyLayout1;
  LayoutAll();
  Invalidate();
}

// One upload at a time: a second request is answered as handled and dropped. The overlay receives
// its size from this page's Layout, which is why the layouts run right after it is added.
int CUserLaunchLiDAR::StartTransmit(const CKTString& path, const CKTString& label) {
  if (m_pOverlay != nullptr) return 1;
  m_pOverlay = new CTransmitScanOverlay(this, m_pSystem, path, label);
  AddChild(m_pOverlay);
  m_dirty = kDirtyLayout0 | kDirtyLayout1;
  LayoutAll();
  Invalidate();
  return 1;
}

void CUserLaunchLiDAR::CloseTransmitOverlay() {
  if (m_pOverlay == nullptr) return;
  CTransmitScanOverlay* overlay = m_pOverlay;
  // Cleared before anything else, so the page counts as free again and its destructor will not
  // delete an overlay that is already queued for deletion.
  m_pOverlay = nullptr;
  RemoveChild(overlay);
  // Called from the overlay's own timer: its deletion waits for the UI thread's next flush.
  if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteSurf(overlay);
  } else {
    delete overlay;
  }
  Invalidate();
}

// The order matters: the dialog's handler is one of the rows, so the dialog is closed before the
// reload deletes them, and the path, which belongs to that row, is not used after that. If the
// file could not be removed, the failure is logged and the reload lists it again.
void CUserLaunchLiDAR::DeleteScan(const CKTString& path) {
  if (m_pOverlay != nullptr) return;
  if (!platform::RemoveFile(PathToUtf8(path))) LogError("scan not deleted: %s", PathToUtf8(path).c_str());
  if (CUserLaunchPage* host = GetHost()) host->CloseDialog();
  OnActivate(2);
}

void CUserLaunchLiDAR::Layout(const CKTRect& rect, int layout) {
  // The overlay covers the whole page, including the strip that is kept free for the menubar above
  // the list.
  if (m_pOverlay != nullptr) m_pOverlay->Resize(rect, layout);
  CKTRect r = InsetRect(rect, 0, kMenubarStrip, 0, 0);
  m_pList->Resize(r, layout);
  m_pEmpty->Resize(r, layout);
  m_pEmpty->SetAlpha(m_count == 0 ? 255 : 0);
  const int content = kRowHeight * m_count;
  // The content is at least as high as the view, so a short list does not report less than the
  // visible area.
  m_pList->SetContentSize(layout, r.width, std::max(r.height, content));
  // Room for the scroll bar is taken off only when the rows overflow: a list 400 wide then has
  // rows of 376.
  const int rowWidth = content > r.height ? std::max(0, r.width - kScrollBarRoom) : r.width;
  for (int i = 0; i < m_count; ++i) {
    m_rows[i]->Resize(CKTRect(0, kRowHeight * i, rowWidth, kRowHeight), layout);
  }
}

namespace {

CUserLaunchContent* MakeLiDARPageOf(CUserLaunchPage* host, CSavedSystemDef* system) {
  // A page needs both a host and a system; without either the maker returns null and builds
  // nothing.
  if (host == nullptr || system == nullptr) return nullptr;
  return new CUserLaunchLiDAR(host, host->GetLayoutSizeRect(0), host->GetLayoutSizeRect(1),
                              system);
}

CUserLaunchContent* MakeLiDARPage(const StartPageRequest& request) {
  return MakeLiDARPageOf(request.host, request.system);
}

}  // namespace

void RegisterLiDARPage() {
  RegisterStartPageMaker(StartPageTarget::kLiDAR, &MakeLiDARPage);
  // The add/edit page's LiDAR button opens the same page.
  RegisterLidarScansPageMaker(&MakeLiDARPageOf);
}
