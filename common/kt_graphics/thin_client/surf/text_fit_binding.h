#pragma once
// How the main window's text-fit groups reach the text surfaces they hold: the text
// module installs the two operations at start-up.
class CSurfText;

struct TextFitBinding {
  // The font size that fits the text in its rectangle of the layout.
  int (*fitFontSize)(CSurfText* text, int layout) = nullptr;
  // Makes `size` the text's fitted size for the layout.
  void (*setFittedSize)(CSurfText* text, int layout, int size) = nullptr;
};

void SetTextFitBinding(const TextFitBinding& binding);
