/*
 * Keeps item pointers in a doubly linked chain of nodes, with the node pointer serving as the
 * caller's position. Insertions link through the CObListNode constructor or InsertAfterNode, and
 * single removals go through Unlink, which deletes the node; head, tail and count must change
 * together with the chain. A position is valid until its node is removed, and positions are not
 * checked for belonging to this list.
 */
#include "ktoblist.h"

#include "ktreport.h"

// Patches the neighbours as well as itself, so the node is in the chain once built. Head, tail and
// count remain the list's job.
CObListNode::CObListNode(CObListNode* next, CObListNode* prev, void* item)
    : prev_(prev), next_(next), item_(item) {
  if (prev != nullptr) prev->SetNext(this);
  if (next != nullptr) next->SetPrev(this);
}

CKTObList::~CKTObList() { CKTObList::RemoveAll(); }

bool CKTObList::IsEmpty() const { return head_ == nullptr; }

int32_t CKTObList::GetCount() const { return count_; }

void* CKTObList::GetHead() const { return head_ != nullptr ? head_->GetItem() : nullptr; }

void* CKTObList::GetTail() const { return tail_ != nullptr ? tail_->GetItem() : nullptr; }

KTPosition CKTObList::GetHeadPosition() const { return head_; }

KTPosition CKTObList::GetTailPosition() const { return tail_; }

void* CKTObList::GetAt(KTPosition position) const {
  return position != nullptr ? position->GetItem() : nullptr;
}

void* CKTObList::GetNext(KTPosition& position) const {
  if (position == nullptr) {
    KT_ASSERT(position != nullptr);
    return nullptr;
  }
  void* item = position->GetItem();
  // The position has already moved on when the item is returned, so a caller that saved the old
  // position can remove that node and keep walking.
  position = position->GetNext();
  return item;
}

void* CKTObList::GetPrev(KTPosition& position) const {
  if (position == nullptr) {
    KT_ASSERT(position != nullptr);
    return nullptr;
  }
  void* item = position->GetItem();
  position = position->GetPrev();
  return item;
}

KTPosition CKTObList::Find(const void* item) const {
  for (CObListNode* node = head_; node != nullptr; node = node->GetNext()) {
    if (node->GetItem() == item) return node;
  }
  return nullptr;
}

// Starts from the nearer end: with 10 items, index 7 takes 2 steps back from the tail and index 3
// takes 3 steps from the head. A negative index answers the head, and one past the end answers
// null.
KTPosition CKTObList::FindIndex(int32_t index) const {
  if (index >= count_) return nullptr;
  if (index < 0) return head_;
  if (index >= count_ / 2) {
    CObListNode* node = tail_;
    for (int32_t steps = count_ - 1 - index; steps > 0; --steps) node = node->GetPrev();
    return node;
  }
  CObListNode* node = head_;
  for (int32_t steps = index; steps > 0; --steps) node = node->GetNext();
  return node;
}

// Unlike AddTail, this accepts a null item and does not look for duplicates.
KTPosition CKTObList::AddHead(void* item) {
  auto* node = new CObListNode(head_, nullptr, item);
  head_ = node;
  if (tail_ == nullptr) tail_ = node;
  ++count_;
  return node;
}

KTPosition CKTObList::AddTailEx(void* item, int32_t /*ignored*/) { return AddTail(item); }

// The duplicate check walks the list, so filling a list through here takes quadratic time.
KTPosition CKTObList::AddTail(void* item) {
  if (item == nullptr) return nullptr;
  // Callers keep items unique; a second copy means two owners will remove it.
  if (Find(item) != nullptr) ReportAssertion(__FILE__, __LINE__, 1);
  return InsertAfterNode(tail_, item);
}

KTPosition CKTObList::InsertBefore(KTPosition position, void* item) {
  // A null position means "at the end", and AddTail's treatment of null and duplicate items then
  // applies.
  if (position == nullptr) return AddTail(item);
  auto* node = new CObListNode(position, position->GetPrev(), item);
  if (head_ == position) head_ = node;
  ++count_;
  return node;
}

// Inserting X, Y after A in the list A, B gives A, X, Y, B. If the item is not found, the others
// go to the tail through AddTail, which skips nulls; the direct route does not.
int32_t CKTObList::InsertListAfter(const CKTObList& other, void* item) {
  // Walk a fixed number of the other's items so that inserting a list into itself ends.
  const int32_t itemsToInsert = other.count_;
  CObListNode* source = other.head_;
  CObListNode* after = Find(item);
  for (int32_t n = 0; n < itemsToInsert && source != nullptr; ++n) {
    void* sourceItem = source->GetItem();
    // Steps on before inserting. When a list is inserted into itself, the new node can land right
    // behind the source, and reading the link later would visit that copy.
    source = source->GetNext();
    if (after != nullptr) {
      after = InsertAfterNode(after, sourceItem);
    } else {
      AddTail(sourceItem);
    }
  }
  return count_;
}

bool CKTObList::Contains(const void* item) const {
  // The qualified call bypasses a derived class's override of Find.
  return CKTObList::Find(item) != nullptr;
}

// Takes out the first match; further copies of the item stay.
void CKTObList::Remove(const void* item) {
  CObListNode* node = CKTObList::Find(item);
  if (node != nullptr) Unlink(node);
}

void* CKTObList::RemoveHead() {
  if (head_ == nullptr) return nullptr;
  // Read first, because Unlink deletes the node.
  void* item = head_->GetItem();
  Unlink(head_);
  return item;
}

void* CKTObList::RemoveTail() {
  if (tail_ == nullptr) return nullptr;
  void* item = tail_->GetItem();
  Unlink(tail_);
  return item;
}

void CKTObList::RemoveAt(KTPosition position) {
  if (position != nullptr) Unlink(position);
}

void CKTObList::RemoveAll() {
  CObListNode* node = head_;
  while (node != nullptr) {
    CObListNode* next = node->GetNext();
    delete node;
    node = next;
  }
  head_ = nullptr;
  tail_ = nullptr;
  count_ = 0;
}

// Lets a loop remove as it walks: the position moves to the successor before the node is deleted.
void* CKTObList::RemoveNext(KTPosition& position) {
  if (position == nullptr) return nullptr;
  CObListNode* node = position;
  void* item = node->GetItem();
  position = node->GetNext();
  Unlink(node);
  return item;
}

void* CKTObList::GetAtIndex(int32_t index) const { return GetAt(FindIndex(index)); }

// A missing neighbour means the node was at that end, so head or tail moves instead. For a single
// node both become null.
void CKTObList::Unlink(CObListNode* node) {
  CObListNode* prev = node->GetPrev();
  CObListNode* next = node->GetNext();
  if (prev != nullptr) {
    prev->SetNext(next);
  } else {
    head_ = next;
  }
  if (next != nullptr) {
    next->SetPrev(prev);
  } else {
    tail_ = prev;
  }
  delete node;
  --count_;
}

// `node` is null only for an empty list, whose tail is null.
KTPosition CKTObList::InsertAfterNode(CObListNode* node, void* item) {
  auto* created = new CObListNode(node != nullptr ? node->GetNext() : nullptr, node, item);
  if (node == nullptr) {
    head_ = created;
  }
  // Holds for an empty list too, where both are null, so the new node becomes head and tail at
  // once.
  if (tail_ == node) tail_ = created;
  ++count_;
  return created;
}
