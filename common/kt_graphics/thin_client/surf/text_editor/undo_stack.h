#pragma once
// The code editor's undo records: every edit as a small record, the deleted text of all
// deletions back to back in one buffer. No redo: records are pushed, popped and cleared.
#include <cstddef>
#include <cstdint>
#include <vector>

struct UndoRecord {
  enum Kind { kInsertion = 0, kDeletion = 1 };
  int32_t kind = kInsertion;
  int32_t line = 0;
  int32_t column = 0;
  int32_t offset = 0;
  int32_t size = 0;
  // The saved bytes (deletions), valid until the next push or pop.
  const uint8_t* data = nullptr;
  uint32_t time = 0;
};

class CUndoStack {
 public:
  static constexpr int kRecordStep = 32;
  static constexpr int kByteStep = 32000;
  // Records pushed at most this long before the newer one are undone with it.
  static constexpr uint32_t kBurstMs = 249;

  CUndoStack() = default;
  // Appends a record stamped with the tick count; `bytes` (or null) are `size` bytes saved.
  void Push(int kind, int line, int column, const uint8_t* bytes, int size);
  // Copies the newest record: false when there is none.
  bool Top(UndoRecord* out) const;
  // Removes the newest record; the last one frees the arrays. An empty stack reports an
  // assertion and stays as it is.
  void Pop();
  void Clear();
  bool IsEmpty() const { return m_records.empty(); }
  int GetCount() const { return static_cast<int>(m_records.size()); }
  // Whether `older` belongs to the same burst as a record pushed at `newerTime`.
  static bool InBurst(uint32_t olderTime, uint32_t newerTime) {
    return static_cast<uint32_t>(newerTime - olderTime) <= kBurstMs;
  }
  size_t GetByteCapacity() const { return m_bytes.capacity(); }

 private:
  std::vector<UndoRecord> m_records;
  std::vector<uint8_t> m_bytes;
};
