/*
 * Small composite widgets of the launcher, each building its children in the constructor and
 * placing them in Layout. The styled text is a thin shell around one label to which its setters
 * and getters forward. The link and the title bar put a button beneath their visible parts and
 * answer its click in OnChildAction, one by handing an address to a hook, the other by closing the
 * global session. The separator draws a coloured strip whose vertices are written into a message
 * and read back as a configuration.
 */
#include "launcher_text.h"

#include <algorithm>

#include "ktmsg.h"
#include "ktserver.h"
#include "launcher_button.h"
#include "launcher_hooks.h"
#include "launcher_icon.h"
#include "ktreport.h"
#include "surf_gradient.h"

// The style sets both size and colour when a text is built; later theme changes take only the
// colour from here. Style 0 and unknown numbers share the default of 16 in the plain text colour.
LauncherTextStyle GetLauncherTextStyle(int style) {
  switch (style) {
    case 1:
      return {20, LauncherColor::kText};
    case 2:
      return {36, LauncherColor::kText};
    case 3:
      return {14, LauncherColor::kAccent};
    case 4:
      return {14, LauncherColor::kStyle4Text};
    case 5:
      return {36, LauncherColor::kStyle5Text};
    case 6:
      return {14, LauncherColor::kText};
    default:
      return {16, LauncherColor::kText};
  }
}

// ---- CLauncherText ----

CLauncherText::CLauncherText(CSurf* parent, const CKTString& text, int style, int formatFlags)
    : CLauncherSurf(parent), m_style(style) {
  const LauncherTextStyle look = GetLauncherTextStyle(style);
  // The label is created here and not replaced afterwards, so the methods below use it without a
  // null check.
  m_pText = new CLauncherLabel(this, text, look.size, look.color, formatFlags);
  AddChild(m_pText);
}

void CLauncherText::Layout(const CKTRect& rect, int layout) { m_pText->SetRect(layout, rect, 0); }

// The colour goes back to the one of the style, so a colour given through SetColor lasts only
// until the next theme change. The font size is left alone.
void CLauncherText::OnThemeChanged() {
  m_pText->SetTextColor(GetLauncherTextStyle(m_style).color);
  CLauncherSurf::OnThemeChanged();
}

// Answers with the label's own measure rather than with the rect of this surface.
void CLauncherText::GetSize(int layout, int* width, int* height) {
  m_pText->GetSize(layout, width, height);
}

void CLauncherText::SetText(const CKTString& text) { m_pText->ReplaceText(text); }

CKTString CLauncherText::GetText() const { return m_pText->GetText(); }

void CLauncherText::SetColor(uint32_t color) { m_pText->SetTextColor(color); }

void CLauncherText::SetFontSize(int size) { m_pText->SetFontSize(size); }

// Layout 0 speaks for both layouts, because SetFontSize stores one size for the two.
int CLauncherText::GetFontSize() const { return m_pText->GetLayoutSize(0); }

// The label takes mode and line limit together, so the present limit is passed back to keep it.
void CLauncherText::SetTextMode(int mode) { m_pText->SetTextMode(mode, m_pText->GetLineLimit()); }

void CLauncherText::SetMultiLine(int lineLimit) {
  m_pText->SetTextMode(1, lineLimit <= 0 ? 100 : lineLimit);
}

// ---- CLauncherLinkSurf ----

CLauncherLinkSurf::CLauncherLinkSurf(CSurf* parent, const CKTString& caption,
                                     const CKTString& url, int captionFlags,
                                     uint32_t captionColor, int inset)
    : CLauncherSurf(parent), m_url(url), m_inset(inset) {
  // The touch area is linked before the caption, so the caption lies on top of it and stays
  // visible.
  m_pTouchArea = new CLauncherButton(this, CKTString(""), 2);
  AddChild(m_pTouchArea);
  m_pCaption = AddLabel(caption, 14, captionColor);
  // Replaces the 0x11 that AddLabel gives to each label.
  m_pCaption->SetFormatFlags(captionFlags);
  m_pCaption->SetStyle(0x200000);
}

int CLauncherLinkSurf::OnChildAction(CSurf* /*child*/, int /*value*/) {
  const LauncherHooks& hooks = GetLauncherHooks();
  if (hooks.openURL != nullptr) {
    hooks.openURL(CKTString(m_url));
  } else {
    LogInfo("link: no browser hook to open an address");
  }
  // Reported as handled even without a hook, so the click does not travel on to a parent.
  return 1;
}

// The whole rect takes clicks, while the caption is drawn inside the inset: with an inset of 5, a
// 100 x 30 link has a 90 x 20 caption.
void CLauncherLinkSurf::Layout(const CKTRect& rect, int layout) {
  m_pTouchArea->SetRect(layout, rect, 0);
  m_pCaption->SetRect(layout, InsetRect(rect, m_inset, m_inset, m_inset, m_inset), 0);
}

int CLauncherLinkSurf::GetFontSize() const { return m_pCaption->GetLayoutSize(0); }

// ---- CHzSeparator ----

namespace {

// The separator's band as a CSurfVBO configuration: eight vertices of a triangle strip in
// per-mille coordinates, columns at 0, 100, 900 and 1000, each at the top and the bottom.
void ConfigureBand(CSurfVBO* line) {
  CKTMSG config(0, 0, 0, 0);
  constexpr int kTriangleStrip = 1;
  const int fields[8] = {0, 0, kTriangleStrip, 0, 0, 0, 0, 0};
  for (int f : fields) config.WriteI32(f);
  // This count must equal the vertices written below, 4 columns times 2 rows. Changing the column
  // list means changing it too.
  config.WriteI32(8);
  constexpr int kPerMille = 2;
  // Palette colours have no alpha of their own, so the top byte is filled in to make the band
  // opaque.
  const uint32_t color = 0xFF000000u | LauncherColor::kAccent;
  // Top and bottom alternate within each column, so the strip runs (0, 0), (0, 1000), (100, 0),
  // (100, 1000) and so on, giving six triangles that form three side-by-side quads. Swapping the
  // two loops would break that zigzag.
  for (int column : {0, 100, 900, 1000}) {
    for (int row : {0, 1000}) {
      config.WriteI32(kPerMille);
      config.WriteI32(kPerMille);
      config.WriteI32(column);
      config.WriteI32(row);
      config.WriteI32(static_cast<int32_t>(color));
      config.WriteI32(0);
    }
  }
  // Writing left the position at the end of the message; reading has to start from the first
  // field.
  config.Rewind();
  line->ReadConfig(&config, 0);
}

}  // namespace

CHzSeparator::CHzSeparator(CSurf* parent) : CLauncherSurf(parent) {
  m_pLine = new CSurfVBO(this, NewLocalSurfID(), CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1), 0);
  ConfigureBand(m_pLine);
  AddChild(m_pLine);
}

void CHzSeparator::Layout(const CKTRect& rect, int layout) { m_pLine->SetRect(layout, rect, 0); }

// ---- CHeaderBar ----

CHeaderBar::CHeaderBar(CSurf* parent) : CLauncherSurf(parent) {
  // The button goes in first, so that the icon and the title are drawn over it.
  m_pButton = new CLauncherButton(this, CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1), 6);
  AddChild(m_pButton);
  m_pIcon = AddIcon(kIconImageId);
  m_pTitle = AddText(CKTString(""), 0, 0x11);
}

int CHeaderBar::IsTouchable(int layout) { return m_shown == 1 && layout != 0 ? 1 : 0; }

int CHeaderBar::OnChildAction(CSurf* /*child*/, int /*value*/) {
  CKTServer* server = GetGlobalServer();
  if (server != nullptr) server->Close();
  return 1;
}

// The button is as wide as the title, a square for the icon and two margins, but no wider than the
// bar: a title of 100 in a bar 14 high with margins of 8 gives 130, or 120 if the bar is only 120
// wide.
void CHeaderBar::Layout(const CKTRect& rect, int layout) {
  int titleWidth = 0;
  m_pTitle->GetTextSurf()->GetSize(0, &titleWidth, nullptr);
  const int margin = ScaleByDPI(8);
  const int64_t buttonWidth = int64_t{std::max(0, titleWidth)} + std::max(0, rect.height) + 2 * margin;
  CKTRect button = rect;
  // Raising the bar width to at least 0 keeps the upper bound from falling below the lower one,
  // which std::clamp does not allow.
  button.width = static_cast<int32_t>(std::clamp<int64_t>(buttonWidth, 0, std::max(0, rect.width)));
  m_pButton->Resize(button, layout);
  CKTRect rest = InsetRect(rect, margin, 0, margin, 0);
  // The icon is square unless the bar is narrower than it is high. In a 300 x 14 bar with margins
  // of 8 it takes x 8 to 22, and the title starts at 30 with a width of 254.
  const int side = std::min(std::max(0, rest.height), rest.width);
  m_pIcon->SetRect(layout, CKTRect(rest.x, rest.y, side, rest.height), 0);
  rest = InsetRect(rest, side, 0, 0, 0);
  m_pTitle->Resize(InsetRect(rest, margin, 0, margin, 0), layout);
}

void CHeaderBar::SetTitle(const CKTString& text) { m_pTitle->SetText(text); }
