// The store's tables under the pump thread's messages while the UI thread looks items up,
// appends resized variants and flushes the queues.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "builtin_images.h"
#include "dibdc32.h"
#include "glsl_prog.h"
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

CKTMSG ProgramMessage(const uint8_t id[16], const std::string& text) {
  CKTMSG msg(0, kCodeLoadGLSLProgram, 0, 0);
  msg.WriteBytesPadded(id, 16);
  msg.WriteI32(0);
  msg.WriteI32(static_cast<int32_t>(text.size()));
  msg.WriteBytesPadded(text.data(), static_cast<int>(text.size()));
  return msg;
}

// A record the UI thread found stays readable while the pump thread replaces and clears it:
// a pointer handed out after the lock was let go read freed text here.
TEST(GraphicStoreConcurrency, ProgramRecordsOutliveTheirReplacementWhileRead) {
  CGraphicStore store;
  SetUIThread();
  const uint8_t id[16] = {7};
  std::atomic<bool> done{false};
  std::thread pump([&] {
    for (int round = 0; round < 2000; ++round) {
      CKTMSG load = ProgramMessage(id, "void main() { /* " + std::string(64 + round % 64, 'x') + " */ }");
      store.HandleMessage(&load);
      if (round % 7 == 6) {
        CKTMSG clear(0, kCodeClearGraphicStore, 0, 0);
        store.HandleMessage(&clear);
      }
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    const auto prog = store.FindGLSLProgram(id);
    if (prog == nullptr) continue;
    // Read slowly, as a draw that builds its mesh from the record does.
    for (int pass = 0; pass < 4; ++pass) {
      ASSERT_EQ(static_cast<int>(std::strlen(prog->GetText())), prog->GetTextLength());
      ASSERT_EQ(std::memcmp(prog->GetId(), id, 16), 0);
    }
    ++reads;
  }
  pump.join();
  EXPECT_GT(reads, 0);
  ClearUIThread();
}

}  // namespace
