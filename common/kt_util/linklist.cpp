// CKTLinkList: the intrusive list of CKTNode objects, which it owns.
#include "ktarray.h"
#include <utility>

#include "ktreport.h"

// Deletes the nodes still linked; pointers to them held elsewhere become invalid.
CKTLinkList::~CKTLinkList() { RemoveAll(); }

// Overwrites the links of the node, so it must not be in a list already. Success answers 1, not
// the new count as AddHead and InsertAt do; a null node answers 0.
int32_t CKTLinkList::AddTail(CKTNode* node) {
  if (node == nullptr) {
    KT_ASSERT(node != nullptr);
    return 0;
  }
  node->SetNext(nullptr);
  if (head_ == nullptr) {
    KT_ASSERT(tail_ == nullptr);
    node->SetPrev(nullptr);
    head_ = node;
    tail_ = node;
    count_ = 1;
    return 1;
  }
  // The old tail has to be linked both ways before tail_ moves on.
  node->SetPrev(tail_);
  tail_->SetNext(node);
  tail_ = node;
  ++count_;
  return 1;
}

int32_t CKTLinkList::AddHead(CKTNode* node) {
  if (node == nullptr) {
    KT_ASSERT(node != nullptr);
    return 0;
  }
  if (head_ == nullptr) {
    AddTail(node);
    return count_;
  }
  node->SetPrev(nullptr);
  node->SetNext(head_);
  head_->SetPrev(node);
  head_ = node;
  return ++count_;
}

// Out-of-range indexes are accepted: 0 or less inserts at the head, count_ or more at the tail.
// Otherwise the node ends up at exactly the given index.
int32_t CKTLinkList::InsertAt(int32_t index, CKTNode* node) {
  if (node == nullptr) {
    KT_ASSERT(node != nullptr);
    return 0;
  }
  if (head_ == nullptr || index >= count_) {
    AddTail(node);
    return count_;
  }
  if (index <= 0) return AddHead(node);
  // The index is now 1 to count_ - 1, so this node and its predecessor both exist and need no null
  // check.
  CKTNode* before = GetAt(index);
  CKTNode* prev = before->GetPrev();
  node->SetPrev(prev);
  node->SetNext(before);
  prev->SetNext(node);
  before->SetPrev(node);
  return ++count_;
}

CKTNode* CKTLinkList::GetAt(int32_t index) const {
  if (index < 0 || index >= count_) return nullptr;
  // Walks from the nearer end: with 10 nodes, index 7 takes 2 steps back from the tail, index 5
  // takes 5 steps from the head.
  if (index > count_ / 2) {
    CKTNode* node = tail_;
    for (int32_t steps = count_ - 1 - index; steps > 0; --steps) node = node->GetPrev();
    return node;
  }
  CKTNode* node = head_;
  for (int32_t steps = index; steps > 0; --steps) node = node->GetNext();
  return node;
}

int32_t CKTLinkList::IndexOf(const CKTNode* node) const {
  int32_t index = 0;
  for (CKTNode* walk = head_; walk != nullptr; walk = walk->GetNext(), ++index) {
    if (walk == node) return index;
  }
  return -1;
}

// The node must belong to this list, which is not checked: the head, tail and count of this list
// are changed. The node is deleted, so the caller's pointer is dead afterwards.
void CKTLinkList::RemoveNode(CKTNode* node) {
  if (node == nullptr) {
    KT_ASSERT(node != nullptr);
    return;
  }
  CKTNode* prev = node->GetPrev();
  CKTNode* next = node->GetNext();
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

bool CKTLinkList::RemoveAt(int32_t index) {
  CKTNode* node = GetAt(index);
  if (node == nullptr) return false;
  RemoveNode(node);
  return true;
}

// Exchanges the positions by relinking, so pointers to the nodes stay valid and keep their
// contents.
void CKTLinkList::SwapNodes(CKTNode* a, CKTNode* b) {
  if (a == b || a == nullptr || b == nullptr) return;
  if (b->GetNext() == a) std::swap(a, b);  // adjacent pairs are handled as a, b in order
  CKTNode* aPrev = a->GetPrev();
  CKTNode* aNext = a->GetNext();
  CKTNode* bPrev = b->GetPrev();
  CKTNode* bNext = b->GetNext();
  // Neighbours need their own case: here bPrev is a itself, and the general relinking below would
  // make a point to itself.
  if (aNext == b) {
    b->SetPrev(aPrev);
    b->SetNext(a);
    a->SetPrev(b);
    a->SetNext(bNext);
    if (aPrev != nullptr) aPrev->SetNext(b); else head_ = b;
    if (bNext != nullptr) bNext->SetPrev(a); else tail_ = a;
    return;
  }
  a->SetPrev(bPrev);
  a->SetNext(bNext);
  b->SetPrev(aPrev);
  b->SetNext(aNext);
  if (aPrev != nullptr) aPrev->SetNext(b); else head_ = b;
  if (aNext != nullptr) aNext->SetPrev(b); else tail_ = b;
  if (bPrev != nullptr) bPrev->SetNext(a); else head_ = a;
  if (bNext != nullptr) bNext->SetPrev(a); else tail_ = a;
}

void CKTLinkList::RemoveAll() {
  CKTNode* node = head_;
  while (node != nullptr) {
    // The link must be read before the node holding it is deleted.
    CKTNode* next = node->GetNext();
    delete node;
    node = next;
  }
  head_ = nullptr;
  tail_ = nullptr;
  count_ = 0;
}
