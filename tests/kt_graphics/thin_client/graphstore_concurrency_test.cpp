// The store's tables under the pump thread's messages while the UI thread looks items up,
// appends resized variants and flushes the queues.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "builtin_images.h"
#include "dibdc32.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "ui_thread.h"

namespace {

CKTMSG Message(uint16_t code, uint32_t id, const BuiltinResource* png) {
  CKTMSG msg(0, code, 0, 0);
  msg.WriteI32(static_cast<int32_t>(id));
  if (code == kCodeAddGraphicStore) {
    msg.WriteI32(4);
    msg.WriteI32(2);
    msg.WriteI32(static_cast<int32_t>(png->length));
    msg.WriteBytesPadded(png->data, static_cast<int>(png->length));
  }
  return msg;
}

TEST(GraphicStoreConcurrency, MessagesLookupsAndFlushesShareTheTables) {
  CGraphicStore store;
  CMainWndCore wnd(CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0);
  SetUIThread();
  const BuiltinResource* png = FindBuiltinResource(121);  // 50 x 50
  ASSERT_NE(png, nullptr);
  std::atomic<bool> done{false};
  std::thread pump([&] {
    for (int round = 0; round < 60; ++round) {
      for (uint32_t id = 1; id <= 4; ++id) {
        CKTMSG add = Message(kCodeAddGraphicStore, id, png);
        store.HandleMessage(&add);
      }
      CKTMSG remove = Message(kCodeDeleteGraphicStore, 1 + round % 4, png);
      store.HandleMessage(&remove);
      if (round % 10 == 9) {
        CKTMSG clear(0, kCodeClearGraphicStore, 0, 0);
        store.HandleMessage(&clear);
      }
    }
    done = true;
  });
  int found = 0;
  while (!done) {
    CKTLock treeLock(wnd.GetTreeLock());
    for (uint32_t id = 1; id <= 4; ++id) {
      CDIBDC32* item = store.GetItem(id, 20 + static_cast<int>(id));
      if (item != nullptr) {
        found += item->HitTest(1, 1) ? 1 : 0;
      }
    }
    store.FlushDeferredDeletes();
  }
  pump.join();
  store.FlushDeferredDeletes();
  EXPECT_LE(store.GetItemCount(), CGraphicStore::kMaxItems);
  ClearUIThread();
  (void)found;
}

}  // namespace
