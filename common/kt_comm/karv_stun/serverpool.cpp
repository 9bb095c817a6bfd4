/*
 * Keeps a bounded list of STUN server records and chooses one of them for a connection. The list
 * starts from a built-in record or a single given one, may be replaced by lines read from disk or
 * by a received list, and can be written back as text. The pick methods differ only in how they
 * narrow and index the records; they all finish in Resolved, which hands out a record only once
 * its host has an address. Pointers given out point into the pool's own array, so they last no
 * longer than the pool and show later changes to that slot. The checksum is a stored value that
 * goes stale until UpdateChecksum is called after a change.
 */
#include "serverpool.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "app_data_folder.h"
#include "dnsresolver.h"
#include "file_io.h"
#include "folder_ops.h"
#include "ktdelaywritefile.h"
#include "ktreport.h"

namespace {

constexpr int kBuiltInPortV1 = 8500;
constexpr int kBuiltInPortV2 = 8600;
// Far above any real list (32 short lines); a bigger file is read only this far.
constexpr size_t kMaxListFileBytes = 64 * 1024;

// Bounded copy that always terminates the field; an overlong column is cut and logged rather than
// refused. The record number serves only the log text.
void CopyColumn(char* field, size_t fieldSize, const char* text, size_t length, const char* what, int record) {
  if (length > fieldSize - 1) {
    LogError("WARN: Server list record %d: %s cut to %d characters", record, what, static_cast<int>(fieldSize - 1));
    length = fieldSize - 1;
  }
  std::memcpy(field, text, length);
  field[length] = 0;
}

// Leading decimal digits as atoi reads them, saturating instead of overflowing.
int64_t ParsePort(const char* text, size_t length) {
  size_t i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once nine significant digits are held, further ones are dropped, so "99999999999" gives
    // 999999999. That is still far above 65535, so the caller's range check rejects it instead of
    // seeing a wrapped number.
    if (value < 100000000) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

// An empty name passes, an empty host does not. The host may hold only ASCII letters, digits, dots
// and hyphens, which leaves out IPv6 literals with their colons.
bool STUN_IsStorableServerRecord(const STUNServerRecord& record) {
  // Saved as "name,host,port" lines: a ',' or a line break would move fields between
  // records when the file is read back.
  for (const char* c = record.name; *c != 0; ++c) {
    if (*c < 0x20 || *c > 0x7E || *c == ',') return false;
  }
  // Bounded by the array, so a host without a terminator is measured without reading past its end.
  const size_t hostLength = strnlen(record.host, sizeof record.host);
  if (hostLength < 1 || hostLength > 127) return false;
  for (size_t i = 0; i < hostLength; ++i) {
    const char c = record.host[i];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return record.port >= 1 && record.port <= 65535;
}

CServerPool::CServerPool(const char* filePath, int variant, int kind) : m_variant(variant), m_kind(kind) {
  std::memset(m_records, 0, sizeof(m_records));
  std::snprintf(m_filePath, sizeof(m_filePath), "%s", filePath ? filePath : "");
  SetDefaults(kind);
}

// A pool of one given record with no file behind it; the path stays empty and the built-in
// defaults are not applied.
CServerPool::CServerPool(const STUNServerRecord& record, int variant) : m_variant(variant), m_kind(kKindV1) {
  std::memset(m_records, 0, sizeof(m_records));
  m_filePath[0] = 0;
  m_records[0] = record;
  m_count = 1;
}

CServerPool::~CServerPool() = default;

CServerPool* CServerPool::CreateSessionPool(int kind) {
  std::string path = STUN_ListFolder() + "/" + STUN_ListFileName(kind);
  CServerPool* pool = new CServerPool(path.c_str(), 0, kind);
  pool->SetReadFallbackPath(STUN_ListFallbackPath(kind));
  // LoadFrom may already have emptied the list before reporting failure, so the defaults set by
  // the constructor have to be put back here.
  if (!pool->Load()) pool->SetDefaults(kind);
  pool->UpdateChecksum();
  return pool;
}

void CServerPool::SetDefaults(int kind) {
  std::memset(m_records, 0, sizeof(m_records));
  m_count = 0;
  if (m_variant != 0) return;  // no list is built in for other variants
  STUNServerRecord& record = m_records[0];
  std::snprintf(record.host, sizeof(record.host), "%s", STUN_GetBuiltInHost().c_str());
  std::snprintf(record.name, sizeof(record.name), "%s", "LumoConnect");
  record.port = kind == kKindV2 ? kBuiltInPortV2 : kBuiltInPortV1;
  m_count = 1;
}

// The sum wraps modulo 2^32 and does not depend on the order of the records, so two pools with the
// same records in different order match.
uint32_t CServerPool::UpdateChecksum() {
  uint32_t sum = 0;
  for (int i = 0; i < m_count; ++i) sum += STUN_ServerRecordSum(m_records[i]);
  m_checksum = sum;
  return sum;
}

int CServerPool::Load() {
  // The fallback is read only when the main file is absent. A main file that exists but cannot be
  // read, or holds no usable line, does not lead to it. Save writes the main path, so after a save
  // the fallback is no longer consulted.
  if (platform::PathExists(m_filePath) || m_fallbackPath.empty()) return LoadFrom(m_filePath);
  return LoadFrom(m_fallbackPath);
}

// Returns 1 when at least one record was taken. A failure to open or read returns before m_count
// is touched and leaves the current list as it was; a file without a usable line returns 0 with
// the list empty.
int CServerPool::LoadFrom(const std::string& path) {
  platform::FileHandle file = platform::OpenFile(path, platform::FileAccess::kReadExisting);
  if (file == platform::kInvalidFileHandle) {
    LogError("Error Can't open %s for reading... (%s)", path.c_str(), platform::OpenFailureText(errno).c_str());
    return 0;
  }
  std::string text(kMaxListFileBytes, '\0');
  size_t bytesRead = 0;
  bool ok = platform::ReadFile(file, &text[0], text.size(), &bytesRead);
  char probe;
  size_t extra = 0;
  // A full buffer alone does not tell a file of exactly the limit from a longer one, so one more
  // byte is tried.
  if (ok && bytesRead == text.size() && platform::ReadFile(file, &probe, 1, &extra) && extra > 0) {
    LogError("WARN: Server list %s longer than %d bytes; the rest is ignored", path.c_str(),
             static_cast<int>(kMaxListFileBytes));
  }
  platform::CloseFile(file);
  if (!ok) {
    LogError("Error Can't read %s", path.c_str());
    return 0;
  }
  text.resize(bytesRead);

  m_count = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t length = end - start;
    // Accepts CRLF files: for "a,b,1\r\n" the line feed is at 6, and dropping the carriage return
    // leaves the 5 characters "a,b,1".
    if (length > 0 && text[start + length - 1] == '\r') --length;
    if (m_count >= kMaxRecords) {
      LogError("WARN: Server list %s holds more than %d servers; the rest is ignored", path.c_str(), kMaxRecords);
      break;
    }
    // A last line without its line feed may be a save cut short: it counts only whole.
    const bool lastWithoutFeed = end == text.size();
    ParseLine(text.data() + start, length, lastWithoutFeed);
    start = end + 1;
  }
  if (m_count == 0) return 0;
  LogInfo("ServerPool Read Success");
  return 1;
}

// Appends one record, or leaves the list alone if the line has fewer than two commas or a bad
// port. The caller must have checked that m_count is below kMaxRecords. Text after the port's
// digits is ignored, so "a,b,8500,x" gives port 8500.
void CServerPool::ParseLine(const char* line, size_t length, bool mustBeWhole) {
  const char* firstComma = static_cast<const char*>(std::memchr(line, ',', length));
  if (firstComma == nullptr) return;
  size_t afterFirst = static_cast<size_t>(firstComma - line) + 1;
  const char* secondComma = static_cast<const char*>(std::memchr(firstComma + 1, ',', length - afterFirst));
  if (secondComma == nullptr) return;
  size_t afterSecond = static_cast<size_t>(secondComma - line) + 1;
  int64_t port = ParsePort(secondComma + 1, length - afterSecond);
  int recordNumber = m_count + 1;
  if (port < 0 || port > 65535) {
    LogError("ERROR: Server list record %d has a bad port; line skipped", recordNumber);
    return;
  }
  // Lines that end in a line feed are held to less: they may have an empty name or host, or port
  // 0.
  if (mustBeWhole && (firstComma == line || secondComma == firstComma + 1 || port < 1)) {
    LogError("ERROR: Server list record %d ends without its line feed and is not whole; line skipped",
             recordNumber);
    return;
  }
  STUNServerRecord& record = m_records[m_count];
  std::memset(&record, 0, sizeof(record));
  CopyColumn(record.name, sizeof(record.name), line, static_cast<size_t>(firstComma - line), "name", recordNumber);
  CopyColumn(record.host, sizeof(record.host), firstComma + 1, static_cast<size_t>(secondComma - firstComma - 1),
             "host", recordNumber);
  record.port = static_cast<int32_t>(port);
  ++m_count;
}

int CServerPool::Save() {
  std::string path = m_filePath;
  size_t slash = path.rfind('/');
  // A slash at position 0 means the file sits in the root, where there is no folder to create.
  if (slash != std::string::npos && slash > 0) platform::EnsureFolderTree(path.substr(0, slash));
  // Written beside and renamed over the old list: a crash or a full disk mid-save keeps
  // the old list whole instead of leaving one that loads with a cut port.
  CKTString target(path.c_str());
  target.DecodeUTF8();
  CDelayWriteFile file(target);
  std::string text;
  char line[128 + 64 + 16];
  for (int i = 0; i < m_count; ++i) {
    std::snprintf(line, sizeof(line), "%s,%s,%d\n", m_records[i].name, m_records[i].host, m_records[i].port);
    text += line;
  }
  bool ok = file.Open(CKTFile::kModeWrite) &&
            (text.empty() || file.Write(text.data(), static_cast<int>(text.size())));
  // An empty list is saved too: it replaces the old file.
  ok = ok && file.CommitEvenIfEmpty();
  if (!ok) LogError("Error Can't open %s for writing...", path.c_str());
  return ok ? 1 : 0;
}

void CServerPool::Dump() {
  std::printf("Server Pool CS:0x%08X\n", m_checksum);
  for (int i = 0; i < m_count; ++i) {
    LogInfo("%s\t%s:\t%d", m_records[i].name, m_records[i].host, m_records[i].port);
  }
}

void CServerPool::AddRef() { ++m_refCount; }

// The last release deletes the pool, so the caller must not touch it, or any record pointer taken
// from it, afterwards.
void CServerPool::Release() {
  if (--m_refCount == 0) delete this;
}

STUNServerRecord* CServerPool::GetEntry(int index) {
  if (index < 0 || index >= m_count) return nullptr;
  return &m_records[index];
}

// Suits filling the list in ascending order: the count is recomputed from the named records in
// slots 0 to index, so whatever lies beyond index is no longer counted. Writing slot 2 after two
// named ones gives 3.
void CServerPool::SetEntry(int index, const STUNServerRecord& record) {
  if (index < 0 || index >= kMaxRecords) return;
  m_records[index] = record;
  // The record is copied as it came, and the string functions used elsewhere rely on both fields
  // being terminated.
  m_records[index].name[sizeof(record.name) - 1] = 0;
  m_records[index].host[sizeof(record.host) - 1] = 0;
  int count = 0;
  for (int i = 0; i <= index; ++i) {
    if (m_records[i].name[0] != 0) ++count;
  }
  m_count = count;
}

// All entries are checked before the first is changed, so a refusal leaves the old list intact.
// The records must not point into this pool, because its array is zeroed before the copy. A count
// of 0 empties the list.
bool CServerPool::ReplaceList(const STUNServerRecord* records, int count) {
  if (count < 0 || count > kMaxRecords) return false;
  for (int i = 0; i < count; ++i) {
    if (!STUN_IsStorableServerRecord(records[i])) {
      LogError("ERROR: received server list refused: entry %d has a bad name, host or port; "
               "the old list stays", i);
      return false;
    }
  }
  std::memset(m_records, 0, sizeof(m_records));
  for (int i = 0; i < count; ++i) m_records[i] = records[i];
  m_count = count;
  return true;
}

void CServerPool::ClearResolved() {
  for (STUNServerRecord& record : m_records) std::memset(&record.resolved, 0, sizeof(record.resolved));
}

STUNServerRecord* CServerPool::Resolved(STUNServerRecord* record) {
  if (!STUN_ResolveServer(record, true)) {
    LogError("Error No address for server %s", record->host);
    return nullptr;
  }
  return record;
}

// The same id keeps landing on the same server while the count is unchanged. For "AB" the sum is
// 65 + 66 = 131, and with 4 servers 131 % 4 picks index 3. A null id sums to 0 and picks the
// first.
STUNServerRecord* CServerPool::PickServerForSystem(const char* systemId) {
  if (m_count == 0) {
    LogError("Error: No Servers");
    return nullptr;
  }
  int32_t sum = 0;
  for (const char* c = systemId; c && *c; ++c) sum += static_cast<int8_t>(*c);
  // Bytes from 0x80 up count as negative, so the sum can be below zero; the unsigned cast keeps
  // the remainder a valid index.
  return Resolved(&m_records[static_cast<uint32_t>(sum) % static_cast<uint32_t>(m_count)]);
}

// The label is matched as a prefix. An exact name match wins at once, even with latency 0;
// otherwise the lowest nonzero latency wins, and the earlier record on a tie. Latencies 0, 80 and
// 40 pick the third. If the chosen record does not resolve, the next best is not tried.
STUNServerRecord* CServerPool::FindByLabel(const char* label, const char* name) {
  STUNServerRecord* best = nullptr;
  size_t labelLength = std::strlen(label);
  for (int i = 0; i < m_count; ++i) {
    STUNServerRecord& record = m_records[i];
    if (std::strncmp(record.label, label, labelLength) != 0 || record.latency == 500000) continue;
    if (name && *name && std::strcmp(record.name, name) == 0) return Resolved(&record);
    if (record.latency != 0 && (best == nullptr || record.latency < best->latency)) best = &record;
  }
  return best ? Resolved(best) : nullptr;
}

// Here the label must match in full, and the id's byte sum indexes only the matching records, so
// the choice shifts when servers with that label are added, removed or reordered.
STUNServerRecord* CServerPool::PickByNameHash(const char* systemId, const char* label) {
  STUNServerRecord* matching[kMaxRecords];
  int found = 0;
  for (int i = 0; i < m_count; ++i) {
    if (std::strcmp(m_records[i].label, label) == 0) matching[found++] = &m_records[i];
  }
  if (found == 0) return nullptr;
  int32_t sum = 0;
  for (const char* c = systemId; c && *c; ++c) sum += static_cast<int8_t>(*c);
  return Resolved(matching[static_cast<uint32_t>(sum) % static_cast<uint32_t>(found)]);
}

STUNServerRecord* CServerPool::PickByAddrHash(const uint8_t address[kSTUNAddrImageBytes]) {
  if (m_count == 0) return nullptr;
  uint32_t sum = 0;
  for (int i = 0; i < kSTUNAddrImageBytes; ++i) sum += address[i];
  return Resolved(&m_records[sum % static_cast<uint32_t>(m_count)]);
}

// One shared pool per kind, built on first use. The lock is held through the file read, so two
// first callers cannot build it twice, but it does not cover what callers later do with the pool.
CServerPool* GetGlobalServerPool(int kind) {
  static std::mutex lock;
  static CServerPool* pools[3] = {nullptr, nullptr, nullptr};
  // Must come before the array access, since kind is used directly as the index.
  if (kind != CServerPool::kKindV1 && kind != CServerPool::kKindV2) return nullptr;
  std::lock_guard<std::mutex> hold(lock);
  if (pools[kind] == nullptr) {
    std::string path = STUN_ListFolder() + "/" + STUN_ListFileName(kind);
    pools[kind] = new CServerPool(path.c_str(), 0, kind);  // kept for the run
    pools[kind]->SetReadFallbackPath(STUN_ListFallbackPath(kind));
    pools[kind]->Load();
    pools[kind]->UpdateChecksum();
  }
  return pools[kind];
}
