/*
 * Lets a finger move or reshape surfaces. One class moves itself inside its parent, one moves an
 * ancestor, one resizes a model rectangle by nine handles, and one moves the vertices of a
 * polygon. A press records the grab, moves work from that record, and the lift ends it. All but
 * the ancestor mover report the result to the controller on the lift and share a base, which keeps
 * the highlight level, mixes the line colour from it and manages GL buffers. A buffer field of -1
 * means no buffer, and Draw builds what it lacks.
 */
#include "surf_drag.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "gl_calls.h"
#include "gl_name_queue.h"
#include "ktdc.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"
#include "surf_limits.h"
#include "tesselation.h"

namespace {

// Touch methods return this when they leave the touch alone, and 1 when they have taken it.
constexpr int kNotHandled = 2;
constexpr int kCommandModelRect = 29;
constexpr int kCommandSnaps = 30;
constexpr int kMinimumSize = 8;

// One factory for all four classes. Unlike a class with a fixed code, each receives the type code
// it was registered under and hands it to its base.
template <typename T>
CSurf* Make(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new T(parent, id, r0, r1, code);
}

// The main window's layout index reduced to 0 or 1; without a main window it is 0.
int CurrentLayout() { return g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() & 1 : 0; }

// Callers add and subtract coordinates in 64 bits and come back through here, so an extreme value
// stops at the end of the int range instead of wrapping.
int ClampInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Rounds by adding 0.5, as the drawn points and touch conversions do.
int Round(double v) { return ClampInt(static_cast<int64_t>(std::floor(v + 0.5))); }

// A counted list of i32 values: up to `keep` stored, the rest read and dropped. False when
// the message ends early.
bool ReadCountedInts(CKTMSG* msg, size_t keep, std::vector<int>* out) {
  // A negative count runs the loop zero times and gives an empty list, which counts as success.
  const int32_t count = msg->ReadI32();
  out->clear();
  for (int32_t i = 0; i < count && !msg->HasError(); ++i) {
    const int32_t v = msg->ReadI32();
    // Values past the limit are still read, because whatever follows the list in the message would
    // otherwise be read from the wrong place.
    if (static_cast<size_t>(i) < keep) out->push_back(v);
  }
  return !msg->HasError();
}

}  // namespace

// ---------------------------------------------------------------- shared

CSurfDragBase::CSurfDragBase(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                             int code)
    : CSurf(parent, id, rect0, rect1, code) {}

// Level 0 stands for the idle colour's end of the mix and kLevelFull for the active one; Grab and
// Release move the level between them.
uint32_t CSurfDragBase::BlendedColor() const {
  return BlendColor32(m_idleColor, m_activeColor, m_level);
}

// Takes only the level animation that Release starts; every other kind goes to the base class.
// Each step stores the level and asks for a redraw, since the colour is worked out in Draw.
void CSurfDragBase::ApplyAnimation(CSurfAnimation* animation) {
  if (animation->GetKind() != kLevelKind) {
    CSurf::ApplyAnimation(animation);
    return;
  }
  m_level = animation->GetCurrent();
  Invalidate();
}

void CSurfDragBase::Grab() {
  // A fade still running from an earlier release would otherwise go on lowering the level while
  // the surface is held.
  StopAnimationKind(kLevelKind, kAnyLayout);
  if (m_level != kLevelFull) {
    m_level = kLevelFull;
    Invalidate();
  }
}

void CSurfDragBase::Release() {
  // The fade starts from the present level rather than from full, so the colour does not jump.
  StartAnimation(kLevelKind, m_level, 0, kFadeMs, 0, surfcurve::kLinear, 0, 0, 1, nullptr);
}

// The fields go out as plain 32-bit values in the order given, so the order in each caller's list
// is the message layout. Without a session the event is logged and lost; it is not kept for later.
void CSurfDragBase::SendEvent(const std::vector<int32_t>& fields) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) {
    LogInfo("drag %d: release not reported: no controller session", m_id);
    return;
  }
  CKTMSG message(0, kCodeSurfaceEvent, 0, 0);
  for (int32_t v : fields) message.WriteI32(v);
  server->Send(&message);
}

// Replaces the buffer's content by making a new buffer. The old one is dropped first, so if no
// name can be had the field stays -1 and DrawLines skips it.
void CSurfDragBase::Upload(int* buffer, const std::vector<float>& points, unsigned usage) {
  Drop(buffer);
  const unsigned name = GLGenBuffer();
  if (name == 0) return;
  glBindBuffer(GL_ARRAY_BUFFER, name);
  GLBufferData(GL_ARRAY_BUFFER, static_cast<int64_t>(points.size() * sizeof(float)),
               points.data(), usage);
  // Unbinding keeps later GL code from working on this buffer by accident.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  *buffer = static_cast<int>(name);
}

// The name is queued for deletion instead of being deleted here, so this makes no GL call itself.
// Setting -1 afterwards makes a second call harmless.
void CSurfDragBase::Drop(int* buffer) {
  if (*buffer != -1) QueueGLBufferDelete(*buffer);
  *buffer = -1;
}

// Five points of three floats each, with the first corner repeated at the end, because a line
// strip does not close itself.
std::vector<float> CSurfDragBase::Outline(float x0, float y0, float x1, float y1) {
  return {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0, x0, y0, 0};
}

// Draws with m_renderMatrix, so the caller must compute the layout matrix for this shape first.
// Triangles go through here as well as lines, as the mode is passed on.
void CSurfDragBase::DrawLines(int alpha, int buffer, int mode, int count, uint32_t color) {
  CShaderFill* fill = ShaderFill();
  if (fill == nullptr || buffer == -1) return;
  // The colour's top byte is its own alpha and scales the surface's: 200 with a colour alpha of
  // 128 gives 200 * 128 / 255 = 100.
  const int a = alpha * static_cast<int>(color >> 24) / 255;
  if (a <= 0) return;
  glLineWidth(1.0f);
  // The stride of 12 bytes is the three floats of one point, as Outline and the other builders
  // write them.
  fill->Draw(nullptr, m_renderMatrix, a, color & 0xFFFFFF, buffer, mode, count, 12, 0, 0);
}

// ---------------------------------------------------------------- handle

CSurfDragHandle::CSurfDragHandle(CSurf* parent, int id, const CKTRect& rect0,
                                 const CKTRect& rect1, int code)
    : CSurfDragBase(parent, id, rect0, rect1, code) {}

CSurfDragHandle::~CSurfDragHandle() { Drop(&m_buffer); }

int CSurfDragHandle::OnGLContextLost() {
  // The names died with the context. They are forgotten rather than queued, since the same number
  // could belong to another buffer in a new context.
  m_buffer = -1;
  return CSurf::OnGLContextLost();
}

// Reads every field before storing any, so a message cut short cannot leave a mix of old and new
// settings. The mode picks the axes: 1 is x, 2 is y and 3 is both.
void CSurfDragHandle::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int mode = msg->ReadI32();
  const int ignored = msg->ReadI32();
  const uint32_t idle = msg->ReadU32();
  const uint32_t active = msg->ReadU32();
  if (msg->HasError()) {
    LogError("drag handle %d: configuration cut short; kept as it was", m_id);
    return;
  }
  m_mode = mode;
  m_ignored = ignored;
  m_idleColor = idle;
  m_activeColor = active;
}

int CSurfDragHandle::GetMinX(int /*layout*/) { return 0; }
int CSurfDragHandle::GetMinY(int /*layout*/) { return 0; }

// The furthest x at which the handle still fits: a parent 300 wide and a handle 80 wide give 220.
// A handle wider than its parent gets 0, which also keeps the upper limit from falling below
// GetMinX, as std::clamp requires.
int CSurfDragHandle::GetMaxX(int layout) {
  if (m_pParent == nullptr) return 0;
  return std::max(0, ClampInt(int64_t{m_pParent->GetRect(layout).width} - GetRect(layout).width));
}

int CSurfDragHandle::GetMaxY(int layout) {
  if (m_pParent == nullptr) return 0;
  return std::max(0,
                  ClampInt(int64_t{m_pParent->GetRect(layout).height} - GetRect(layout).height));
}

// Stores both the touch point, in the handle's own coordinates, and the handle's position at that
// moment. OnTouchMove needs the pair to turn a local point into a position in the parent.
int CSurfDragHandle::OnTouchDown(int layout, int x, int y, int /*keyFlags*/, CClipStack*) {
  if (IsTouchable(layout) == 0) return kNotHandled;
  layout &= 1;
  const CKTRect own = GetRect(layout);
  if (!CKTRect(0, 0, own.width, own.height).Contains(x, y)) return kNotHandled;
  Grab();
  m_touchX = x;
  m_touchY = y;
  m_startX = own.x;
  m_startY = own.y;
  m_dragging = true;
  return 1;
}

int CSurfDragHandle::OnTouchMove(int layout, int x, int y, int /*keyFlags*/) {
  if (!m_dragging) return kNotHandled;
  layout &= 1;
  const bool horizontal = m_mode == 1 || m_mode == 3;
  const bool vertical = m_mode == 2 || m_mode == 3;
  // With any other mode the handle can be pressed and reports its unchanged position on release,
  // but it does not move.
  if (!horizontal && !vertical) return kNotHandled;
  CKTRect rect = GetRect(layout);
  int nx = rect.x, ny = rect.y;
  if (horizontal) {
    nx = ClampInt(std::clamp<int64_t>(int64_t{x} + m_startX - m_touchX, GetMinX(layout),
                                      GetMaxX(layout)));
  }
  if (vertical) {
    ny = ClampInt(std::clamp<int64_t>(int64_t{y} + m_startY - m_touchY, GetMinY(layout),
                                      GetMaxY(layout)));
  }
  // Covers a finger that stands still and one that pulls past a limit: the touch is taken, but no
  // new rectangle is set.
  if (nx == rect.x && ny == rect.y) return 1;
  // The touch comes in the handle's own coordinates, which move with it.
  m_touchX = ClampInt(int64_t{m_touchX} + rect.x - nx);
  // With the handle at 100 and the press at 10, a touch at 15 moves it to 105 and the stored point
  // becomes 5. The resting finger now reads 10, and 10 + 100 - 5 is 105 again. Without this
  // correction the handle would jump back and forth.
  m_touchY = ClampInt(int64_t{m_touchY} + rect.y - ny);
  rect.x = nx;
  rect.y = ny;
  SetRect(layout, rect, 0);
  return 1;
}

// The release point is not used; the last move has already placed the handle. The event carries
// id, sub code, layout, x and y, for the layout the main window shows now.
int CSurfDragHandle::OnTouchUp(int /*layout*/, int /*x*/, int /*y*/, int /*keyFlags*/) {
  if (!m_dragging) return kNotHandled;
  Release();
  m_dragging = false;
  const int layout = CurrentLayout();
  const CKTRect rect = GetRect(layout);
  SendEvent({m_id, kEventSubCode, layout, rect.x, rect.y});
  return 1;
}

// The cursor follows the mode, so it shows which axes a drag would move.
int CSurfDragHandle::HitTestHover(int layout, int x, int y, CClipStack* /*clip*/) {
  const CKTRect own = GetRect(layout & 1);
  if (!CKTRect(0, 0, own.width, own.height).Contains(x, y)) return HoverCursor::kNone;
  switch (m_mode) {
    case 1: return HoverCursor::kResizeHorizontal;
    case 2: return HoverCursor::kResizeVertical;
    case 3: return HoverCursor::kMove;
    default: return HoverCursor::kText;
  }
}

void CSurfDragHandle::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                           CRenderPass* pass) {
  const CKTRect rect = GetRect(pass->layout & 1);
  if (rect.width <= 0 || rect.height <= 0) return;
  // The points are in pixels, so a new size needs new points. A change of position alone does not,
  // as the matrix carries it.
  if (m_buffer == -1 || rect.width != m_builtWidth || rect.height != m_builtHeight) {
    Upload(&m_buffer,
           Outline(0, 0, static_cast<float>(rect.width), static_cast<float>(rect.height)),
           GL_DYNAMIC_DRAW);
    m_builtWidth = rect.width;
    m_builtHeight = rect.height;
  }
  ComputeLayoutMatrix(matrix, pass);
  DrawLines(alpha, m_buffer, GL_LINE_STRIP, 5, BlendedColor());
}

// ---------------------------------------------------------------- grip

CSurfDragSurf::CSurfDragSurf(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                             int code)
    : CSurf(parent, id, rect0, rect1, code) {}

// Looks for the surface to move among the ancestors only, nearest first. If no ancestor has the
// id, the target is null and OnTouchDown refuses presses.
void CSurfDragSurf::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int32_t target = msg->ReadI32();
  if (msg->HasError()) {
    LogError("drag grip %d: configuration cut short; kept as it was", m_id);
    return;
  }
  m_pTarget = nullptr;
  for (CSurf* s = m_pParent; s != nullptr; s = s->GetParent()) {
    if (s->GetId() == target) {
      m_pTarget = s;
      break;
    }
  }
}

int CSurfDragSurf::OnTouchDown(int layout, int x, int y, int /*keyFlags*/, CClipStack*) {
  if (IsTouchable(layout) == 0 || m_pTarget == nullptr) return kNotHandled;
  const CKTRect own = GetRect(layout & 1);
  if (!CKTRect(0, 0, own.width, own.height).Contains(x, y)) return kNotHandled;
  m_grabX = x;
  m_grabY = y;
  m_dragging = true;
  return 1;
}

// The grab point stays fixed because the grip travels with its ancestor. With the target at 50 and
// the grab at 10, a touch at 14 moves the target to 54, and the finger then reads 10 again, so
// each difference is new travel only. The position is not held inside any parent.
int CSurfDragSurf::OnTouchMove(int layout, int x, int y, int /*keyFlags*/) {
  if (!m_dragging || m_pTarget == nullptr) return kNotHandled;
  layout &= 1;
  CKTRect rect = m_pTarget->GetRect(layout);
  rect.x = ClampInt(int64_t{rect.x} + x - m_grabX);
  rect.y = ClampInt(int64_t{rect.y} + y - m_grabY);
  m_pTarget->SetRect(rect, layout);
  Invalidate();
  return 1;
}

int CSurfDragSurf::OnTouchUp(int /*layout*/, int /*x*/, int /*y*/, int /*keyFlags*/) {
  if (!m_dragging) return kNotHandled;
  m_dragging = false;
  return 1;
}

// ---------------------------------------------------------------- rect

CSurfDragRect::CSurfDragRect(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                             int code)
    : CSurfDragBase(parent, id, rect0, rect1, code) {}

CSurfDragRect::~CSurfDragRect() {
  Drop(&m_outline);
  Drop(&m_square);
  Drop(&m_vGuide);
  Drop(&m_hGuide);
}

int CSurfDragRect::OnGLContextLost() {
  m_outline = m_square = m_vGuide = m_hGuide = -1;
  return CSurf::OnGLContextLost();
}

// The model rectangle is kept in reference units where a reference size is given, and in pixels on
// an axis where that size is 0. OnTouchMove converts between the two.
void CSurfDragRect::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int size = msg->ReadI32();
  const int ignored = msg->ReadI32();
  const uint32_t idle = msg->ReadU32();
  const uint32_t active = msg->ReadU32();
  const uint32_t refW = msg->ReadU32();
  const uint32_t refH = msg->ReadU32();
  CKTRect model;
  msg->ReadRect16(model);
  if (msg->HasError()) {
    LogError("drag rect %d: configuration cut short; kept as it was", m_id);
    return;
  }
  if (size < 0 || size > kMaxSurfExtent) {
    LogError("drag rect %d: handle size %d out of 0..%d, bounded", m_id, size, kMaxSurfExtent);
  }
  m_handleSize = std::clamp(size, 0, kMaxSurfExtent);
  m_ignored = ignored;
  m_idleColor = idle;
  m_activeColor = active;
  // A reference size beyond the int range is none the controller can mean: taken as
  // pixels.
  m_refWidth = refW <= INT32_MAX ? static_cast<int>(refW) : 0;
  m_refHeight = refH <= INT32_MAX ? static_cast<int>(refH) : 0;
  m_model = model;
  ComputeSnapFlags();
  // Draw does not draw an empty surface, so its outline size is at least 1 and zero cannot match.
  // The outline is therefore built again, which it needs because its points are inset by half the
  // handle size.
  m_outlineSize[0] = m_outlineSize[1] = 0;
}

void CSurfDragRect::OnCommand(CKTMSG* msg) {
  const int32_t sub = msg->ReadI32();
  if (msg->HasError()) return;
  if (sub == kCommandModelRect) {
    CKTRect model;
    msg->ReadRect16(model);
    const int mode = msg->ReadI32();
    if (msg->HasError()) {
      LogError("drag rect %d: command 29 cut short", m_id);
      return;
    }
    m_model = model;
    m_handleMode = mode;
    // During a drag the new model also becomes the base to which OnTouchMove adds the travel.
    // Otherwise the next move would bring back a result worked out from the old model.
    if (m_activeHandle != -1) m_start = model;
    ComputeSnapFlags();
    Invalidate();
  } else if (sub == kCommandSnaps) {
    std::vector<int> xs, ys;
    // Both lists must arrive whole before either is replaced, so the x and y snaps always come
    // from the same command.
    if (!ReadCountedInts(msg, kMaxSnaps, &xs) || !ReadCountedInts(msg, kMaxSnaps, &ys)) {
      LogError("drag rect %d: snap lists cut short; kept as they were", m_id);
      return;
    }
    m_snapX = std::move(xs);
    m_snapY = std::move(ys);
    ComputeSnapFlags();
  }
}

// Records which edges lie on a snap position: 1 left, 2 right, 4 top, 8 bottom. The model itself
// is not moved; Draw uses the bits to choose guide lines.
void CSurfDragRect::ComputeSnapFlags() {
  const int64_t x = m_model.x, y = m_model.y;
  const int64_t right = x + m_model.width, bottom = y + m_model.height;
  int flags = 0;
  for (int v : m_snapX) {
    if (x == v) flags |= 1;
    // The right edge is one past the last column covered. A model at x 10 with width 91 ends at
    // 101 and so matches a snap at 100.
    if (right == int64_t{v} + 1) flags |= 2;
  }
  for (int v : m_snapY) {
    if (y == v) flags |= 4;
    if (bottom == int64_t{v} + 1) flags |= 8;
  }
  m_snapFlags = flags;
}

// Mode 0 allows all nine handles, mode 1 only the centre one, and any other mode none.
bool CSurfDragRect::HandleAllowed(int handle) const {
  return m_handleMode == 0 || (m_handleMode == 1 && handle == 4);
}

// Handles are numbered down each column: 0 to 2 on the left, 3 to 5 in the middle, 6 to 8 on the
// right, with 4 in the centre. The result is in the surface's own coordinates, and the outer
// squares reach half their size beyond its edges.
CKTRect CSurfDragRect::HandleSquare(int layout, int handle) const {
  const CKTRect own = GetRect(layout & 1);
  // 64-bit: the surface's own rectangle may be as wide as a controller makes it.
  const int64_t s = m_handleSize;
  const int64_t x = -(s / 2), y = -(s / 2);
  const int64_t w = own.width + 2 * (s / 2), h = own.height + 2 * (s / 2);
  // For a surface 100 wide and handles of 8, x is -4 and w is 108, so the squares start at -4, 46
  // and 95. The last is centred on 99, the final column.
  const int64_t left[3] = {x, x + w / 2 - s / 2, x + w - s - 1};
  const int64_t top[3] = {y, y + h / 2 - s / 2, y + h - s - 1};
  return CKTRect(ClampToInt32(left[handle / 3]), ClampToInt32(top[handle % 3]), m_handleSize,
                 m_handleSize);
}

int CSurfDragRect::HitTestHover(int layout, int x, int y, CClipStack* /*clip*/) {
  // Indexed by handle number. Opposite handles h and 8 - h share a shape, since they pull along
  // the same line: 0 and 8 both give 5.
  static const int kShapes[9] = {5, 3, 6, 4, 7, 4, 6, 3, 5};
  const CKTRect own = GetRect(layout & 1);
  const int half = m_handleSize / 2;
  if (!CKTRect(-half, -half, ClampToInt32(own.width + 2 * int64_t{half}),
               ClampToInt32(own.height + 2 * int64_t{half}))
           .Contains(x, y)) {
    return HoverCursor::kNone;
  }
  for (int handle = 0; handle < 9; ++handle) {
    if (HandleSquare(layout, handle).Contains(x, y)) return kShapes[handle];
  }
  return HoverCursor::kNone;
}

int CSurfDragRect::OnTouchDown(int layout, int x, int y, int /*keyFlags*/, CClipStack*) {
  if (IsTouchable(layout) == 0) return kNotHandled;
  layout &= 1;
  const CKTRect own = GetRect(layout);
  const int half = m_handleSize / 2;
  // The area tested is larger than the surface by half a handle on each side, as the outer squares
  // stick out that far.
  if (!CKTRect(-half, -half, ClampToInt32(own.width + 2 * int64_t{half}),
               ClampToInt32(own.height + 2 * int64_t{half}))
           .Contains(x, y)) {
    return kNotHandled;
  }
  // On a small surface the squares overlap, and the lowest allowed number wins, so a corner can
  // hide the centre handle.
  for (int handle = 0; handle < 9; ++handle) {
    if (!HandleAllowed(handle) || !HandleSquare(layout, handle).Contains(x, y)) continue;
    Grab();
    // The touch is stored in the parent's coordinates. The surface moves and grows during the
    // drag, so a local point would lose its meaning.
    m_touchX = ClampInt(int64_t{x} + own.x);
    m_touchY = ClampInt(int64_t{y} + own.y);
    m_start = m_model;
    m_activeHandle = handle;
    return 1;
  }
  return kNotHandled;
}

// Works out each model afresh from m_start and the whole travel since the press, not from the last
// model, so rounding does not add up and a finger that returns brings the old size back. The steps
// are travel, scaling, edge limits, smallest size, and then the way back to pixels.
int CSurfDragRect::OnTouchMove(int layout, int x, int y, int /*keyFlags*/) {
  if (m_activeHandle == -1 || m_pParent == nullptr) return kNotHandled;
  layout &= 1;
  const CKTRect own = GetRect(layout);
  const CKTRect parent = m_pParent->GetRect(CurrentLayout());
  // The travel is scaled by the parent's size: a parent of no size leaves nothing to map.
  if (parent.width <= 0 || parent.height <= 0) return kNotHandled;
  int64_t dx = int64_t{x} + own.x - m_touchX;
  int64_t dy = int64_t{y} + own.y - m_touchY;
  int64_t limitX = parent.width, limitY = parent.height;
  int64_t minW = kMinimumSize, minH = kMinimumSize;
  if (m_refWidth > 0) {
    // With a reference width of 1920 in a parent 960 wide, 10 pixels of travel become 20 units.
    dx = dx * m_refWidth / parent.width;
    limitX = m_refWidth;
    // Keeps about 8 pixels on screen, and at least 8 units: 1920 units over 960 pixels give 8 /
    // 0.5 + 0.5, cut to 16, while 480 units over 960 pixels would give 4 and are raised to 8.
    minW = std::max<int64_t>(
        kMinimumSize, static_cast<int64_t>(8.0 / (double(parent.width) / m_refWidth) + 0.5));
  }
  if (m_refHeight > 0) {
    dy = dy * m_refHeight / parent.height;
    limitY = m_refHeight;
    minH = std::max<int64_t>(
        kMinimumSize, static_cast<int64_t>(8.0 / (double(parent.height) / m_refHeight) + 0.5));
  }
  int64_t rx = m_start.x, ry = m_start.y, rw = m_start.width, rh = m_start.height;
  const int h = m_activeHandle;
  const bool left = h <= 2, top = h == 0 || h == 3 || h == 6;
  const bool right = h >= 6, bottom = h == 2 || h == 5 || h == 8;
  if (left) {
    // The left edge can go no lower than 0 and no further right than the right edge. From x 20 and
    // width 100, a travel of -50 is cut to -20 and gives x 0 and width 120.
    int64_t d = std::min(std::max(dx, -rx), rw);
    rx += d;
    rw -= d;
  }
  if (top) {
    int64_t d = std::min(std::max(dy, -ry), rh);
    ry += d;
    rh -= d;
  }
  if (right) {
    // The right edge stops at limitX + 1, which is where ComputeSnapFlags matches a snap placed at
    // limitX.
    int64_t d = std::min(std::max(dx, -rw), limitX - rw - rx + 1);
    rw += d;
  }
  if (bottom) {
    int64_t d = std::min(std::max(dy, -rh), limitY - rh - ry + 1);
    rh += d;
  }
  // The centre handle is in none of the four edge groups, so here the position changes and the
  // size stays.
  if (h == 4) {
    int64_t mx = std::min(std::max(dx, -rx), limitX - rw - rx + 1);
    int64_t my = std::min(std::max(dy, -ry), limitY - rh - ry + 1);
    rx += mx;
    ry += my;
  }
  // A dragged left or top edge stops so that the opposite edge stays.
  if (left && rw < minW) {
    // With minW 8, x 118 and width 2 become x 111 and width 9, and the right edge is still at 120.
    rx = rx + rw - minW - 1;
    rw = minW + 1;
  }
  if (top && rh < minH) {
    ry = ry + rh - minH - 1;
    rh = minH + 1;
  }
  if (right) rw = std::max(rw, minW);
  if (bottom) rh = std::max(rh, minH);
  if (m_refWidth > 0) rw = std::min<int64_t>(rw, m_refWidth);
  if (m_refHeight > 0) rh = std::min<int64_t>(rh, m_refHeight);
  m_model = CKTRect(ClampInt(rx), ClampInt(ry), ClampInt(rw), ClampInt(rh));
  ComputeSnapFlags();
  CKTRect shown = own;
  shown.x = m_model.x;
  shown.y = m_model.y;
  shown.width = m_model.width;
  shown.height = m_model.height;
  if (m_refWidth > 0) {
    // The reverse of the scaling above: x 640 of 1920 units is shown at 320 in a parent 960 wide.
    shown.x = ClampInt(int64_t{m_model.x} * parent.width / m_refWidth);
    shown.width = ClampInt(int64_t{m_model.width} * parent.width / m_refWidth);
  }
  if (m_refHeight > 0) {
    shown.y = ClampInt(int64_t{m_model.y} * parent.height / m_refHeight);
    shown.height = ClampInt(int64_t{m_model.height} * parent.height / m_refHeight);
  }
  SetRect(layout, shown, 0);
  return kNotHandled;
}

// Reports the model rectangle in its own units, not the rectangle on screen, after the id, sub
// code and layout.
int CSurfDragRect::OnTouchUp(int /*layout*/, int /*x*/, int /*y*/, int /*keyFlags*/) {
  if (m_activeHandle == -1) return kNotHandled;
  Release();
  m_activeHandle = -1;
  SendEvent({m_id, kEventSubCode, CurrentLayout(), m_model.x, m_model.y, m_model.width,
             m_model.height});
  return 1;
}

void CSurfDragRect::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                         CRenderPass* pass) {
  const int layout = pass->layout & 1;
  const CKTRect own = GetRect(layout);
  const int s = m_handleSize;
  const int half = s / 2;
  const int w = ClampToInt32(own.width + 2 * int64_t{half});
  const int h = ClampToInt32(own.height + 2 * int64_t{half});
  if (own.width <= 0 || own.height <= 0) return;
  const uint32_t color = BlendedColor();
  if (m_outline == -1 || m_outlineSize[0] != w || m_outlineSize[1] != h) {
    Upload(&m_outline,
           Outline(float(half), float(half), float(w - half), float(h - half)), GL_DYNAMIC_DRAW);
    m_outlineSize[0] = w;
    m_outlineSize[1] = h;
  }
  // The outline's points begin at half, and the matrix is shifted by -half, so the lines fall on
  // the surface's real edges.
  ComputeLayoutMatrixAt(matrix, pass, -half, -half);
  DrawLines(alpha, m_outline, GL_LINE_STRIP, 5, color);
  if (m_square == -1) Upload(&m_square, Outline(0, 0, float(s), float(s)), GL_STATIC_DRAW);
  // Guides appear only while a handle is held and at least one edge lies on a snap. They span the
  // whole parent, so their buffers depend on the parent's size and not on this surface's.
  if (m_activeHandle != -1 && m_snapFlags != 0 && m_pParent != nullptr) {
    const CKTRect parent = m_pParent->GetRect(layout);
    if (m_vGuide == -1 || m_vGuideLength != parent.height) {
      Upload(&m_vGuide, {0, 0, 0, 0, float(parent.height), 0}, GL_DYNAMIC_DRAW);
      m_vGuideLength = parent.height;
    }
    if (m_hGuide == -1 || m_hGuideLength != parent.width) {
      Upload(&m_hGuide, {0, 0, 0, float(parent.width), 0, 0}, GL_DYNAMIC_DRAW);
      m_hGuideLength = parent.width;
    }
    const uint32_t guide = (static_cast<uint32_t>(kGuideAlpha) << 24) | kGuideColor;
    // Each row is a snap bit, an offset and a line. The offsets -own.y and -own.x bring the line
    // back to the parent's top or left edge, and the other offset puts it on the edge that
    // matched.
    const struct {
      int bit, dx, dy, buffer;
    } guides[4] = {{1, 0, -own.y, m_vGuide},
                   {2, own.width, -own.y, m_vGuide},
                   {4, -own.x, 0, m_hGuide},
                   {8, -own.x, own.height, m_hGuide}};
    for (const auto& g : guides) {
      if ((m_snapFlags & g.bit) == 0) continue;
      ComputeLayoutMatrixAt(matrix, pass, g.dx, g.dy);
      // Alpha 128 whatever the surface's own alpha.
      DrawLines(255, g.buffer, GL_LINES, 2, guide);
    }
  }
  for (int handle = 0; handle < 9; ++handle) {
    // The same test as in OnTouchDown, so a handle that cannot be pressed is not drawn.
    if (!HandleAllowed(handle)) continue;
    const CKTRect square = HandleSquare(layout, handle);
    ComputeLayoutMatrixAt(matrix, pass, square.x, square.y);
    DrawLines(alpha, m_square, GL_LINE_STRIP, 5, color);
  }
}

// ---------------------------------------------------------------- polygon

CSurfDragPoly::CSurfDragPoly(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                             int code)
    : CSurfDragBase(parent, id, rect0, rect1, code) {}

CSurfDragPoly::~CSurfDragPoly() { DropBuffers(); }

void CSurfDragPoly::DropBuffers() {
  Drop(&m_outline);
  Drop(&m_square);
  Drop(&m_fill);
  m_fillCount = 0;
}

int CSurfDragPoly::OnGLContextLost() {
  m_outline = m_square = m_fill = -1;
  // Also makes Draw clear m_fillPoints. Without that, the new triangles would be added behind the
  // old ones.
  m_rebuild = true;
  return CSurf::OnGLContextLost();
}

void CSurfDragPoly::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int closed = msg->ReadI32();
  const int size = msg->ReadI32();
  const int ignored = msg->ReadI32();
  const uint32_t idle = msg->ReadU32();
  const uint32_t active = msg->ReadU32();
  const uint32_t fill = msg->ReadU32();
  const uint32_t refW = msg->ReadU32();
  const uint32_t refH = msg->ReadU32();
  const int32_t count = msg->ReadI32();
  std::vector<Vertex> vertices;
  bool bounded = false;
  for (int32_t i = 0; i < count && !msg->HasError(); ++i) {
    const int vx = msg->ReadI32();
    const int vy = msg->ReadI32();
    // Surplus vertices are read and ignored, so HasError still covers the whole announced list.
    if (i >= kMaxVertices) continue;
    // A vertex is drawn at its offset from the surface: past the largest extent a surface
    // has it only overflows the offsets it is drawn at.
    const int bx = std::clamp(vx, -kMaxSurfExtent, kMaxSurfExtent);
    const int by = std::clamp(vy, -kMaxSurfExtent, kMaxSurfExtent);
    bounded = bounded || bx != vx || by != vy;
    vertices.push_back({bx, by});
  }
  if (msg->HasError()) {
    LogError("drag polygon %d: configuration cut short (%d vertices announced); kept as it was",
             m_id, count);
    return;
  }
  if (bounded) {
    LogError("drag polygon %d: vertex coordinates out of -%d..%d, bounded", m_id, kMaxSurfExtent,
             kMaxSurfExtent);
  }
  if (size < 0 || size > kMaxSurfExtent) {
    LogError("drag polygon %d: handle size %d out of 0..%d, bounded", m_id, size, kMaxSurfExtent);
  }
  m_closed = closed;
  m_handleSize = std::clamp(size, 0, kMaxSurfExtent);
  m_ignored = ignored;
  m_idleColor = idle;
  m_activeColor = active;
  m_fillColor = fill;
  m_refWidth = refW <= INT32_MAX ? static_cast<int>(refW) : 0;
  m_refHeight = refH <= INT32_MAX ? static_cast<int>(refH) : 0;
  m_vertices = std::move(vertices);
  // A drag in progress ends here, as its index may not exist in the new list.
  m_activeVertex = -1;
  m_rebuild = true;
}

// The sub code is read and dropped; no command changes the polygon.
void CSurfDragPoly::OnCommand(CKTMSG* msg) { msg->ReadI32(); }

// Converts a vertex from reference units to pixels of the surface: 960 of 1920 on a surface 400
// wide is drawn at 200. An axis without a reference size or without extent uses the stored value
// unchanged. Outline, fill, squares and hit tests all go through here, so they agree on where a
// vertex is.
void CSurfDragPoly::DrawnPoint(int layout, const Vertex& v, int* x, int* y) const {
  const CKTRect own = GetRect(layout & 1);
  *x = m_refWidth > 0 && own.width > 0 ? Round(double(v.x) * own.width / m_refWidth) : v.x;
  *y = m_refHeight > 0 && own.height > 0 ? Round(double(v.y) * own.height / m_refHeight) : v.y;
}

// Starts as an empty rectangle on the drawn point and is expanded about it to the handle size.
CKTRect CSurfDragPoly::VertexSquare(int layout, const Vertex& v) const {
  int x = 0, y = 0;
  DrawnPoint(layout, v, &x, &y);
  CKTRect square(x, y, 0, 0);
  square.ExpandCentered(m_handleSize, m_handleSize);
  return square;
}

int CSurfDragPoly::HitTestHover(int layout, int x, int y, CClipStack* /*clip*/) {
  const CKTRect own = GetRect(layout & 1);
  if (!CKTRect(0, 0, own.width, own.height).Contains(x, y)) return HoverCursor::kNone;
  for (const Vertex& v : m_vertices) {
    if (VertexSquare(layout, v).Contains(x, y)) return HoverCursor::kMove;
  }
  return HoverCursor::kNone;
}

int CSurfDragPoly::OnTouchDown(int layout, int x, int y, int /*keyFlags*/, CClipStack*) {
  if (IsTouchable(layout) == 0) return kNotHandled;
  layout &= 1;
  const CKTRect own = GetRect(layout);
  if (!CKTRect(0, 0, own.width, own.height).Contains(x, y)) return kNotHandled;
  // Where squares overlap, the vertex that comes first in the list is taken.
  for (size_t i = 0; i < m_vertices.size(); ++i) {
    const CKTRect square = VertexSquare(layout, m_vertices[i]);
    if (!square.Contains(x, y)) continue;
    Grab();
    // Keeps the finger's distance from the middle of the square, so the vertex does not jump to
    // the finger. With the middle at 100 and a press at 102 the offset is 2, and OnTouchMove takes
    // it off again.
    m_grabX = ClampInt(int64_t{x} - (int64_t{square.x} + square.width / 2));
    m_grabY = ClampInt(int64_t{y} - (int64_t{square.y} + square.height / 2));
    m_activeVertex = static_cast<int>(i);
    return 1;
  }
  return kNotHandled;
}

// Changes the stored vertex directly: in a parent 500 wide with a reference width of 1000, pixel
// 120 becomes 240. The result is held between 0 and the reference size, or the parent's size in
// pixels.
int CSurfDragPoly::OnTouchMove(int /*layout*/, int x, int y, int /*keyFlags*/) {
  if (m_activeVertex < 0 || m_activeVertex >= static_cast<int>(m_vertices.size())) {
    return kNotHandled;
  }
  if (m_pParent == nullptr) return 1;
  const CKTRect parent = m_pParent->GetRect(CurrentLayout());
  // The point is mapped through the parent's size: a parent of no size leaves nothing to
  // map, and the move is ignored.
  if (parent.width <= 0 || parent.height <= 0) return 1;
  const int64_t px = int64_t{x} - m_grabX;
  const int64_t py = int64_t{y} - m_grabY;
  Vertex& v = m_vertices[static_cast<size_t>(m_activeVertex)];
  // An axis without a reference size is kept in pixels, inside the parent.
  v.x = m_refWidth > 0
            ? std::clamp(Round(double(px) * m_refWidth / parent.width), 0, m_refWidth)
            : ClampInt(std::clamp<int64_t>(px, 0, parent.width));
  v.y = m_refHeight > 0
            ? std::clamp(Round(double(py) * m_refHeight / parent.height), 0, m_refHeight)
            : ClampInt(std::clamp<int64_t>(py, 0, parent.height));
  // Outline and fill hold the vertices as fixed points, so Draw must build both again.
  m_rebuild = true;
  Invalidate();
  return 1;
}

int CSurfDragPoly::OnTouchUp(int /*layout*/, int /*x*/, int /*y*/, int /*keyFlags*/) {
  if (m_activeVertex < 0 || m_activeVertex >= static_cast<int>(m_vertices.size())) {
    return kNotHandled;
  }
  Release();
  const Vertex& v = m_vertices[static_cast<size_t>(m_activeVertex)];
  // The vertex index goes last, after the position in stored units, and is cleared only after it
  // has been sent.
  SendEvent({m_id, kEventSubCode, CurrentLayout(), v.x, v.y, m_activeVertex});
  m_activeVertex = -1;
  return 1;
}

void CSurfDragPoly::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                         CRenderPass* pass) {
  const int layout = pass->layout & 1;
  const CKTRect own = GetRect(layout);
  // All points are in pixels of the present size, so a new size needs a rebuild just as a changed
  // vertex does. The fill points are cleared too, because they are appended to below.
  if (own.width != m_builtWidth || own.height != m_builtHeight || m_rebuild) {
    DropBuffers();
    m_fillPoints.clear();
    m_builtWidth = own.width;
    m_builtHeight = own.height;
  }
  const int n = static_cast<int>(m_vertices.size());
  if (own.width <= 0 || own.height <= 0 || n < 1) return;
  const uint32_t color = BlendedColor();
  // A closed polygon needs its first vertex once more at the end: 4 vertices give 5 points, and i
  // % n leads the last one back to vertex 0.
  const int outlineCount = m_closed != 0 ? n + 1 : n;
  if (m_outline == -1) {
    std::vector<float> points;
    for (int i = 0; i < outlineCount; ++i) {
      int x = 0, y = 0;
      DrawnPoint(layout, m_vertices[static_cast<size_t>(i % n)], &x, &y);
      points.insert(points.end(), {float(x), float(y), 0.0f});
    }
    Upload(&m_outline, points, GL_DYNAMIC_DRAW);
    // Fewer than three vertices enclose no area, and an open line has no fill.
    if (m_closed != 0 && n >= 3) {
      std::vector<int32_t> pairs;
      for (const Vertex& v : m_vertices) pairs.insert(pairs.end(), {v.x, v.y});
      CTesselation tess;
      // A first try that returns 0 is repeated with the last argument changed from 1 to 0. If that
      // gives no triangles either, only the outline and squares are drawn.
      if (tess.Triangulate2D(pairs.data(), n, 1) == 0) tess.Triangulate2D(pairs.data(), n, 0);
      const uint32_t* tri = tess.GetTriangles();
      for (int i = 0; tri != nullptr && i < tess.GetCount() * 3; ++i) {
        int x = 0, y = 0;
        // The triangles are found in stored units and then converted point by point, so the fill's
        // corners fall on the same pixels as the outline. The modulo keeps each index inside the
        // vertex list.
        DrawnPoint(layout, m_vertices[tri[i] % static_cast<uint32_t>(n)], &x, &y);
        m_fillPoints.insert(m_fillPoints.end(), {float(x), float(y), 0.0f});
      }
      if (!m_fillPoints.empty()) {
        Upload(&m_fill, m_fillPoints, GL_STATIC_DRAW);
        m_fillCount = static_cast<int>(m_fillPoints.size() / 3);
      }
    }
  }
  ComputeLayoutMatrix(matrix, pass);
  DrawLines(alpha, m_outline, GL_LINE_STRIP, outlineCount, color);
  if (m_fillCount > 0) {
    const int lineAlpha = alpha * static_cast<int>(color >> 24) / 255;
    // The fill fades with the line colour: surface alpha 255, line alpha 128 and fill alpha 128
    // give 128 * 128 / 255 = 64. DrawLines is then given 255, so the surface's alpha is not
    // applied twice.
    const int fillAlpha = lineAlpha * static_cast<int>(m_fillColor >> 24) / 255;
    DrawLines(255, m_fill, GL_TRIANGLES, m_fillCount, (uint32_t(fillAlpha) << 24) |
                                                          (m_fillColor & 0xFFFFFF));
  }
  // DropBuffers removes this square with the rest, so a new handle size from ReadConfig takes
  // effect at the next Draw.
  if (m_square == -1) {
    Upload(&m_square, Outline(0, 0, float(m_handleSize), float(m_handleSize)), GL_STATIC_DRAW);
  }
  for (const Vertex& v : m_vertices) {
    const CKTRect square = VertexSquare(layout, v);
    ComputeLayoutMatrixAt(matrix, pass, square.x, square.y);
    DrawLines(alpha, m_square, GL_LINE_STRIP, 5, color);
  }
  m_rebuild = false;
}

// Ties each type code to its factory, so these surfaces can be created by code only after this has
// run.
void RegisterDragSurfClasses() {
  RegisterSurfClass(CSurfDragHandle::kTypeCode, &Make<CSurfDragHandle>);
  RegisterSurfClass(CSurfDragSurf::kTypeCode, &Make<CSurfDragSurf>);
  RegisterSurfClass(CSurfDragRect::kTypeCode, &Make<CSurfDragRect>);
  RegisterSurfClass(CSurfDragPoly::kTypeCode, &Make<CSurfDragPoly>);
}
