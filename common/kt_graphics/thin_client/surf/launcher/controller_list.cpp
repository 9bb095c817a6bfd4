/*
 * Keeps the list of saved systems in memory and in one versioned binary file in the app data
 * folder. Construction loads the file and, where it is absent or of an early version, writes it
 * anew. Loading copies the whole file into memory and parses it field by field; a damaged flag
 * stays set until the last entry has been read. Saving looks at that flag first and keeps the old
 * file aside before replacing it. The list owns its entries and each entry owns its sub-entries,
 * so pointers handed out last only until the entry is removed or the list is loaded again.
 */
#include "controller_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app_data_folder.h"
#include "file_io.h"
#include "ktdelaywritefile.h"
#include "ktfile.h"
#include "ktfile_path.h"
#include "ktmemoryfile.h"
#include "ktreport.h"
#include "ktserver.h"
#include "serverpool.h"

namespace {

// Fixed numbers handed to ReportAssertion, so edits to this code do not change what is reported.
constexpr int kGetAtLine = 1321;
constexpr int kAppendLine = 1334;
// Files of this version or later carry everything the relay list reset is about.
constexpr int32_t kNoRewriteVersion = 7;

bool OpenPlain(CKTFile* file) { return file->Open(CKTFile::kModeRead); }

CControllerList::ReadOpener g_readOpener = &OpenPlain;

// The data folder is UTF-8; a path string holds it as UTF-16 so that PathToUtf8 gives the
// same bytes back (a narrow string would be taken as Latin-1).
CKTString StringFromUtf8(const std::string& text) {
  // A byte that cannot start a sequence, or a sequence cut off by the end of the text, becomes
  // U+FFFD, and decoding resumes at the next byte.
  std::u16string units;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
      units.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask strips the length bits of the lead byte. For C3 A9, extra is 1 and the mask 0x1F:
    // C3 gives 3, shifted to 0xC0, and A9 adds 0x29, which makes U+00E9.
    uint32_t code = extra == 0 ? lead : (lead & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += static_cast<size_t>(extra) + 1;
    // Code points past 16 bits need a surrogate pair: U+1F600 leaves 0xF600, whose upper part 0x3D
    // gives D83D and lower part 0x200 gives DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
  }
  return CKTString(units.c_str());
}

// Stores the bit pattern, so the value read back is exactly the one written.
bool WriteDouble(CKTFile* file, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return file->Write64(bits);
}

bool ReadDouble(CKTFile* file, double* value) {
  uint64_t bits = 0;
  if (!file->Read64(&bits)) return false;
  std::memcpy(value, &bits, sizeof bits);
  return true;
}

// The held record while the string it stands for is still empty; else the string.
bool WriteKeptString(CKTFile* file, const CKTString& text, const HeldStringRecord& held) {
  if (!held.empty() && text.IsEmpty()) return file->WriteBytes(held.data(), static_cast<int>(held.size()));
  return file->WriteStringRaw(text);
}

}  // namespace

// ---- Sub-entries and one saved system

bool CSavedSubEntry::SameAs(const CSavedSubEntry& other) const {
  // The numbers are compared exactly. A NaN differs even from itself, so an entry holding one
  // always makes SyncSubEntries replace the list.
  return key == other.key && text.Compare(other.text) == 0 && first == other.first &&
         second == other.second && third == other.third;
}

CSavedSystemDef::CSavedSystemDef() { m_password.MarkSecret(); }

CSavedSystemDef::~CSavedSystemDef() {
  ClearSubEntries();
  std::fill(m_heldPassword.begin(), m_heldPassword.end(), 0);
}

// The held record must go as well: if it stayed, setting an empty password would make
// WriteKeptString put the old record back into the file.
void CSavedSystemDef::SetPassword(const CKTString& password) {
  m_password = password;
  m_password.MarkSecret();
  std::fill(m_heldPassword.begin(), m_heldPassword.end(), 0);
  m_heldPassword.clear();
}

void CSavedSystemDef::ClearSubEntries() {
  while (!m_subEntries.IsEmpty()) delete static_cast<CSavedSubEntry*>(m_subEntries.RemoveHead());
}

CSavedSubEntry* CSavedSystemDef::GetSubEntry(int index) const {
  return static_cast<CSavedSubEntry*>(m_subEntries.GetAtIndex(index));
}

// Returns the first match. Files before version 6 carry no keys, so their entries all have the key
// a new entry starts with and cannot be told apart here.
CSavedSubEntry* CSavedSystemDef::FindSubEntry(int key) const {
  for (KTPosition pos = m_subEntries.GetHeadPosition(); pos != nullptr;) {
    auto* sub = static_cast<CSavedSubEntry*>(m_subEntries.GetNext(pos));
    if (sub->key == key) return sub;
  }
  return nullptr;
}

int CSavedSystemDef::SetSubEntry(int key, const CKTString& text, double first, double second,
                                 float third) {
  if (m_subEntries.GetCount() >= kMaxSubEntries) return 0;
  CSavedSubEntry* sub = FindSubEntry(key);
  if (sub == nullptr) {
    sub = new CSavedSubEntry;
    sub->key = key;
    m_subEntries.AddTail(sub);
  }
  sub->text = text;
  // Dropped for the same reason as in SetPassword: an empty new text must not bring the old record
  // back.
  sub->heldText.clear();
  sub->first = first;
  sub->second = second;
  sub->third = third;
  return 1;
}

int CSavedSystemDef::RemoveSubEntry(int key) {
  CSavedSubEntry* sub = FindSubEntry(key);
  if (sub == nullptr) return 0;
  m_subEntries.Remove(sub);
  delete sub;
  return 1;
}

// Makes this list a copy of the other one and returns 1, or returns 0 if nothing differs. Entries
// are compared pair by pair, so the same entries in another order count as a change.
int CSavedSystemDef::SyncSubEntries(const CKTObList& other) {
  // Equal counts also guarantee that the walk through this list does not run past its end.
  if (other.GetCount() == m_subEntries.GetCount()) {
    bool same = true;
    KTPosition mine = m_subEntries.GetHeadPosition();
    for (KTPosition pos = other.GetHeadPosition(); pos != nullptr && same;) {
      auto* theirs = static_cast<CSavedSubEntry*>(other.GetNext(pos));
      same = static_cast<CSavedSubEntry*>(m_subEntries.GetNext(mine))->SameAs(*theirs);
    }
    if (same) return 0;
  }
  ClearSubEntries();
  for (KTPosition pos = other.GetHeadPosition(); pos != nullptr;) {
    // Copies, because each list deletes its own entries.
    m_subEntries.AddTail(new CSavedSubEntry(*static_cast<CSavedSubEntry*>(other.GetNext(pos))));
  }
  return 1;
}

// Reads the fields that the given layout has; the others keep their defaults. A version 5 entry,
// for example, has flags, a name and sub-entries without keys, but no login value or last address.
// After a failure the entry is half filled and the caller has to delete it, which also frees the
// sub-entries read so far.
bool CSavedSystemDef::Read(CKTFile* file, int version) {
  if (!file->ReadString(&m_id, &m_heldId) || !file->ReadString(&m_password, &m_heldPassword)) return false;
  m_password.MarkSecret();
  if (version >= 2 && !file->Read32(&m_flags)) return false;
  if (version >= 4) {
    int32_t named = 0;
    if (!file->Read32(&named) || !file->ReadString(&m_name, &m_heldName)) return false;
    m_named = named;
  }
  if (version >= 5) {
    int32_t count = 0;
    if (!file->Read32(&count)) return false;
    // Checked before the loop, so a damaged count cannot cause a long run of allocations.
    if (count < 0 || count > kMaxSubEntries) {
      LogError("WARN: %s: saved system with %d sub-entries refused", CControllerList::kFileName,
               static_cast<int>(count));
      return false;
    }
    for (int32_t i = 0; i < count; ++i) {
      auto* sub = new CSavedSubEntry;
      uint32_t thirdBits = 0;
      const bool read = (version < 6 || file->Read32(&sub->key)) && file->ReadString(&sub->text, &sub->heldText) &&
                        ReadDouble(file, &sub->first) && ReadDouble(file, &sub->second) &&
                        file->Read32(&thirdBits);
      if (!read) {
        delete sub;
        return false;
      }
      std::memcpy(&sub->third, &thirdBits, sizeof thirdBits);
      m_subEntries.AddTail(sub);
    }
  }
  if (version >= 8 && !file->Read32(&m_loginValue)) return false;
  if (version >= 9 && !file->ReadString(&m_lastAddress, &m_heldLastAddress)) return false;
  return true;
}

// Writes the newest layout whatever version is passed. The order of the fields must match Read,
// and a new field needs a higher file version and a version test there.
bool CSavedSystemDef::Write(CKTFile* file, int) const {
  if (!WriteKeptString(file, m_id, m_heldId) || !WriteKeptString(file, m_password, m_heldPassword) ||
      !file->Write32(m_flags) || !file->Write32(m_named) || !WriteKeptString(file, m_name, m_heldName) ||
      !file->Write32(static_cast<int32_t>(m_subEntries.GetCount()))) {
    return false;
  }
  for (KTPosition pos = m_subEntries.GetHeadPosition(); pos != nullptr;) {
    auto* sub = static_cast<const CSavedSubEntry*>(m_subEntries.GetNext(pos));
    file->Write32(sub->key);
    WriteKeptString(file, sub->text, sub->heldText);
    WriteDouble(file, sub->first);
    WriteDouble(file, sub->second);
    file->Write32(sub->third);
  }
  return file->Write32(m_loginValue) && WriteKeptString(file, m_lastAddress, m_heldLastAddress);
}

// ---- The list

void CControllerList::SetReadOpener(ReadOpener opener) {
  g_readOpener = opener != nullptr ? opener : &OpenPlain;
}

CControllerList::CControllerList() {
  // Whether the file exists is noted before loading, since Load returns false both for a missing
  // file and for a damaged one.
  platform::FileStatus status;
  const bool existed = platform::GetPathStatus(PathToUtf8(GetPath()), true, &status);
  Load();
  // A fresh file only where none exists: one that exists but could not be read at all
  // (version 0) stays as it is until a save keeps it aside.
  const bool rewrite = !existed || (m_version > 0 && m_version < kNoRewriteVersion);
  if (!rewrite) return;
  if (CKTServer* server = GetGlobalServer()) {
    if (CServerPool* pool = server->GetServerPool(CServerPool::kKindV1)) {
      pool->SetDefaults(CServerPool::kKindV1);
      pool->UpdateChecksum();
    }
  }
  // If an early file was damaged part way, the entries before the damage are written here, after
  // Save has kept the whole old file aside.
  Save();
}

CControllerList::~CControllerList() { Clear(); }

CKTString CControllerList::GetPath() {
  return StringFromUtf8(platform::AppDataFolder() + "/" + kFileName);
}

bool CControllerList::OpenForRead(CKTFile* file) const { return g_readOpener(file); }

bool CControllerList::Load() {
  Clear();
  // A missing file is no damage: the flag stays false and the next Save has nothing to keep aside.
  m_damagedOnDisk = false;
  const CKTString path = GetPath();
  platform::FileStatus status;
  const bool exists = platform::GetPathStatus(PathToUtf8(path), true, &status);
  CKTFile file(path);
  if (!OpenForRead(&file)) {
    if (exists) {
      LogError("ERROR: %s exists but cannot be opened (%s); it is kept", kFileName,
               platform::OpenFailureText(errno).c_str());
      m_damagedOnDisk = true;
    }
    return false;
  }
  // Anything below ends the load early: the file is kept aside before it is replaced.
  m_damagedOnDisk = true;
  // Parsed from memory: a record-by-record read of the file costs a system call per field.
  const uint32_t size = file.GetSize();
  // The limit comes before the buffers are allocated, as the size is whatever lies on disk.
  if (size > kMaxFileBytes) {
    LogError("WARN: %s of %u bytes is larger than any list it can hold", kFileName,
             static_cast<unsigned>(size));
    return false;
  }
  CMemoryFile content(size, 1024, 0);
  std::vector<uint8_t> bytes(size);
  if (size > 0 && (!file.Read(bytes.data(), static_cast<int>(size)) ||
                   !content.Write(bytes.data(), static_cast<int>(size)))) {
    LogError("WARN: %s could not be read", kFileName);
    return false;
  }
  file.Close();
  content.Open(CKTFile::kModeRead);
  return Parse(&content);
}

bool CControllerList::Parse(CKTFile* source) {
  CKTFile& file = *source;
  int32_t version = 0;
  if (!file.Read32(&version)) {
    LogError("WARN: %s ends before its version", kFileName);
    return false;
  }
  if (version < 1) {
    LogError("WARN: %s: version %d refused", kFileName, static_cast<int>(version));
    return false;
  }
  // The member keeps the file's own version for the constructor's decision, while the layout is
  // capped at the newest one known here.
  m_version = version;
  const int layout = version > kFileVersion ? kFileVersion : version;
  if (layout >= 3 && !file.Read32(&m_autoConnect)) {
    LogError("WARN: %s ends before its auto-connect flag", kFileName);
    return false;
  }
  int32_t count = 0;
  if (!file.Read32(&count) || count < 0 || count > static_cast<int32_t>(kMaxEntries)) {
    LogError("WARN: %s: bad or missing count (%d)", kFileName, static_cast<int>(count));
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    auto* entry = new CSavedSystemDef;
    if (!entry->Read(&file, layout)) {
      LogError("WARN: %s: saved system %d of %d is damaged; it and the rest are dropped",
               kFileName, static_cast<int>(i), static_cast<int>(count));
      delete entry;
      return false;
    }
    // The list owns the entry from here on. Entries read before a damaged one stay in the list
    // even though Parse returns false.
    Append(entry);
  }
  // Reached only when each announced entry was read; every earlier return leaves the flag set for
  // Save.
  m_damagedOnDisk = false;
  return true;
}

// A regular file is copied, not moved, so the original stays in place until Save replaces it. If
// it cannot be read, the result is false and Save leaves it alone.
bool CControllerList::KeepDamagedFile() {
  const CKTString path = GetPath();
  CKTString backupPath(path);
  backupPath.Append(kDamagedSuffix);
  // A FIFO, device, socket or folder in the file's place holds no list to copy: it is moved
  // aside whole, so that the new file can take its name.
  if (!platform::IsRegularFileOrMissing(PathToUtf8(path))) {
    return std::rename(PathToUtf8(path).c_str(), PathToUtf8(backupPath).c_str()) == 0;
  }
  CKTFile source(path);
  if (!OpenForRead(&source)) return false;
  const uint32_t size = source.GetSize();
  std::vector<uint8_t> bytes(size);
  if (size > 0 && !source.Read(bytes.data(), static_cast<int>(size))) return false;
  CDelayWriteFile backup(backupPath);
  backup.SetPermissions(platform::kPrivateFilePermissions);
  backup.Open(CKTFile::kModeWrite);
  if (size > 0 && !backup.Write(bytes.data(), static_cast<int>(size))) {
    backup.Truncate(0);
    return false;
  }
  // An empty file counts as damaged, because it has no version, so an empty copy has to succeed
  // too.
  return backup.CommitEvenIfEmpty();
}

bool CControllerList::Save() {
  if (m_damagedOnDisk) {
    if (!KeepDamagedFile()) {
      LogError("ERROR: %s could not be kept as %s%s; not replaced", kFileName, kFileName,
               kDamagedSuffix);
      return false;
    }
    // Cleared once the copy exists, so later saves do not overwrite it with the new, sound file.
    m_damagedOnDisk = false;
  }
  platform::EnsureFolderTree(platform::AppDataFolder(), 0700);
  // Passwords are in it: readable by the owner only, and replaced whole or not at all.
  CDelayWriteFile file(GetPath());
  file.SetPermissions(platform::kPrivateFilePermissions);
  file.Open(CKTFile::kModeWrite);
  // The header has the order Parse expects: version, auto-connect flag, count.
  bool ok = file.Write32(kFileVersion) && file.Write32(m_autoConnect) &&
            file.Write32(static_cast<int32_t>(m_count));
  for (unsigned i = 0; ok && i < m_count; ++i) ok = m_entries[i]->Write(&file, kFileVersion);
  if (!ok) {
    LogError("ERROR: %s not written: a saved system does not fit its record", kFileName);
    file.Truncate(0);
    return false;
  }
  return file.CommitEvenIfEmpty();
}

CSavedSystemDef* CControllerList::GetAt(unsigned index) const {
  if (index >= m_count) {
    ReportAssertion("controllerlist", kGetAtLine, 1);
    return nullptr;
  }
  return m_entries[index];
}

CSavedSystemDef* CControllerList::FindByID(const CKTString& id) const {
  for (unsigned i = 0; i < m_count; ++i) {
    if (m_entries[i]->GetID().Compare(id) == 0) return m_entries[i];
  }
  return nullptr;
}

// Looks for the very object, not for an equal id; -1 means it is not in the list.
int CControllerList::IndexOf(const CSavedSystemDef* entry) const {
  for (unsigned i = 0; i < m_count; ++i) {
    if (m_entries[i] == entry) return static_cast<int>(i);
  }
  return -1;
}

// Takes ownership in every case: when the list is full the entry is deleted, so the caller must
// not touch it afterwards without knowing there was room.
void CControllerList::Append(CSavedSystemDef* entry) {
  if (entry == nullptr) return;
  if (m_count >= kMaxEntries) {
    ReportAssertion("controllerlist", kAppendLine, 1);
    delete entry;
    return;
  }
  m_entries[m_count++] = entry;
}

// Closes the gap and keeps the order: removing B from A, B, C leaves A, C and a null third slot.
// An entry that is not in the list is not deleted.
void CControllerList::Remove(CSavedSystemDef* entry) {
  if (entry == nullptr) return;
  unsigned kept = 0;
  bool found = false;
  for (unsigned i = 0; i < m_count; ++i) {
    if (m_entries[i] == entry) {
      found = true;
    } else {
      m_entries[kept++] = m_entries[i];
    }
  }
  for (unsigned i = kept; i < m_count; ++i) m_entries[i] = nullptr;
  m_count = kept;
  if (found) delete entry;
}

void CControllerList::Clear() {
  for (unsigned i = 0; i < m_count; ++i) {
    delete m_entries[i];
    m_entries[i] = nullptr;
  }
  m_count = 0;
}

void CControllerList::AddOrUpdate(const CKTString& id, const CKTString& name,
                                  const CKTString& password) {
  CSavedSystemDef* entry = FindByID(id);
  if (entry == nullptr) {
    // Tested before Append, which would delete the new entry while it is still used below.
    if (m_count >= kMaxEntries) return;
    entry = new CSavedSystemDef;
    Append(entry);
  }
  entry->SetID(id);
  entry->SetName(name);
  entry->SetPassword(password);
  entry->SetNamed(1);
  Save();
}

void CControllerList::SetEntryValue(unsigned index, int value) {
  // An unchanged value returns early and saves a rewrite of the whole file.
  if (index >= m_count || m_entries[index]->GetLoginValue() == value) return;
  m_entries[index]->SetLoginValue(value);
  Save();
}

// This and the two methods below change memory only, unlike AddOrUpdate; the change reaches the
// file with the next Save. An unknown id gives 0, the same as no change.
int CControllerList::RemoveSubEntry(const CKTString& id, int key) {
  CSavedSystemDef* entry = FindByID(id);
  return entry != nullptr ? entry->RemoveSubEntry(key) : 0;
}

int CControllerList::SetSubEntry(const CKTString& id, int key, const CKTString& text, double first,
                                 double second, float third) {
  CSavedSystemDef* entry = FindByID(id);
  return entry != nullptr ? entry->SetSubEntry(key, text, first, second, third) : 0;
}

int CControllerList::SyncSubEntries(const CKTString& id, const CKTObList& other) {
  CSavedSystemDef* entry = FindByID(id);
  return entry != nullptr ? entry->SyncSubEntries(other) : 0;
}
