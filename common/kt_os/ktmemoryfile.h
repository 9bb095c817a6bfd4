#pragma once
// CMemoryFile: the CKTFile interface over a growable memory block.
#include <cstdint>

#include "ktfile.h"

class CMemoryFile : public CKTFile {
 public:
  static constexpr uint32_t kMinimumCapacity = 1024;

  // growthStep must be positive; declaredSize 0 means the total size is unknown.
  CMemoryFile(uint32_t initialSize, int growthStep, uint32_t declaredSize);
  ~CMemoryFile() override;

  bool HasReadOverrun() override;
  bool IsComplete() override;
  uint32_t GetSize() override;
  bool Open(int mode, int reserved = 0, int shareMode = 0, int reserved2 = 0) override;
  CKTTime GetModifyTime() override;
  CKTTime GetCreationTime() override;
  CKTTime GetAccessTime() override;
  uint32_t SeekRaw(int32_t distance, int method) override;
  // Method 2 counts the offset back from the end of the content.
  uint32_t Seek(int32_t distance, int method) override;
  uint32_t GetPosition() override;
  bool Read(void* destination, int count) override;
  bool ReadBuffered(void* destination, int count) override;
  bool IsOpen() override;
  // Always appends at the end of the content, wherever the read position is.
  bool Write(const void* source, int count) override;

  // Drops the content past `size` bytes (never grows it).
  bool Truncate(uint32_t size) override;
  bool Reserve(uint32_t size);

  const uint8_t* GetData() const { return data_; }
  uint32_t GetLength() const { return length_; }
  uint32_t GetCapacity() const { return capacity_; }
  uint32_t GetDeclaredSize() const { return declaredSize_; }

 protected:
  explicit CMemoryFile(const CKTString& path, uint32_t initialSize, int growthStep, uint32_t declaredSize);
  bool SkipReadBytes(uint64_t count) override;
  // Frees the block; later writes start a new one.
  void ReleaseContent();

  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  uint32_t position_ = 0;
  int growthStep_ = 0;
  uint32_t declaredSize_ = 0;
  uint32_t furthestReadEnd_ = 0;

 private:
  void NoteReadEnd(uint64_t end);
};
