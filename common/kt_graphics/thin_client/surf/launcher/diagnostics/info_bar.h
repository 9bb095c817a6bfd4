/*
 * Keeps the labels and values in two parallel arrays under one shared count, from which the bar's
 * height and the range checks of the row getters follow.
 */
#pragma once
// The device information bar: label and value rows over a dark backdrop.
#include "launcher_surf.h"

class CLauncherText;

class CLauncherInfoBar : public CLauncherSurf {
 public:
  static constexpr int kMaxRows = 16;
  static constexpr int kRowHeight = 16;
  static constexpr int kLabelWidth = 150;

  explicit CLauncherInfoBar(CSurf* parent);
  // Four rows give 4 * 16 = 64, whichever layout is asked for.
  int GetHeight(int layout, int second) override { return kRowHeight * m_count; }
  void Layout(const CKTRect& rect, int layout) override;

  int GetRowCount() const { return m_count; }
  CLauncherText* GetLabel(int row) const { return row >= 0 && row < m_count ? m_labels[row] : nullptr; }
  CLauncherText* GetValue(int row) const { return row >= 0 && row < m_count ? m_values[row] : nullptr; }
  CLauncherRect* GetBackdrop() const { return m_pBackdrop; }

 private:
  void AddRow(const char* label, const char* value);

  CLauncherRect* m_pBackdrop = nullptr;
  CLauncherText* m_labels[kMaxRows] = {};
  CLauncherText* m_values[kMaxRows] = {};
  // Entries below this index are set in both arrays; the rest are null.
  int m_count = 0;
};
