#pragma once
// The surface factory: the table from type code (bits 0..7 of a record's type word) to the
// constructor of its class. Each widget's module registers its codes at start-up; a code
// with no class behaves as unknown, and the parent's CSurf::CreateChild is asked instead.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ktrect.h"

class CKTCritical;
class CKTMSG;
class CSurf;

using SurfConstructor = CSurf* (*)(CSurf* parent, int id, const CKTRect& rect0,
                                   const CKTRect& rect1, int typeCode);

// Deepest place in the tree (the root's children are at depth 1) at which a message may
// create a surface; a deeper record ends the message, so no walk of the tree can exhaust
// the stack.
constexpr int kMaxSurfNesting = 64;
// Most surfaces one message may create; the rest of the message is not built.
constexpr int kMaxSurfsPerMessage = 100000;
constexpr int kSurfTypeCodeCount = 256;

// Code 0 (the plain CSurf) is built in. False for a code outside 0..255 or a null
// constructor. A later registration of the same code replaces the earlier one.
bool RegisterSurfClass(int typeCode, SurfConstructor constructor);
// Removes a registration (code 0 returns to the plain CSurf).
void UnregisterSurfClass(int typeCode);
// Null when no class is registered for the code.
SurfConstructor GetSurfClass(int typeCode);

// The state of one message being built: the surfaces it may still create, whether it must
// stop (a failed read, a record nested too deep, the limit reached), and the ids of the
// surfaces it built and has not linked yet, so that the duplicate-id check neither walks
// the whole subtree for every record nor needs them in the id index.
class CSurfBuildContext {
 public:
  // Indexes the ids of `scope`'s subtree, which every parent of the message lies in (only
  // without the id index, which holds them otherwise).
  explicit CSurfBuildContext(CSurf* scope, int64_t limit = kMaxSurfsPerMessage);

  bool Take() {
    if (m_left <= 0) return false;
    --m_left;
    return true;
  }
  void Stop() { m_stopped = true; }
  bool IsStopped() const { return m_stopped; }

  // Whether a surface with the id lies in `parent`'s subtree (the parent included).
  // `parentInTree`: the parent is linked (the caller holds the tree lock), so the id index
  // is asked too; a parent of this message's own has only surfaces of this message below.
  bool HasIdUnder(CSurf* parent, int id, bool parentInTree) const;
  void AddSurf(CSurf* surf);
  // The surfaces added since the last call are linked (and in the id index) or gone.
  void ForgetUnlinked();

  // Held around the records of the classes that reach beyond their own subtree while they
  // are built; null when the whole message holds it or there is none.
  void SetTreeLock(CKTCritical* treeLock) { m_treeLock = treeLock; }
  CKTCritical* GetTreeLock() const { return m_treeLock; }

 private:
  int64_t m_left;
  bool m_useIdIndex;
  bool m_stopped = false;
  CKTCritical* m_treeLock = nullptr;
  std::unordered_map<int, std::vector<CSurf*>> m_surfsById;
};

// Messages whose body from the entries on is longer build each entry's nested records
// outside the tree lock (a frame waits for no more than one record's set-up and one link).
constexpr int64_t kSurfBuildOutsideLockBytes = 16 * 1024;

// The body of messages 20113 (first = 1) and 20114 (first = 0) from the cursor on:
// `entryCount` entries, each an i32 parent id followed by one surface record, the parent
// looked up under `root`. A missing parent, a body that ends inside an entry or an
// exhausted budget ends the message (logged). Answers the number of surfaces created and
// linked; `parentMissing` (when given) tells whether a missing parent ended it.
// With `treeLock` (the lock the tree is drawn under, not held by the caller) a large
// message builds each entry's nested records without it: they belong to no tree, no id
// index and no other thread until the entry's surface is linked, under the lock, in one
// step. A parent deleted meanwhile drops what was built for it, with a log line.
int BuildSurfaceEntries(CSurf* root, CKTMSG* msg, int first, int entryCount,
                        bool* parentMissing = nullptr, CKTCritical* treeLock = nullptr);

// Called (tests only) after an entry's nested records are built and before it is linked,
// with the tree lock not held when the message builds outside it; null removes it.
void SetSurfaceBuildHookForTests(void (*hook)(void* context), void* context);

// Reads `count` records under `parent`, whose new surfaces lie at tree depth `depth`; the
// engine behind CSurf::BuildFromMessage. Answers the number of surfaces created.
int BuildSurfaceRecords(CSurf* parent, CKTMSG* msg, int first, int64_t count, int depth,
                        CSurfBuildContext* context);
