/*
 * Turns touches on a pad surface into visible ink and into stroke messages. A touch down prepares
 * the mask, starts m_stroke and sets kPressed; moves append points and ink the newest segment; a
 * touch up sends the collected points and empties the stroke. The touch code writes only to the
 * CPU mask and sets m_changed, while Draw creates or refreshes the GL texture from it. The mask
 * therefore holds the lasting copy of the ink, and the texture can be dropped and made again from
 * it.
 */
#include "surf_pad.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>

#include "clip_stack.h"
#include "gl_calls.h"
#include "gl_name_queue.h"
#include "gl_vbo.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktutil.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_codes.h"
#include "surf_draw.h"
#include "surf_factory.h"
#include "ui_thread.h"

namespace {

// The touch handlers return this to let the search go on. HitTest uses other values: there 0 is a
// miss and 2 is a hit on a pressed pad, so the two kinds of result must not be mixed.
constexpr int kNotHandled = 2;
constexpr uint16_t kCodeStroke = 20216;

CSurf* MakePad(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new CSurfDraw(parent, id, r0, r1, code);
}

// Zero counts as positive, so a delta of 0 still gives a step of one pixel. DrawSegment needs
// that: with a minor step of 0 both neighbours of a straight line would fall on the line itself.
int StepOf(int v) { return v < 0 ? -1 : 1; }

void Plot(CAlphaMAP* mask, int x, int y, int64_t distance) {
  // A margin of 0 or 1 lets the line's neighbours reach one pixel past the mask.
  if (x < 0 || y < 0 || x >= mask->GetWidth() || y >= mask->GetHeight()) return;
  // Distance is in thousandths of a pixel and the ink fades out over 1500 of them: 0 gives 255,
  // 500 gives 255 - 85 = 170, and 1500 or more gives 0.
  const int64_t v = std::clamp<int64_t>(255 - distance * 255 / 1500, 0, 255);
  uint8_t& pixel = mask->GetBits()[static_cast<size_t>(y) * mask->GetWidth() + x];
  // The stronger value wins, so the faint edge of a new segment cannot lighten ink that is already
  // there.
  pixel = static_cast<uint8_t>(std::max<int64_t>(pixel, v));
}

void SendMessage(CKTMSG* message) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) {
    LogInfo("pad: report %d dropped: no controller session", message->GetCode());
    return;
  }
  server->Send(message);
}

}  // namespace

namespace padink {

// Walks the longer axis one pixel at a time with an integer error term that decides when to step
// on the shorter axis. At each step it plots the pixel and its two neighbours across the line,
// each weighted by its distance from the ideal line, which gives the soft edge.
void DrawSegment(CAlphaMAP* mask, int margin, int x0, int y0, int x1, int y1) {
  if (mask == nullptr || mask->GetBits() == nullptr) return;
  const int w = mask->GetWidth(), h = mask->GetHeight();
  // Moves the coordinate back by one, then bounds it: with margin 3 and size 100, 0 becomes 3, 50
  // becomes 49 and 99 becomes 97. The upper bound is applied last, so on a mask narrower than two
  // margins it wins and may be negative; Plot skips such pixels.
  auto fit = [margin](int v, int size) {
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(int64_t{v} - 1, margin),
                                              int64_t{size} - margin));
  };
  x0 = fit(x0, w);
  x1 = fit(x1, w);
  y0 = fit(y0, h);
  y1 = fit(y1, h);
  const int dx = x1 - x0, dy = y1 - y0;
  int64_t major, minor, majorX, majorY, minorX, minorY;
  if (std::abs(dy) < std::abs(dx)) {
    major = std::abs(dx);
    minor = std::abs(dy);
    majorX = StepOf(dx);
    majorY = 0;
    minorX = 0;
    minorY = StepOf(dy);
  } else {
    // A tap has both deltas 0. Taking 1 here keeps the square root below from being 0 and dividing
    // by it, and makes the tap a dot two pixels tall.
    major = std::max(std::abs(dy), 1);
    minor = std::abs(dx);
    majorX = 0;
    majorY = StepOf(dy);
    minorX = StepOf(dx);
    minorY = 0;
  }
  // Scales t, which counts in units of 1 / (2 * length), so that t * k / 100 is in thousandths of
  // a pixel. A horizontal line of length 10 has k = 5000, and its neighbours lie at 2 * 10 * 5000
  // / 100 = 1000, one pixel away, which plots as 85.
  const int64_t k = 100000 / (2 * ISqrt(static_cast<int>(major * major + minor * minor)));
  int64_t px = x0, py = y0, t = 0, e = 2 * minor - major;
  for (int64_t i = 0; i <= major; ++i) {
    t *= k;
    Plot(mask, static_cast<int>(px), static_cast<int>(py), t / 100);
    Plot(mask, static_cast<int>(px + minorX), static_cast<int>(py + minorY),
         (2 * major * k - t) / 100);
    Plot(mask, static_cast<int>(px - minorX), static_cast<int>(py - minorY),
         (2 * major * k + t) / 100);
    // With major 4 and minor 2, e starts at 0, so the first step is diagonal and e becomes -4; the
    // next is straight and e returns to 0. The minor axis thus moves on every second step and the
    // line ends exactly on its last point.
    if (e < 0) {
      t = major + e;
      px += majorX;
      py += majorY;
    } else {
      t = e - major;
      px += majorX + minorX;
      py += majorY + minorY;
    }
    // Must follow the branch: e still has the sign that chose the step, and the same sign decides
    // whether 2 * major is taken off.
    e += 2 * minor - (e >= 0 ? 2 * major : 0);
  }
}

}  // namespace padink

CSurfDraw::CSurfDraw(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code)
    : CSurf(parent, id, rect0, rect1, code) {}

CSurfDraw::~CSurfDraw() {
  delete m_pQuad;
  if (m_texture != -1) QueueGLTextureDelete(m_texture);
}

void CSurfDraw::DropTexture() {
  delete m_pQuad;
  m_pQuad = nullptr;
  if (m_texture != -1) QueueGLTextureDelete(m_texture);
  m_texture = -1;
}

// The names died with the old context, so they are forgotten instead of queued for deletion; a
// stale number could belong to a new object by then. The mask is untouched, and the next Draw
// uploads it whole.
int CSurfDraw::OnGLContextLost() {
  if (m_pQuad != nullptr) m_pQuad->ForgetGLBuffer();
  delete m_pQuad;
  m_pQuad = nullptr;
  m_texture = -1;
  return CSurf::OnGLContextLost();
}

// Both fields are read before either is stored, so a short message cannot leave a new ink with an
// old margin. A new margin affects only segments inked later.
void CSurfDraw::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const uint32_t ink = msg->ReadColor24();
  const int margin = msg->ReadU8();
  if (msg->HasError()) {
    LogError("pad %d: configuration cut short; kept as it was", m_id);
    return;
  }
  m_ink = ink;
  m_margin = margin;
}

void CSurfDraw::SetProperty(int code, int value, int durationMs) {
  if (code == kClearProperty && m_pMask != nullptr) {
    m_pMask->Clear();
    m_changed = true;
    // The stroke being drawn stays on the cleared pad.
    for (size_t i = 0; i + 1 < m_stroke.size(); i += 2) {
      // The first point is joined to itself and gives the starting dot; each later one is joined
      // to the point before it, as when the stroke was first inked.
      const size_t from = i >= 2 ? i - 2 : i;
      padink::DrawSegment(m_pMask.get(), m_margin, m_stroke[from], m_stroke[from + 1],
                          m_stroke[i], m_stroke[i + 1]);
    }
    Invalidate();
  }
  CSurf::SetProperty(code, value, durationMs);
}

int CSurfDraw::HitTest(int layout, int x, int y, CClipStack* clip) {
  if (m_alpha < 1) return 0;
  const CKTRect screen = GetScreenRect(layout, 0);
  const CKTRect visible = clip != nullptr ? clip->GetClip().Intersect(screen) : screen;
  // Moves the visible part into the pad's own coordinates: a pad at screen x 100 clipped from 130
  // accepts touches from local x 30.
  const CKTRect local(ClampToInt32(int64_t{visible.x} - screen.x),
                      ClampToInt32(int64_t{visible.y} - screen.y), visible.width,
                      visible.height);
  if (!local.Contains(x, y)) return 0;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    const CKTRect at = child->GetRect(layout);
    const int result = child->HitTest(layout, ClampToInt32(int64_t{x} - at.x),
                                      ClampToInt32(int64_t{y} - at.y), clip);
    if (result != 0) return result;
  }
  if ((m_style & SurfStyle::kTouchSurface) == 0) return 0;
  return (m_state & SurfState::kPressed) != 0 ? 2 : 1;
}

// The upper bound is applied before the lower one, so a pad of width 0 gives 0 and not -1. Masking
// the layout keeps the index at 0 or 1.
void CSurfDraw::AppendPoint(int layout, int x, int y) {
  const CKTRect r = GetRect(layout & 1);
  m_stroke.push_back(std::max(0, std::min(x, r.width - 1)));
  m_stroke.push_back(std::max(0, std::min(y, r.height - 1)));
}

void CSurfDraw::InkLastSegment() {
  const size_t n = m_stroke.size();
  if (n < 2 || m_pMask == nullptr) return;
  // The last four numbers are the two newest points. With a single point, both ends are the same
  // and the result is a dot.
  const size_t from = n >= 4 ? n - 4 : n - 2;
  padink::DrawSegment(m_pMask.get(), m_margin, m_stroke[from], m_stroke[from + 1],
                      m_stroke[n - 2], m_stroke[n - 1]);
  m_changed = true;
}

int CSurfDraw::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  if (m_alpha < 1) return kNotHandled;
  const CKTRect screen = GetScreenRect(layout, 0);
  bool pushed = false;
  CKTRect visible = screen;
  if (clip != nullptr) {
    const int depth = clip->GetClipDepth();
    clip->PushClip(screen);
    // A push may leave the depth unchanged. Then the clip is intersected by hand and nothing may
    // be popped, or an entry of the caller would be lost.
    pushed = clip->GetClipDepth() > depth;
    visible = pushed ? clip->GetClip() : clip->GetClip().Intersect(screen);
  }
  auto pop = [&]() {
    if (pushed) clip->PopClip();
    pushed = false;
  };
  const CKTRect local(ClampToInt32(int64_t{visible.x} - screen.x),
                      ClampToInt32(int64_t{visible.y} - screen.y), visible.width,
                      visible.height);
  if (!local.Contains(x, y)) {
    pop();
    return kNotHandled;
  }
  for (CSurf* child = m_pLastChild; child != nullptr; child = child->GetPrevSibling()) {
    const CKTRect at = child->GetRect(layout);
    const int result = child->OnTouchDown(layout, ClampToInt32(int64_t{x} - at.x),
                                          ClampToInt32(int64_t{y} - at.y), keyFlags, clip);
    if (result != kNotHandled) {
      pop();
      return result;
    }
  }
  pop();
  const CKTRect r = GetRect(layout & 1);
  // The ink stays from stroke to stroke until the pad's size changes.
  const int maskW = (std::max(r.width, 0) + 3) / 4 * 4;
  // Rounds up to a multiple of 4, so 101 becomes 104. It has to agree with the sides CAlphaMAP
  // reports for the same rect, otherwise each touch down would throw the ink away.
  const int maskH = (std::max(r.height, 0) + 3) / 4 * 4;
  if (m_pMask != nullptr && (m_pMask->GetWidth() != maskW || m_pMask->GetHeight() != maskH)) {
    m_pMask.reset();
  }
  if (m_pMask == nullptr) {
    // Without a mask the stroke is still recorded and sent; only the ink is missing. The flag
    // limits the log to one entry per pad.
    if (r.width > kMaxSide || r.height > kMaxSide) {
      if (!m_loggedTooLarge) {
        LogError("pad %d: %d x %d is beyond the largest texture; the ink is not shown", m_id,
                 r.width, r.height);
        m_loggedTooLarge = true;
      }
    } else if (r.width > 0 && r.height > 0) {
      m_pMask = std::make_unique<CAlphaMAP>(r.width, r.height);
      m_pMask->Clear();
    }
  }
  m_stroke.clear();
  AppendPoint(layout, x, y);
  InkLastSegment();
  AddStateBits(SurfState::kPressed);
  Invalidate();
  return 1;
}

// The touch report carries the raw coordinates and needs kTouchSurface, while inking needs only
// kPressed and uses the clamped point.
int CSurfDraw::OnTouchMove(int layout, int x, int y, int keyFlags) {
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    const CKTRect at = child->GetRect(layout);
    const int result = child->OnTouchMove(layout, ClampToInt32(int64_t{x} - at.x),
                                          ClampToInt32(int64_t{y} - at.y), keyFlags);
    if (result != kNotHandled) return result;
  }
  const bool pressed = (m_state & SurfState::kPressed) != 0;
  if ((m_style & SurfStyle::kTouchSurface) != 0 && pressed) {
    CKTMSG report(0, kCodeTouchReport, 0, 0);
    report.WriteI32(m_pParent != nullptr ? m_pParent->GetId() : 0);
    report.WriteI32(m_id);
    report.WriteI32(1);
    report.WriteI32(x);
    report.WriteI32(y);
    SendMessage(&report);
  }
  if (!pressed) return kNotHandled;
  AppendPoint(layout, x, y);
  if (m_stroke.size() >= 4) {
    InkLastSegment();
    Invalidate();
  }
  // Also offered further up.
  return kNotHandled;
}

// Points are scaled to the pad and shifted by one, so 0 stays free for an axis without size: x 100
// on a width of 400 gives 500 and is sent as 501. The rect is the one at touch up, also for points
// recorded before a resize.
void CSurfDraw::SendStroke(int layout) {
  const CKTRect r = GetRect(layout & 1);
  const int count = static_cast<int>(m_stroke.size() / 2);
  CKTMSG message(0, kCodeStroke, 0, 0);
  message.WriteI32(m_pParent != nullptr ? m_pParent->GetId() : 0);
  message.WriteI32(m_id);
  message.WriteI32(count);
  for (int i = 0; i < count; ++i) {
    // A pad the controller sized to 0 mid-stroke has no scale on that axis: sent as 0.
    const int64_t x = r.width > 0 ? int64_t{m_stroke[2 * i]} * kScale / r.width : -1;
    const int64_t y = r.height > 0 ? int64_t{m_stroke[2 * i + 1]} * kScale / r.height : -1;
    message.WriteU16(static_cast<uint16_t>(x + 1));
    message.WriteU16(static_cast<uint16_t>(y + 1));
  }
  SendMessage(&message);
}

// The position of the touch up is not added: the stroke ends at the last move. The points must be
// sent before they are cleared.
int CSurfDraw::OnTouchUp(int layout, int x, int y, int keyFlags) {
  for (CSurf* child = m_pLastChild; child != nullptr; child = child->GetPrevSibling()) {
    const CKTRect at = child->GetRect(layout);
    const int result = child->OnTouchUp(layout, ClampToInt32(int64_t{x} - at.x),
                                        ClampToInt32(int64_t{y} - at.y), keyFlags);
    if (result != kNotHandled) return result;
  }
  if ((m_state & SurfState::kPressed) != 0) SendStroke(layout);
  m_stroke.clear();
  m_stroke.shrink_to_fit();
  m_state &= ~SurfState::kPressed;
  return kNotHandled;
}

// A cancelled touch still sends its stroke, so the controller gets the points whose ink stays on
// the pad.
int CSurfDraw::OnTouchCancel(int layout, int x, int y) { return OnTouchUp(layout, x, y, 0); }

void CSurfDraw::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  if (m_pMask == nullptr) return;
  const int mw = m_pMask->GetWidth(), mh = m_pMask->GetHeight();
  // glTexSubImage2D cannot change a texture's size, so a mask of another size needs a new texture
  // and quad.
  if (m_texture != -1 && (m_textureSize[0] != mw || m_textureSize[1] != mh)) DropTexture();
  if (m_texture == -1) {
    m_textureSize[0] = mw;
    m_textureSize[1] = mh;
    if (mw < 4 || mh < 4) return;
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    // This and the other early returns leave m_texture at -1, so the next Draw tries again.
    if (mw > maxSide || mh > maxSide) return;
    const unsigned name = GLGenTexture();
    if (name == 0) return;
    glBindTexture(GL_TEXTURE_2D, name);
    // The mask's rows are packed bytes. The GL default of 4 is put back afterwards because the
    // setting is shared by later uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, mw, mh, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                 m_pMask->GetBits());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    m_texture = static_cast<int>(name);
    ++m_uploads;
    const CKTRect r = GetRect(pass->layout & 1);
    m_pQuad = new CVBO();
    // The mask can be up to 3 pixels larger than the pad on a side. The ratios tell how much of it
    // the pad covers: 100 / 103 for a pad 101 wide with a mask of 104.
    m_pQuad->BuildQuad(mw, mh, float(r.width - 1) / float(mw - 1),
                       float(r.height - 1) / float(mh - 1));
    m_changed = false;
  }
  // However many segments were inked since the last Draw, the mask is uploaded once. A texture
  // made just above has already cleared the flag.
  if (m_changed) {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_texture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, mw, mh, GL_ALPHA, GL_UNSIGNED_BYTE,
                    m_pMask->GetBits());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    m_changed = false;
    ++m_uploads;
  }
  ComputeLayoutMatrix(matrix, pass);
  CShaderText* shader = ShaderText();
  if (shader == nullptr) return;
  shader->Draw(pass, m_renderMatrix, alpha, m_ink, m_pQuad->GetBuffer(), m_texture, GL_ONE,
               GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLE_STRIP, 4);
}

void RegisterPadSurfClass() { RegisterSurfClass(CSurfDraw::kTypeCode, &MakePad); }
