// CTSObList: the locked operations of the shared list. The section is re-entrant, so a
// locked operation may call another (AddTailEx -> AddTail -> Find).
#include "ktoblist.h"

// Scoped lock: the constructor takes the section and the destructor releases it, so every return
// path of a locked operation unlocks. It keeps a reference, so the mutex must outlive the guard;
// copying is deleted because a second copy would unlock once more than was locked.
class CTSObList::Guard {
 public:
  explicit Guard(platform::RecursiveMutex& section) : section_(section) { section_.Lock(); }
  ~Guard() { section_.Unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  platform::RecursiveMutex& section_;
};

CTSObList::~CTSObList() {
  Guard guard(section_);
  CKTObList::RemoveAll();
}

// The lock covers this one call. Another thread may add or remove an item before the caller acts
// on the answer, so a test followed by a removal is not one atomic step.
bool CTSObList::IsEmpty() const {
  Guard guard(section_);
  return CKTObList::IsEmpty();
}

void* CTSObList::GetHead() const {
  Guard guard(section_);
  // The return value is computed before the guard's destructor runs, so the read still happens
  // under the lock.
  return CKTObList::GetHead();
}

void* CTSObList::GetTail() const {
  Guard guard(section_);
  return CKTObList::GetTail();
}

KTPosition CTSObList::GetTailPosition() const {
  Guard guard(section_);
  return CKTObList::GetTailPosition();
}

// Position is the caller's own variable, passed through by reference. The lock is released between
// two steps of a walk, so the caller must keep other threads from removing the node it stands on.
void* CTSObList::GetPrev(KTPosition& position) const {
  Guard guard(section_);
  return CKTObList::GetPrev(position);
}

KTPosition CTSObList::Find(const void* item) const {
  Guard guard(section_);
  return CKTObList::Find(item);
}

KTPosition CTSObList::AddHead(void* item) {
  Guard guard(section_);
  return CKTObList::AddHead(item);
}

KTPosition CTSObList::AddTailEx(void* item, int32_t ignored) {
  Guard guard(section_);
  return CKTObList::AddTailEx(item, ignored);
}

KTPosition CTSObList::AddTail(void* item) {
  Guard guard(section_);
  return CKTObList::AddTail(item);
}

KTPosition CTSObList::InsertBefore(KTPosition position, void* item) {
  Guard guard(section_);
  return CKTObList::InsertBefore(position, item);
}

bool CTSObList::Contains(const void* item) const {
  Guard guard(section_);
  return CKTObList::Contains(item);
}

void CTSObList::Remove(const void* item) {
  Guard guard(section_);
  CKTObList::Remove(item);
}

void* CTSObList::RemoveHead() {
  Guard guard(section_);
  return CKTObList::RemoveHead();
}

void* CTSObList::RemoveTail() {
  Guard guard(section_);
  return CKTObList::RemoveTail();
}

void CTSObList::RemoveAt(KTPosition position) {
  Guard guard(section_);
  CKTObList::RemoveAt(position);
}

void CTSObList::RemoveAll() {
  Guard guard(section_);
  CKTObList::RemoveAll();
}

int32_t CTSObList::GetCountLocked() const {
  Guard guard(section_);
  return CKTObList::GetCount();
}

// Takes no lock: the caller must already keep other threads from changing the list. The Locked
// twin below reads the same value under the section.
KTPosition CTSObList::GetHeadPositionUnlocked() const { return CKTObList::GetHeadPosition(); }

KTPosition CTSObList::GetHeadPositionLocked() const {
  Guard guard(section_);
  return CKTObList::GetHeadPosition();
}

void* CTSObList::GetAtLocked(KTPosition position) const {
  Guard guard(section_);
  return CKTObList::GetAt(position);
}

void* CTSObList::GetNextLocked(KTPosition& position) const {
  Guard guard(section_);
  return CKTObList::GetNext(position);
}

KTPosition CTSObList::FindIndexLocked(int32_t index) const {
  Guard guard(section_);
  return CKTObList::FindIndex(index);
}

// The qualified call enters the base body directly instead of the locking AddTail of this class,
// so this function takes no guard of its own.
KTPosition CTSObList::AddTailUnlocked(void* item) { return CKTObList::AddTail(item); }

KTPosition CTSObList::InsertBeforeUnlocked(KTPosition position, void* item) {
  return CKTObList::InsertBefore(position, item);
}

// Has the same body as InsertBefore above; InsertBeforeUnlocked is the variant that leaves
// exclusion to the caller.
KTPosition CTSObList::InsertBeforeLocked(KTPosition position, void* item) {
  Guard guard(section_);
  return CKTObList::InsertBefore(position, item);
}

void CTSObList::RemoveAtUnlocked(KTPosition position) { CKTObList::RemoveAt(position); }
