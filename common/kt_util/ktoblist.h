#pragma once
// Doubly linked lists of untyped item pointers addressed through positions (node
// pointers). The lists never own or free their items.
#include <cstdint>

#include "recursive_mutex.h"

class CObListNode {
 public:
  explicit CObListNode(void* item) : item_(item) {}
  // Links itself between `next` and `prev` (either may be null).
  CObListNode(CObListNode* next, CObListNode* prev, void* item);

  CObListNode* GetNext() const { return next_; }
  CObListNode* GetPrev() const { return prev_; }
  void SetNext(CObListNode* next) { next_ = next; }
  void SetPrev(CObListNode* prev) { prev_ = prev; }
  void* GetItem() const { return item_; }
  // A new unlinked node holding the same item; the caller owns it.
  CObListNode* Clone() const { return new CObListNode(item_); }

 private:
  CObListNode* prev_ = nullptr;
  CObListNode* next_ = nullptr;
  void* item_ = nullptr;
};

using KTPosition = CObListNode*;

class CKTObList {
 public:
  CKTObList() = default;
  CKTObList(const CKTObList&) = delete;
  CKTObList& operator=(const CKTObList&) = delete;
  virtual ~CKTObList();

  virtual bool IsEmpty() const;
  virtual int32_t GetCount() const;
  virtual void* GetHead() const;
  virtual void* GetTail() const;
  virtual KTPosition GetHeadPosition() const;
  virtual KTPosition GetTailPosition() const;
  virtual void* GetAt(KTPosition position) const;
  // `position` must not be null; it moves to the neighbour.
  virtual void* GetNext(KTPosition& position) const;
  virtual void* GetPrev(KTPosition& position) const;
  virtual KTPosition Find(const void* item) const;
  virtual KTPosition FindIndex(int32_t index) const;
  virtual KTPosition AddHead(void* item);
  virtual KTPosition AddTailEx(void* item, int32_t ignored);
  // A null item is ignored; a duplicate is reported as a broken invariant and added.
  virtual KTPosition AddTail(void* item);
  virtual KTPosition InsertBefore(KTPosition position, void* item);
  virtual int32_t InsertListAfter(const CKTObList& other, void* item);
  virtual bool Contains(const void* item) const;
  virtual void Remove(const void* item);
  virtual void* RemoveHead();
  virtual void* RemoveTail();
  virtual void RemoveAt(KTPosition position);
  virtual void RemoveAll();
  virtual void* RemoveNext(KTPosition& position);
  virtual void* GetAtIndex(int32_t index) const;

 private:
  void Unlink(CObListNode* node);
  KTPosition InsertAfterNode(CObListNode* node, void* item);

  CObListNode* head_ = nullptr;
  CObListNode* tail_ = nullptr;
  int32_t count_ = 0;
};

// The same list with a re-entrant critical section around most operations, for lists
// shared between threads. Walks through positions are not protected against a
// concurrent removal of the node they stand on.
class CTSObList : public CKTObList {
 public:
  CTSObList() = default;
  ~CTSObList() override;

  bool IsEmpty() const override;
  void* GetHead() const override;
  void* GetTail() const override;
  KTPosition GetTailPosition() const override;
  void* GetPrev(KTPosition& position) const override;
  KTPosition Find(const void* item) const override;
  KTPosition AddHead(void* item) override;
  KTPosition AddTailEx(void* item, int32_t ignored) override;
  KTPosition AddTail(void* item) override;
  KTPosition InsertBefore(KTPosition position, void* item) override;
  bool Contains(const void* item) const override;
  void Remove(const void* item) override;
  void* RemoveHead() override;
  void* RemoveTail() override;
  void RemoveAt(KTPosition position) override;
  void RemoveAll() override;

  virtual int32_t GetCountLocked() const;
  virtual KTPosition GetHeadPositionUnlocked() const;
  virtual KTPosition GetHeadPositionLocked() const;
  virtual void* GetAtLocked(KTPosition position) const;
  virtual void* GetNextLocked(KTPosition& position) const;
  virtual KTPosition FindIndexLocked(int32_t index) const;
  virtual KTPosition AddTailUnlocked(void* item);
  virtual KTPosition InsertBeforeUnlocked(KTPosition position, void* item);
  virtual KTPosition InsertBeforeLocked(KTPosition position, void* item);
  virtual void RemoveAtUnlocked(KTPosition position);

 private:
  class Guard;
  mutable platform::RecursiveMutex section_;
};
