#pragma once
// The surface factory: the table from type code (bits 0..7 of a record's type word) to the
// constructor of its class. Each widget's module registers its codes at start-up; a code
// with no class behaves as unknown, and the parent's CSurf::CreateChild is asked instead.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ktrect.h"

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
// stop (a failed read, a record nested too deep, the limit reached), and an index of ids
// so that the duplicate-id check does not walk the whole subtree for every record.
class CSurfBuildContext {
 public:
  // Indexes the ids of `scope`'s subtree, which every parent of the message lies in.
  explicit CSurfBuildContext(CSurf* scope, int64_t limit = kMaxSurfsPerMessage);

  bool Take() {
    if (m_left <= 0) return false;
    --m_left;
    return true;
  }
  void Stop() { m_stopped = true; }
  bool IsStopped() const { return m_stopped; }

  // Whether a surface with the id lies in `parent`'s subtree (the parent included).
  bool HasIdUnder(CSurf* parent, int id) const;
  void AddSurf(CSurf* surf);

 private:
  int64_t m_left;
  bool m_useIdIndex;
  bool m_stopped = false;
  std::unordered_map<int, std::vector<CSurf*>> m_surfsById;
};

// The body of messages 20113 (first = 1) and 20114 (first = 0) from the cursor on:
// `entryCount` entries, each an i32 parent id followed by one surface record, the parent
// looked up under `root`. A missing parent, a body that ends inside an entry or an
// exhausted budget ends the message (logged). Answers the number of surfaces created;
// `parentMissing` (when given) tells whether a missing parent ended it.
int BuildSurfaceEntries(CSurf* root, CKTMSG* msg, int first, int entryCount,
                        bool* parentMissing = nullptr);

// Reads `count` records under `parent`, whose new surfaces lie at tree depth `depth`; the
// engine behind CSurf::BuildFromMessage. Answers the number of surfaces created.
int BuildSurfaceRecords(CSurf* parent, CKTMSG* msg, int first, int64_t count, int depth,
                        CSurfBuildContext* context);
