#pragma once
// The launcher's static texts (a styled text and the plain label), the text link that
// opens an address, the accent separator band and the main window's title bar.
#include <cstdint>

#include "ktstring.h"
#include "launcher_surf.h"

class CLauncherButton;
class CLauncherIcon;
class CSurfVBO;

// Size and colour of a launcher text style; any style outside 0..6 draws as 0.
struct LauncherTextStyle {
  int size;
  uint32_t color;
};
LauncherTextStyle GetLauncherTextStyle(int style);

class CLauncherText : public CLauncherSurf {
 public:
  CLauncherText(CSurf* parent, const CKTString& text, int style, int formatFlags);
  void Layout(const CKTRect& rect, int layout) override;
  void OnThemeChanged() override;
  void GetSize(int layout, int* width, int* height) override;

  void SetText(const CKTString& text);
  CKTString GetText() const;
  void SetColor(uint32_t color);
  void SetFontSize(int size);
  int GetFontSize() const;
  void SetTextMode(int mode);
  // Word wrap into at most `lineLimit` lines (100 when the limit is 0 or less).
  void SetMultiLine(int lineLimit);
  CLauncherLabel* GetTextSurf() const { return m_pText; }
  int GetTextStyle() const { return m_style; }

 private:
  CLauncherLabel* m_pText;
  int m_style;
};

class CLauncherLinkSurf : public CLauncherSurf {
 public:
  CLauncherLinkSurf(CSurf* parent, const CKTString& caption, const CKTString& url,
                    int captionFlags, uint32_t captionColor, int inset);
  // Any child action (the touch area's click) opens the address; always handled.
  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;
  int GetFontSize() const;
  CLauncherButton* GetTouchArea() const { return m_pTouchArea; }
  CLauncherLabel* GetCaption() const { return m_pCaption; }

 private:
  CKTString m_url;
  CLauncherButton* m_pTouchArea;
  CLauncherLabel* m_pCaption;
  int m_inset;
};

class CHzSeparator : public CLauncherSurf {
 public:
  explicit CHzSeparator(CSurf* parent);
  void Layout(const CKTRect& rect, int layout) override;
  CSurfVBO* GetLine() const { return m_pLine; }

 private:
  CSurfVBO* m_pLine;
};

class CHeaderBar : public CLauncherSurf {
 public:
  // Built-in image of the bar's icon and the menubars' back button.
  static constexpr int kIconImageId = 13;

  explicit CHeaderBar(CSurf* parent);
  // Shown for the layout: the flag set and not layout 0 (the viewer's layout 0 has no bar).
  int IsTouchable(int layout) override;
  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;
  void SetTitle(const CKTString& text);
  void SetShown(int shown) { m_shown = shown; }
  int IsShown() const { return m_shown; }
  int GetBarHeight() const { return m_height; }
  CLauncherButton* GetButton() const { return m_pButton; }
  CLauncherIcon* GetIcon() const { return m_pIcon; }
  CLauncherText* GetTitle() const { return m_pTitle; }

 private:
  CLauncherIcon* m_pIcon = nullptr;
  CLauncherButton* m_pButton = nullptr;
  CLauncherText* m_pTitle = nullptr;
  int m_height = 14;
  int m_shown = 0;
};
