/*
 * Base behaviour for the launcher's surfaces: children are placed lazily by a virtual Layout, one
 * dirty bit per layout, and moves and fades are animated while the process-wide scope is open.
 * Adding a child or changing a size sets both bits, and the next unblended Render of a layout
 * clears its bit and places the children before drawing. Resize lays out at once instead of
 * waiting for that pass. The free functions apply the same scope to surfaces outside the launcher
 * classes, and the factories build child widgets and link them through AddChild. DPI scaling is
 * kept here too, as one factor for the process.
 */
#include "launcher_surf.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "edit_box.h"
#include "ktreport.h"
#include "launcher_button.h"
#include "launcher_check_box.h"
#include "launcher_icon.h"
#include "launcher_text.h"
#include "mainwnd_core.h"
#include "program_variant.h"
#include "render_pass.h"
#include "surf_codes.h"

namespace {

std::atomic<uint64_t> g_totalLayoutPasses{0};

// The one layout-animation scope: -1 when none is open. Opened and closed within one call
// on the thread that lays the launcher out.
std::atomic<int> g_scopeDuration{-1};

// Assertion lines of the scope's misuse, as the launcher's own source numbers them.
constexpr int kSecondScopeLine = 544;
constexpr int kNoScopeLine = 557;

}  // namespace

// Scopes do not nest: no depth is counted, so the first End closes the scope whoever opened it. A
// negative duration is stored as 0, since values below zero mean that no scope is open; Begin(-5)
// therefore opens a scope of zero length.
void BeginLayoutAnimation(int durationMs) {
  int none = -1;
  // Comparing and storing in one atomic step leaves an already open scope's duration untouched
  // when a second Begin arrives.
  if (!g_scopeDuration.compare_exchange_strong(none, std::max(0, durationMs))) {
    ReportAssertion("launchersurf", kSecondScopeLine, 1);
  }
}

void EndLayoutAnimation() {
  // The exchange closes the scope and hands back the old value, so a result below zero shows that
  // there was none to close.
  if (g_scopeDuration.exchange(-1) < 0) ReportAssertion("launchersurf", kNoScopeLine, 1);
}

int CurrentLayoutAnimation() { return g_scopeDuration.load(); }

// The mask keeps the result at 0 or 1, so it can be compared directly with a layout number.
int CurrentLayoutIndex() { return g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() & 1 : 0; }

void MoveSurfTo(CSurf* surf, const CKTRect& rect, int layout) {
  if (surf == nullptr) return;
  const int duration = CurrentLayoutAnimation();
  // The present rect is both the start of the animation and the test for an earlier placement: a
  // surface still at 0 x 0 has nothing sensible to grow from and takes the new rect directly.
  const CKTRect current = surf->GetRect(layout & 1);
  if (duration >= 0 && layout == CurrentLayoutIndex() && current.width >= 1 &&
      current.height >= 1) {
    surf->AnimateRect(layout, surfkind::kRect, current, rect, 0, duration, 0,
                      surfcurve::kEaseInOut, 0);
  } else {
    // The qualified call goes straight to the base setter and skips any SetRect override of the
    // surface's own class.
    surf->CSurf::SetRect(layout, rect, 0);
  }
}

void FadeSurfTo(CSurf* surf, int alpha) {
  if (surf == nullptr) return;
  const int duration = CurrentLayoutAnimation();
  if (duration >= 0) {
    surf->FadeTo(alpha, duration);
  } else {
    surf->SetAlphaDirect(alpha);
  }
}

// Widths and positions are worked out in 64 bits and then brought back into the 32-bit range, so
// large coordinates or margins cannot wrap. A 10 x 10 rect at the origin with margins of 8 on all
// sides becomes x 8, y 8 and size 0 x 0, because 10 - 8 - 8 is raised to 0. The origin moves by
// the full margin even then.
CKTRect InsetRect(const CKTRect& rect, int left, int top, int right, int bottom) {
  const int64_t width = std::max<int64_t>(0, int64_t{rect.width} - left - right);
  const int64_t height = std::max<int64_t>(0, int64_t{rect.height} - top - bottom);
  return CKTRect(static_cast<int32_t>(std::clamp<int64_t>(int64_t{rect.x} + left, INT32_MIN, INT32_MAX)),
                 static_cast<int32_t>(std::clamp<int64_t>(int64_t{rect.y} + top, INT32_MIN, INT32_MAX)),
                 static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)),
                 static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX)));
}

// ---- CLauncherLabel ----

CLauncherLabel::CLauncherLabel(CSurf* parent, const CKTString& text, int size, uint32_t color,
                               int formatFlags)
    : CSurfText(parent, NewLocalSurfID(), CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1), 6) {
  m_text = text;
  m_color = color;
  m_alignment = formatFlags;
  SetFontSize(size);
  m_state |= SurfState::kContentDirty;
}

void CLauncherLabel::SetTextColor(uint32_t color) {
  // An unchanged colour returns early, so setting the same colour repeatedly does not mark the
  // content dirty again.
  if (m_color == color) return;
  m_color = color;
  m_state |= SurfState::kContentDirty;
}

void CLauncherLabel::SetFontSize(int size) {
  m_configuredSize = size;
  // Both layouts get the same size, which lets a caller read the size of layout 0 as the size of
  // the label.
  m_sizePerLayout[0] = m_sizePerLayout[1] = size;
  m_state |= SurfState::kContentDirty;
}

void CLauncherLabel::SetFormatFlags(int flags) {
  m_alignment = flags;
  m_state |= SurfState::kContentDirty;
}

void CLauncherLabel::SetTextMode(int mode, int lineLimit) {
  m_fitMode = mode;
  m_lineLimit = lineLimit;
  m_state |= SurfState::kContentDirty;
}

void CLauncherLabel::ReplaceText(const CKTString& text) {
  // The stored width belongs to the old text, so it is cleared before the new text goes in.
  m_naturalWidth = 0;
  SetText(text);
  Invalidate();
}

// ---- CLauncherRect ----

CLauncherRect::CLauncherRect(CSurf* parent, uint32_t color, int typeCode, int radius)
    : CSurfRect(parent, NewLocalSurfID(), CKTRect(), CKTRect(), color, typeCode) {
  m_radius = radius;
  // The softness value of the launcher's outlines and fills.
  m_border = 1;
}

void CLauncherRect::SetFillColor(uint32_t color) {
  // The top byte is dropped, so a palette word that carries alpha, such as 0x80FFFFFF, ends up as
  // 0xFFFFFF. Both colour entries are set alike.
  m_color[0] = m_color[1] = color & 0xFFFFFF;
  m_state |= SurfState::kContentDirty;
}

void CLauncherRect::SetRadius(int radius) { m_radius = radius; }

// ---- CLauncherSurf ----

CLauncherSurf::CLauncherSurf(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, NewLocalSurfID(), rect0, rect1, 0) {}

CLauncherSurf::CLauncherSurf(CSurf* parent) : CLauncherSurf(parent, CKTRect(), CKTRect()) {}

// Derived classes run their timers on index 0, so it is stopped here for all of them.
CLauncherSurf::~CLauncherSurf() { KillTimer(0); }

void CLauncherSurf::AddChildFirst(CSurf* child) {
  CSurf::AddChildFirst(child);
  // The new child has no place yet in either layout, so both must run again before it is drawn
  // where it belongs.
  m_dirty = kDirtyLayout0 | kDirtyLayout1;
}

void CLauncherSurf::AddChild(CSurf* child) {
  CSurf::AddChild(child);
  m_dirty = kDirtyLayout0 | kDirtyLayout1;
}

int CLauncherSurf::SetRect(int layout, const CKTRect& rect, int quiet) {
  if (layout == 0 || layout == 1) {
    const CKTRect& own = m_rect[layout];
    // A size change in either layout invalidates both.
    if (rect.width != own.width || rect.height != own.height) {
      m_dirty = kDirtyLayout0 | kDirtyLayout1;
    }
  }
  CSurf::SetRect(layout, rect, quiet);
  return 1;
}

void CLauncherSurf::RunLayout(const CKTRect& rect, int layout) {
  ++m_layoutPasses;
  g_totalLayoutPasses.fetch_add(1, std::memory_order_relaxed);
  Layout(rect, layout);
}

uint64_t CLauncherSurf::GetTotalLayoutPasses() { return g_totalLayoutPasses.load(); }

// Without a pass nothing is placed, and the dirty bits wait for the next pass that names a layout
// and does not blend.
int CLauncherSurf::Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  const int layout = pass != nullptr ? pass->layout : 0;
  // A pass that blends the two layouts places nothing.
  if ((layout == 0 || layout == 1) && pass != nullptr && pass->blendMode == 0) {
    const uint32_t bit = layout == 0 ? kDirtyLayout0 : kDirtyLayout1;
    if ((m_dirty & bit) != 0) {
      // The bit is cleared before Layout runs, so a child added from inside Layout sets it again
      // and gets its own pass on the next Render. Clearing it afterwards would lose that request.
      m_dirty &= ~bit;
      RunLayout(CKTRect(0, 0, m_rect[layout].width, m_rect[layout].height), layout);
    }
  }
  return CSurf::Render(alpha, clip, matrix, pass);
}

// Only direct children that are launcher surfaces are told; each passes the call on to its own
// children through this method, so an override that does not call the base ends the walk there.
// The next sibling is read after the child's handler returns, so a handler must not unlink or
// delete its own surface.
void CLauncherSurf::OnShow() {
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    if (auto* launcher = dynamic_cast<CLauncherSurf*>(child)) launcher->OnShow();
  }
}

void CLauncherSurf::OnHide() {
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    if (auto* launcher = dynamic_cast<CLauncherSurf*>(child)) launcher->OnHide();
  }
}

void CLauncherSurf::SetLayoutRect(const CKTRect& rect, int layout) { SetRect(layout, rect, 0); }

// Any layout other than 0 or 1 is ignored. The dirty bits are left as they were, so a bit already
// set still causes a pass at the next Render.
void CLauncherSurf::Resize(const CKTRect& rect, int layout) {
  if (layout != 0 && layout != 1) return;
  // This is a copy, not a reference, so the animation still starts from the old rect whatever
  // Layout does in between.
  const CKTRect stored = m_rect[layout];
  // The children take their final places for the final size before the surface moves.
  if (rect.width != stored.width || rect.height != stored.height) {
    RunLayout(CKTRect(0, 0, rect.width, rect.height), layout);
  }
  const int duration = CurrentLayoutAnimation();
  if (duration >= 0 && layout == CurrentLayoutIndex()) {
    AnimateRect(layout, surfkind::kRect, stored, rect, 0, duration, 0, surfcurve::kEaseInOut, 0);
  } else {
    // The base setter is called directly because this class's SetRect would mark both layouts
    // dirty for a size that has just been laid out.
    CSurf::SetRect(layout, rect, 0);
  }
}

// Goes through the virtual SetAlpha, so showing and hiding fade inside a scope and follow a
// derived class's override.
void CLauncherSurf::SetVisible(int visible) { SetAlpha(visible != 0 ? 255 : 0); }

void CLauncherSurf::SetAlpha(int alpha) {
  const int duration = CurrentLayoutAnimation();
  if (duration >= 0) {
    FadeTo(alpha, duration);
  } else {
    m_alpha = alpha;
    MarkGroupDirty(true);
  }
}

// The scale is kept as the width and height of the zoom rect, in thousandths: 500 stores a 500 x
// 500 rect and sets the zoom bit. At 1000 the bit is cleared, so the surface counts as unzoomed.
void CLauncherSurf::SetZoomScale(int perMille) {
  m_zoomRect = CKTRect(0, 0, perMille, perMille);
  if (perMille == 1000) {
    m_state &= ~SurfState::kZoomed;
  } else {
    AddStateBits(SurfState::kZoomed);
  }
}

// Runs both layouts at the stored sizes whether or not they are dirty, for changes that move
// children without changing this surface's size, such as a progress value.
void CLauncherSurf::LayoutAll() {
  RunLayout(CKTRect(0, 0, m_rect[0].width, m_rect[0].height), 0);
  RunLayout(CKTRect(0, 0, m_rect[1].width, m_rect[1].height), 1);
}

// These defaults do nothing, so a derived class overrides just the events it needs. A surface that
// does not override Layout leaves its children where they are.
void CLauncherSurf::Layout(const CKTRect& /*rect*/, int /*layout*/) {}
void CLauncherSurf::OnCheckChanged(CLauncherCheckBox* /*box*/, int /*checked*/) {}
void CLauncherSurf::OnEditFocus(CSurfEditText* /*edit*/) {}
void CLauncherSurf::OnEditChanged(CSurfEditText* /*edit*/) {}
void CLauncherSurf::OnValue(int32_t /*value*/) {}
void CLauncherSurf::OnTextPair(CKTString /*first*/, CKTString /*second*/) {}

CLauncherText* CLauncherSurf::AddText(const CKTString& text, int style, int formatFlags) {
  auto* child = new CLauncherText(this, text, style, formatFlags);
  AddChild(child);
  return child;
}

CLauncherLabel* CLauncherSurf::AddLabel(const CKTString& text, int size, uint32_t color) {
  // A size of -1 asks for 16, the same size as the default text style.
  auto* child = new CLauncherLabel(this, text, size == -1 ? 16 : size, color, 0x11);
  AddChild(child);
  return child;
}

CLauncherIcon* CLauncherSurf::AddIcon(int imageId) {
  auto* child = new CLauncherIcon(this, NewLocalSurfID(), CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1));
  child->SetImageID(static_cast<uint32_t>(imageId));
  // The two style bits are added to those the icon already has, so its constructor's choices are
  // kept.
  child->SetStyle(child->GetStyle() | 0x30000);
  AddChild(child);
  return child;
}

CEditBox* CLauncherSurf::AddEditBox(const CKTString& text, const CKTString& name, int editFlags,
                                    int boxStyle) {
  auto* child = new CEditBox(this, text, name, boxStyle, editFlags);
  AddChild(child);
  return child;
}

CLauncherCheckBox* CLauncherSurf::AddCheckBox(const CKTString& label, int checked) {
  auto* child = new CLauncherCheckBox(this, this, label, checked, 0);
  AddChild(child);
  return child;
}

// A radio box is the same class as a check box; the last constructor argument, 1 instead of 0, is
// the one difference.
CLauncherCheckBox* CLauncherSurf::AddRadioBox(const CKTString& label, int checked) {
  auto* child = new CLauncherCheckBox(this, this, label, checked, 1);
  AddChild(child);
  return child;
}

CLauncherButton* CLauncherSurf::AddButton(const CKTString& text, int kind) {
  auto* child = new CLauncherButton(this, text, kind);
  AddChild(child);
  return child;
}

CLauncherButton* CLauncherSurf::AddIconButton(int imageId, int kind) {
  auto* child = new CLauncherButton(this, imageId, kind);
  AddChild(child);
  return child;
}

CLauncherButtonCheck* CLauncherSurf::AddButtonCheck(const CKTString& text, int checked,
                                                    int kind) {
  auto* child = new CLauncherButtonCheck(this, text, checked, kind);
  AddChild(child);
  return child;
}

CLauncherRect* CLauncherSurf::AddLine() {
  auto* child = new CLauncherRect(this, LauncherColor::kText, 1, 0);
  // The line value of a separator line.
  child->SetRadius(0);
  AddChild(child);
  return child;
}

namespace {
std::atomic<int> g_dpiFactor{kDPIUnit};
}  // namespace

// Multiplies before dividing, in 64 bits so the product cannot overflow, and truncates. With a
// factor of 202, a value of 8 gives 1616 / 135 = 11. A factor of zero or less leaves the value
// unscaled.
int ScaleByDPI(int value) {
  if (GetProgramVariant() != ProgramVariant::kConfigurator) return value;
  const int factor = g_dpiFactor.load();
  if (factor <= 0) return value;
  return static_cast<int>(static_cast<int64_t>(value) * factor / kDPIUnit);
}

void SetDPIFactor(int factor) { g_dpiFactor.store(factor); }
int GetDPIFactor() { return g_dpiFactor.load(); }

// The dpi is cut to whole dots before scaling: 96 gives 135, and 144 gives 19440 / 96 = 202 after
// truncation. A positive dpi below 1 gives 0, which ScaleByDPI treats as no scaling.
int DPIFactorOf(float dpi) {
  const int dots = dpi > 0.0f ? static_cast<int>(dpi) : 96;
  return dots * kDPIUnit / 96;
}
