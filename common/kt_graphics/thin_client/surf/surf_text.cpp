/*
 * Shows a string by having a font server render it to a texture, which is then drawn as a quad, or
 * as a sliding strip with faded ends when it is too wide and the fit mode asks for that. A
 * configuration or size change marks the content dirty, and the next Draw renders the glyphs again
 * before using them. Drawing, alignment and touch handling share the drawn width, height and
 * middle left by the last rendering or measurement. Groups of texts can have their font sizes
 * fitted apart from the surface: the input is copied out, measured, and the sizes handed back, and
 * the text stays undrawn while such a fit is pending. The code also covers a caret, measuring,
 * drawing into a bitmap and recovery from a lost GL context.
 */
#include "surf_text.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>

#include "clip_stack.h"
#include "dibdc.h"
#include "gl_es.h"
#include "gl_name_queue.h"
#include "gl_vbo.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "msgcipher.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_text.h"
#include "shader_texture.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_draw.h"
#include "surf_factory.h"
#include "surf_rect.h"
#include "text_fit_binding.h"
#include "ui_thread.h"
#include "fontserver_factory.h"

namespace {

constexpr int kFlagMaskedRequest = 0x2000;
constexpr int kFlagTrimmedRequest = 0x4000;
constexpr int kSubCodeCaret = 1;
constexpr int kSubCodeSize = 2;
constexpr int kMarqueeWaitMs = 1000;

CSurf* MakeText(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                int typeCode) {
  return new CSurfText(parent, id, rect0, rect1, typeCode);
}

// Copies what a fit needs, so that the measuring step works on this copy and not on the surface.
// It also counts the fit as pending, which SetFittedSizesOf or Detach must undo, because Draw
// shows nothing until the count is back at zero.
void DescribeFit(CSurfText* text, TextFitInput* out) {
  out->text = text->GetText();
  out->configuredSize = text->GetConfiguredSize();
  for (int layout = 0; layout < 2; ++layout) out->width[layout] = text->GetRect(layout).width;
  out->configCount = text->GetConfigCount();
  text->AddFitsWaiting(1);
}

int FitDescribed(const TextFitInput& input, int layout, TextFitMeasurer* measurer) {
  return CSurfText::FitFontSizeWith(input.text, input.configuredSize, input.width[layout & 1],
                                    measurer);
}

void SetFittedSizesOf(CSurfText* text, const TextFitInput& input, const int sizes[2]) {
  // The count goes down even when the sizes are out of date, or the text would stay hidden.
  text->AddFitsWaiting(-1);
  // Configured again since: that configuration's sizes stand, as they would had the
  // group been measured at once.
  if (text->GetConfigCount() == input.configCount) {
    for (int layout = 0; layout < 2; ++layout) text->SetLayoutSize(layout, sizes[layout]);
  }
  text->Invalidate();
}

// The current server, called directly (the caller holds the tree lock).
class CCurrentServerMeasurer : public TextFitMeasurer {
 public:
  bool Run(const std::function<void(CFontServer*)>& call) override {
    call(CurrentFontServer);
    return true;
  }
};

bool HasOutline(int typeCode) { return typeCode == 24 || typeCode == 51 || typeCode == 55; }

CMsgCipher* ConnectionCipher() {
  CKTServer* server = GetGlobalServer();
  return server != nullptr ? server->GetCipher() : nullptr;
}

void SendSurfaceEvent(int id, std::initializer_list<int32_t> values) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) {
    LogInfo("text %d: event dropped: no controller session", id);
    return;
  }
  CKTMSG message(0, kCodeSurfaceEvent, 0, 0);
  message.WriteI32(id);
  for (int32_t value : values) message.WriteI32(value);
  server->Send(&message);
}

int CurrentLayout() { return g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0; }

// The first `count` characters (all of them for -1).
CKTString Prefix(const CKTString& text, int count) {
  CKTString copy(text);
  if (count >= 0 && count < copy.GetLength()) copy.Truncate(count);
  return copy;
}

}  // namespace

// ---------------------------------------------------------------- marquee strip

CMarqueeVBO::~CMarqueeVBO() { QueueGLBufferDelete(m_buffer); }

void CMarqueeVBO::ComputeVertices(int W, int H, int Tw, int Th, float su, float sv,
                                  int leftFade, int rightFade, int off) {
  // Builds the strip as pairs of top and bottom vertices from left to right: an outer pair with
  // opacity 0, two solid pairs, and another outer pair. Blending between the pairs makes the
  // fades. Each vertex holds a position, a texture coordinate scaled to the used part of the
  // texture, and an opacity.
  m_vertexCount = 0;
  if (Tw <= 0) return;
  const int y0 = H / 2 - Th / 2;
  const int y1 = y0 + Th;
  auto pair = [&](float x, float u, float a) {
    // A pair that does not fit in the array is left out instead of being written past its end.
    if (m_vertexCount + 2 > kMaxVertices) return;
    const float top[6] = {x, float(y0), 0.0f, u * su, 0.0f, a};
    const float bottom[6] = {x, float(y1), 0.0f, u * su, sv, a};
    std::memcpy(m_vertices[m_vertexCount++], top, sizeof(top));
    std::memcpy(m_vertices[m_vertexCount++], bottom, sizeof(bottom));
  };
  const float tw = float(Tw);
  // With an offset of 30 and a fade of 20, the outer pair stands at x 0, shows the texture from 30
  // and has opacity 0; the solid part begins at x 20 with texture position 50. A fade of 0 adds no
  // outer pair.
  if (leftFade + off > 0 && leftFade > 0) {
    const int m = std::min(leftFade + off, leftFade);
    pair(float(leftFade - m), float(off) / tw, 1.0f - float(m) / float(leftFade));
  }
  pair(float(leftFade), float(off + leftFade) / tw, 1.0f);
  pair(float(W - rightFade), float(off + W - rightFade) / tw, 1.0f);
  // How much text lies to the right of the solid part. For a box of 100, text of 160, offset 0 and
  // a fade of 20 this is 80, cut to 20, so the last pair is at x 100 with opacity 0.
  int r = Tw - off - W + rightFade;
  if (r > 0 && rightFade > 0) {
    r = std::min(r, rightFade);
    pair(float(W - rightFade + r), float(off + W - rightFade + r) / tw,
         1.0f - float(r) / float(rightFade));
  }
}

void CMarqueeVBO::Build(int width, int height, const CGLDIB* texture, int leftFade,
                        int rightFade, int off) {
  if (texture == nullptr) return;
  const int key[5] = {width, height, leftFade, rightFade, off};
  // The same geometry is not uploaded twice, as a strip at rest is drawn with the same numbers
  // again and again.
  if (m_buffer != -1 && std::memcmp(key, m_key, sizeof(key)) == 0) return;
  std::memcpy(m_key, key, sizeof(key));
  ComputeVertices(width, height, texture->GetWidth(), texture->GetHeight(), texture->GetScaleU(),
                  texture->GetScaleV(), leftFade, rightFade, off);
  if (!IsUIThread()) return;
  const GLsizeiptr used = GLsizeiptr(m_vertexCount) * kFloatsPerVertex * sizeof(float);
  if (m_buffer == -1) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    if (name == 0) return;
    m_buffer = int(name);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    // The first upload reserves room for the full vertex array, so the shorter partial updates
    // below fit whatever the number of pairs.
    glBufferData(GL_ARRAY_BUFFER, sizeof(m_vertices), m_vertices, GL_DYNAMIC_DRAW);
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_buffer));
    glBufferSubData(GL_ARRAY_BUFFER, 0, used, m_vertices);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// ---------------------------------------------------------------- the text surface

CSurfText::CSurfText(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                     int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {
  m_state |= SurfState::kShrinkable | SurfState::kSizeChanged;
}

CSurfText::~CSurfText() {
  // Not every deletion detaches first (a parent deletes its children directly).
  if (g_pMainWnd != nullptr) g_pMainWnd->RemoveFromTextGroups(this);
  if (m_pTexture != nullptr) m_pTexture->Release();
  delete m_pQuad;
  delete m_pMarquee;
  KillTimer(0);
  delete m_pCaret;
}

void CSurfText::Detach() {
  // Leaving the groups also drops fits that will no longer be delivered. They are taken off the
  // count, otherwise a surface attached again would wait for them and never draw.
  if (g_pMainWnd != nullptr) m_fitsWaiting -= g_pMainWnd->RemoveFromTextGroups(this);
  CSurf::Detach();
}

// An unchanged size leaves the rendered texture valid, so the costly rendering is not repeated.
void CSurfText::SetLayoutSize(int layout, int size) {
  if (m_sizePerLayout[layout & 1] == size) return;
  m_sizePerLayout[layout & 1] = size;
  m_state |= SurfState::kContentDirty;
}

void CSurfText::SetText(const CKTString& text) {
  m_text = text;
  m_state |= SurfState::kContentDirty;
}

void CSurfText::GetDisplayText(CKTString* out) { *out = m_text; }

void CSurfText::AdjustTextStyle(TextStyle* /*style*/) {}

void CSurfText::NotifyTree(int /*a*/, int /*b*/) {}

void CSurfText::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  CKTString text;
  if (!msg->ReadString(text, ConnectionCipher())) text.Empty();
  const uint32_t color = msg->ReadColor24();
  // The field widths depend on the type code: 51 sends the size as 32 bits, the others as one
  // byte. Types 24, 51 and 55 add the outline fields and 55 an exact size, so the reads have to
  // stay in this order.
  const int size = m_typeCode == 51 ? msg->ReadI32() : msg->ReadU8();
  const int alignment = msg->ReadU8();
  const int fitMode = msg->ReadU8();
  const int lineLimit = msg->ReadU8();
  if (HasOutline(m_typeCode)) {
    m_outlineKind = msg->ReadU8();
    // This byte is read and dropped to keep the following fields in place.
    msg->ReadU8();
    m_outlineWidth = msg->ReadU8();
    m_outlineColor = msg->ReadColor24();
    if (m_typeCode == 55) m_exactSize = msg->ReadI32();
  }
  if (msg->HasError()) LogError("text %d: configuration ends early", m_id);

  const bool textChanged = !(text == m_text);
  // A natural width of 0 means not rendered yet for this text, which makes SetRect mark the
  // content dirty on the next size change.
  if (textChanged) m_naturalWidth = 0;
  const bool changed = textChanged || color != m_color || size != m_configuredSize ||
                       fitMode != m_fitMode || lineLimit != m_lineLimit;
  if (changed) {
    if (text.IsEmpty()) {
      // The caret index -1 stands for the end of the text. For shorter text an index is pulled
      // back to the last character: 8 in a new text of 5 becomes 4.
      m_caretIndex = -1;
    } else if (m_caretIndex > 0) {
      m_caretIndex = std::min(m_caretIndex, text.GetLength() - 1);
    }
    m_text = text;
    m_color = color;
    m_configuredSize = size;
    // Both layouts fall back to the configured size, discarding earlier fits. The raised count
    // makes SetFittedSizesOf ignore results measured for the configuration before this one.
    m_sizePerLayout[0] = m_sizePerLayout[1] = size;
    ++m_configCount;
    m_alignment = alignment;
    m_fitMode = fitMode;
    m_lineLimit = lineLimit;
    m_state |= SurfState::kContentDirty;
    if ((m_state & SurfState::kRendered) != 0) Invalidate();
    if ((m_state & SurfState::kParentWatches) != 0 && m_pParent != nullptr) {
      m_pParent->SetStateFlags(m_pParent->GetStateFlags() | SurfState::kWatchedListChanged);
      m_pParent->Invalidate();
    }
  }
  // The order lets a row of messages form a group: the first may empty it, each adds its text, and
  // the last applies it. Applying before adding would leave this text out of the fit.
  const int group = static_cast<int>(m_style & TextStyleBits::kGroupField);
  if (group != 0 && g_pMainWnd != nullptr) {
    if ((m_style & TextStyleBits::kResetGroup) != 0) g_pMainWnd->ResetTextGroup(group);
    g_pMainWnd->AddToTextGroup(group, this);
    if ((m_style & TextStyleBits::kApplyGroup) != 0) g_pMainWnd->ApplyTextGroup(group);
  }
  if (m_pGroupRoot != nullptr) {
    m_pGroupRoot->SetStateFlags(m_pGroupRoot->GetStateFlags() | SurfState::kContentDirty);
  }
}

void CSurfText::FillTextStyle(int layout, TextStyle* style) const {
  *style = TextStyle();
  // Translates the surface's settings into a request for the font server. RenderGlyphs also calls
  // it again to get unaltered values for its fallback.
  const CKTRect r = GetRect(layout & 1);
  style->size = m_sizePerLayout[layout & 1];
  style->secondarySize = m_exactSize;
  style->flags = m_alignment;
  if ((m_style & TextStyleBits::kMasked) != 0) style->flags |= kFlagMaskedRequest;
  if ((m_style & TextStyleBits::kTrimmed) != 0) style->flags |= kFlagTrimmedRequest;
  style->fillColor = static_cast<int32_t>(m_color);
  style->layoutMode = m_fitMode;
  style->maxLines = m_lineLimit;
  // The box grows by the outline on both sides, so a width of 200 with an outline of 3 asks for
  // 206. Draw makes up for it by starting at minus the outline width.
  style->boxWidth = r.width + 2 * m_outlineWidth;
  style->boxHeight = r.height + 2 * m_outlineWidth;
  style->outlineWidth = m_outlineWidth;
  style->outlineColor = static_cast<int32_t>(m_outlineColor);
  // The request's outline field carries the kind; the server reads it as its opacity.
  style->outlineAlpha = m_outlineKind;
  style->reuseTexture = -1;
  if ((m_style & TextStyleBits::kUnderline) != 0) style->optionsB |= 2;
}

namespace {

// A square coverage block as a GL_ALPHA texture, linear and clamped, flagged as an alpha
// map; null off the UI thread or when GL gives no name.
CGLDIB* UploadAlphaTexture(const uint8_t* bits, int side) {
  if (!IsUIThread()) return nullptr;
  GLuint name = 0;
  glGenTextures(1, &name);
  if (name == 0) return nullptr;
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, side, side, 0, GL_ALPHA, GL_UNSIGNED_BYTE, bits);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  auto* dib = new CGLDIB(static_cast<int>(name), side, side, side, side);
  dib->SetFlags(CGLDIB::kFlagAlpha);
  // The baseline is put at half the height, because Draw places that line on the middle of the box
  // and so centres the badge.
  dib->SetTextBaseline(side / 2);
  return dib;
}

// The badge: the inked box of the server's coverage knocked out of a disc of the text's
// size, as one alpha texture.
CGLDIB* BuildBadge(CGLDIB* coverage, int size) {
  uint8_t* bits = coverage->GetMemory();
  const int w = coverage->GetWidth();
  const int h = coverage->GetHeight();
  const int stride = coverage->GetTextureWidth();
  // Without pixels in memory there is nothing to scan; the caller then falls back to rendering
  // plain text.
  if (bits == nullptr || w <= 0 || h <= 0 || stride < w) return nullptr;
  auto rowInked = [&](int y) {
    for (int x = 0; x < w; ++x) {
      if (bits[size_t(y) * stride + x] != 0) return true;
    }
    return false;
  };
  auto columnInked = [&](int x) {
    for (int y = 0; y < h; ++y) {
      if (bits[size_t(y) * stride + x] != 0) return true;
    }
    return false;
  };
  // The start values cover the whole block, and they stay that way if no pixel is inked.
  int top = 0, bottom = h - 1, left = 0, right = w - 1;
  for (int y = 0; y < h; ++y) {
    if (rowInked(y)) { top = y; break; }
  }
  for (int y = h - 1; y >= 0; --y) {
    if (rowInked(y)) { bottom = y; break; }
  }
  for (int x = 0; x < w; ++x) {
    if (columnInked(x)) { left = x; break; }
  }
  for (int x = w - 1; x >= 0; --x) {
    if (columnInked(x)) { right = x; break; }
  }
  const int iw = std::max(0, std::min(right - left + 1, w));
  const int ih = std::max(0, std::min(bottom - top + 1, h));
  // The disc is as wide as the ink plus a fifth of the text size, rounded up to a multiple of 4:
  // ink of 13 at size 30 gives 19, so 20. The ink's height has no part in it; rows that pass the
  // disc are cut off by the loops below.
  const int side = (iw + size * 20 / 100 + 3) & ~3;
  if (side <= 0) return nullptr;
  CAlphaMAP disc(side, side);
  if (disc.GetBits() == nullptr) return nullptr;
  disc.Clear();
  disc.FillRoundRect(side / 2);
  const int ox = std::max(side / 2 - iw / 2, 0);
  const int oy = std::max(side / 2 - ih / 2, 0);
  for (int y = 0; y < ih && oy + y < side; ++y) {
    for (int x = 0; x < iw && ox + x < side; ++x) {
      uint8_t* target = disc.PixelAt(ox + x, oy + y);
      if (target == nullptr) continue;
      // The glyph is cut out by limiting the disc to the inverse of the coverage: full ink of 255
      // leaves 0, a soft edge of 64 leaves at most 191, and no ink leaves the disc as it was.
      const int glyph = bits[size_t(top + y) * stride + left + x];
      *target = static_cast<uint8_t>(std::min<int>(*target, 255 - glyph));
    }
  }
  return UploadAlphaTexture(disc.GetBits(), side);
}

}  // namespace

void CSurfText::RenderGlyphs(int layout) {
  // Replaces the texture for one layout and records its size. Steps follow a fixed order: offer
  // the old texture for reuse, let AdjustTextStyle and GetDisplayText alter the request, render,
  // then note the sizes that alignment and size reports use.
  layout &= 1;
  TextStyle style;
  FillTextStyle(layout, &style);
  if (m_pTexture != nullptr) {
    // The GL texture passes to the font server, which reuses or frees it.
    m_pTexture->SetFlags(m_pTexture->GetFlags() | CGLDIB::kFlagNotOwned);
    // The texture's name, size and flags are copied while the object still exists; the Release
    // below may end it.
    style.reuseTexture = m_pTexture->GetTexture();
    style.textureWidth = m_pTexture->GetTextureWidth();
    style.textureHeight = m_pTexture->GetTextureHeight();
    style.previousTextureFlags = m_pTexture->GetFlags();
    m_pTexture->Release();
    m_pTexture = nullptr;
  }
  AdjustTextStyle(&style);
  CKTString text;
  GetDisplayText(&text);
  CFontServer* server = CurrentFontServer;
  CGLDIB* texture = nullptr;
  if ((m_style & TextStyleBits::kBadge) != 0) {
    // The option bit is set just for the coverage request and cleared afterwards, so that a badge
    // that could not be built is rendered as ordinary text below.
    style.optionsB |= 1;
    CGLDIB* coverage = server != nullptr ? server->RenderText(text, &style) : nullptr;
    if (coverage != nullptr) {
      if (coverage->GetMemory() != nullptr) texture = BuildBadge(coverage, style.size);
      coverage->Release();
    }
    style.optionsB &= ~1;
  }
  if (texture == nullptr && server != nullptr) texture = server->RenderText(text, &style);
  // Read after rendering, since the server is given a pointer to the style and may write the width
  // it needed into it.
  const int firstWidth = style.boxWidth;
  int secondWidth = 0;
  // Text that is not empty but produced no texture gets a second try with the Windows font server.
  // The main fields are filled in afresh because the first request may have altered them. Empty
  // text has nothing to draw and skips this.
  if (texture == nullptr && !text.IsEmpty()) {
    TextStyle fallback = style;
    TextStyle fresh;
    FillTextStyle(layout, &fresh);
    fallback.size = fresh.size;
    fallback.flags = m_alignment;
    fallback.fillColor = fresh.fillColor;
    fallback.layoutMode = fresh.layoutMode;
    fallback.maxLines = fresh.maxLines;
    fallback.boxWidth = fresh.boxWidth;
    fallback.boxHeight = fresh.boxHeight;
    fallback.outlineWidth = fresh.outlineWidth;
    fallback.outlineColor = fresh.outlineColor;
    fallback.outlineAlpha = fresh.outlineAlpha;
    fallback.optionsB = 0;
    std::unique_ptr<CFontServer> gdi(MakeWindowsFontServer());
    if (gdi != nullptr) {
      texture = gdi->RenderText(text, &fallback);
      secondWidth = fallback.boxWidth;
    }
  }
  m_naturalWidth = std::max(firstWidth, secondWidth);
  // The sizes are cleared first, so a failed rendering is reported as 0 by 0 instead of keeping
  // the size of the earlier text.
  m_drawnWidth = m_drawnHeight = m_middle = 0;
  if (texture == nullptr) {
    SendTextSize();
    return;
  }
  m_pTexture = texture;
  m_drawnWidth = texture->GetWidth();
  m_drawnHeight = texture->GetHeight();
  m_middle = texture->GetTextBaseline();
  SendTextSize();
  const CKTRect r = GetRect(layout);
  // Fit mode 6 shrinks text that is too wide and keeps its proportions: 300 by 40 in a box of 150
  // becomes 150 by 20. The height comes first because it needs the old width. The size was already
  // reported above, so the controller gets the unshrunk one.
  if (m_drawnWidth > r.width && m_fitMode == 6 && m_drawnWidth > 0) {
    m_drawnHeight = static_cast<int>(int64_t(m_drawnHeight) * r.width / m_drawnWidth);
    m_drawnWidth = r.width;
  }
  if (IsUIThread()) {
    if (m_pQuad == nullptr) m_pQuad = new CVBO();
    m_pQuad->UpdateTexturedRect(0, 0, m_drawnWidth, m_drawnHeight, m_pTexture, 0, nullptr);
  }
}

// The distance from the left edge of the box to the text, taken from the last drawn or measured
// width, so rendering or measuring has to come first. Centred or right-aligned text wider than its
// box gives a negative value.
int CSurfText::AlignOffsetX(int layout) const {
  const int width = GetRect(layout & 1).width;
  if ((m_alignment & 0x42) != 0) return width / 2 - m_drawnWidth / 2;
  if ((m_alignment & 0x04) != 0) return width - m_drawnWidth;
  return 0;
}

void CSurfText::Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  const int layout = pass->layout & 1;
  // There is one texture for both layouts, so a change of layout needs a new rendering at that
  // layout's size.
  if (layout != m_lastDrawLayout) {
    m_lastDrawLayout = layout;
    m_state |= SurfState::kContentDirty;
  }
  // Its group's size is being measured: drawn once it has it.
  if (m_fitsWaiting > 0) return;
  // Without a font server the dirty flag stays set, and a later draw tries again.
  if ((m_state & SurfState::kContentDirty) != 0 && CurrentFontServer != nullptr) {
    RenderGlyphs(layout);
    m_state &= ~SurfState::kContentDirty;
  }
  const bool caretMode = (m_style & TextStyleBits::kCaret) != 0;
  // In caret mode drawing goes on without a texture, so an empty field still shows its caret.
  if (!caretMode && (m_pTexture == nullptr || m_pQuad == nullptr)) return;
  const CKTRect r = GetRect(layout);
  int x = -m_outlineWidth;
  int y = -m_outlineWidth;
  // Text too wide in fit mode 4 is drawn as a strip instead of a quad. The strip is deleted below
  // once the text fits again, so later scrolling begins from the start.
  if (m_pTexture != nullptr && m_drawnWidth > r.width && m_fitMode == 4) {
    DrawMarquee(alpha, matrix, pass);
    return;
  }
  if (m_pMarquee != nullptr) {
    delete m_pMarquee;
    m_pMarquee = nullptr;
  }
  x += AlignOffsetX(layout);
  if ((m_alignment & 0x10) != 0) {
    // Places the text's middle line on the middle of the box, but neither lets the bottom leave
    // the box nor moves the block above its plain centring, less the outline. For a box of 40,
    // text of 30 and a middle of 12: min(8, 10) is 8, max(8, 5) stays 8.
    int vy = std::min(r.height / 2 - m_middle, r.height - m_drawnHeight);
    vy = std::max(vy, r.height / 2 - m_drawnHeight / 2 - m_outlineWidth);
    y = vy;
  }
  // The pass's offset may be near the ends of the range (a far-scrolled area): saturated.
  const int savedX = pass->offsetX;
  const int savedY = pass->offsetY;
  pass->offsetX = ClampToInt32(int64_t{savedX} + x);
  pass->offsetY = ClampToInt32(int64_t{savedY} + y);
  ComputeLayoutMatrix(matrix, pass);
  if (m_pTexture != nullptr && m_pQuad != nullptr) {
    // An alpha map has no colour of its own and is tinted while drawing. Other textures already
    // hold their colours, so they use the plain texture shader and a different blend.
    if ((m_pTexture->GetFlags() & CGLDIB::kFlagAlpha) != 0) {
      if (ShaderText() != nullptr) {
        ShaderText()->Draw(pass, m_renderMatrix, alpha, ApplyTint(pass, m_color),
                           m_pQuad->GetBuffer(), m_pTexture->GetTexture(), GL_ONE,
                           GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLE_STRIP, 4);
      }
    } else if (ShaderTexture() != nullptr) {
      ShaderTexture()->Draw(pass, m_renderMatrix, alpha, m_pQuad->GetBuffer(),
                            m_pTexture->GetTexture(), GL_TRIANGLE_STRIP, 4, GL_SRC_ALPHA,
                            GL_ONE_MINUS_SRC_ALPHA, 0);
    }
    const int strength = clip != nullptr ? clip->GetTagValue() : 0;
    // The strength from the clip scales the opacity of the flipped copy: 200 at a strength of 51
    // gives 40. At 0 no copy is drawn.
    const int mirrored = strength > 0 ? alpha * strength / 255 : 0;
    if (mirrored > 0 && ShaderText() != nullptr) {
      SetFlippedMatrix(layout, clip, x, y);
      ShaderText()->Draw(pass, m_renderMatrix, mirrored, ApplyTint(pass, m_color),
                         m_pQuad->GetBuffer(), m_pTexture->GetTexture(), GL_ONE,
                         GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLE_STRIP, 4);
      // The flipped copy replaced the render matrix, so it is computed again for the caret, which
      // is drawn with it.
      ComputeLayoutMatrix(matrix, pass);
    }
  }
  if (caretMode) DrawCaret(alpha, clip, pass);
  pass->offsetX = savedX;
  pass->offsetY = savedY;
}

void CSurfText::DrawMarquee(int alpha, const Matrix4 matrix, CRenderPass* pass) {
  const int layout = pass->layout & 1;
  if (m_pMarquee == nullptr) m_pMarquee = new CMarqueeVBO();
  const CKTRect r = GetRect(layout);
  const int S = m_sizePerLayout[layout];
  const int offset = m_pMarquee->offset;
  const int T = m_pTexture->GetWidth();
  // A box of no height gets no fades (they would divide by it).
  int leftFade = S;
  int rightFade = S;
  if (r.height > 0) {
    // The fades shrink as either end of the text comes near, so the first and last letters are not
    // dimmed when they are at rest. At size 20 and height 40, an offset of 10 gives a left fade of
    // 5 and an offset of 0 gives none.
    if (offset < r.height) leftFade = static_cast<int>(int64_t(S) * offset / r.height);
    if (T - r.width - offset < r.height) {
      rightFade = static_cast<int>(int64_t(S) * (T - r.width - offset) / r.height);
    }
  }
  m_pMarquee->Build(r.width, r.height, m_pTexture, leftFade, rightFade, offset);
  // The first draw starts the cycle: phase 1 waits at the start, 2 slides to the end, 4 waits
  // there, 3 slides back, then 1 again. OnTimer starts the slides and OnAnimationEnd starts the
  // waits.
  if (m_pMarquee->phase == 0) {
    m_pMarquee->phase = 1;
    StartMarqueeTimer(kMarqueeWaitMs);
  }
  ComputeLayoutMatrix(matrix, pass);
  if (ShaderTextAlphaMap() != nullptr && m_pMarquee->GetBuffer() != -1) {
    ShaderTextAlphaMap()->Draw(pass, m_renderMatrix, alpha, m_color, m_pMarquee->GetBuffer(),
                               m_pMarquee->GetVertexCount(), m_pTexture->GetTexture(), GL_ONE,
                               GL_ONE_MINUS_SRC_ALPHA);
  }
}

void CSurfText::StartMarqueeTimer(int ms) { SetTimer(ms, 0, 0); }

void CSurfText::OnTimer() {
  const int layout = CurrentLayout() & 1;
  // One timer serves both the caret and the strip. Without a strip a tick just redraws, and
  // DrawCaret decides from the clock whether the caret shows; a text that cannot be touched any
  // more stops the ticks.
  if ((m_style & TextStyleBits::kCaret) != 0 && m_pMarquee == nullptr) {
    if (IsTouchable(layout) == 0) {
      KillTimer(0);
      m_caretTimer = false;
    }
    Invalidate();
    return;
  }
  if (m_pMarquee == nullptr || m_pTexture == nullptr) return;
  const int overflow = m_pTexture->GetWidth() - GetRect(layout).width;
  const int S = m_sizePerLayout[layout];
  // No scrolling without a size: the speed would divide by it.
  if (overflow <= 0 || S <= 0 || GetRect(layout).height <= 0) return;
  if (m_pMarquee->phase == 1) {
    // The forward slide takes 400 ms for each stretch as long as the font size, rounded up to full
    // seconds: an overflow of 90 at size 20 gives 1800, so 2000 ms.
    int64_t duration = int64_t(overflow) * 400 / S;
    duration = (duration + 999) / 1000 * 1000;
    if (duration < 0) return;
    StartAnimation(kMarqueeAnimation, 0, overflow, static_cast<int>(std::min<int64_t>(duration, INT_MAX)),
                   0, surfcurve::kLinear, 2, 0, 0, nullptr);
    m_pMarquee->phase = 2;
  } else if (m_pMarquee->phase == 4) {
    // The way back is quick, at most 200 ms: an overflow of 90 at size 20 would take 4500 and is
    // cut to 200, while an overflow of 2 takes 100.
    const int64_t duration = std::min<int64_t>(int64_t(overflow) * 1000 / S, 200);
    StartAnimation(kMarqueeAnimation, overflow, 0, static_cast<int>(duration), 0,
                   surfcurve::kLinear, 2, 0, 0, nullptr);
    m_pMarquee->phase = 3;
  }
}

void CSurfText::ApplyAnimation(CSurfAnimation* animation) {
  switch (animation->GetKind()) {
    case kMarqueeAnimation:
      // The offset is part of the strip's key, so the redraw asked for here rebuilds the vertices
      // at the new position.
      if (m_pMarquee != nullptr) m_pMarquee->offset = animation->GetCurrent();
      Invalidate();
      return;
    case kColorAnimation:
      m_color = animation->GetColor();
      // A coloured (not alpha-map) texture carries the colour in its pixels.
      if (m_pTexture != nullptr && (m_pTexture->GetFlags() & CGLDIB::kFlagAlpha) == 0) {
        m_state |= SurfState::kContentDirty;
      }
      Invalidate();
      return;
    default:
      CSurf::ApplyAnimation(animation);
  }
}

CSurfAnimation* CSurfText::OnAnimationEnd(CSurfAnimation* animation) {
  if (animation != nullptr && animation->GetKind() == kMarqueeAnimation && m_pMarquee != nullptr) {
    if (m_pMarquee->phase == 2) {
      m_pMarquee->phase = 4;
      // The wait at either end varies between 1000 and 1499 ms, taken from the tick count.
      StartMarqueeTimer(kMarqueeWaitMs + static_cast<int>(GetTickCount() % 500));
    } else if (m_pMarquee->phase == 3) {
      m_pMarquee->phase = 1;
      StartMarqueeTimer(kMarqueeWaitMs + static_cast<int>(GetTickCount() % 500));
    }
  }
  return CSurf::OnAnimationEnd(animation);
}

void CSurfText::SetProperty(int code, int value, int durationMs) {
  if (code == 0x2000000) {
    AddColorAnimation(kColorAnimation, m_color, static_cast<uint32_t>(value), durationMs, 0);
    return;
  }
  CSurf::SetProperty(code, value, durationMs);
}

void CSurfText::MeasureWithFallback(int layout, const CKTString& text, TextExtent* out,
                                    int flags) {
  *out = TextExtent();
  CFontServer* server = CurrentFontServer;
  if (server == nullptr) return;
  server->MeasureString(out, m_sizePerLayout[layout & 1], m_exactSize, text, 0, flags, 1.0f);
  // A width of 0 for text that is not empty means the server could not measure it, so the Windows
  // font server is asked. Without a current server the result stays empty.
  if (out->width == 0 && !text.IsEmpty()) {
    std::unique_ptr<CFontServer> gdi(MakeWindowsFontServer());
    if (gdi != nullptr) {
      gdi->MeasureString(out, m_sizePerLayout[layout & 1], m_exactSize, text, 0, flags, 1.0f);
    }
  }
}

void CSurfText::MeasurePrefixesWithFallback(int layout, const std::u16string& units,
                                            std::vector<int32_t>* widths) {
  // Gives the width of each prefix of the text, entry k being the first k units. Entry 0 is the
  // empty prefix and is not checked, as its width is rightly 0.
  const int32_t count = static_cast<int32_t>(units.size());
  CFontServer* server = CurrentFontServer;
  if (server == nullptr) {
    widths->assign(units.size() + 1, 0);
    return;
  }
  const int size = m_sizePerLayout[layout & 1];
  server->MeasurePrefixes(size, m_exactSize, units.data(), count, 0, widths);
  // A prefix the server gives no width is measured by the stand-in, as one text would be.
  std::vector<int32_t> standIn;
  for (size_t k = 1; k < widths->size(); ++k) {
    if ((*widths)[k] != 0) continue;
    // The replacement server is created at the first missing width and measures the prefixes
    // together, so later gaps are filled from the same result.
    if (standIn.empty()) {
      std::unique_ptr<CFontServer> gdi(MakeWindowsFontServer());
      if (gdi == nullptr) break;
      gdi->MeasurePrefixes(size, m_exactSize, units.data(), count, 0, &standIn);
    }
    (*widths)[k] = standIn[k];
  }
}

void CSurfText::GetSize(int layout, int* width, int* height) {
  TextExtent extent;
  MeasureWithFallback(layout, m_text, &extent, 0);
  if (width != nullptr) *width = extent.width;
  if (height != nullptr) *height = extent.height;
}

int CSurfText::GetHeight(int layout, int width) {
  // Fit mode 1 takes its height from the lines needed at the given width: 3 lines of 24 make 72. A
  // line limit of 0 means no configured limit and counts up to 100 lines. Other modes use the base
  // class.
  if (m_fitMode != 1 || CurrentFontServer == nullptr) return CSurf::GetHeight(layout, width);
  const int size = m_sizePerLayout[layout & 1];
  const int lines = CurrentFontServer->CountLines(size, m_exactSize, width,
                                                  m_lineLimit != 0 ? m_lineLimit : 100, m_text);
  const int64_t height = int64_t(lines) * CurrentFontServer->LineHeight(size, m_exactSize);
  return static_cast<int>(std::clamp<int64_t>(height, INT_MIN, INT_MAX));
}

void CSurfText::MeasureInto(int layout, int x, int y, MeasureBounds* bounds) {
  layout &= 1;
  TextExtent extent;
  MeasureWithFallback(layout, m_text, &extent, 0);
  const CKTRect r = GetRect(layout);
  // These fields are changed even when no bounds are wanted: AlignOffsetX just below and
  // DrawTextDirectTo later read them, so measuring prepares a text that has not been rendered to a
  // texture.
  m_drawnWidth = std::min(extent.width, r.width);
  m_drawnHeight = std::min(extent.height, r.height);
  m_middle = extent.baseline;
  if (m_drawnWidth <= 0 || m_drawnHeight <= 0 || bounds == nullptr) return;
  x += AlignOffsetX(layout);
  if ((m_alignment & 0x10) != 0) y += r.height / 2 - m_middle;
  const int right = x + m_drawnWidth;
  const int bottom = y + m_drawnHeight;
  // The first text sets the bounds, later ones widen them. A text without any size returns above
  // and leaves them untouched.
  if (!bounds->valid) {
    *bounds = {true, x, y, right, bottom};
    return;
  }
  bounds->left = std::min(bounds->left, x);
  bounds->top = std::min(bounds->top, y);
  bounds->right = std::max(bounds->right, right);
  bounds->bottom = std::max(bounds->bottom, bottom);
}

void CSurfText::MeasureText(int layout, int x, int y, CKTRect* bounds) {
  // A rectangle of no width means no bounds yet.
  MeasureBounds grown;
  if (bounds != nullptr && bounds->width > 0 && bounds->height > 0) {
    grown = {true, bounds->x, bounds->y, bounds->x + bounds->width, bounds->y + bounds->height};
  }
  MeasureInto(layout, x, y, &grown);
  if (bounds != nullptr && grown.valid) {
    *bounds = CKTRect(grown.left, grown.top, grown.right - grown.left, grown.bottom - grown.top);
  }
}

void CSurfText::DrawTextDirectTo(int layout, int x, int y, int alpha, CKTDibDC* target) {
  layout &= 1;
  // Needs the sizes from an earlier measurement or rendering; without them nothing is drawn.
  if (m_drawnWidth < 1 || m_drawnHeight < 1 || CurrentFontServer == nullptr) return;
  TextStyle style;
  FillTextStyle(layout, &style);
  style.secondarySize = 0;
  style.flags = m_alignment | ((m_style & TextStyleBits::kMasked) != 0 ? kFlagMaskedRequest : 0);
  style.optionsB = 0;
  const CKTRect r = GetRect(layout);
  const int dy = (m_alignment & 0x10) != 0 ? r.height / 2 - m_middle : 0;
  CurrentFontServer->DrawTextToDIB(m_text, &style, x + AlignOffsetX(layout), y + dy, target,
                                   static_cast<uint32_t>(alpha));
}

int CSurfText::CaretX(int layout, int count) {
  // The x position after the first count characters, or after the whole text for -1. Masked text
  // is measured with the mask flag, so the caret lines up with the characters as shown.
  const CKTString prefix = Prefix(m_text, count);
  if (prefix.IsEmpty() || CurrentFontServer == nullptr) return 0;
  TextExtent extent;
  CurrentFontServer->MeasureString(&extent, m_sizePerLayout[layout & 1], m_exactSize, prefix, 0,
                                   (m_style & TextStyleBits::kMasked) != 0 ? kFlagMaskedRequest : 0,
                                   1.0f);
  return extent.width;
}

void CSurfText::DrawCaret(int alpha, CClipStack* clip, CRenderPass* pass) {
  const int layout = pass->layout & 1;
  const int S = m_sizePerLayout[layout];
  const int caretX = CaretX(layout, m_caretIndex);
  // The caret and its 500 ms timer are created on the first draw, and OnTimer causes the redraws
  // from then on.
  if (m_pCaret == nullptr) {
    m_pCaret = new CSurfRect(this, -1, CKTRect(), CKTRect(), m_color, 1);
    SetTimer(500, 1, 0);
    m_caretTimer = true;
  }
  const int caretWidth = std::max(S / 10, 1);
  m_pCaret->SetAlphaDirect(255);
  m_pCaret->SetColor(0, m_color);
  m_pCaret->SetColor(1, m_color);
  m_pCaret->SetRect(layout, CKTRect(0, 0, caretWidth, S), 1);
  // The caret shows in the first half of each second and is left out in the second. Its size and
  // colour are brought up to date before this test.
  if (GetTickCount() % 1000 >= 500) return;
  CRenderPass copy = *pass;
  // The render matrix already contains the text's position, so the copied pass holds just the
  // distance from there, less half the caret's width.
  copy.offsetX = caretX - caretWidth / 2;
  // With no text drawn the position is the middle of a vertically centred box, so the caret moves
  // up by half its height to be centred too.
  copy.offsetY = m_drawnHeight == 0 ? -S / 2 : 0;
  m_pCaret->Draw(alpha, clip, m_renderMatrix, &copy);
}

int CSurfText::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  if ((m_style & TextStyleBits::kCaret) == 0) return CSurf::OnTouchDown(layout, x, y, keyFlags, clip);
  if (IsTouchable(layout) == 0) return 2;
  const CKTRect screen = GetScreenRect(layout, 0);
  CKTRect area = CKTRect(0, 0, screen.width, screen.height);
  if (clip != nullptr) {
    const CKTRect c = clip->GetClip().Intersect(screen);
    // The visible part is moved into the surface's own coordinates, as x and y are relative to it.
    // A touch on a part hidden by the clip is not taken.
    area = CKTRect(c.x - screen.x, c.y - screen.y, c.width, c.height);
  }
  if (!area.Contains(x, y)) return 2;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    const CKTRect at = child->GetRect(layout);
    const int result = child->OnTouchDown(layout, x - at.x, y - at.y, keyFlags, clip);
    if (result != 2) return result;
  }
  const int tx = x - AlignOffsetX(layout);
  int index = -1;
  // Left of the text means before the first character, right of it means the end, which is -1. In
  // between, the nearest gap between characters wins.
  if (tx < 0) {
    index = 0;
  } else if (tx > m_drawnWidth) {
    index = -1;
  } else {
    const int length = m_text.GetLength();
    // The search starts from the end of the text and goes down. With prefix widths 0, 10, 18 and
    // 30 and a touch at 12, the distances are 18 for the end, then 6, 2 and 12, so the caret goes
    // after the first character. On a tie the later position stays.
    int best = std::abs(CaretX(layout, -1) - tx);
    for (int count = length - 1; count >= 0; --count) {
      const int distance = std::abs(CaretX(layout, count) - tx);
      if (distance < best) {
        best = distance;
        index = count;
      }
    }
  }
  SetCaretIndex(index);
  return 1;
}

int CSurfText::OnTouchCancel(int layout, int x, int y) {
  m_state &= ~0x10000000u;
  return CSurf::OnTouchCancel(layout, x, y);
}

// For changes made by the user: the controller is told, but not when the index stays the same.
void CSurfText::SetCaretIndex(int index) {
  if (index == m_caretIndex) return;
  m_caretIndex = index;
  Invalidate();
  SendSurfaceEvent(m_id, {kSubCodeCaret, index});
}

void CSurfText::OnCommand(CKTMSG* msg) {
  const int32_t subCode = msg->ReadI32();
  if (msg->HasError() || subCode != 1) return;
  const int32_t index = msg->ReadI32();
  if (msg->HasError()) return;
  // The controller's own change is stored without sending an event back. The index is not checked
  // here; a negative or too large one is measured as the whole text by Prefix.
  m_caretIndex = index;
  Invalidate();
}

void CSurfText::SendTextSize() {
  if ((m_style & TextStyleBits::kReportSize) == 0) return;
  // Rendering happens often, so a size goes out just when it differs from the last one sent.
  if (m_drawnWidth == m_reportedWidth && m_drawnHeight == m_reportedHeight) return;
  m_reportedWidth = m_drawnWidth;
  m_reportedHeight = m_drawnHeight;
  SendSurfaceEvent(m_id, {kSubCodeSize, CurrentLayout(), m_drawnWidth, m_drawnHeight});
}

int CSurfText::SetRect(const CKTRect& rect, int layout) { return SetRect(layout, rect, 0); }

int CSurfText::SetRect(int layout, const CKTRect& rect, int quiet) {
  if (layout == 0 || layout == 1) {
    const CKTRect old = GetRect(layout);
    if (rect.width != old.width || rect.height != old.height) {
      const int textureWidth = m_pTexture != nullptr ? m_pTexture->GetWidth() : 0;
      // A new size needs rendering if the text was not rendered yet, or if it would be cut now or
      // was cut before. With a natural width of 120, going from 200 to 150 keeps the texture,
      // going to 100 renders again, and going back to 150 does so too because that texture is
      // narrower than 120.
      if (m_naturalWidth == 0 ||
          (layout == CurrentLayout() &&
           (rect.width < m_naturalWidth || textureWidth < m_naturalWidth))) {
        m_state |= SurfState::kContentDirty;
      }
    }
  }
  return CSurf::SetRect(layout, rect, quiet);
}

bool TextFitMeasurer::WidthsGrow(const CKTString& text, int toIndex) {
  bool grows = false;
  return Run([&](CFontServer* server) {
           // A refused call and an absent server both count as no, which sends the fit to its
           // step-by-step search.
           if (server != nullptr) grows = server->WidthsGrowWithSize(text, 1, toIndex);
         }) &&
         grows;
}

int CSurfText::FitFontSize(int layout) {
  CCurrentServerMeasurer current;
  // Measures at once with the current server. A refusal, -1, is turned into 0, the same answer as
  // when nothing fits.
  return std::max(FitFontSizeWith(m_text, m_configuredSize, GetRect(layout & 1).width, &current), 0);
}

int CSurfText::FitFontSizeWith(const CKTString& text, int configuredSize, int width,
                               TextFitMeasurer* measurer) {
  // Returns the fitted size, 0 if nothing fits or there is no server, and -1 once the measurer has
  // refused a call. Default answers after a refusal look like real ones, so the flag has to be
  // tested before a result is trusted.
  bool gone = false;
  // One server call; after a refusal every further one answers a default.
  auto ask = [&](auto question) {
    decltype(question(static_cast<CFontServer*>(nullptr))) answer{};
    if (!gone && !measurer->Run([&](CFontServer* server) {
          if (server != nullptr) answer = question(server);
        })) {
      gone = true;
    }
    return answer;
  };
  bool hasServer = false;
  ask([&](CFontServer* server) { return hasServer = server != nullptr; });
  if (gone) return -1;
  if (!hasServer) return 0;
  // The largest index from the configured size down whose width is below the layout's.
  // Widths never go below 0: nothing fits a width of 0 or less.
  int top = ask([&](CFontServer* server) { return server->SizeToIndex(configuredSize); });
  if (gone) return -1;
  if (top <= 0 || width <= 0) return 0;
  auto sizeOf = [&](int index) {
    return ask([&](CFontServer* server) { return server->IndexToSize(index); });
  };
  auto fits = [&](int index) {
    return ask([&](CFontServer* server) {
      // The text must be narrower than the limit, not equal to it: a width of 100 does not fit in
      // 100.
      return server->MeasureWidthBelow(server->IndexToSize(index), text, width) < width;
    });
  };
  // Past the server's last distinct index every index measures as that one.
  const int last = std::max(ask([](CFontServer* server) { return server->LastDistinctIndex(); }), 1);
  if (top > last) {
    const bool lastFits = fits(last);
    if (gone) return -1;
    if (lastFits) {
      // Beyond the last distinct index the widths no longer change, so a fit there holds for the
      // configured size as well, and that size is returned rather than the smaller one.
      const int size = sizeOf(top);
      return gone ? -1 : size;
    }
    top = last;
  }
  int found = 0;
  if (fits(top)) {
    found = top;
  } else if (measurer->WidthsGrow(text, top) && !gone) {
    // fits(high) is false; fits(low) is true or low is 0.
    int low = 0;
    int high = top;
    // Halving works because widths grow with the size. For a top of 10 where 6 is the largest that
    // fits, it tries 5, 7 and 6 and stops with low at 6.
    while (high - low > 1 && !gone) {
      const int middle = low + (high - low) / 2;
      (fits(middle) ? low : high) = middle;
    }
    found = low;
  } else {
    // If widths may shrink as the size grows, halving could miss the answer, so the indices are
    // tried one by one downwards and the first that fits is the largest.
    for (int index = top - 1; index > 0 && !gone; --index) {
      if (fits(index)) {
        found = index;
        break;
      }
    }
  }
  const int size = found > 0 ? sizeOf(found) : 0;
  return gone ? -1 : size;
}

void RegisterTextSurfClasses() {
  for (int code : {6, 24, 51, 55}) RegisterSurfClass(code, MakeText);
  // The group code reaches the text surfaces through these three functions: copy the input,
  // measure it, hand back the sizes.
  TextFitBinding binding;
  binding.describe = DescribeFit;
  binding.fitFontSize = FitDescribed;
  binding.setFittedSizes = SetFittedSizesOf;
  SetTextFitBinding(binding);
}

int CSurfText::OnGLContextLost() {
  if (m_pTexture != nullptr) {
    // The GL names died with the context, and the same numbers may soon belong to new objects. The
    // texture and the quad therefore forget theirs before they are released, so that no delete
    // hits something else.
    m_pTexture->DetachTexture();
    m_pTexture->Release();
    m_pTexture = nullptr;
  }
  if (m_pQuad != nullptr) {
    m_pQuad->ForgetGLBuffer();
    delete m_pQuad;
    m_pQuad = nullptr;
  }
  // The strip keeps its scroll state; its buffer is made again on the next build.
  if (m_pMarquee != nullptr) m_pMarquee->ForgetGLBuffer();
  // The text is rendered again on the next draw.
  m_state |= SurfState::kContentDirty;
  return CSurf::OnGLContextLost();
}
