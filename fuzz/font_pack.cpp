// Font packs come from the controller: read them, then measure and draw with every font
// read, so damaged glyph tables and run streams are drawn too.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ktfontserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::unique_ptr<CKTFont>> fonts;
  if (!ParseFontPack(data, size, &fonts)) {
    if (!fonts.empty()) std::abort();  // a failed read adds nothing
    return 0;
  }
  // Text from the input's last bytes, so the glyphs drawn are the ones the input holds.
  std::u16string text;
  for (size_t i = size > 32 ? size - 32 : 0; i + 1 < size; i += 2) {
    text.push_back(char16_t(data[i] | data[i + 1] << 8));
  }
  text += u"Ab\r\nc d";
  for (const auto& font : fonts) {
    int32_t width = 0;
    int32_t height = 0;
    font->Measure(text.data(), int(text.size()), &width, &height);
    if (width < 0 || height < font->GetPixelSize()) std::abort();
    for (int mode : {0, 1}) {
      TextStyle style;
      style.size = font->GetPixelSize();
      style.layoutMode = mode;
      style.maxLines = 3;
      style.boxWidth = 40;
      CKTFont::Block block;
      if (!font->RenderToBlock(CKTString(text.c_str()), &style, &block)) continue;
      if (block.pixels.size() != size_t(block.textureWidth) * size_t(block.textureHeight) ||
          block.width + 2 > block.textureWidth || block.height + 1 > block.textureHeight) {
        std::abort();
      }
    }
  }
  return 0;
}
