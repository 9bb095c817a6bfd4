#pragma once
// CResourceManager: the disk cache of resources the controller names by a 16-byte content
// hash. One file per resource, "<HEX>.res" in the cache folder (i32 kind, i32 length, the
// bytes), and the list of hashes present, which the viewer reports at login. Names are the
// hash in hexadecimal only: no controller text reaches a path.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CKTMSG;

// One loaded entry.
class CResourceData {
 public:
  // The largest block Allocate gives.
  static constexpr int kMaxAllocate = 1000000;

  CResourceData() = default;
  virtual ~CResourceData() = default;
  CResourceData(const CResourceData&) = delete;
  CResourceData& operator=(const CResourceData&) = delete;

  // Frees the old block; a new one of n bytes for 0 <= n <= 1,000,000, else none (length 0).
  void Allocate(int n);

  int GetKind() const { return m_kind; }
  void SetKind(int kind) { m_kind = kind; }
  uint8_t* GetData() { return m_data.get(); }
  int GetLength() const { return m_length; }

 private:
  int m_kind = 0;
  std::unique_ptr<uint8_t[]> m_data;
  int m_length = 0;
};

class CResourceManager {
 public:
  // Kinds of cache records.
  static constexpr int kKindOther = 0;
  static constexpr int kKindSound = 1;
  static constexpr int kKindPNG = 2;
  static constexpr int kKindJPEG = 3;
  static constexpr int kKindGIF = 4;
  // What Load accepts; Store refuses what Load could never read back.
  static constexpr int kMaxResourceLength = 999999;
  static constexpr size_t kMaxDirectoryLength = 510;
  static constexpr int kHashBytes = 16;

  // A directory longer than 510 characters leaves the cache without one (every file
  // operation then fails).
  explicit CResourceManager(const std::string& directory);
  virtual ~CResourceManager() = default;
  CResourceManager(const CResourceManager&) = delete;
  CResourceManager& operator=(const CResourceManager&) = delete;

  // "<dir>/<32 upper-case hex digits>.res".
  std::string MakeFileName(const uint8_t hash[16]) const;

  // Writes the record beside the final name and renames it over; false on any failure
  // (the old entry then stays) and for lengths outside 1..999,999.
  bool Store(const uint8_t hash[16], int kind, const uint8_t* bytes, int length);
  // False (entry deleted from disk and list) for a missing, damaged or odd entry.
  bool Load(const uint8_t hash[16], CResourceData* data);
  // Removes the file (missing is no error) and the hash from the list.
  void Delete(const uint8_t hash[16]);

  // Rebuilds the list from the folder and rewrites the version file.
  void ScanCache();
  // u32 count, then count x 16 bytes, in list order.
  void WriteHashList(CKTMSG* msg);
  bool WriteVersionStamp();

  bool HasHash(const uint8_t hash[16]);
  std::vector<std::array<uint8_t, 16>> GetHashes();
  const std::string& GetDirectory() const { return m_directory; }

 private:
  // List lock held.
  int FindHash(const uint8_t hash[16]) const;
  void AddHash(const uint8_t hash[16]);
  void RemoveHash(const uint8_t hash[16]);

  std::string m_directory;
  // Store, Delete and ScanCache run on the pump thread and on media threads.
  std::mutex m_listLock;
  std::vector<std::array<uint8_t, 16>> m_hashes;
};
