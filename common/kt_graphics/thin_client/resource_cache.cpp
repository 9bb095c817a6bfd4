/*
 * Stores byte blocks on disk under their 16-byte hashes and keeps an in-memory list of the hashes
 * present. ScanCache fills that list from the folder; afterwards Store adds to it and Delete takes
 * from it, and Load hands an entry it can't read to Delete. An empty m_directory means there is no
 * cache, and the file methods test for it before touching the disk. m_listLock guards the list
 * alone: file work runs outside it, and since the mutex is not recursive, Delete must not be
 * called with it held.
 */
#include "resource_cache.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "file_io.h"
#include "folder_ops.h"
#include "ktdelaywritefile.h"
#include "ktfile.h"
#include "ktfile_path.h"
#include "ktfilefinder.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktstring.h"

namespace {

constexpr char kVersionFileName[] = "version.info";
constexpr size_t kCacheNameLength = 36;  // 32 hex digits + ".res"

// Gives 0..15 for a digit in either case ('a' and 'A' are both 10) and -1 for any other character,
// which makes HashFromName reject the name.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hash a cache file name stands for; false for any other name.
bool HashFromName(const std::string& name, uint8_t hash[16]) {
  if (name.size() != kCacheNameLength) return false;
  std::string extension = name.substr(32);
  // The cast keeps a byte above 127 from reaching tolower as a negative number, for which its
  // behaviour is undefined.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".res") return false;
  for (int i = 0; i < 16; ++i) {
    const int high = HexValue(name[static_cast<size_t>(2 * i)]);
    const int low = HexValue(name[static_cast<size_t>(2 * i + 1)]);
    if (high < 0 || low < 0) return false;
    // High digit first: "A7" gives 10 * 16 + 7 = 167.
    hash[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

// The platform:: calls here take this UTF-8 form, while the file and finder classes take a
// CKTString.
std::string Utf8(const std::string& latin1Path) { return PathToUtf8(CKTString(latin1Path.c_str())); }

}  // namespace

void CResourceData::Allocate(int n) {
  m_data.reset();
  m_length = 0;
  if (n < 0 || n > kMaxAllocate) return;
  // The byte beyond n is neither initialised nor counted in m_length. If the allocation fails,
  // nothrow gives null and the length stays 0.
  m_data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(n) + 1]);
  if (m_data) m_length = n;
}

CResourceManager::CResourceManager(const std::string& directory) {
  if (directory.size() <= kMaxDirectoryLength) m_directory = directory;
}

std::string CResourceManager::MakeFileName(const uint8_t hash[16]) const {
  char hex[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands at index 32, the final element of hex.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", hash[i]);
  return m_directory + "/" + hex + ".res";
}

bool CResourceManager::Store(const uint8_t hash[16], int kind, const uint8_t* bytes,
                             int length) {
  if (m_directory.empty()) return false;
  if (length < 1 || length > kMaxResourceLength || bytes == nullptr) {
    // Load never reads such an entry back, and every login would advertise it.
    LogError("ERROR: resource of %d bytes not cached", length);
    return false;
  }
  const std::string name = MakeFileName(hash);
  platform::FileStatus status;
  if (platform::GetPathStatus(Utf8(name), false, &status) && !status.isRegular) {
    LogError("ERROR: %s is not a plain file; not replaced", name.c_str());
    return false;
  }
  bool ok;
  {
    // Collected in memory, then written beside the final name and renamed over it, so no
    // reader ever finds half an entry.
    CDelayWriteFile file{CKTString(name.c_str())};
    // The chain stops at the first failure, so Commit is reached only after kind, length and bytes
    // were all accepted. Load reads the fields in this same order.
    ok = file.Open(CKTFile::kModeWrite) && file.Write32(static_cast<int32_t>(kind)) &&
         file.Write32(static_cast<int32_t>(length)) && file.Write(bytes, length) &&
         file.Commit();
  }
  if (!ok) {
    LogError("ERROR: could not store resource %s", name.c_str());
    return false;
  }
  // The hash is listed only once the file is in place, so a failed Store leaves the list as it
  // was.
  std::lock_guard<std::mutex> guard(m_listLock);
  AddHash(hash);
  return true;
}

bool CResourceManager::Load(const uint8_t hash[16], CResourceData* data) {
  const std::string name = MakeFileName(hash);
  bool ok = false;
  platform::FileStatus status;
  // A link or a folder under a cache name is no entry of ours.
  if (!m_directory.empty() && data != nullptr &&
      platform::GetPathStatus(Utf8(name), false, &status) && status.isRegular) {
    CKTFile file{CKTString(name.c_str())};
    int32_t kind = 0;
    int32_t length = 0;
    // The stored length is checked against the file's size before any memory is taken: with 8
    // bytes of header, a length of 100 needs at least 108 bytes. Bytes past that are ignored.
    if (file.Open(CKTFile::kModeRead) && file.Read32(&kind) && file.Read32(&length) &&
        length >= 1 && length <= kMaxResourceLength &&
        int64_t{length} + 8 <= static_cast<int64_t>(status.size)) {
      data->Allocate(length);
      // Allocate returns nothing, so a refused or failed block shows only as a different length.
      ok = data->GetLength() == length && file.Read(data->GetData(), length);
      if (ok) data->SetKind(kind);
    }
    // Closed first, because Delete below may remove this very file.
    file.Close();
  }
  if (!ok) {
    LogError("Error Could not load resource: %s", name.c_str());
    // A negative size just drops the block, so the caller sees length 0 instead of partly read
    // bytes.
    if (data != nullptr) data->Allocate(-1);
    Delete(hash);
  }
  return ok;
}

void CResourceManager::Delete(const uint8_t hash[16]) {
  if (!m_directory.empty()) {
    const std::string path = Utf8(MakeFileName(hash));
    platform::FileStatus status;
    // Never a folder; a link goes as a link.
    if (platform::GetPathStatus(path, false, &status) && !status.isDirectory) {
      platform::RemoveFile(path);
    }
  }
  // The hash leaves the list even when no file was removed.
  std::lock_guard<std::mutex> guard(m_listLock);
  RemoveHash(hash);
}

void CResourceManager::ScanCache() {
  {
    // The lock is released during the folder walk. A hash that Store adds meanwhile stays listed,
    // and AddHash skips it if the walk found it too.
    std::lock_guard<std::mutex> guard(m_listLock);
    m_hashes.clear();
  }
  if (m_directory.empty()) return;
  WriteVersionStamp();
  std::vector<std::array<uint8_t, 16>> found;
  CKTFileFinder finder(CKTString(m_directory.c_str()), CKTString("*.*"));
  KTFileFinderEntry entry;
  while (finder.FindNext(&entry)) {
    if (CKTFileFinder::IsDirectoryEntry(entry) || entry.name == nullptr) continue;
    CKTString name(entry.name);
    if (!name.ConvertTochar()) continue;
    std::array<uint8_t, 16> hash{};
    // The version file fails this test by its length.
    if (!HashFromName(name.GetNarrow(), hash.data())) continue;
    const std::string path = m_directory + "/" + name.GetNarrow();
    platform::FileStatus status;
    // Only type and size are checked here; a damaged header is noticed when Load reads the entry.
    if (!platform::GetPathStatus(Utf8(path), false, &status) || !status.isRegular ||
        status.size == 0) {
      continue;
    }
    // Names match without regard to case on the controller's side; here the file takes the
    // one name Load looks for. A second spelling of a name already present is left alone.
    const std::string canonical = MakeFileName(hash.data());
    if (path != canonical) {
      platform::FileStatus existing;
      if (platform::GetPathStatus(Utf8(canonical), false, &existing) ||
          !platform::ReplaceFileByRename(Utf8(path), Utf8(canonical))) {
        continue;
      }
    }
    found.push_back(hash);
  }
  std::lock_guard<std::mutex> guard(m_listLock);
  for (const auto& hash : found) AddHash(hash.data());
}

void CResourceManager::WriteHashList(CKTMSG* msg) {
  if (msg == nullptr) return;
  // One lock spans the count and the hashes, so the number sent matches the entries that follow.
  std::lock_guard<std::mutex> guard(m_listLock);
  msg->WriteI32(static_cast<int32_t>(m_hashes.size()));
  for (const auto& hash : m_hashes) msg->WriteBytes(hash.data(), kHashBytes);
}

bool CResourceManager::WriteVersionStamp() {
  if (m_directory.empty()) return false;
  const std::string path = m_directory + "/" + kVersionFileName;
  CDelayWriteFile file{CKTString(path.c_str())};
  return file.Open(CKTFile::kModeWrite) && file.WriteString(CKTString(kVersionText)) && file.Commit();
}

bool CResourceManager::HasHash(const uint8_t hash[16]) {
  std::lock_guard<std::mutex> guard(m_listLock);
  return FindHash(hash) >= 0;
}

std::vector<std::array<uint8_t, 16>> CResourceManager::GetHashes() {
  std::lock_guard<std::mutex> guard(m_listLock);
  return m_hashes;
}

int CResourceManager::FindHash(const uint8_t hash[16]) const {
  for (size_t i = 0; i < m_hashes.size(); ++i) {
    if (std::memcmp(m_hashes[i].data(), hash, kHashBytes) == 0) return static_cast<int>(i);
  }
  return -1;
}

void CResourceManager::AddHash(const uint8_t hash[16]) {
  if (FindHash(hash) >= 0) return;
  std::array<uint8_t, 16> entry{};
  std::memcpy(entry.data(), hash, kHashBytes);
  m_hashes.push_back(entry);
}

void CResourceManager::RemoveHash(const uint8_t hash[16]) {
  const int index = FindHash(hash);
  // Erasing shifts later entries down, so the list order is kept.
  if (index >= 0) m_hashes.erase(m_hashes.begin() + index);
}
