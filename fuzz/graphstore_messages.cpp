// Store messages come from the controller: a run of frames (8-byte header, body) handed to
// a fresh store one after another. No GL context exists: items never reach a texture, and
// every GL call that could happen goes through the counting layer. After every message the
// tables must stay within their sizes and every item must be whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <stdlib.h>

#include "dibdc32.h"
#include "fuzz_scratch_folder.h"
#include "glsl_prog.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "resource_cache.h"
#include "ui_thread.h"

namespace {

const std::string& CacheFolder() {
  static fuzzsupport::ScratchFolder folder("fuzz_graphstore");
  return folder.Path();
}


void CheckStore(CGraphicStore* store) {
  if (store->GetItemCount() > CGraphicStore::kMaxItems) std::abort();
  if (store->GetTemplateCount() > CGraphicStore::kMaxTemplates) std::abort();
  for (int i = 0; i < store->GetItemCount(); ++i) {
    CDIBDC32* item = store->GetItemAt(i);
    if (item == nullptr || item->GetWidth() < 1 || item->GetHeight() < 1) std::abort();
    const CKTRect& bounds = item->GetBounds();
    if (bounds.x < 0 || bounds.y < 0 || bounds.x + bounds.width > item->GetWidth() ||
        bounds.y + bounds.height > item->GetHeight()) {
      std::abort();
    }
    item->HitTest(0, 0);
    item->HitTest(item->GetWidth() - 1, item->GetHeight() - 1);
  }
  for (int i = 0; i < store->GetProgramCount(); ++i) {
    const CGLSLProgRef prog = store->GetProgramAt(i);
    if (prog == nullptr || prog->GetParamCount() > CGLSLProg::kMaxParams ||
        static_cast<int>(std::strlen(prog->GetText())) > prog->GetTextLength()) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUIThread();
  CResourceManager cache(CacheFolder());
  CGraphicStore store;
  store.SetResourceManager(&cache);
  size_t at = 0;
  while (at + 8 <= size) {
    const uint16_t code = static_cast<uint16_t>(data[at + 2] | data[at + 3] << 8);
    uint32_t length = static_cast<uint32_t>(data[at + 4] | data[at + 5] << 8 | data[at + 6] << 16) |
                      static_cast<uint32_t>(data[at + 7]) << 24;
    at += 8;
    if (length > size - at) length = static_cast<uint32_t>(size - at);
    CKTMSG msg(0, code, 0, 0);
    if (length > 0) msg.WriteBytes(data + at, static_cast<int>(length));
    at += length;
    store.HandleMessage(&msg);
    CheckStore(&store);
    store.GetItem(1, 40);
    store.FlushDeferredDeletes();
  }
  platform::DeleteFolderContents(CacheFolder());
  return 0;
}
