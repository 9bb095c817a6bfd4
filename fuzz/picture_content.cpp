// The picture button's content (20125) comes from the controller: the first byte picks the
// format (JPEG, PNG or another value), the rest is the body: an i32 byte count and the
// picture bytes, decoded by the program's own decoders (the JPEG one installed as the
// viewer installs it). A count beyond the body or negative is refused before decoding; a
// picture that arrives has a positive size no larger than the decoders' caps, and a
// second content message replaces it. No GL context: nothing is uploaded or drawn.
#include <cstdint>
#include <memory>

#include "fuzz_quiet.h"
#include "ktmsg.h"
#include "picture_jpeg.h"
#include "rgb_dib.h"
#include "surf.h"
#include "surf_button_round.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    fuzzsupport::SilenceLogAndReports();
    SetPictureJPEGDecoder(&DecodeJPEGPicture);
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  static const int kFormats[] = {CSurfButtonExt::kFormatJPEG, CSurfButtonExt::kFormatPNG, 0, 7};
  const int format = kFormats[data[0] & 3] | ((data[0] >> 2) << 16);
  const CKTRect r(0, 0, 120, 80);
  CSurf root(nullptr, 1, r, r, 0);
  auto* button = new CSurfButtonExt(&root, 2, r, r, 71);
  root.AddChild(button);
  for (int round = 0; round < 2; ++round) {
    auto msg = std::make_unique<CKTMSG>(0, 20125, 0, 0);
    msg->Reserve(static_cast<int>(size));
    if (size > 1) msg->WriteBytes(data + 1, static_cast<int>(size - 1));
    msg->Rewind();
    button->UpdateContent(format, msg.get());
    CRGBDIB* picture = button->GetPicture();
    if (picture != nullptr) {
      int width = 0;
      int height = 0;
      picture->GetSize(&width, &height);
      if (width <= 0 || height <= 0 || int64_t{width} * height > (int64_t{1} << 28)) __builtin_trap();
    }
    if (button->GetPictureAlpha() != 0) __builtin_trap();
  }
  return 0;
}
