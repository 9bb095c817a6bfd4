// The local image surface's input from the controller or a relayed stream: the first byte
// picks the message (content 20125 with a frame word from the next four bytes, chunk 20140
// or 20165, command 38 or 39 of 20185), the rest is its body after the surface id. Every
// frame code goes to the program's own decoders; no GL context, nothing is drawn. A
// picture that arrives has a positive size, and the overlay never holds more than 16
// objects.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_quiet.h"
#include "ktmsg.h"
#include "render_object.h"
#include "surf.h"
#include "surf_image_local.h"
#include "video_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    fuzzsupport::SilenceLogAndReports();
    return true;
  }();
  (void)ready;
  if (size < 5) return 0;
  const CKTRect r(0, 0, 160, 120);
  CSurf root(nullptr, 1, r, r, 0);
  auto* view = new CSurfImageLocal(&root, 2, r, r, 3);
  root.AddChild(view);
  uint32_t word = 0;
  std::memcpy(&word, data + 1, 4);
  const int kind = data[0] % 5;
  // Style bits that change the paths: planar JPEG, fitted and scaled.
  view->SetStyle((data[0] & 0x80) != 0 ? 0x800000 : 0x30000);
  for (int round = 0; round < 2; ++round) {
    const uint16_t code = kind == 1 ? 20140 : (kind == 2 ? 20165 : (kind == 0 ? 20125 : 20185));
    auto msg = std::make_unique<CKTMSG>(0, code, 0, 0);
    msg->Reserve(static_cast<int>(size) + 4);
    if (kind >= 3) msg->WriteI32(kind == 3 ? 38 : 39);
    if (size > 5) msg->WriteBytes(data + 5, static_cast<int>(size - 5));
    msg->Rewind();
    if (kind == 0) {
      view->UpdateContent(static_cast<int>(word & ~0x30000u), msg.get());
    } else if (kind <= 2) {
      view->OnStreamData(msg.get());
    } else {
      view->OnCommand(msg.get());
    }
    if (CRenderObject* picture = view->GetRenderObject()) {
      int width = 0;
      int height = 0;
      picture->GetSize(&width, &height);
      if (width < 0 || height < 0) __builtin_trap();
    }
    if (view->GetMetaData()->GetCount() > CVideoMetaData::kMaxObjects) __builtin_trap();
  }
  return 0;
}
