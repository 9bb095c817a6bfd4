// Configuration and command bodies of the plain surfaces come from the controller: the
// first byte picks the class, the rest is the body read by ReadConfig (and, for the free
// vertex shape, OnCommand). No GL context exists; nothing here may draw.
#include <cstdint>
#include <cstring>
#include <memory>

#include "ktmsg.h"
#include "surf.h"
#include "surf_gradient.h"
#include "surf_panels.h"
#include "surf_rect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int pick = data[0] % 12;
  std::unique_ptr<CKTMSG> msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->Reserve(static_cast<int>(size) + 8);
  if (size > 1) msg->WriteBytes(data + 1, static_cast<int>(size - 1));
  msg->Rewind();
  const CKTRect r(0, 0, 100, 50);
  CSurf root(nullptr, 1, r, r, 0);
  std::unique_ptr<CSurf> surf;
  static const int kRectCodes[] = {1, 41, 47, 58, 69};
  switch (pick) {
    case 0: case 1: case 2: case 3: case 4:
      surf.reset(new CSurfRect(&root, 2, r, r, 0, kRectCodes[pick]));
      surf->SetStyle((data[0] & 0x80) != 0 ? 0x400000u : 0u);
      break;
    case 5: surf.reset(new CSurfRadiusClip(&root, 2, r, r, 86)); break;
    case 6: surf.reset(new CSurfBorderBox(&root, 2, r, r, 20)); break;
    case 7: surf.reset(new CSurfColorBox(&root, 2, r, r, 22)); break;
    case 8: surf.reset(new CSurfMirror(&root, 2, r, r, 9)); break;
    case 9: surf.reset(new CSurfGradient(&root, 2, r, r, 7)); break;
    case 10: surf.reset(new CSurfRoundGradient(&root, 2, r, r, 78)); break;
    default: surf.reset(new CSurfVBO(&root, 2, r, r, 57)); break;
  }
  surf->ReadConfig(msg.get(), 0);
  if (pick == 11) {
    // The rest of the body as vertex commands, one after another.
    for (int i = 0; i < 8 && !msg->HasError(); ++i) surf->OnCommand(msg.get());
    auto* vbo = static_cast<CSurfVBO*>(surf.get());
    if (vbo->GetVertices().size() * CSurfVBO::kRecordBytes > size) __builtin_trap();
  }
  return 0;
}
