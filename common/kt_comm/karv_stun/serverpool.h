#pragma once
// CServerPool: one relay server list (version 1 or 2) with its checksum, the rule that
// picks the server for a system id, its list file and the downloads that replace it.
#include <cstdint>
#include <string>

#include "stun_records.h"

class CConnectionListener;

class CServerPool {
 public:
  static constexpr int kMaxRecords = 32;
  static constexpr int kMaxPathChars = 255;
  enum { kKindV1 = 1, kKindV2 = 2 };

  // Empty, then the built-in list. The file path is where the list is saved and read first.
  CServerPool(const char* filePath, int variant, int kind);
  // A version 1 pool holding exactly this record.
  CServerPool(const STUNServerRecord& record, int variant);
  virtual ~CServerPool();
  CServerPool(const CServerPool&) = delete;
  CServerPool& operator=(const CServerPool&) = delete;

  // A session's pool: the list from the data folder, else from beside the program, else
  // the built-in list; checksum computed. The caller owns the one reference.
  static CServerPool* CreateSessionPool(int kind);

  // 1 when the file yielded at least one record. A missing file at the own path is looked
  // for at the read-only fallback path (beside the program) when one is set.
  int Load();
  int Save();
  void SetDefaults(int kind);
  uint32_t UpdateChecksum();
  void Dump();
  void AddRef();
  void Release();

  int GetCount() const { return m_count; }
  STUNServerRecord* GetEntry(int index);
  void SetEntry(int index, const STUNServerRecord& record);
  // Takes a received list whole (neither checksummed nor saved) when every entry passes
  // STUN_IsStorableServerRecord; otherwise logs the first bad entry and keeps the list.
  bool ReplaceList(const STUNServerRecord* records, int count);
  void ClearResolved();
  static bool IsSpace(char c) { return c == '\r' || c == '\n' || c == ' '; }

  STUNServerRecord* PickServerForSystem(const char* systemId);
  STUNServerRecord* FindByLabel(const char* label, const char* name);
  STUNServerRecord* PickByNameHash(const char* systemId, const char* label);
  STUNServerRecord* PickByAddrHash(const uint8_t address[kSTUNAddrImageBytes]);

  // Version 1 over UDP with the server at `address` (a socket-address image).
  int DownloadV1(int socket, const uint8_t* address, int addressLength, int32_t value,
                 CConnectionListener* listener);
  // Version 2 with pool entry `serverIndex`: mode 0 a datagram, mode 1 a '$' frame.
  int DownloadV2(int socket, int serverIndex, int mode, int32_t value);

  int GetVariant() const { return m_variant; }
  int GetKind() const { return m_kind; }
  uint32_t GetChecksum() const { return m_checksum; }
  bool IsLoaded() const { return m_loaded; }
  void SetLoaded(bool loaded) { m_loaded = loaded; }
  const char* GetFilePath() const { return m_filePath; }
  void SetReadFallbackPath(const std::string& path) { m_fallbackPath = path; }

 private:
  int LoadFrom(const std::string& path);
  // `mustBeWhole`: a last line without its line feed, taken only with every field and a
  // port of 1-65535.
  void ParseLine(const char* line, size_t length, bool mustBeWhole);
  STUNServerRecord* Resolved(STUNServerRecord* record);

  int m_variant;
  int m_kind;
  char m_filePath[kMaxPathChars + 1];
  uint32_t m_checksum = 0;
  STUNServerRecord m_records[kMaxRecords];
  int m_count = 0;
  int m_refCount = 1;
  bool m_loaded = false;
  std::string m_fallbackPath;
};

// Whether a received entry can be stored and saved so that it reads back as itself: a
// name of printable characters without ',', a host of 1-127 letters, digits, '.' and '-',
// and a port of 1-65535.
bool STUN_IsStorableServerRecord(const STUNServerRecord& record);

// The pool of `SendSTUNMessage`: created and loaded on first use, kept for the run. An
// empty list file leaves it empty.
CServerPool* GetGlobalServerPool(int kind);

// Where list files live: the per-user data folder (replaceable for tests) and, read
// only, the folder of the running program.
void STUN_SetListFolder(const std::string& folder);
std::string STUN_ListFolder();
std::string STUN_ListFileName(int kind);  // "servers.txt" or "stunv2.txt"
std::string STUN_ListFallbackPath(int kind);
// The public relay host of the built-in list (replaceable for tests).
void STUN_SetBuiltInHost(const std::string& host);
std::string STUN_GetBuiltInHost();
