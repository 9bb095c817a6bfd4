#pragma once
// CKTFile: a buffered disk file with typed little-endian reads and writes, the
// length-prefixed string record and the 16-byte calendar time record.
#include <cstdint>
#include <vector>

#include "file_io.h"
#include "ktstring.h"
#include "kttime.h"

class CKTFile {
 public:
  enum OpenMode { kModeClosed = 0, kModeRead = 1, kModeWrite = 2, kModeAppend = 3 };
  enum SeekMethod { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };
  enum FileType { kTypeUnknown = 0, kTypeJpg = 1, kTypeHtm = 2, kTypeAu = 3, kTypeExe = 4,
                  kTypeGif = 5, kTypeApk = 6, kTypeBin = 7 };

  static constexpr int kDefaultBufferSize = 5000;
  static constexpr uint32_t kInvalidPosition = 0xFFFFFFFFu;
  static constexpr int kErrorNotOpen = 9;
  // The longest string record, in bytes, that is written or read.
  static constexpr uint32_t kMaxStringRecordBytes = 25000;
  static constexpr uint32_t kWideStringFlag = 0x80000000u;

  explicit CKTFile(const CKTString& path, int bufferSize = kDefaultBufferSize);
  CKTFile(const CKTFile&) = delete;
  CKTFile& operator=(const CKTFile&) = delete;

  virtual ~CKTFile();
  virtual bool HasReadOverrun();
  virtual bool IsComplete();
  virtual uint32_t GetSize();
  // shareMode is kept for the callers' sake; POSIX files have no share modes.
  virtual bool Open(int mode, int reserved = 0, int shareMode = 0, int reserved2 = 0);
  virtual void Close();
  virtual CKTTime GetModifyTime();
  virtual CKTTime GetCreationTime();
  virtual CKTTime GetAccessTime();
  // Like Seek, but a move served from the buffer answers 1 instead of the position.
  virtual uint32_t SeekRaw(int32_t distance, int method);
  virtual uint32_t Seek(int32_t distance, int method);
  virtual uint32_t GetPosition();
  virtual bool Read(void* destination, int count);
  virtual bool ReadBuffered(void* destination, int count);
  virtual bool IsOpen();
  virtual bool Write(const void* source, int count);
  // Cuts a file open for writing back to `size` bytes and writes on from there (a
  // download retry drops what a failed attempt wrote).
  virtual bool Truncate(uint32_t size);

  bool Exists();
  // Moves past the next delimiter byte; *count gets the bytes passed (delimiter included).
  bool ReadUntil(uint8_t delimiter, int* count);
  bool QueryInfo();
  bool GetMD5(uint8_t digest[16]);
  uint32_t GetByteSum();
  int GetTypeFromExtension() const;

  bool FlushBuffer();
  bool Flush();
  bool WriteBytes(const void* source, int count);
  bool EnsureBuffer(int size);

  int GetLastError() const { return lastError_; }
  int GetOpenMode() const { return openMode_; }
  const CKTString& GetPath() const { return path_; }

  bool Write8(uint8_t value);
  bool Write8(int8_t value);
  bool Write8(char value);
  bool Write16(uint16_t value);
  bool Write16(int16_t value);
  bool Write16(char16_t value);
  bool Write32(uint32_t value);
  bool Write32(int32_t value);
  bool Write32(float value);
  bool Write64(uint64_t value);
  bool Write64(int64_t value);
  bool Write16x4(uint16_t first, uint16_t second, uint16_t third, uint16_t fourth);
  bool WriteTime(const CKTTime& time);
  bool WriteStringRaw(const CKTString& text);
  bool WriteString(const CKTString& text);

  bool Read8(uint8_t* value);
  bool Read8(int8_t* value);
  bool Read8(char* value);
  bool Read16(uint16_t* value);
  bool Read16(int16_t* value);
  bool Read16(char16_t* value);
  bool Read32(uint32_t* value);
  bool Read32(int32_t* value);
  bool Read32(float* value);
  bool Read64(uint64_t* value);
  bool Read64(int64_t* value);
  bool Read16x4(uint16_t* first, uint16_t* second, uint16_t* third, uint16_t* fourth);
  // A null target only skips the record; local 0 reads the fields as UTC.
  bool ReadTime(CKTTime* target, int local);
  // A null target reads into a scratch string that is dropped. A record the string limit
  // cannot hold (up to 25,000 bytes) is stepped over and reads as an empty string; when
  // `heldRecord` is given it then receives the whole record (length word and bytes) so that
  // a writer can put it back unchanged, and is emptied otherwise.
  bool ReadString(CKTString* target, std::vector<uint8_t>* heldRecord = nullptr);

 protected:
  // Steps over `count` unread bytes when they all exist; false (nothing moved) otherwise.
  virtual bool SkipReadBytes(uint64_t count);

  CKTString path_;

 private:
  bool HandleIsOpen() const { return handle_ != platform::kInvalidFileHandle; }
  int64_t LogicalPosition() const;
  // The common movement of Seek and SeekRaw: -1 on failure, else the new position;
  // *servedFromBuffer says whether only the read position moved.
  int64_t MoveTo(int64_t distance, int method, bool* servedFromBuffer);
  bool RefillBuffer(size_t* bytesRead);
  bool ReadLittleEndian(uint64_t* value, int byteCount);
  bool WriteLittleEndian(uint64_t value, int byteCount);
  CKTTime TimeFromInfo(int64_t platform::FileStatus::*field);

  platform::FileHandle handle_ = platform::kInvalidFileHandle;
  bool infoRead_ = false;
  platform::FileStatus info_;
  uint8_t* buffer_ = nullptr;
  int bufferSize_ = kDefaultBufferSize;
  int fillCount_ = 0;
  int readPosition_ = 0;
  int lastError_ = 0;
  int openMode_ = kModeClosed;
};
