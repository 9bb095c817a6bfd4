#pragma once
// The saved systems (CControllerList of CSavedSystemDef) and their file, mysystems.dat in
// the data folder: version, auto-connect flag, count, then the entries in the layout of the
// version that wrote them (9 here). Every change is written back at once.
#include <cstdint>
#include <vector>

#include "ktoblist.h"
#include "ktstring.h"

class CKTFile;
class CControllerCell;

// A string record of the file that this program's string limit cannot hold reads as an
// empty string; its record is kept here and written back while the string stays empty, so a
// save never drops what a program with a larger limit stored.
using HeldStringRecord = std::vector<uint8_t>;

// A keyed record kept with a saved system through every load and save.
struct CSavedSubEntry {
  int32_t key = 0;
  CKTString text;
  HeldStringRecord heldText;
  double first = 0;
  double second = 0;
  float third = 0;

  bool SameAs(const CSavedSubEntry& other) const;
};

class CSavedSystemDef {
 public:
  static constexpr int kMaxSubEntries = 16;
  enum Flags { kPasswordSaved = 1 };

  CSavedSystemDef();
  virtual ~CSavedSystemDef();
  CSavedSystemDef(const CSavedSystemDef&) = delete;
  CSavedSystemDef& operator=(const CSavedSystemDef&) = delete;

  bool Read(CKTFile* file, int version);
  // Always the full layout, whatever the version.
  bool Write(CKTFile* file, int version) const;

  CSavedSubEntry* FindSubEntry(int key) const;
  int SetSubEntry(int key, const CKTString& text, double first, double second, float third);
  int RemoveSubEntry(int key);
  // `other` holds CSavedSubEntry pointers; 1 when the sub-entries were replaced by copies.
  int SyncSubEntries(const CKTObList& other);
  int GetSubEntryCount() const { return m_subEntries.GetCount(); }
  CSavedSubEntry* GetSubEntry(int index) const;

  const CKTString& GetID() const { return m_id; }
  void SetID(const CKTString& id) {
    m_id = id;
    m_heldId.clear();
  }
  const CKTString& GetName() const { return m_name; }
  void SetName(const CKTString& name) {
    m_name = name;
    m_heldName.clear();
  }
  const CKTString& GetPassword() const { return m_password; }
  void SetPassword(const CKTString& password);
  const CKTString& GetLastAddress() const { return m_lastAddress; }
  void SetLastAddress(const CKTString& address) {
    m_lastAddress = address;
    m_heldLastAddress.clear();
  }
  int32_t GetFlags() const { return m_flags; }
  void SetFlags(int32_t flags) { m_flags = flags; }
  int32_t GetNamed() const { return m_named; }
  void SetNamed(int32_t named) { m_named = named; }
  int32_t GetLoginValue() const { return m_loginValue; }
  void SetLoginValue(int32_t value) { m_loginValue = value; }
  CControllerCell* GetRow() const { return m_pRow; }
  void SetRow(CControllerCell* row) { m_pRow = row; }

 private:
  void ClearSubEntries();

  CKTString m_id;
  CKTString m_name;
  CKTString m_password;
  CKTString m_lastAddress;
  int32_t m_flags = 0;
  CControllerCell* m_pRow = nullptr;
  int32_t m_named = 0;
  CKTObList m_subEntries;
  int32_t m_loginValue = 0;
  HeldStringRecord m_heldId;
  HeldStringRecord m_heldName;
  HeldStringRecord m_heldPassword;
  HeldStringRecord m_heldLastAddress;
};

class CControllerList {
 public:
  static constexpr unsigned kMaxEntries = 64;
  static constexpr int32_t kFileVersion = 9;
  static constexpr const char* kFileName = "mysystems.dat";
  // A file that did not load whole is kept under this name before it is first replaced.
  static constexpr const char* kDamagedSuffix = ".bad";

  // Loads the file; a missing one, or one older than version 7, is written afresh (and
  // the version-1 relay list reset to its defaults).
  CControllerList();
  virtual ~CControllerList();
  CControllerList(const CControllerList&) = delete;
  CControllerList& operator=(const CControllerList&) = delete;

  bool Load();
  bool Save();
  static CKTString GetPath();

  unsigned GetCount() const { return m_count; }
  CSavedSystemDef* GetAt(unsigned index) const;
  CSavedSystemDef* FindByID(const CKTString& id) const;
  // Index of the entry, or -1.
  int IndexOf(const CSavedSystemDef* entry) const;
  // Takes ownership; the 65th entry is reported and deleted.
  void Append(CSavedSystemDef* entry);
  void Remove(CSavedSystemDef* entry);
  void Clear();
  void AddOrUpdate(const CKTString& id, const CKTString& name, const CKTString& password);
  void SetEntryValue(unsigned index, int value);

  int RemoveSubEntry(const CKTString& id, int key);
  int SetSubEntry(const CKTString& id, int key, const CKTString& text, double first,
                  double second, float third);
  int SyncSubEntries(const CKTString& id, const CKTObList& other);

  int32_t GetAutoConnect() const { return m_autoConnect; }
  void SetAutoConnect(int32_t value) { m_autoConnect = value; }
  int32_t GetFileVersion() const { return m_version; }

  // The file layer's seam for tests: opens the file for reading (an existing file that
  // cannot be opened is not something a test running as root can make otherwise).
  using ReadOpener = bool (*)(CKTFile* file);
  static void SetReadOpener(ReadOpener opener);

 private:
  // Above what 64 entries of four strings and 16 sub-entries, every string at its
  // 25,000-byte limit, can take (about 32 MB).
  static constexpr uint32_t kMaxFileBytes = 64u << 20;
  bool OpenForRead(CKTFile* file) const;
  // The entries of a whole file image; false (with the entries before the fault) when it
  // does not hold a whole list.
  bool Parse(CKTFile* file);
  // Copies the file that did not load whole to its ".bad" name.
  bool KeepDamagedFile();

  CSavedSystemDef* m_entries[kMaxEntries] = {};
  unsigned m_count = 0;
  int32_t m_autoConnect = 1;
  int32_t m_version = 0;
  // The file on disk exists but did not load whole: it is kept before the first save.
  bool m_damagedOnDisk = false;
};
