/*
 * Styles the launcher's buttons and turns their touches into actions of the surface that holds
 * them. The round ones describe their look as colour sets for normal, pressed and highlighted,
 * while the dialog button draws one shape that appears with the press. Captions and icons are
 * children placed by a layout step, which Render runs for a dirty layout before the base class
 * draws. On release, each OnTouchUp notes whether the button was pressed, lets the base class
 * finish and then calls OnChildAction on the parent or owner.
 */
#include "launcher_button.h"

#include <algorithm>

#include "graphstore.h"
#include "gl_shape_vbo.h"
#include "launcher_icon.h"
#include "launcher_surf.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "surf_codes.h"

namespace {

// Indices into a colour set's layers, followed by the indices EditColorSet takes. Layer 1 is left
// as the base class has it, except by SetRadius.
constexpr int kFillLayer = 0;
constexpr int kOutlineLayer = 2;
constexpr int kSetNormal = 0;
constexpr int kSetPressed = 1;
constexpr int kSetHighlighted = 2;
constexpr uint32_t kOpaque = 0xFF000000u;

// Each channel multiplied by `factor` and clamped; the top byte kept.
uint32_t ScaleChannels(uint32_t color, double factor) {
  uint32_t out = color & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const double v = static_cast<double>((color >> shift) & 0xFF) * factor;
    // The fraction is cut off: 0xFF7800 at 0.5 turns 255 into 127 and 120 into 60, giving
    // 0x7F3C00.
    out |= static_cast<uint32_t>(std::clamp(v, 0.0, 255.0)) << shift;
  }
  return out;
}

// Each channel plus `add`, saturating at 255; the top byte kept.
uint32_t AddChannels(uint32_t color, int add) {
  uint32_t out = color & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const int v = static_cast<int>((color >> shift) & 0xFF) + add;
    // Without the limit a sum above 255 would carry into the next channel: 200 + 100 is stored as
    // 255.
    out |= static_cast<uint32_t>(std::min(v, 255)) << shift;
  }
  return out;
}

void SetLayerColor(RoundButtonLayer& layer, uint32_t color) { layer.color0 = layer.color1 = color; }

CLauncherLabel* MakeCaption(CSurf* button, const CKTString& text) {
  auto* caption = new CLauncherLabel(button, text, 16, LauncherColor::kText, 0x12);
  // Naming CSurf::AddChild bypasses any AddChild of the button's own class.
  button->CSurf::AddChild(caption);
  return caption;
}

CLauncherIcon* MakeIcon(CSurf* button, int imageId) {
  auto* icon =
      new CLauncherIcon(button, NewLocalSurfID(), CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1));
  icon->SetImageID(static_cast<uint32_t>(imageId));
  icon->ReloadGraphics();
  icon->SetStyle(icon->GetStyle() | 0x30000);
  return icon;
}

// The largest square-ish rect of at most w x h centred in `rect`.
CKTRect Centered(const CKTRect& rect, int w, int h) {
  CKTRect out = rect;
  // Negative limits, possible when a rect is too small for its insets, are raised to 0.
  out.LimitSizeCentered(std::max(0, w), std::max(0, h));
  return out;
}

// The lazy layout of the launcher buttons: once per dirty layout, on its pass.
template <typename Layouter>
void LayoutDirty(uint32_t* dirty, const CKTRect rects[2], const CRenderPass* pass,
                 Layouter layout) {
  // Passes with another blend mode leave the dirty bit alone, so the layout waits for a pass with
  // mode 0.
  if (pass == nullptr || pass->blendMode != 0) return;
  const int l = pass->layout;
  if (l != 0 && l != 1) return;
  const uint32_t bit = 1u << l;
  if ((*dirty & bit) == 0) return;
  *dirty &= ~bit;
  // The bit is already cleared at this point, so a layout step that marks itself dirty again is
  // served on the next pass. Children get coordinates relative to the button, hence the origin
  // 0,0.
  layout(CKTRect(0, 0, rects[l].width, rects[l].height), l);
}

}  // namespace

// ---- CLauncherButton ----

CLauncherButton::CLauncherButton(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                                 int kind)
    : CSurfRoundButton(parent, NewLocalSurfID(), rect0, rect1), m_kind(kind) {
  m_style |= ButtonStyle::kReportPress;
  SetKind(kind);
}

CLauncherButton::CLauncherButton(CSurf* parent, const CKTString& text, int kind)
    : CLauncherButton(parent, CKTRect(), CKTRect(), kind) {
  // The delegated constructor has already run SetKind, which touches colour sets and not the
  // caption, so the order does no harm.
  m_pCaption = MakeCaption(this, text);
}

CLauncherButton::CLauncherButton(CSurf* parent, int imageId, int kind)
    : CLauncherButton(parent, CKTRect(), CKTRect(), kind) {
  m_pIcon = MakeIcon(this, imageId);
  CSurf::AddChild(m_pIcon);
}

CLauncherButton::CLauncherButton(CSurf* parent) : CLauncherButton(parent, CKTString(""), 0) {}

CLauncherButton::~CLauncherButton() = default;

// Left empty so that the base class's image hooks load and free nothing; the look comes from the
// colour sets.
void CLauncherButton::LoadStateImages(int /*layout*/) {}
void CLauncherButton::ReleaseStateImages() {}

// Rewrites the fill and outline layers of all three sets for a kind. The loop and the fill colours
// below first restore every field that a case of the switch may change, so switching from one kind
// to another leaves no trace of the first. Colours come from LauncherColor at the time of the
// call, which is why a theme change calls it again.
void CLauncherButton::SetKind(int kind) {
  m_kind = kind;
  int radius = 6;
  if (kind == 2) radius = 16;
  if (kind == 7) radius = 0;
  // Kinds 3 and 4 place the outline 1 in from the edge, the others 2.
  const int softness = (kind == 3 || kind == 4) ? 1 : 2;
  for (int set = 0; set < 3; ++set) {
    RoundButtonColors& colors = EditColorSet(set);
    RoundButtonLayer& fill = colors.layers[kFillLayer];
    fill.radius = radius;
    fill.innerOffset = 1;
    RoundButtonLayer& outline = colors.layers[kOutlineLayer];
    outline.radius = radius;
    outline.innerOffset = softness;
    outline.innerFade = 1;
    outline.outerFade = 1;
    SetLayerColor(outline, LauncherColor::kButtonEdge);
  }
  RoundButtonColors& normal = EditColorSet(kSetNormal);
  RoundButtonColors& pressed = EditColorSet(kSetPressed);
  RoundButtonColors& highlighted = EditColorSet(kSetHighlighted);
  SetLayerColor(normal.layers[kFillLayer], LauncherColor::kButtonFill);
  SetLayerColor(pressed.layers[kFillLayer], kOpaque | LauncherColor::kButtonPressed);
  SetLayerColor(highlighted.layers[kFillLayer],
                (kind == 3 || kind == 4) ? kOpaque : kOpaque | LauncherColor::kButtonHighlight);
  switch (kind) {
    case 2:
      // Nothing is drawn at rest or while pressed, as a colour of 0 has a zero top byte; the
      // highlighted set keeps its fill and edge.
      for (RoundButtonColors* set : {&normal, &pressed}) {
        SetLayerColor(set->layers[kFillLayer], 0);
        SetLayerColor(set->layers[kOutlineLayer], 0);
      }
      break;
    case 3:
      // Wider fades on both sides make the outline of the highlighted state stand out from the
      // plain one.
      highlighted.layers[kOutlineLayer].innerFade = 3;
      highlighted.layers[kOutlineLayer].outerFade = 3;
      SetLayerColor(highlighted.layers[kOutlineLayer], kOpaque | 0xFF7800);
      break;
    case 4:
      // Invisible at rest, but the pressed set still has its fill and edge, so a touch shows.
      SetLayerColor(normal.layers[kFillLayer], 0);
      SetLayerColor(normal.layers[kOutlineLayer], 0);
      highlighted.layers[kOutlineLayer].innerFade = 3;
      highlighted.layers[kOutlineLayer].outerFade = 3;
      SetLayerColor(highlighted.layers[kOutlineLayer], kOpaque | LauncherColor::kAccent);
      break;
    case 6:
      SetLayerColor(normal.layers[kFillLayer], 0);
      SetLayerColor(normal.layers[kOutlineLayer], 0);
      break;
    case 7:
      SetLayerColor(normal.layers[kFillLayer], 0);
      SetLayerColor(normal.layers[kOutlineLayer], 0);
      // Highlighting is shown by the outline alone; the fill is made transparent in this state as
      // well.
      SetLayerColor(highlighted.layers[kFillLayer], 0);
      SetLayerColor(highlighted.layers[kOutlineLayer], kOpaque | 0xFFFFFF);
      break;
    default:
      break;
  }
  m_state |= SurfState::kContentDirty;
}

int CLauncherButton::Render(int alpha, CClipStack* clip, const Matrix4 matrix,
                            CRenderPass* pass) {
  // The children must have their rects before the base class draws, or the first frame would show
  // them at their initial size.
  LayoutDirty(&m_dirty, m_rect, pass,
              [this](const CKTRect& rect, int layout) { Layout(rect, layout); });
  return CSurfRoundButton::Render(alpha, clip, matrix, pass);
}

// Places the children for a rect in the button's own coordinates. The caption gets the whole rect,
// while a check icon reserves a square at the left and the icon is centred in what remains. At 300
// x 60 the square is 60 wide, the check icon at most 60 * 85 / 100 = 51 a side, and the icon is
// centred in the remaining 240.
void CLauncherButton::Layout(const CKTRect& rect, int layout) {
  if (m_pCaption != nullptr) m_pCaption->SetRect(layout, rect, 0);
  CKTRect rest = rect;
  if (m_pCheckIcon != nullptr) {
    const int side = std::max(0, rect.height);
    // In a button narrower than it is high, the square shrinks to the width, so the rest never
    // gets a negative width.
    const CKTRect square(rect.x, rect.y, std::min(side, std::max(0, rect.width)), rect.height);
    const int most = side * 85 / 100;
    MoveSurfTo(m_pCheckIcon, Centered(square, most, most), layout);
    rest = InsetRect(rect, square.width, 0, 0, 0);
  }
  if (m_pIcon != nullptr) {
    const int most =
        (m_kind == 3 || m_kind == 4 || m_fullSizeIcon) ? rect.height * 85 / 100 : ScaleByDPI(16);
    MoveSurfTo(m_pIcon, Centered(rest, most, most), layout);
  }
}

void CLauncherButton::Resize(const CKTRect& rect, int layout) {
  if (layout != 0 && layout != 1) return;
  const CKTRect stored = m_rect[layout];
  // A mere move needs no new layout, because the children's rects are relative to the button. On a
  // change of size they are laid out for the final size at once, even if the button itself is
  // still moving there.
  if (rect.width != stored.width || rect.height != stored.height) {
    Layout(CKTRect(0, 0, rect.width, rect.height), layout);
  }
  MoveSurfTo(this, rect, layout);
}

void CLauncherButton::SetAlpha(int alpha) { FadeSurfTo(this, alpha); }

// Layout is the one that reads this flag and nothing is marked dirty here, so call it before the
// button is laid out.
void CLauncherButton::SetFullSizeIcon() { m_fullSizeIcon = true; }

void CLauncherButton::SetEnabled(int enabled) {
  m_enabled = enabled;
  // The fade starts at the current alpha and ends at 255 or 128, so it replaces an alpha set
  // earlier through SetAlpha.
  StartAnimation(surfkind::kAlpha, m_alpha, enabled != 0 ? 255 : 128, 250, 0, surfcurve::kLinear,
                 0, 0, 0, nullptr);
}

void CLauncherButton::SetChecked(int checked) {
  m_checked = checked;
  // With a check icon the state shows as the icon's alpha, without one as the button's selected
  // step; the two are not mixed.
  if (m_pCheckIcon != nullptr) {
    m_pCheckIcon->FadeTo(checked != 0 ? 255 : 0, 100);
  } else {
    AnimateStep(surfkind::kButtonSelected, checked != 0 ? kSteps : 0, 250);
  }
}

void CLauncherButton::ShowCheckIcon(int show) {
  // Exactly 1 shows the icon; any other value removes it. Showing it twice changes nothing.
  if (show == 1) {
    if (m_pCheckIcon != nullptr) return;
    m_pCheckIcon = MakeIcon(this, kCheckImageId);
    m_pCheckIcon->SetStyle(0x30000);
    // The icon starts invisible whatever m_checked holds, so call SetChecked after this to show
    // the state.
    m_pCheckIcon->SetAlphaDirect(0);
    CSurf::AddChild(m_pCheckIcon);
    // Marks both layouts, since the new icon takes room from the other one.
    m_dirty = 3;
    return;
  }
  if (m_pCheckIcon == nullptr) return;
  CSurf* icon = RemoveChild(m_pCheckIcon);
  // The member is cleared before the icon is disposed of, so Layout and SetChecked cannot reach it
  // any more.
  m_pCheckIcon = nullptr;
  if (icon == nullptr) return;
  if (g_pGraphicStore != nullptr) {
    // With a graphic store the deletion is queued there; the direct delete serves when there is
    // none.
    g_pGraphicStore->QueueDeleteSurf(icon);
  } else {
    delete icon;
  }
}

void CLauncherButton::SetText(const CKTString& text) {
  if (m_pCaption != nullptr) m_pCaption->ReplaceText(text);
}

void CLauncherButton::SetSelected(int selected) {
  m_checked = selected;
  // Unlike SetChecked, this jumps to the end state. A running animation has to stop first, or it
  // would write its own step over the new one.
  StopAnimationKind(surfkind::kButtonSelected, kAnyLayout);
  m_selectedStep = selected != 0 ? kSteps : 0;
  Invalidate();
}

void CLauncherButton::SetFillColor(uint32_t color) {
  for (int set : {kSetNormal, kSetPressed}) {
    // The caller's top byte is ignored and the fill made opaque. The highlighted set keeps its
    // colour, and the next SetKind, also the one on a theme change, overwrites this one.
    SetLayerColor(EditColorSet(set).layers[kFillLayer], kOpaque | (color & 0xFFFFFF));
  }
}

void CLauncherButton::SetRadius(int radius) {
  for (int set = 0; set < 3; ++set) {
    for (RoundButtonLayer& layer : EditColorSet(set).layers) layer.radius = radius;
  }
}

int CLauncherButton::OnTouchMove(int layout, int x, int y, int keyFlags) {
  const int result = CSurfRoundButton::OnTouchMove(layout, x, y, keyFlags);
  // The parent hears of a drag only if the style asks for it and the base class has taken the move
  // with 1.
  if ((m_style & kDragStyle) != 0 && result == 1 && m_pParent != nullptr) {
    m_pParent->OnChildDrag(this);
  }
  return result;
}

int CLauncherButton::OnTouchUp(int layout, int x, int y, int keyFlags) {
  // Read before the base class ends the touch, after which the press could no longer be told.
  const bool wasPressed = IsTouchActive();
  const int result = CSurfRoundButton::OnTouchUp(layout, x, y, keyFlags);
  if (wasPressed && m_enabled != 0 && m_alpha > 0 && m_pParent != nullptr) {
    // The parent may override the base result with 1. No member is read after its action, so the
    // code stays valid if the action disposes of the button.
    if (m_pParent->OnChildAction(this, keyFlags) != 0) return 1;
  }
  return result;
}

void CLauncherButton::OnThemeChanged() {
  SetKind(m_kind);
  if (m_pCaption != nullptr) m_pCaption->SetTextColor(LauncherColor::kText);
  CSurfRoundButton::OnThemeChanged();
}

// ---- CLauncherButtonCheck ----

CLauncherButtonCheck::CLauncherButtonCheck(CSurf* parent, const CKTString& text, int checked,
                                           int kind)
    : CLauncherButton(parent, text, kind) {
  m_pBox = new CLauncherRect(this, LauncherColor::kText, 58, 10);
  CSurf::AddChild(m_pBox);
  m_pCheckMark = MakeIcon(this, kCheckImageId);
  CSurf::AddChild(m_pCheckMark);
  // The mark's alpha is the checked state of this class: it is set directly here and faded by
  // SetChecked, and the base class's m_checked takes no part.
  if (checked == 0) m_pCheckMark->SetAlphaDirect(0);
}

void CLauncherButtonCheck::Layout(const CKTRect& rect, int layout) {
  // The box and mark in the square at the left; the caption in the rest.
  const int side = std::min(std::max(0, rect.height), std::max(0, rect.width));
  const CKTRect square(rect.x, rect.y, side, side);
  const CKTRect box = Centered(square, ScaleByDPI(30), ScaleByDPI(30));
  m_pBox->SetRect(layout, box, 0);
  m_pCheckMark->SetRect(layout, box, 0);
  if (m_pCaption != nullptr) {
    m_pCaption->SetRect(layout, InsetRect(rect, side + ScaleByDPI(8), 0, 0, 0), 0);
  }
}

void CLauncherButtonCheck::SetChecked(int checked) {
  m_pCheckMark->FadeTo(checked != 0 ? 255 : 0, 50);
}

// A mark still fading out counts as checked until its alpha reaches 0.
int CLauncherButtonCheck::IsChecked() const { return m_pCheckMark->GetAlpha() > 0 ? 1 : 0; }

// ---- CLauncherRoundButton ----

CLauncherRoundButton::CLauncherRoundButton(CSurf* owner, const CKTString& text, uint32_t color)
    : CSurfRoundButton(owner, 1, CKTRect(), CKTRect()), m_pOwner(owner) {
  m_style |= ButtonStyle::kReportPress;
  const uint32_t c = color & 0xFFFFFF;
  RoundButtonColors& normal = EditColorSet(kSetNormal);
  normal.layers[kFillLayer].color0 = 0x80000000u | c;
  // The fill runs from the given colour to three quarters of it, both half transparent. For
  // 0x6496C8 (100, 150, 200) the second colour is 75, 112, 150, the outline 50, 75, 100 and the
  // pressed fill 200, 250, 255.
  normal.layers[kFillLayer].color1 = 0x80000000u | (ScaleChannels(c, 0.75) & 0xFFFFFF);
  normal.layers[kFillLayer].radius = 6;
  RoundButtonLayer& outline = normal.layers[kOutlineLayer];
  SetLayerColor(outline, kOpaque | (ScaleChannels(c, 0.5) & 0xFFFFFF));
  outline.radius = 6;
  outline.innerOffset = 1;
  outline.innerFade = 1;
  outline.outerFade = 1;
  RoundButtonColors& pressed = EditColorSet(kSetPressed);
  SetLayerColor(pressed.layers[kFillLayer], kOpaque | (AddChannels(c, 0x64) & 0xFFFFFF));
  pressed.layers[kFillLayer].radius = 6;
  m_pCaption = MakeCaption(this, text);
}

int CLauncherRoundButton::Render(int alpha, CClipStack* clip, const Matrix4 matrix,
                                 CRenderPass* pass) {
  LayoutDirty(&m_dirty, m_rect, pass, [this](const CKTRect& rect, int layout) {
    // No null test is needed: the only constructor always makes the caption.
    m_pCaption->SetRect(layout, rect, 0);
  });
  return CSurfRoundButton::Render(alpha, clip, matrix, pass);
}

int CLauncherRoundButton::OnTouchUp(int layout, int x, int y, int keyFlags) {
  const bool wasPressed = IsTouchActive();
  const int result = CSurfRoundButton::OnTouchUp(layout, x, y, keyFlags);
  if (wasPressed && m_alpha > 0 && m_enabled != 0 && m_pOwner != nullptr) {
    // The owner's answer is dropped here; the caller gets the base class's result.
    m_pOwner->OnChildAction(this, keyFlags);
  }
  return result;
}

void CLauncherRoundButton::SetEnabled(int enabled) {
  m_enabled = enabled;
  // Dims to 64 where CLauncherButton stops at 128; OnTouchUp also tests m_enabled, so a disabled
  // button reports nothing.
  StartAnimation(surfkind::kAlpha, m_alpha, enabled != 0 ? 255 : 64, 250, 0, surfcurve::kLinear,
                 0, 0, 0, nullptr);
}

// ---- CListItemButton ----

CListItemButton::CListItemButton(CSurf* owner)
    : CSurfRoundButton(owner, 1, CKTRect(), CKTRect()), m_pOwner(owner) {
  // The normal set is not touched; just the pressed and highlighted looks are defined for list
  // rows.
  RoundButtonColors& pressed = EditColorSet(kSetPressed);
  SetLayerColor(pressed.layers[kFillLayer], kOpaque | 0xC8C8C8);
  pressed.layers[kFillLayer].radius = 6;
  RoundButtonColors& highlighted = EditColorSet(kSetHighlighted);
  SetLayerColor(highlighted.layers[kFillLayer], kOpaque | 0xC80000);
  highlighted.layers[kFillLayer].radius = 6;
  RoundButtonLayer& outline = highlighted.layers[kOutlineLayer];
  SetLayerColor(outline, kOpaque | 0xFF3232);
  outline.radius = 6;
  outline.innerOffset = 1;
  outline.innerFade = 1;
  outline.outerFade = 1;
}

int CListItemButton::OnTouchUp(int layout, int x, int y, int keyFlags) {
  const bool wasPressed = IsTouchActive();
  const int result = CSurfRoundButton::OnTouchUp(layout, x, y, keyFlags);
  // An invisible row reports nothing. m_enabled is not consulted here, unlike in the launcher
  // buttons above.
  if (wasPressed && m_alpha > 0 && m_pOwner != nullptr) m_pOwner->OnChildAction(this, keyFlags);
  return result;
}

void CListItemButton::SetSelected(int selected) {
  m_selected = selected;
  SetProperty(2, selected, 250);
}

// ---- CLauncherDialogButton ----

CLauncherDialogButton::CLauncherDialogButton(CSurf* owner, const CKTString& text, int radius,
                                             int cornerMask)
    : CSurfButton(owner, NewLocalSurfID(), CKTRect(), CKTRect(), 4),
      m_pOwner(owner),
      m_radius(radius),
      m_cornerMask(cornerMask) {
  m_style |= ButtonStyle::kReportPress;
  m_pCaption = MakeCaption(this, text);
}

// The shape is owned by the button and is still null if it was never drawn pressed, which delete
// accepts.
CLauncherDialogButton::~CLauncherDialogButton() { delete m_pPressedShape; }

int CLauncherDialogButton::OnGLContextLost() {
  // The buffer died with the old context, so its name is dropped, not deleted: in a new context
  // the same name could belong to another buffer. The shape object itself is kept for the next
  // Draw.
  if (m_pPressedShape != nullptr) m_pPressedShape->ForgetGLBuffer();
  return CSurfButton::OnGLContextLost();
}

void CLauncherDialogButton::Layout(const CKTRect& rect, int layout) {
  m_pCaption->SetRect(layout, rect, 0);
}

void CLauncherDialogButton::Resize(const CKTRect& rect, int layout) {
  if (layout != 0 && layout != 1) return;
  const CKTRect stored = m_rect[layout];
  if (rect.width != stored.width || rect.height != stored.height) {
    Layout(CKTRect(0, 0, rect.width, rect.height), layout);
  }
  const int duration = CurrentLayoutAnimation();
  // Only the layout now on screen is animated, and only with a duration of 0 or more; otherwise
  // the rect is set at once. The animation starts from the rect copied above.
  if (duration >= 0 && layout == CurrentLayoutIndex()) {
    AnimateRect(layout, surfkind::kRect, stored, rect, 0, duration, 0, surfcurve::kEaseInOut, 0);
  } else {
    SetRect(layout, rect, 0);
  }
}

int CLauncherDialogButton::Render(int alpha, CClipStack* clip, const Matrix4 matrix,
                                  CRenderPass* pass) {
  LayoutDirty(&m_dirty, m_rect, pass,
              [this](const CKTRect& rect, int layout) { Layout(rect, layout); });
  return CSurfButton::Render(alpha, clip, matrix, pass);
}

void CLauncherDialogButton::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                                 CRenderPass* pass) {
  // The shape fades with the press: alpha 200 at half of kSteps gives 100, and a button at rest
  // gives 0 and draws nothing. The caption is a child and does not depend on this.
  const int effective = alpha * m_pressedStep / kSteps;
  if (effective <= 0) return;
  const CKTRect size = GetLayoutSizeRect(pass->layout);
  if (size.width < 1 || size.height < 1) return;
  ComputeLayoutMatrix(matrix, pass);
  // The radius stays below half the shorter side: 100 x 20 allows at most 20 / 2 - 1 = 9. For a
  // side of 1 the limit is -1, which the outer max raises to 0.
  const int radius = std::max(0, std::min(m_radius, std::min(size.width, size.height) / 2 - 1));
  // Created on the first visible press, so buttons that are never pressed hold no shape.
  if (m_pPressedShape == nullptr) m_pPressedShape = new CRoundRectVBO();
  const uint32_t color = kOpaque | LauncherColor::kAccent;
  // m_cornerMask is passed through, so a dialog can pick corners for each of its buttons.
  m_pPressedShape->Update(size.width, size.height, radius, color, color, 0, 1, 0, m_cornerMask);
  const CCircleDims dims{radius, 1, 1, 1};
  if (ShaderRoundRect() != nullptr) {
    ShaderRoundRect()->DrawVBO(pass, m_renderMatrix, effective, &dims, m_pPressedShape, 0);
  }
}

int CLauncherDialogButton::OnTouchUp(int layout, int x, int y, int keyFlags) {
  const bool wasPressed = IsTouchActive();
  const int result = CSurfButton::OnTouchUp(layout, x, y, keyFlags);
  // The owner is called last, and just the local result is used after it.
  if (wasPressed && m_alpha > 0 && m_pOwner != nullptr) m_pOwner->OnChildAction(this, keyFlags);
  return result;
}
