#pragma once
// CLauncherSurf: the base of the launcher's pages, menubars, dialogs, rows and most of its
// widgets. The client builds these surfaces itself, so each one places its children in
// code, lazily, per layout; inside the one layout-animation scope every size and alpha
// change animates. Also here: the ids of client-made surfaces, the launcher palette and
// the launcher's callback interfaces.
#include <cstdint>

#include "ktstring.h"
#include "surf.h"
#include "surf_edit_text.h"
#include "surf_rect.h"
#include "surf_text.h"

class CSurfRect;
class CLauncherText;
class CLauncherIcon;
class CLauncherCheckBox;
class CLauncherButton;
class CLauncherButtonCheck;
class CSurfEditText;
class CEditBox;

// NewLocalSurfID (surf.h) gives the ids of the launcher's widgets.

// Launcher sizes are given at 96 dpi. The viewer draws at 96 dpi (the value as it is); the
// configurator scales by the process-wide DPI factor: value x factor / 135 when the factor
// is positive (135 stands for 96 dpi).
constexpr int kDPIUnit = 135;
int ScaleByDPI(int value);
void SetDPIFactor(int factor);
int GetDPIFactor();
// The factor of `dpi` dots per inch; 96 when the system cannot say (dpi <= 0).
int DPIFactorOf(float dpi);

// The launcher palette, words 0x00BBGGRR (alpha in the top byte where a widget needs it).
namespace LauncherColor {
constexpr uint32_t kText = 0xFFFFFF;
constexpr uint32_t kAccent = 0xEFAE00;
constexpr uint32_t kStyle4Text = 0x30D7BF;
constexpr uint32_t kStyle5Text = 0x5050FF;
constexpr uint32_t kButtonFill = 0x40000000;
constexpr uint32_t kButtonEdge = 0x80FFFFFF;
constexpr uint32_t kButtonPressed = 0xFF3232;
constexpr uint32_t kButtonHighlight = 0xC86464;
constexpr uint32_t kEditBackdrop = 0x000000;
constexpr uint32_t kDarkEditBackdrop = 0x0F0F0F;
}  // namespace LauncherColor
inline uint32_t LauncherTextColor() { return LauncherColor::kText; }
inline uint32_t LauncherEditBoxColor() { return LauncherColor::kEditBackdrop; }

// The two-answer callback of the launcher's message and confirm dialogs.
class CDialogHandler {
 public:
  virtual ~CDialogHandler() = default;
  virtual void OnDialogOK() = 0;
  virtual void OnDialogCancel() = 0;
};

class CPasswordHandler {
 public:
  virtual ~CPasswordHandler() = default;
  virtual void OnPasswordEntered(CKTString password) = 0;
  virtual void OnPasswordCancelled() = 0;
};

// The on-screen keyboard appeared (1) or went away (0).
class CSIPSink {
 public:
  virtual ~CSIPSink() = default;
  virtual void OnSIPChange(int shown) = 0;
};

// The process-wide layout-animation scope: while open, launcher size and alpha changes
// animate over its duration. A second Begin reports an assertion and keeps the first.
void BeginLayoutAnimation(int durationMs);
void EndLayoutAnimation();
// The open scope's duration, or -1 without a scope.
int CurrentLayoutAnimation();
// RAII form of Begin/End for one call.
class CLayoutAnimationScope {
 public:
  explicit CLayoutAnimationScope(int durationMs) { BeginLayoutAnimation(durationMs); }
  ~CLayoutAnimationScope() { EndLayoutAnimation(); }
  CLayoutAnimationScope(const CLayoutAnimationScope&) = delete;
  CLayoutAnimationScope& operator=(const CLayoutAnimationScope&) = delete;
};

// The scope-aware rect change of a surface that is not a launcher surface: animated inside
// a scope for the main window's current layout when the surface was placed before; else
// set at once (an unplaced surface jumps to its first place).
void MoveSurfTo(CSurf* surf, const CKTRect& rect, int layout);
// FadeTo with the scope's duration inside a scope; else the alpha is stored directly.
void FadeSurfTo(CSurf* surf, int alpha);
// The main window's current layout (0 without a main window).
int CurrentLayoutIndex();

// A rect shrunk by the margins, never to a negative size (a 0 or 1 pixel window gives
// empty rects, not negative ones).
CKTRect InsetRect(const CKTRect& rect, int left, int top, int right, int bottom);

// The launcher's plain label and caption: a CSurfText (type code 6) whose look the
// launcher sets in code instead of from a controller configuration.
class CLauncherLabel : public CSurfText {
 public:
  CLauncherLabel(CSurf* parent, const CKTString& text, int size, uint32_t color,
                 int formatFlags);
  void SetTextColor(uint32_t color);
  void SetFontSize(int size);
  void SetFormatFlags(int flags);
  // Text mode word and line limit (mode 1 wraps into at most `lineLimit` lines).
  void SetTextMode(int mode, int lineLimit);
  void ReplaceText(const CKTString& text);
};

// A filled (type code 1) or outlined (type code 58) rounded rectangle of the launcher.
class CLauncherRect : public CSurfRect {
 public:
  CLauncherRect(CSurf* parent, uint32_t color, int typeCode, int radius);
  void SetFillColor(uint32_t color);
  void SetRadius(int radius);
};

class CLauncherSurf : public CSurf, public CEditTextOwner {
 public:
  static constexpr uint32_t kDirtyLayout0 = 0x1;
  static constexpr uint32_t kDirtyLayout1 = 0x2;

  CLauncherSurf(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1);
  explicit CLauncherSurf(CSurf* parent);
  ~CLauncherSurf() override;

  void AddChildFirst(CSurf* child) override;
  void AddChild(CSurf* child) override;
  using CSurf::SetRect;
  int SetRect(int layout, const CKTRect& rect, int quiet) override;
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;

  // ---- The launcher's operations ----
  using CSurf::OnShow;
  virtual void OnShow();
  virtual void OnHide();
  virtual void SetLayoutRect(const CKTRect& rect, int layout);
  virtual void Resize(const CKTRect& rect, int layout);
  virtual void SetVisible(int visible);
  virtual void SetAlpha(int alpha);
  virtual void SetZoomScale(int perMille);
  virtual void LayoutAll();
  virtual void Layout(const CKTRect& rect, int layout);
  virtual void OnCheckChanged(CLauncherCheckBox* box, int checked);
  void OnEditFocus(CSurfEditText* edit) override;
  void OnEditChanged(CSurfEditText* edit) override;
  virtual void OnValue(int32_t value);
  virtual void OnTextPair(CKTString first, CKTString second);

  // ---- Child factories: each links the new child on top and returns it ----
  CLauncherText* AddText(const CKTString& text, int style, int formatFlags);
  CLauncherLabel* AddLabel(const CKTString& text, int size, uint32_t color);
  CLauncherIcon* AddIcon(int imageId);
  CLauncherCheckBox* AddCheckBox(const CKTString& label, int checked);
  CLauncherCheckBox* AddRadioBox(const CKTString& label, int checked);
  CLauncherButton* AddButton(const CKTString& text, int kind);
  CLauncherButton* AddIconButton(int imageId, int kind);
  CLauncherButtonCheck* AddButtonCheck(const CKTString& text, int checked, int kind);
  CLauncherRect* AddLine();
  // Note the order: edit flags before the box style (the box's constructor takes them the
  // other way round).
  CEditBox* AddEditBox(const CKTString& text, const CKTString& name, int editFlags, int boxStyle);

  uint32_t GetDirtyFlags() const { return m_dirty; }
  // The layout passes run so far by this surface (benchmarks and tests).
  uint64_t GetLayoutPasses() const { return m_layoutPasses; }
  static uint64_t GetTotalLayoutPasses();

  // The base's own alpha setter (bypassing a class's SetAlpha): the launcher classes use
  // the two-argument form of CSurf too.
  using CSurf::SetAlpha;

 protected:
  // Runs Layout and counts the pass.
  void RunLayout(const CKTRect& rect, int layout);

  uint32_t m_dirty = kDirtyLayout0 | kDirtyLayout1;
  uint64_t m_layoutPasses = 0;
};
