/*
 * Draws a touch button as up to three blended image layers (normal, selected, pressed) and turns
 * touches into controller messages, volume changes or a dragged knob. The style must be set before
 * ReadConfig, which uses it to decide how many image ids the message holds. Configuration,
 * resizing and a lost context merely set marks in m_state; the next Draw acts on them, fetching
 * images from the graphic store and building one quad that the layers share. Touches and
 * properties move the pressed and selected steps, at once or through animations that come back in
 * ApplyAnimation, and Draw turns those steps into layer weights.
 */
#include "surf_button.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "clip_stack.h"
#include "dibdc32.h"
#include "gl_es.h"
#include "gl_vbo.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_texture.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"

namespace {

// These equal GL_ONE, GL_ONE_MINUS_SRC_ALPHA and GL_TRIANGLE_STRIP. The layers use a source factor
// of one, so image colours are expected to be already multiplied by their alpha.
constexpr int kGLOne = 1;
constexpr int kGLOneMinusSrcAlpha = 0x303;
constexpr int kGLTriangleStrip = 5;
// The controller's volume channel that leaves a slider's initial position alone.
constexpr int kChannelNoInitialPosition = 8;
// Line the assertion of a layer alpha outside 1..255 names, as the controller's logs know it.
constexpr int kLineLayerAlpha = 1127;

// The type codes share one class and differ in what follows the image ids in the configuration:
// nothing for kPlain, an overlay id and alpha for kMasked, two 32-bit values for kAdditive and
// kVolume, four 16-bit margins for kMargins.
enum ButtonCode { kPlain = 4, kMasked = 26, kAdditive = 27, kVolume = 48, kMargins = 53 };

// One factory serves all the button codes; the type code it passes on is what later selects the
// extra fields in ReadConfig.
CSurf* MakeButton(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                  int typeCode) {
  return new CSurfButton(parent, id, rect0, rect1, typeCode);
}

// Shifts a coordinate from the button's system into a child's. The subtraction runs in 64 bits
// because extreme coordinates would overflow an int.
int ToChild(int value, int origin) { return ClampToInt32(int64_t{value} - origin); }

// A rectangle from 64-bit edges, clamped into the 32-bit range; empty when inverted.
CKTRect RectFromEdges(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  const int64_t x0 = std::clamp<int64_t>(left, INT32_MIN, INT32_MAX);
  const int64_t y0 = std::clamp<int64_t>(top, INT32_MIN, INT32_MAX);
  const int64_t x1 = std::clamp<int64_t>(right, INT32_MIN, INT32_MAX);
  const int64_t y1 = std::clamp<int64_t>(bottom, INT32_MIN, INT32_MAX);
  // Even clamped edges can lie almost 2^32 apart, so the width needs a clamp of its own; its lower
  // bound of 0 turns inverted edges into an empty rectangle.
  const int64_t w = std::clamp<int64_t>(x1 - x0, 0, INT32_MAX);
  const int64_t h = std::clamp<int64_t>(y1 - y0, 0, INT32_MAX);
  return CKTRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(w),
                 static_cast<int>(h));
}

// The right and bottom edges are outside: x = 10 with width 5 holds 10 to 14. The sums are 64-bit
// so that a rectangle near the end of the int range does not wrap.
bool Contains64(const CKTRect& r, int x, int y) {
  return x >= r.x && y >= r.y && int64_t{x} < int64_t{r.x} + r.width &&
         int64_t{y} < int64_t{r.y} + r.height;
}

// Gives back a reference taken by FetchItem and nulls the caller's pointer, so calling it again on
// the same pointer does nothing.
void ReleaseItem(CDIBDC32** item) {
  if (*item == nullptr) return;
  // Off the UI thread the store's queue drops the reference, so that a texture is never
  // deleted where no context is current.
  if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueReleaseItem(*item);
  } else {
    (*item)->Release();
  }
  *item = nullptr;
}

// Returns an item with a reference added for the caller, to be given back through ReleaseItem. The
// result is null when there is no store or the store answers null, so callers must test it.
CDIBDC32* FetchItem(int id) {
  if (g_pGraphicStore == nullptr) return nullptr;
  CDIBDC32* item = g_pGraphicStore->GetItem(static_cast<uint32_t>(id), 0);
  if (item != nullptr) item->AddRef();
  return item;
}

}  // namespace

CSurfButton::CSurfButton(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                         int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {}

CSurfButton::~CSurfButton() {
  for (CDIBDC32*& image : m_images) ReleaseItem(&image);
  delete m_pQuad;
  ReleaseOverlay();
}

void CSurfButton::SetStyle(uint32_t style) {
  CSurf::SetStyle(style);
  // The selected image appears or vanishes at once here, without the fade that SetProperty starts.
  m_selectedStep = (style & ButtonStyle::kStartsSelected) != 0 ? kSteps : 0;
}

int CSurfButton::SetRect(int layout, const CKTRect& rect, int quiet) {
  const int current = g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0;
  // The quad is built to the button's size, so a pure move needs no rebuild. A resize of the
  // layout not on screen needs no mark either, because Draw sets it when the layout changes. The
  // comparison must come before the base call, while m_rect still holds the old size.
  if (layout == current && (layout == 0 || layout == 1) &&
      (rect.width != m_rect[layout].width || rect.height != m_rect[layout].height)) {
    m_state |= ButtonState::kRebuildQuad;
  }
  return CSurf::SetRect(layout, rect, quiet);
}

int CSurfButton::GetImageId(int kind, int layout) const {
  // Reading folds the layout to its lowest bit, while SetStateImageId ignores a layout other than
  // 0 and 1.
  layout &= 1;
  switch (kind) {
    case kNormal: return m_normalId[layout];
    case kSelected: return m_selectedId[layout];
    case kPressed: return m_pressedId[layout];
    default: return 0;
  }
}

void CSurfButton::SetStateImageId(int kind, int layout, int id) {
  if (layout != 0 && layout != 1) return;
  switch (kind) {
    case kNormal: m_normalId[layout] = id; break;
    case kSelected: m_selectedId[layout] = id; break;
    case kPressed: m_pressedId[layout] = id; break;
    default: return;
  }
  // The images are not fetched here; the next Draw sees the mark and loads the whole set for its
  // layout.
  m_state |= ButtonState::kReloadImages;
}

// ---------------------------------------------------------------- configuration

bool CSurfButton::ReadImageIds(CKTMSG* msg, int flagNibble, uint32_t style, int normal[2],
                               int pressed[2], int selected[2], int fourth[2]) {
  // Bit 8 means the message carries ids for layout 1 alone, and no fourth id even if the style
  // asks for one. The layout 0 entries keep what the caller put in them.
  if ((flagNibble & 8) != 0) {
    normal[1] = msg->ReadI32();
    pressed[1] = msg->ReadI32();
    selected[1] = msg->ReadI32();
    return !msg->HasError();
  }
  const bool withFourth = (style & ButtonStyle::kFourthImage) != 0;
  normal[0] = msg->ReadI32();
  pressed[0] = msg->ReadI32();
  selected[0] = msg->ReadI32();
  if (withFourth) fourth[0] = msg->ReadI32();
  if (msg->HasError()) return false;
  // Layout 1 starts as a copy of layout 0. With bit 2 or 4 set it stays that way; with neither set
  // a second group of ids follows. With the fourth image in the style, a nibble of 0 therefore
  // reads eight ids and a nibble of 2 reads four.
  normal[1] = normal[0];
  pressed[1] = pressed[0];
  selected[1] = selected[0];
  fourth[1] = fourth[0];
  if ((flagNibble & 6) == 0) {
    normal[1] = msg->ReadI32();
    pressed[1] = msg->ReadI32();
    selected[1] = msg->ReadI32();
    if (withFourth) fourth[1] = msg->ReadI32();
  }
  return !msg->HasError();
}

bool CSurfButton::ReadTouchMargins(CKTMSG* msg) {
  int margins[4];
  // The cast restores the sign: 0xFFFF becomes -1, and a negative margin shrinks the touch area.
  // The order is left, right, top, bottom, as OwnTouchArea and InClippedTouchArea use it.
  for (int& margin : margins) margin = static_cast<int16_t>(msg->ReadU16());
  if (msg->HasError()) return false;
  std::copy(margins, margins + 4, m_margins);
  return true;
}

void CSurfButton::ReadConfig(CKTMSG* msg, int flagNibble) {
  // The ids are read into copies of the present values, so a message that breaks off among them
  // leaves the members untouched, and ids the message does not carry keep their old value.
  int normal[2] = {m_normalId[0], m_normalId[1]};
  int pressed[2] = {m_pressedId[0], m_pressedId[1]};
  int selected[2] = {m_selectedId[0], m_selectedId[1]};
  int fourth[2] = {m_fourthId[0], m_fourthId[1]};
  // Reading stops at the first field the message lacks; what was read whole is kept.
  const bool idsRead = ReadImageIds(msg, flagNibble, m_style, normal, pressed, selected, fourth);
  if (idsRead) {
    std::copy(normal, normal + 2, m_normalId);
    std::copy(pressed, pressed + 2, m_pressedId);
    std::copy(selected, selected + 2, m_selectedId);
    std::copy(fourth, fourth + 2, m_fourthId);
  }
  bool whole = idsRead;
  if (whole && m_typeCode == kMasked) {
    const int32_t overlayId = msg->ReadI32();
    const int overlayAlpha = msg->ReadU8();
    whole = !msg->HasError();
    if (whole) {
      // An unchanged id keeps the item already held; the old reference is given back before the
      // new item is fetched.
      if (overlayId != m_overlayId) {
        ReleaseOverlay();
        m_overlayId = overlayId;
        m_pOverlay = FetchItem(overlayId);
      }
      m_overlayAlpha = overlayAlpha;
    }
  } else if (whole && (m_typeCode == kAdditive || m_typeCode == kVolume)) {
    const int32_t value = msg->ReadI32();
    msg->ReadI32();  // read and not used
    whole = !msg->HasError();
    // The bits choose additive blending per layer in Draw: 1 for normal, 2 for pressed, 4 for
    // selected.
    if (whole && m_typeCode == kAdditive) m_blendFlags = value;
    if (whole && m_typeCode == kVolume) m_volumeChannel = value;
  } else if (whole && m_typeCode == kMargins) {
    whole = ReadTouchMargins(msg);
  }
  if (!whole) LogError("button %d: configuration ends early", m_id);
  // Set even after a short message, so that whatever was accepted reaches the screen on the next
  // Draw.
  m_state |= ButtonState::kReloadImages | ButtonState::kReloadGraphics;

  constexpr uint32_t kVolumeDrag = ButtonStyle::kVolumeSlider | ButtonStyle::kDragHorizontal;
  // Both style bits are needed: a volume slider that cannot be dragged sideways gets no initial
  // position.
  if ((m_style & kVolumeDrag) == kVolumeDrag && m_volumeChannel != kChannelNoInitialPosition &&
      g_pMainWnd != nullptr && m_pParent != nullptr) {
    const int layout = g_pMainWnd->GetLayoutIndex() & 1;
    const int64_t range = int64_t{m_pParent->GetRect(layout).width} - m_rect[layout].width;
    // A parent no wider than the button leaves the knob where it is.
    if (range > 0) {
      const int64_t volume = std::clamp(g_pMainWnd->GetVolume(m_volumeChannel), 0, 100);
      // Places the knob from the volume in per cent: volume 25 over a range of 200 gives x = 50.
      // OnTouchMove does the reverse, and as both divisions round down, a round trip can lose one
      // per cent.
      m_rect[layout].x = static_cast<int>(volume * range / 100);
      SendScrollPosition(layout, 0);
    }
  }
}

void CSurfButton::ReleaseOverlay() { ReleaseItem(&m_pOverlay); }

// ---------------------------------------------------------------- properties and commands

void CSurfButton::AnimateStep(int kind, int to, int durationMs) {
  // The fade starts from the step shown now, so reversing it halfway does not make the image jump.
  // A kind other than pressed is treated as selected.
  const int from = kind == surfkind::kButtonPressed ? m_pressedStep : m_selectedStep;
  StartAnimation(kind, from, to, durationMs, 0, surfcurve::kLinear, 0, 0, 0, nullptr);
}

void CSurfButton::SetProperty(int code, int value, int durationMs) {
  switch (code) {
    case 2:
      if (value != 0) {
        // The node flag changes at once, while the image follows over durationMs.
        m_nodeFlags |= kNodeSelected;
      } else {
        m_nodeFlags &= ~kNodeSelected;
      }
      AnimateStep(surfkind::kButtonSelected, value != 0 ? kSteps : 0, durationMs);
      return;
    case 4:
      AnimateStep(surfkind::kButtonPressed, value != 0 ? kSteps : 0, durationMs);
      return;
    // These property codes are the style bits themselves, which is why the code serves directly as
    // the mask below.
    case ButtonStyle::kNoPressHighlight:
    case ButtonStyle::kDragHorizontal:
    case ButtonStyle::kDragVertical:
      if (value != 0) {
        m_style |= static_cast<uint32_t>(code);
      } else {
        m_style &= ~static_cast<uint32_t>(code);
      }
      return;
    default:
      CSurf::SetProperty(code, value, durationMs);
  }
}

void CSurfButton::AnimateCommand(int code, int id, int alpha, int durationMs) {
  // Only the image change acts.
  if (code != 0x40000) return;
  if (id != m_overlayId) {
    ReleaseOverlay();
    m_overlayId = id;
    m_pOverlay = FetchItem(id);
  }
  if (m_pOverlay != nullptr) {
    // Fades from the alpha shown now to the requested one; the animation's values reach
    // m_overlayAlpha through ApplyAnimation. Without an overlay item there is nothing to fade and
    // the alpha stays as it was.
    StartAnimation(surfkind::kOverlayAlpha, m_overlayAlpha, alpha, durationMs, 0,
                   surfcurve::kLinear, 0, 0, 0, nullptr);
  }
}

// Slides the knob to an edge of the parent: 0 top, 1 bottom, 2 left, 3 right. Edge -1 stops the
// slide and reports the position reached. A slide already running is stopped before the edge is
// checked, so an unknown edge also halts it.
void CSurfButton::MoveToEdge(int layout, int edge, int speed, const CKTRect& /*rect*/) {
  if (layout != 0 && layout != 1) return;
  StopAnimationKind(surfkind::kRect, kAnyLayout);
  if (edge == -1) {
    SendScrollPosition(layout, 0);
    KillTimer(0);
    return;
  }
  if (edge < 0 || edge > 3 || m_pParent == nullptr) return;
  SetTimer(kRepeatMs, 1, 0);
  const CKTRect from = m_rect[layout];
  const CKTRect parent = m_pParent->GetRect(layout);
  CKTRect to = from;
  switch (edge) {
    case 0: to.y = 0; break;
    case 1: to.y = ClampToInt32(int64_t{parent.height} - from.height); break;
    case 2: to.x = 0; break;
    default: to.x = ClampToInt32(int64_t{parent.width} - from.width); break;
  }
  // Distances are taken as they are long, whichever way the knob moves; a range that is not
  // positive (a parent no larger than the button) keeps the default time.
  int64_t duration = kFadeMs;
  const int64_t rangeX = int64_t{parent.width} - from.width;
  const int64_t rangeY = int64_t{parent.height} - from.height;
  const int64_t distanceX = std::llabs(int64_t{to.x} - from.x);
  const int64_t distanceY = std::llabs(int64_t{to.y} - from.y);
  // The speed is the time for the full range, scaled to the distance left: speed 1000 with 50 of
  // 200 to go gives 250 ms. An edge changes one axis, so at most one of these two lines applies.
  if (distanceX != 0 && rangeX > 0) duration = int64_t{speed} * distanceX / rangeX;
  if (distanceY != 0 && rangeY > 0) duration = int64_t{speed} * distanceY / rangeY;
  duration = std::clamp<int64_t>(duration, 0, INT32_MAX);
  AnimateRect(layout, surfkind::kRect, from, to, 0, static_cast<int>(duration), 0,
              surfcurve::kLinear, 0);
}

void CSurfButton::ReloadGraphics() {
  ReleaseStateImages();
  CSurf::ReloadGraphics();
}

int CSurfButton::OnGLContextLost() {
  if (m_pQuad != nullptr) {
    // The buffer name went with the old context, so it is forgotten before the delete; deleting it
    // later could hit a new buffer that was given the same number.
    m_pQuad->ForgetGLBuffer();
    delete m_pQuad;
    m_pQuad = nullptr;
  }
  // Looked up again in the store (which decodes its items again) on the next draw.
  ReleaseStateImages();
  return CSurf::OnGLContextLost();
}

int CSurfButton::HitTestHover(int layout, int x, int y, CClipStack* /*clip*/) {
  return GetLayoutSizeRect(layout).Contains(x, y) && IsTouchable(layout) != 0 ? HoverCursor::kArrow
                                                                              : HoverCursor::kNone;
}

// Handles the button's own four kinds and leaves the rest to the base class, returning early so
// that the redraw marks below apply to the four alone.
void CSurfButton::ApplyAnimation(CSurfAnimation* animation) {
  const int value = animation->GetCurrent();
  switch (animation->GetKind()) {
    case surfkind::kButtonPressed: m_pressedStep = value; break;
    case surfkind::kButtonSelected: m_selectedStep = value; break;
    case surfkind::kButtonThird: m_thirdStep = value; break;
    case surfkind::kOverlayAlpha: m_overlayAlpha = value; break;
    default:
      CSurf::ApplyAnimation(animation);
      return;
  }
  // A group root is marked dirty as well, so that content it holds for the group is not taken as
  // current after this change.
  if (m_pGroupRoot != nullptr) {
    m_pGroupRoot->SetStateFlags(m_pGroupRoot->GetStateFlags() | SurfState::kContentDirty);
  }
  Invalidate();
}

// ---------------------------------------------------------------- images

void CSurfButton::LoadStateImages(int layout) {
  ReleaseStateImages();
  layout &= 1;
  // The order must agree with the kImage indexes by which Draw and OnTouchDown pick from m_images.
  const int ids[4] = {m_normalId[layout], m_pressedId[layout], m_selectedId[layout],
                      m_fourthId[layout]};
  for (int i = 0; i < 4; ++i) m_images[i] = FetchItem(ids[i]);
}

void CSurfButton::ReleaseStateImages() {
  for (CDIBDC32*& image : m_images) ReleaseItem(&image);
  // Dropping the images also marks the quad, since its slices and insets were taken from one of
  // them.
  m_state |= ButtonState::kRebuildQuad | ButtonState::kReloadImages;
}

// Builds a quad of the button's size, with slices or insets taken from the image. The caller owns
// the result. It is null when the image has no texture, the button has no area, the insets leave
// no room or no GL buffer was made; Draw then tries again next time.
CVBO* CSurfButton::CreateImageVBO(int layout, CDIBDC32* image) {
  if (image == nullptr) return nullptr;
  CGLDIB* texture = image->GetGLDIB();
  if (texture == nullptr) return nullptr;
  const CKTRect own = GetRect(layout & 1);
  const int w = own.width;
  const int h = own.height;
  if (w < 1 || h < 1) return nullptr;
  auto* quad = new CVBO();
  const int left = image->GetSliceX();
  const int right = image->GetSliceY();
  if (left > 0 || right > 0) {
    // A button taller than its image needs its height sliced too. With slices 12 and 8 and an
    // image 40 high, a button 60 high gets a nine-slice with margin 12, while one 40 high gets a
    // three-slice with 12 and 8.
    if (h > image->GetHeight()) {
      quad->UpdateNineSlice(0, 0, w, h, texture, std::max(left, right));
    } else {
      quad->UpdateThreeSlice(0, 0, w, h, texture, left, right);
    }
  } else {
    const int* insets = image->GetInsets();
    // The insets run left, top, right, bottom. A 100 by 40 button with insets 5, 3, 5, 7 gets a 90
    // by 30 quad at (5, 3).
    const int64_t iw = int64_t{w} - insets[0] - insets[2];
    const int64_t ih = int64_t{h} - insets[1] - insets[3];
    if (iw < 1 || ih < 1) {
      delete quad;
      return nullptr;
    }
    quad->UpdateTexturedRect(insets[0], insets[1], static_cast<int>(iw), static_cast<int>(ih),
                             texture, 0, nullptr);
  }
  if (quad->GetBuffer() <= 0) {
    delete quad;
    return nullptr;
  }
  return quad;
}

// ---------------------------------------------------------------- drawing

void CSurfButton::Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  const int layout = pass->layout & 1;
  // Image ids and button size both belong to a layout, so a switch invalidates the images and the
  // quad together.
  if (layout != m_drawnLayout) {
    m_state |= ButtonState::kReloadImages | ButtonState::kRebuildQuad;
    m_drawnLayout = layout;
  }
  // This must come before the image step: ReloadGraphics drops the images and sets kReloadImages,
  // which the next block then serves in the same frame.
  if ((m_state & ButtonState::kReloadGraphics) != 0) {
    ReloadGraphics();
    m_state &= ~ButtonState::kReloadGraphics;
  }
  if ((m_state & ButtonState::kReloadImages) != 0) {
    LoadStateImages(layout);
    // Cleared after the call, because LoadStateImages sets this very mark again through
    // ReleaseStateImages.
    m_state &= ~ButtonState::kReloadImages;
  }
  const bool noNormal = (m_style & ButtonStyle::kNoNormalImage) != 0;
  if (noNormal && m_pressedStep < 1 && m_selectedStep < 1) return;

  CDIBDC32* normal = m_images[kImageNormal];
  // The overlay is drawn through the normal image's quad, with both textures passed to one masked
  // draw. Without a normal image this part is skipped.
  if (m_pOverlay != nullptr && normal != nullptr && m_overlayAlpha > 0) {
    CGLDIB* base = normal->GetGLDIB();
    CGLDIB* mask = m_pOverlay->GetGLDIB();
    ComputeLayoutMatrix(matrix, pass);
    if ((m_state & ButtonState::kRebuildQuad) != 0) {
      delete m_pQuad;
      m_pQuad = nullptr;
      m_state &= ~ButtonState::kRebuildQuad;
    }
    if (m_pQuad == nullptr) m_pQuad = CreateImageVBO(layout, normal);
    if (m_pQuad == nullptr) return;
    if (base != nullptr && mask != nullptr && ShaderTexture() != nullptr) {
      ShaderTexture()->DrawMasked(pass, m_renderMatrix, alpha, m_overlayAlpha,
                                  m_pQuad->GetBuffer(), base->GetTexture(), mask->GetTexture(),
                                  kGLTriangleStrip, m_pQuad->GetVertexCount());
    }
    // With the overlay at full alpha and the button at rest, the masked draw is the whole picture.
    // Otherwise the ordinary layers are drawn over it.
    if (m_overlayAlpha >= 255 && m_pressedStep == 0 && m_selectedStep == 0) return;
  }

  // Splits kSteps into weights for the normal, selected and pressed layers. At rest the normal
  // image has the full weight; with one step active, the normal image gets what that step leaves.
  int n = kSteps;
  int s = 0;
  int p = 0;
  if (m_pressedStep > 0 && m_selectedStep > 0) {
    // A fully selected button hides the normal image, and the press fades in over the selected
    // one.
    if (m_selectedStep >= kSteps) {
      n = 0;
      s = kSteps;
      p = m_pressedStep;
    } else {
      // While both fades run, the normal image gives way to the stronger: selected at a quarter
      // and pressed at a half leave it a half.
      n = kSteps - std::max(m_pressedStep, m_selectedStep);
      s = m_selectedStep;
      p = m_pressedStep;
    }
  } else if (m_selectedStep > 0) {
    s = m_selectedStep;
    n = kSteps - s;
  } else if (m_pressedStep > 0) {
    p = m_pressedStep;
    n = kSteps - p;
  }
  if (noNormal) n = 0;
  if (n != 0) {
    // The layers go from bottom to top: normal, selected, pressed.
    DrawImageLayer(normal, alpha, n, clip, matrix, pass, (m_blendFlags & 1) != 0);
  }
  if (s != 0) {
    DrawImageLayer(m_images[kImageSelected], alpha, s, clip, matrix, pass,
                   (m_blendFlags & 4) != 0);
  }
  if (p != 0) {
    DrawImageLayer(m_images[kImagePressed], alpha, p, clip, matrix, pass,
                   (m_blendFlags & 2) != 0);
  }
}

void CSurfButton::DrawImageLayer(CDIBDC32* image, int alpha, int weight, CClipStack* clip,
                                 const Matrix4 matrix, CRenderPass* pass, bool additive) {
  if (image == nullptr) return;
  CGLDIB* texture = image->GetGLDIB();
  if (texture == nullptr) return;
  const int layout = pass->layout & 1;
  if ((m_state & ButtonState::kRebuildQuad) != 0) {
    delete m_pQuad;
    m_pQuad = nullptr;
    m_state &= ~ButtonState::kRebuildQuad;
  }
  // The layers share this quad. It is built from whichever image is drawn first after a rebuild
  // mark, so that image's slices and insets shape the others too.
  if (m_pQuad == nullptr) m_pQuad = CreateImageVBO(layout, image);
  if (m_pQuad == nullptr) return;
  // Scales the surface's alpha by the layer's weight: alpha 200 at half of kSteps gives 100. A
  // result below 1 draws nothing.
  const int a = static_cast<int>(int64_t{alpha} * weight / kSteps);
  if (a < 1) return;
  ComputeLayoutMatrix(matrix, pass);
  if (a > 255) ReportAssertion("surf_button", kLineLayerAlpha, 1);
  CShaderTexture* shader = ShaderTexture();
  if (shader == nullptr) return;
  const int destination = additive ? kGLOne : kGLOneMinusSrcAlpha;
  shader->Draw(pass, m_renderMatrix, a, m_pQuad->GetBuffer(), texture->GetTexture(),
               m_pQuad->GetDrawMode(), m_pQuad->GetVertexCount(), kGLOne, destination, 0);
  // A positive tag value on the clip stack asks for a second, flipped copy in proportion: layer
  // alpha 200 with strength 128 gives 100. It comes after the upright draw because
  // SetFlippedMatrix sets up the matrix for the copy.
  const int strength = clip != nullptr ? clip->GetTagValue() : 0;
  if (strength > 0 && a * strength / 255 >= 1) {
    SetFlippedMatrix(layout, clip, 0, 0);
    shader->Draw(pass, m_renderMatrix, a * strength / 255, m_pQuad->GetBuffer(),
                 texture->GetTexture(), kGLTriangleStrip, m_pQuad->GetVertexCount(), kGLOne,
                 kGLOneMinusSrcAlpha, 0);
  }
}

// ---------------------------------------------------------------- touch

CKTRect CSurfButton::OwnTouchArea(int layout) const {
  // The area in the button's own coordinates, widened by the margins and not clipped. A 100 by 40
  // button with margins 10, 10, 5, 5 takes x from -10 to 109 and y from -5 to 44.
  const CKTRect own = GetRect(layout & 1);
  const int64_t left = -int64_t{m_margins[0]};
  const int64_t top = -int64_t{m_margins[2]};
  return RectFromEdges(left, top, int64_t{own.width} + m_margins[1],
                       int64_t{own.height} + m_margins[3]);
}

// Tests a point in button coordinates against the touch area cut by the clip stack. The area is
// built in screen coordinates, as the clip is, and the result is moved back before the test.
bool CSurfButton::InClippedTouchArea(int layout, int x, int y, CClipStack* clip) {
  const CKTRect screen = GetScreenRect(layout, 0);
  const CKTRect own = GetRect(layout & 1);
  const CKTRect area =
      RectFromEdges(int64_t{screen.x} - m_margins[0], int64_t{screen.y} - m_margins[2],
                    int64_t{screen.x} + own.width + m_margins[1],
                    int64_t{screen.y} + own.height + m_margins[3]);
  CKTRect top = area;
  if (clip != nullptr) {
    const int depth = clip->GetClipDepth();
    clip->PushClip(area);
    // PushClip may leave the depth unchanged. The intersection is then made by hand and nothing is
    // popped, which keeps the stack balanced for the caller.
    const bool pushed = clip->GetClipDepth() > depth;
    top = pushed ? clip->GetClip() : clip->GetClip().Intersect(area);
    if (pushed) clip->PopClip();
  }
  const CKTRect local(ClampToInt32(int64_t{top.x} - screen.x),
                      ClampToInt32(int64_t{top.y} - screen.y), top.width, top.height);
  return Contains64(local, x, y);
}

// Sends the parent's id (0 without one), the button's id and the state, then the key flags if
// asked. State 1 is a press or its repeat, 0 a release inside, 2 a release outside or a cancelled
// touch.
void CSurfButton::SendButtonEvent(int state, bool withKeys, int keyFlags) {
  if (!ReportsToController()) return;
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) {
    LogInfo("button %d: event %d dropped: no controller session", m_id, state);
    return;
  }
  CKTMSG message(0, kCodeButtonEvent, 0, 0);
  message.WriteI32(m_pParent != nullptr ? m_pParent->GetId() : 0);
  message.WriteI32(m_id);
  message.WriteI32(state);
  if (withKeys) message.WriteI32(keyFlags);
  server->Send(&message);
}

// Children are asked even when the point misses the button, so a child that reaches beyond its
// edges can still be hit. The clipped area decides only the button's own answer.
int CSurfButton::HitTest(int layout, int x, int y, CClipStack* clip) {
  if (IsTouchable(layout) == 0) return 0;
  const bool inside = InClippedTouchArea(layout, x, y, clip);
  // The button's own children answer first to last, over the base walk's order.
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    const CKTRect at = child->GetRect(layout & 1);
    const int result = child->HitTest(layout, ToChild(x, at.x), ToChild(y, at.y), clip);
    if (result != 0) return result;
  }
  if (!inside) return 0;
  return (m_style & (ButtonStyle::kHitTwo | ButtonStyle::kHitTwoB)) != 0 ? 2 : 1;
}

// Answers 2 when the touch is not taken, here and in the other touch methods, and 1 when the
// button keeps it. Children are asked from last to first, the reverse of HitTest.
int CSurfButton::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  if (IsTouchable(layout) == 0) return 2;
  if (!InClippedTouchArea(layout, x, y, clip)) return 2;
  CDIBDC32* shape = m_images[kImageNormal] != nullptr ? m_images[kImageNormal]
                                                       : m_images[kImagePressed];
  // The image's own hit test can refuse a point inside the rectangle. The pressed image stands in
  // when there is no normal one; without either, the rectangle alone decides.
  if (shape != nullptr && !shape->HitTest(x, y)) return 2;
  for (CSurf* child = m_pLastChild; child != nullptr; child = child->GetPrevSibling()) {
    const CKTRect at = child->GetRect(layout & 1);
    const int result =
        child->OnTouchDown(layout, ToChild(x, at.x), ToChild(y, at.y), keyFlags, clip);
    if (result != 2) return result;
  }
  if ((m_style & (ButtonStyle::kLatching | ButtonStyle::kNoPressHighlight)) == 0) {
    // A fade still running from the last release must stop first, or its next value would
    // overwrite the full step set here. The press shows at once; the release fades.
    StopAnimationKind(surfkind::kButtonPressed, kAnyLayout);
    if (m_pressedStep != kSteps) {
      m_pressedStep = kSteps;
      Invalidate();
    }
  }
  m_touchActive = true;
  if ((m_style & (ButtonStyle::kSilent | ButtonStyle::kClickOnRelease)) == 0 &&
      g_pMainWnd != nullptr) {
    g_pMainWnd->PlayClickSound();
  }
  constexpr uint32_t kActing = ButtonStyle::kAutoRepeat | ButtonStyle::kReportPress |
                               ButtonStyle::kDragHorizontal | ButtonStyle::kDragVertical;
  if ((m_style & kActing) == 0) {
    // The press shows, but the touch goes on to the surfaces below (a scroll area's drag).
    m_touchX = x;
    m_touchY = y;
    return 2;
  }
  if ((m_style & ButtonStyle::kReportPress) != 0) {
    // While IsUserActive answers true the press is not reported, yet the repeat timer and the drag
    // below still start.
    const bool guardClosed = g_pMainWnd != nullptr && g_pMainWnd->IsUserActive();
    if (!guardClosed) {
      SendButtonEvent(1, true, keyFlags);
      if ((m_style & ButtonStyle::kGuardedPress) != 0 && g_pMainWnd != nullptr) {
        g_pMainWnd->NoteUserActivity();
      }
    }
  }
  // While the touch lasts, OnTimer reports state 1 again at this interval.
  if ((m_style & ButtonStyle::kAutoRepeat) != 0) SetTimer(kRepeatMs, 1, 0);
  if ((m_style & (ButtonStyle::kDragHorizontal | ButtonStyle::kDragVertical)) != 0) {
    m_dragStartX = m_rect[layout & 1].x;
    m_dragStartY = m_rect[layout & 1].y;
  }
  m_touchX = x;
  m_touchY = y;
  return 1;
}

int CSurfButton::OnTouchMove(int layout, int x, int y, int keyFlags) {
  if (!m_touchActive) {
    for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
      const CKTRect at = child->GetRect(layout & 1);
      const int result = child->OnTouchMove(layout, ToChild(x, at.x), ToChild(y, at.y), keyFlags);
      if (result != 2) return result;
    }
    return 2;
  }
  // Once the button has the touch, moves no longer go to the children. Without a drag style the
  // answer is 2, leaving the move to others.
  const bool horizontal = (m_style & ButtonStyle::kDragHorizontal) != 0;
  const bool vertical = (m_style & ButtonStyle::kDragVertical) != 0;
  if (!horizontal && !vertical) return 2;
  const int l = layout & 1;
  const CKTRect parent = m_pParent != nullptr ? m_pParent->GetRect(l) : CKTRect();
  bool moved = false;
  if (horizontal) {
    const int64_t range = int64_t{parent.width} - m_rect[l].width;
    // The knob's place at touch down plus the finger's travel since then, limited to 0 through the
    // range.
    int64_t newX = int64_t{m_dragStartX} + x - m_touchX;
    newX = std::max<int64_t>(newX, 0);
    newX = std::min<int64_t>(newX, range);
    // A parent narrower than the knob gives a negative range: the knob then rests at 0.
    newX = std::max<int64_t>(newX, 0);
    const int nx = ClampToInt32(newX);
    if (nx != m_rect[l].x) {
      // A range of 0 or less has no percentage: the volume is left alone then.
      if ((m_style & ButtonStyle::kVolumeSlider) != 0 && range > 0 && g_pMainWnd != nullptr) {
        // The position in per cent of the range: 50 of 200 sets volume 25.
        g_pMainWnd->SetVolume(m_volumeChannel, static_cast<int>(newX * 100 / range));
      }
      // Touch coordinates are relative to the knob, so moving it shifts them. Started at 10 and
      // touched at 5, a knob dragged by 10 comes to 20 and m_touchX to -5; the resting finger now
      // reads 5, and 10 + 5 + 5 is 20 again. Without this the knob would jump back.
      m_touchX = ClampToInt32(int64_t{m_touchX} - (int64_t{nx} - m_rect[l].x));
      CKTRect rect = m_rect[l];
      rect.x = nx;
      SetRect(l, rect, 0);
      moved = true;
    }
  }
  if (vertical) {
    const int64_t range = int64_t{parent.height} - m_rect[l].height;
    int64_t newY = int64_t{m_dragStartY} + y - m_touchY;
    newY = std::max<int64_t>(newY, 0);
    newY = std::min<int64_t>(newY, range);
    newY = std::max<int64_t>(newY, 0);
    const int ny = ClampToInt32(newY);
    if (ny != m_rect[l].y) {
      m_touchY = ClampToInt32(int64_t{m_touchY} - (int64_t{ny} - m_rect[l].y));
      CKTRect rect = m_rect[l];
      rect.y = ny;
      SetRect(l, rect, 0);
      moved = true;
    }
  }
  // One report covers both axes, and a move that changes nothing, such as pushing on at an edge,
  // sends none.
  if (moved) SendScrollPosition(l, 0);
  return 1;
}

int CSurfButton::OnTouchUp(int layout, int x, int y, int keyFlags) {
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    const CKTRect at = child->GetRect(layout & 1);
    const int result = child->OnTouchUp(layout, ToChild(x, at.x), ToChild(y, at.y), keyFlags);
    if (result != 2) return result;
  }
  if (!m_touchActive) return 2;
  if ((m_style & ButtonStyle::kAutoRepeat) != 0) KillTimer(0);
  // The release is judged by the unclipped area, so it can count as inside where the clip would
  // have refused a press.
  const bool inside = Contains64(OwnTouchArea(layout), x, y);
  if ((m_style & ButtonStyle::kLatching) != 0 && inside) {
    // A latching button becomes selected on release, by an animation of no duration, and nothing
    // here clears it; SetProperty or SetStyle can.
    StartAnimation(surfkind::kButtonSelected, m_selectedStep, kSteps, 0, 0, surfcurve::kLinear,
                   0, 0, 0, nullptr);
  }
  if ((m_style & ButtonStyle::kClickOnRelease) != 0 && (m_style & ButtonStyle::kSilent) == 0 &&
      inside && g_pMainWnd != nullptr) {
    g_pMainWnd->PlayClickSound();
  }
  m_touchActive = false;
  // A release outside the area is reported as state 2, the same as a cancelled touch, so the
  // controller can tell it from a completed click.
  if ((m_style & ButtonStyle::kReportRelease) != 0) SendButtonEvent(inside ? 0 : 2, true, keyFlags);
  AnimateStep(surfkind::kButtonPressed, 0, kFadeMs);
  return 1;
}

// Ends the button's own touch with state 2, whatever the reporting styles say, and passes the
// cancel to all the children instead of stopping at the first taker. The last child answer other
// than 2 is returned.
int CSurfButton::OnTouchCancel(int layout, int x, int y) {
  if (m_touchActive) {
    if ((m_style & ButtonStyle::kLatching) == 0) AnimateStep(surfkind::kButtonPressed, 0, kFadeMs);
    KillTimer(0);
    SendButtonEvent(2, false, 0);
    m_touchActive = false;
  }
  int answer = 2;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    const CKTRect at = child->GetRect(layout & 1);
    const int result = child->OnTouchCancel(layout, ToChild(x, at.x), ToChild(y, at.y));
    if (result != 2) answer = result;
  }
  return answer;
}

void CSurfButton::OnTimer() {
  // The touch is checked because MoveToEdge starts the same timer with no finger down, and such
  // ticks must not be reported as presses.
  if (m_touchActive) SendButtonEvent(1, false, 0);
}

void RegisterButtonSurfClasses() {
  // A new button code needs an entry in this list as well as in the enum, or no factory is
  // registered for it here.
  for (int code : {kPlain, kMasked, kAdditive, kVolume, kMargins}) {
    RegisterSurfClass(code, &MakeButton);
  }
}
