#pragma once
// The text-entry tests' font server: every character 10 pixels wide, lines of 20; no GL.
#include "fontserver.h"
#include "ktstring.h"

namespace texttest {

class FixedAdvanceFontServer : public CFontServer {
 public:
  CGLDIB* RenderText(const CKTString&, TextStyle*) override { return nullptr; }
  void MeasureString(TextExtent* out, int32_t, int32_t, const CKTString& text, int32_t, int32_t,
                     float) override {
    out->width = CKTString(text).GetLength() * 10;
    out->height = 20;
    out->baseline = 10;
  }
};

}  // namespace texttest
