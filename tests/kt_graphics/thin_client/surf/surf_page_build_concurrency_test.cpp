// Large pages (20114) built outside the tree lock while another thread draws frames under
// it, looks surfaces up and now and then deletes the page's parent, as the UI thread may:
// each page is either linked whole or dropped whole, and nothing the builder touches is
// reached by the frame thread before the link.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ktlock.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_codes.h"
#include "surf_factory.h"

namespace {

constexpr int kPageChildren = 3000;

// Under surface 1: page `pageId` with kPageChildren plain children, each with one child.
std::unique_ptr<CKTMSG> PlainPage(int pageId) {
  auto msg = std::make_unique<CKTMSG>(0, kCodeAddSubSurfaces, 0, 0);
  msg->WriteI32(1);
  const auto record = [&](int id, uint32_t childField) {
    msg->WriteI32(id);
    msg->WriteI32(static_cast<int32_t>(255u << 20 | childField << 8));
    msg->WriteRect16(CKTRect(id % 100, id / 100 % 100, 10, 10));
    msg->WriteRect16(CKTRect(id % 100, id / 100 % 100, 10, 10));
    msg->WriteI32(0);
  };
  msg->WriteI32(pageId);
  msg->WriteI32(static_cast<int32_t>(255u << 20 | 0x3FFu << 8));
  msg->WriteI32(kPageChildren);
  for (int i = 0; i < 2; ++i) msg->WriteRect16(CKTRect(0, 0, 800, 600));
  msg->WriteI32(0);
  for (int i = 0; i < kPageChildren; ++i) {
    record(pageId * 10000 + i, 1);
    record(pageId * 10000 + 5000 + i, 0);
  }
  msg->Rewind();
  return msg;
}

int CountTree(const CSurf* surf) {
  int count = 1;
  for (const CSurf* c = surf->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    count += CountTree(c);
  }
  return count;
}

TEST(PageBuildConcurrency, PagesBuiltBesideFramesAreLinkedWholeOrDroppedWhole) {
  CMainWndCore wnd(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
  {
    CKTLock tree(wnd.GetTreeLock());
    wnd.AddChild(new CSurf(&wnd, 1, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 800, 600), 0));
  }
  constexpr int kPages = 8;
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::atomic<int> halfPages{0};
  std::thread frame([&] {
    while (!stop.load()) {
      {
        CKTLock tree(wnd.GetTreeLock());
        for (int page = 1; page <= kPages; ++page) {
          // A page is in the tree whole or not at all.
          if (CSurf* found = wnd.FindSurfById(page + 100)) {
            if (CountTree(found) != 1 + 2 * kPageChildren) ++halfPages;
          } else if (wnd.FindSurfById((page + 100) * 10000 + 7) != nullptr) {
            ++halfPages;
          }
        }
        // Every few frames the pages' parent goes and a new one takes its id.
        if (++frames % 7 == 0) {
          wnd.RemoveAllChildren();
          wnd.AddChild(new CSurf(&wnd, 1, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 800, 600), 0));
        }
      }
      std::this_thread::yield();
    }
  });
  for (int page = 1; page <= kPages; ++page) {
    auto msg = PlainPage(page + 100);
    wnd.HandleControllerMessage(msg.get());
  }
  while (frames.load() < 20) std::this_thread::yield();
  stop = true;
  frame.join();
  EXPECT_EQ(halfPages.load(), 0);
  CKTLock tree(wnd.GetTreeLock());
  wnd.RemoveAllChildren();
}

}  // namespace
