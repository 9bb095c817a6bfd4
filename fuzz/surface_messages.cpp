// Arbitrary bytes as a run of controller frames (8-byte header: sink id, code, body
// length; the length is cut to what the input holds) for the main window: surface
// descriptions 20113/20114 and every surface-message code, with an animation step and
// the deferred deletes between messages, as the UI thread runs them.
// Invariants after each message: the child lists agree both ways (next/prev, first/last,
// parent pointers of linked children), no surface lies deeper than a message may build,
// and every surface on the animating list is in the tree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_message.h"
#include "fuzz_quiet.h"
#include "graphstore.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_factory.h"
#include "surface_router.h"
#include "ui_thread.h"

namespace {

using fuzzsupport::Check;
using fuzzsupport::Load;

// Walks the tree by the child lists, checking both directions of every link.
void CheckTree(CMainWndCore* main, std::unordered_set<CSurf*>* seen) {
  struct Item {
    CSurf* surf;
    int depth;
  };
  std::vector<Item> pending{{main, 0}};
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    Check(seen->insert(item.surf).second);  // no surface twice: no cycle, no shared child
    Check(item.depth <= kMaxSurfNesting + 1);
    CSurf* previous = nullptr;
    for (CSurf* child = item.surf->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
      Check(child->GetPrevSibling() == previous);
      Check(child->GetParent() == item.surf);
      previous = child;
      pending.push_back({child, item.depth + 1});
    }
    Check(item.surf->GetLastChild() == previous);
  }
}

void CheckAnimating(CMainWndCore* main, const std::unordered_set<CSurf*>& inTree) {
  CKTLock lock(main->GetAnimationLock());
  int guard = 0;
  for (CSurf* s = main->GetAnimatingHead(); s != nullptr; s = s->GetNextAnimating()) {
    Check(inTree.count(s) == 1);
    Check(++guard <= static_cast<int>(inTree.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool setUp = [] {
    fuzzsupport::SilenceLogAndReports();
    SetUIThread();
    return true;
  }();
  (void)setUp;
  CGraphicStore store;
  {
    CMainWndCore main(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
    // A page of three surfaces for messages that name existing ids.
    CSurf* page = new CSurf(&main, 10, CKTRect(0, 0, 400, 300), CKTRect(0, 0, 300, 400), 0);
    main.AddChild(page);
    page->AddChild(new CSurf(page, 11, CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0));
    page->AddChild(new CSurf(page, 12, CKTRect(100, 0, 100, 100), CKTRect(0, 100, 100, 100), 0));

    // 20121 waits in real time for its animations: the asynchronous form stands in.
    const auto mapCode = [](uint16_t raw) { return raw == 20121 ? static_cast<uint16_t>(20122) : raw; };
    fuzzsupport::ForEachFrame(data, size, 64, mapCode, [&main, &store](CKTMSG& msg, uint16_t sink) {
      msg.SetId(sink);
      RouteSurfaceMessage(&main, &msg);
      Check(msg.GetCursor() <= msg.GetLength() + 4);

      main.StepAnimations();
      {
        CKTLock treeLock(main.GetTreeLock());
        main.DeleteMarkedChildren();
      }
      store.FlushDeferredDeletes();
      std::unordered_set<CSurf*> inTree;
      CKTLock treeLock(main.GetTreeLock());
      CheckTree(&main, &inTree);
      CheckAnimating(&main, inTree);
    });
  }
  store.FlushDeferredDeletes();
  return 0;
}
