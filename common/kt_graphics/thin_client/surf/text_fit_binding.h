#pragma once
// How the main window's text-fit groups reach the text surfaces they hold: the text
// module installs the operations at start-up.
#include <cstdint>
#include <functional>

#include "ktstring.h"

class CFontServer;
class CSurfText;

// What one member's fit needs, copied under the tree lock: the fit then measures the copy,
// never the surface, which may change or go meanwhile.
struct TextFitInput {
  CKTString text;
  int configuredSize = 0;
  int width[2] = {0, 0};
  // The member's configuration count: a result for an older one is not the member's.
  uint32_t configCount = 0;
};

// The font-server calls of one fit. Each runs `call` with the server the fit measures
// with (null: none); false when that server is no longer the current one or the window
// goes, and the fit gives up.
class TextFitMeasurer {
 public:
  virtual ~TextFitMeasurer() = default;
  virtual bool Run(const std::function<void(CFontServer*)>& call) = 0;
  // Whether the text's widths never shrink from index 1 up to `toIndex` (false: not
  // known); the server's answer unless a measurer splits the question.
  virtual bool WidthsGrow(const CKTString& text, int toIndex);
};

struct TextFitBinding {
  // Under the tree lock: what the member's fit needs; marks it as waiting for a size.
  void (*describe)(CSurfText* text, TextFitInput* out) = nullptr;
  // The font size that fits the input's text in its width of the layout; -1 when the
  // measurer gave up.
  int (*fitFontSize)(const TextFitInput& input, int layout, TextFitMeasurer* measurer) = nullptr;
  // Under the tree lock: the group's result, given to a member that still has the
  // configuration it was described with (`input`); the member no longer waits either way.
  void (*setFittedSizes)(CSurfText* text, const TextFitInput& input, const int sizes[2]) = nullptr;
};

void SetTextFitBinding(const TextFitBinding& binding);
