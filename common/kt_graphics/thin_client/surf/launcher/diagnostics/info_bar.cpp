/*
 * Builds a fixed set of label and value texts once, in the constructor, and from then on
 * repositions them: Layout spreads the backdrop over the bar and stacks the rows downwards by
 * their index.
 */
#include "info_bar.h"

#include "launcher_text.h"

namespace {
constexpr int kLeftCentred = 0x11;
constexpr int kBackdropAlpha = 75;
}  // namespace

CLauncherInfoBar::CLauncherInfoBar(CSurf* parent) : CLauncherSurf(parent) {
  m_pBackdrop = new CLauncherRect(this, 0x000000, 1, 0);
  m_pBackdrop->CSurf::SetAlpha(kBackdropAlpha, 1);
  AddChild(m_pBackdrop);
  AddRow("", "");
  AddRow("MAC", "00-00-00-00-00-00");
  AddRow("Serial No.", "123456789");
  AddRow("BSP", "Test");
}

void CLauncherInfoBar::AddRow(const char* label, const char* value) {
  // A row past kMaxRows is dropped without notice, which keeps both arrays in bounds.
  if (m_count >= kMaxRows) return;
  m_labels[m_count] = AddText(CKTString(label), 0, kLeftCentred);
  m_values[m_count] = AddText(CKTString(value), 0, kLeftCentred);
  ++m_count;
}

void CLauncherInfoBar::Layout(const CKTRect& rect, int layout) {
  MoveSurfTo(m_pBackdrop, rect, layout);
  CKTRect r = InsetRect(rect, 8, 0, 0, 0);
  for (int i = 0; i < m_count; ++i) {
    // Rows lie kRowHeight apart, so row 3 starts 48 below r.y.
    const CKTRect row(r.x, r.y + kRowHeight * i, r.width, kRowHeight);
    m_labels[i]->Resize(row.LeftPart(kLabelWidth), layout);
    m_values[i]->Resize(InsetRect(row, kLabelWidth, 0, 0, 0), layout);
  }
}
