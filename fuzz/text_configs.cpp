// A text surface's configuration and command bodies come from the controller: the first
// byte picks the type code (6, 24, 51, 55) and a few style bits, the rest is read by
// ReadConfig and then as commands. A font server of fixed metrics renders without GL; the
// render, measuring and caret positions must hold for whatever was read.
#include <cstdint>
#include <memory>
#include <vector>

#include "fontserver.h"
#include "gl_es.h"
#include "ktmsg.h"
#include "surf.h"
#include "surf_text.h"

namespace {

class FixedServer : public CFontServer {
 public:
  CGLDIB* RenderText(const CKTString& text, TextStyle* style) override {
    CKTString copy(text);
    const int64_t width = int64_t(copy.GetLength()) * (style->size & 0xFF);
    if (width <= 0 || width > 1 << 20) return nullptr;
    style->boxWidth = static_cast<int32_t>(width);
    return new CGLDIB(-1, static_cast<int>(width), 10, static_cast<int>(width), 10);
  }
  void MeasureString(TextExtent* out, int32_t size, int32_t, const CKTString& text, int32_t,
                     int32_t, float) override {
    CKTString copy(text);
    out->width = copy.GetLength() * (size & 0xFF);
    out->height = size & 0xFF;
    out->baseline = out->height / 2;
  }
  // In one pass, as the real servers do: the base class measures every prefix anew, which at
  // the string limit cost more than the surface's own work.
  void MeasurePrefixes(int32_t size, int32_t, const char16_t*, int32_t count, int32_t,
                       std::vector<int32_t>* widths) override {
    widths->assign(size_t(count > 0 ? count : 0) + 1, 0);
    for (size_t k = 0; k < widths->size(); ++k) (*widths)[k] = int32_t(k) * (size & 0xFF);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int kCodes[] = {6, 24, 51, 55};
  static FixedServer server;
  CurrentFontServer = &server;
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->Reserve(static_cast<int>(size) + 8);
  if (size > 1) msg->WriteBytes(data + 1, static_cast<int>(size - 1));
  msg->Rewind();
  const CKTRect r(0, 0, 100, 30);
  CSurf root(nullptr, 1, r, r, 0);
  auto text = std::make_unique<CSurfText>(&root, 2, r, r, kCodes[data[0] & 3]);
  // Caret mode, size report, trimmed and masked, fit-group bits.
  text->SetStyle(static_cast<uint32_t>(data[0] & 0xFC) << 24 | (data[0] & 0x0C) << 14);
  text->ReadConfig(msg.get(), 0);
  for (int i = 0; i < 4 && !msg->HasError(); ++i) text->OnCommand(msg.get());
  text->RenderGlyphs(0);
  CSurfText::MeasureBounds bounds;
  text->MeasureInto(1, 0, 0, &bounds);
  const int caret = text->GetCaretIndex();
  text->CaretX(0, caret);
  text->OnTouchDown(0, 50, 10, 0, nullptr);
  text->FitFontSize(0);
  CurrentFontServer = nullptr;
  return 0;
}
