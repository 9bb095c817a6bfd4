#pragma once
// CKTArray, a growable array of pointer-sized values, and CKTLinkList, an intrusive
// list that owns its CKTNode objects.
#include <cstdint>
#include <memory>

class CKTArray {
 public:
  CKTArray() = default;
  CKTArray(const CKTArray&) = delete;
  CKTArray& operator=(const CKTArray&) = delete;
  virtual ~CKTArray() = default;

  // Both answer the new count; a failed growth leaves the array as it was.
  int32_t Add(intptr_t value);
  int32_t InsertAt(int32_t index, intptr_t value);
  // Refuses (false, no change) sizes below the count and sizes of 0x40000000 or more.
  bool SetCapacity(int32_t capacity);
  intptr_t GetAt(int32_t index) const;
  bool RemoveValue(intptr_t value);
  int32_t Append(const CKTArray& other);
  // Hands the block to the caller and leaves the array empty.
  std::unique_ptr<intptr_t[]> Detach();
  void TakeFrom(CKTArray& other);
  void RemoveAll();

  int32_t GetCount() const { return count_; }
  int32_t GetCapacity() const { return capacity_; }

 private:
  bool GrowForOneMore();

  std::unique_ptr<intptr_t[]> items_;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
};

class CKTNode {
 public:
  CKTNode() = default;
  CKTNode(const CKTNode&) = delete;
  CKTNode& operator=(const CKTNode&) = delete;
  virtual ~CKTNode() = default;

  CKTNode* GetNext() const { return next_; }
  void SetNext(CKTNode* next) { next_ = next; }
  CKTNode* GetPrev() const { return prev_; }
  void SetPrev(CKTNode* prev) { prev_ = prev; }

 private:
  CKTNode* next_ = nullptr;
  CKTNode* prev_ = nullptr;
};

class CKTLinkList {
 public:
  CKTLinkList() = default;
  CKTLinkList(const CKTLinkList&) = delete;
  CKTLinkList& operator=(const CKTLinkList&) = delete;
  virtual ~CKTLinkList();

  // The list takes ownership of the node. AddTail answers non-zero on success, the
  // others the new count; a null node is refused (0).
  int32_t AddTail(CKTNode* node);
  int32_t AddHead(CKTNode* node);
  int32_t InsertAt(int32_t index, CKTNode* node);
  CKTNode* GetAt(int32_t index) const;
  int32_t IndexOf(const CKTNode* node) const;
  // `node` must belong to this list; it is deleted.
  void RemoveNode(CKTNode* node);
  bool RemoveAt(int32_t index);
  void SwapNodes(CKTNode* a, CKTNode* b);
  void RemoveAll();
  int32_t GetCount() const { return count_; }

 private:
  CKTNode* head_ = nullptr;
  CKTNode* tail_ = nullptr;
  int32_t count_ = 0;
};
