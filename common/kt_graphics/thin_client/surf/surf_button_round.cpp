/*
 * Draws two kinds of button face with the round-rectangle shader: a stack of three coloured
 * layers, and a rounded picture with an optional outline. In the layered button, ReadConfig fills
 * three colour sets, and each Draw blends them by the pressed and selected steps before updating
 * its shapes. In the picture button, UpdateContent decodes pushed pictures and leaves the upload
 * to Draw, which can also fetch a picture from the graphic store. Shapes are made on first use and
 * kept; after a lost context they forget their buffers, while the picture is dropped.
 */
#include "surf_button_round.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "dibdc.h"
#include "dibdc32.h"
#include "gl_shape_vbo.h"
#include "graphstore.h"
#include "ktdc.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "png_dib.h"
#include "render_pass.h"
#include "rgb_buf.h"
#include "rgb_dib.h"
#include "shader_round.h"
#include "shader_set.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"

namespace {

constexpr int kRoundCode = 59;
constexpr int kExtCode = 71;
constexpr int kExtStoreCode = 82;
constexpr int kBlendNormal = 0;
constexpr int kBlendAdditive = 1;
// An outline reaching further than this is drawn this far: the shape's size stays in range.
constexpr int kMaxOutlineWidth = 4096;

// Null until a decoder is set; UpdateContent then logs JPEG content and leaves the button without
// a picture. It is atomic so that it can be set while another thread reads it.
std::atomic<PictureJPEGDecoder> g_jpegDecoder{nullptr};

CSurf* MakeRound(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                 int /*typeCode*/) {
  return new CSurfRoundButton(parent, id, rect0, rect1);
}

CSurf* MakeExt(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode) {
  return new CSurfButtonExt(parent, id, rect0, rect1, typeCode);
}

// Reads little-endian byte by byte, so p needs no alignment. Each byte is widened to unsigned
// before its shift, which keeps a high top byte out of the sign bit of an int.
uint32_t U32At(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
int U16At(const uint8_t* p) { return p[0] | p[1] << 8; }

// Step runs from 0 (all a) to 32 (all b), and the division drops the fraction: 10 to 20 at step 8
// is (240 + 160) / 32 = 12.
int BlendField(int a, int b, int step) { return (a * (32 - step) + b * step) / 32; }

}  // namespace

void SetPictureJPEGDecoder(PictureJPEGDecoder decoder) { g_jpegDecoder.store(decoder); }

// ---------------------------------------------------------------- round button

CSurfRoundButton::CSurfRoundButton(CSurf* parent, int id, const CKTRect& rect0,
                                   const CKTRect& rect1)
    : CSurfButton(parent, id, rect0, rect1, kRoundCode) {}

CSurfRoundButton::~CSurfRoundButton() {
  for (CRoundRectVBO* shape : m_shapes) delete shape;
}

int CSurfRoundButton::OnGLContextLost() {
  // The layer shapes would otherwise keep names of the lost context (aliases in the new one).
  for (CRoundRectVBO* shape : m_shapes) {
    if (shape != nullptr) shape->ForgetGLBuffer();
  }
  return CSurfButton::OnGLContextLost();
}

// The sets are rest, pressed and selected, in that order, as GetCurrentColors uses them. They are
// read as one block, so a message that ends inside them changes no layer; if just the touch
// margins are missing, the new colours stay.
void CSurfRoundButton::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  uint8_t bytes[3 * kSetBytes];
  if (!msg->ReadBytesPadded(bytes, sizeof(bytes))) {
    LogError("round button %d: configuration ends inside its colour sets", m_id);
    return;
  }
  for (int set = 0; set < 3; ++set) {
    for (int layer = 0; layer < 3; ++layer) {
      // A layer takes 20 bytes: two colours, four 16-bit sizes and the flags. Layer 2 of a set
      // starts 40 bytes into it.
      const uint8_t* p = bytes + set * kSetBytes + layer * 20;
      RoundButtonLayer& out = m_sets[set].layers[layer];
      out.color0 = U32At(p);
      out.color1 = U32At(p + 4);
      out.radius = U16At(p + 8);
      out.innerOffset = U16At(p + 10);
      out.innerFade = U16At(p + 12);
      out.outerFade = U16At(p + 14);
      out.flags = U32At(p + 16);
    }
  }
  if (!ReadTouchMargins(msg)) LogError("round button %d: configuration ends early", m_id);
}

RoundButtonLayer CSurfRoundButton::BlendColorLayer(const RoundButtonLayer& a,
                                                   const RoundButtonLayer& b, int step) {
  RoundButtonLayer out;
  out.color0 = BlendColor32(a.color0, b.color0, step);
  out.color1 = BlendColor32(a.color1, b.color1, step);
  out.radius = BlendField(a.radius, b.radius, step);
  out.innerOffset = BlendField(a.innerOffset, b.innerOffset, step);
  out.innerFade = BlendField(a.innerFade, b.innerFade, step);
  out.outerFade = BlendField(a.outerFade, b.outerFade, step);
  // Fading from or to nothing keeps the visible layer's way of drawing for the whole fade.
  if (!a.IsVisible()) {
    out.flags = b.flags;
  } else if (!b.IsVisible()) {
    out.flags = a.flags;
  } else {
    // Flags cannot be mixed, so between two visible layers they switch once, after the halfway
    // step 16.
    out.flags = step > 16 ? b.flags : a.flags;
  }
  return out;
}

RoundButtonColors CSurfRoundButton::BlendColorSet(const RoundButtonColors& a,
                                                  const RoundButtonColors& b, int step) {
  // Returning a untouched matters for its flags: BlendColorLayer would give an invisible layer of
  // a the flags of b even at step 0.
  if (step < 1) return a;
  RoundButtonColors out;
  for (int i = 0; i < 3; ++i) out.layers[i] = BlendColorLayer(a.layers[i], b.layers[i], step);
  return out;
}

// The selected look is blended first and the pressed one over it, so pressing a selected button
// starts from its selected colours. With s = 32 and p = 16 the colours are halfway between the
// selected and pressed sets.
RoundButtonColors CSurfRoundButton::GetCurrentColors() const {
  const int p = m_pressedStep;
  const int s = m_selectedStep;
  if (p < 1) return BlendColorSet(m_sets[0], m_sets[2], s);
  if (s < 1) return BlendColorSet(m_sets[0], m_sets[1], p);
  return BlendColorSet(BlendColorSet(m_sets[0], m_sets[2], s), m_sets[1], p);
}

void CSurfRoundButton::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                            CRenderPass* pass) {
  CShaderRoundRect* shader = ShaderRoundRect();
  if (shader == nullptr) return;
  const RoundButtonColors colors = GetCurrentColors();
  // The result is used through m_renderMatrix, which all three layers share.
  ComputeLayoutMatrix(matrix, pass);
  const CKTRect own = GetRect(pass->layout & 1);
  const int w = own.width;
  const int h = own.height;
  if (w < 1 || h < 1) return;
  // Layers are drawn from 0 up, so later ones lie over earlier ones. Layer 0 is the body; the
  // other two add their outer fade to the radius.
  for (int i = 0; i < 3; ++i) {
    const RoundButtonLayer& layer = colors.layers[i];
    if (!layer.IsVisible()) continue;
    if (m_shapes[i] == nullptr) m_shapes[i] = new CRoundRectVBO(0);
    const int blend =
        (layer.flags & RoundButtonLayer::kAdditive) != 0 ? kBlendAdditive : kBlendNormal;
    CCircleDims dims;
    if (i == 0) {
      // A radius beyond half the smaller side would turn the corners inside out.
      const int r = std::max(0, std::min(layer.radius, std::min(w, h) / 2 - 1));
      // Two values share one 64-bit argument: half the width in the high 32 bits, a fifth of the
      // height in the low ones. For 200 by 50 they are 100 and 10.
      const uint64_t extra = uint64_t{static_cast<uint32_t>(w * 50 / 100)} << 32 |
                             static_cast<uint32_t>(h * 20 / 100);
      m_shapes[i]->Update(w, h, r + 1, layer.color0, layer.color1, 0, 1, extra, -1);
      dims = CCircleDims{r + 1, 0, 1, 1};
      shader->DrawVBO(pass, m_renderMatrix, alpha, &dims, m_shapes[i], blend);
    } else {
      const int reach = layer.radius + layer.outerFade;
      m_shapes[i]->Update(w, h, reach, layer.color0, layer.color1, layer.outerFade, 0, 0, -1);
      dims = CCircleDims{reach, layer.innerOffset, layer.outerFade, layer.innerFade};
      shader->DrawVBOColor(pass, m_renderMatrix, alpha, &dims, m_shapes[i], blend);
    }
  }
}

// ---------------------------------------------------------------- picture button

CSurfButtonExt::CSurfButtonExt(CSurf* parent, int id, const CKTRect& rect0,
                               const CKTRect& rect1, int typeCode)
    : CSurfButton(parent, id, rect0, rect1, typeCode) {
  // Until a configuration brings its own rectangles, the picture takes the button's.
  m_pictureRect[0] = rect0;
  m_pictureRect[1] = rect1;
}

CSurfButtonExt::~CSurfButtonExt() {
  delete m_pOutline;
  DropPicture();
}

int CSurfButtonExt::OnGLContextLost() {
  if (m_pOutline != nullptr) m_pOutline->ForgetGLBuffer();
  // The picture's texture died with the context and its pixels went at the upload: a store
  // picture is made again from its item on the next draw, a pushed one when it comes again.
  if (m_pPicture != nullptr) m_pPicture->ForgetGL();
  // This must follow ForgetGL: the release would otherwise still carry a texture name of the lost
  // context.
  DropPicture();
  return CSurfButton::OnGLContextLost();
}

void CSurfButtonExt::DropPicture() {
  if (m_pPicture == nullptr) return;
  // The texture goes on the UI thread, whichever thread replaces the picture.
  QueueOrReleaseRenderObject(m_pPicture);
  m_pPicture = nullptr;
  // The flag must not outlive its picture. Draw makes store pictures with their texture already
  // created, and a flag left over would send such a picture through UpdateGL as well.
  m_pictureFlags &= ~kUploadPending;
}

void CSurfButtonExt::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  // Fields are taken as they are read; the first one the message lacks ends the reading.
  const int radius = msg->ReadU16();
  if (msg->HasError()) return;
  m_radius = radius;
  const uint32_t fill = msg->ReadU32();
  if (msg->HasError()) return;
  m_fillColor = fill;
  const uint32_t highlight = msg->ReadU32();
  if (msg->HasError()) return;
  m_highlightColor = highlight;
  // Both layouts' rectangles are taken together or not at all, and so are the three outline fields
  // after them.
  CKTRect rects[2];
  if (!msg->ReadRect16(rects[0]) || !msg->ReadRect16(rects[1])) return;
  m_pictureRect[0] = rects[0];
  m_pictureRect[1] = rects[1];
  const uint32_t outline = msg->ReadU32();
  const int32_t outlineWidth = msg->ReadI32();
  const int32_t outlineAlpha = msg->ReadI32();
  if (msg->HasError()) {
    LogError("picture button %d: configuration ends early", m_id);
    return;
  }
  m_outlineColor = outline;
  m_outlineWidth = outlineWidth;
  // Draw shifts a product of this value into the top byte of a colour, so it has to stay within
  // 0..255.
  m_outlineAlpha = std::clamp(outlineAlpha, 0, 255);
  if (m_typeCode == kExtStoreCode) {
    // The read is still needed to move the cursor on to the picture id.
    msg->ReadI32();  // read and not used
    const int32_t pictureId = msg->ReadI32();
    if (msg->HasError()) {
      LogError("picture button %d: configuration ends before its picture id", m_id);
      return;
    }
    m_pictureId = pictureId;
  }
}

void CSurfButtonExt::UpdateContent(int flags, CKTMSG* msg) {
  // The old picture goes before the new content is checked, so refused content leaves none. Draw
  // then shows the plain fill, or for type 82 looks in the store again.
  DropPicture();
  const int32_t count = msg->ReadI32();
  if (msg->HasError()) {
    LogError("picture button %d: content without its byte count", m_id);
    return;
  }
  // The count comes from the controller: it must lie within what the body still holds.
  const int64_t left = int64_t{msg->GetLength()} - msg->GetCursor();
  if (count < 0 || count > left) {
    LogError("picture button %d: content of %d bytes refused (%lld in the body)", m_id, count,
             static_cast<long long>(left));
    return;
  }
  const uint8_t* data = msg->GetBody() + msg->GetCursor();
  // The format is in the low 16 bits; the upper bits of flags are ignored here.
  const int format = flags & 0xFFFF;
  if (format == kFormatJPEG) {
    const PictureJPEGDecoder decoder = g_jpegDecoder.load();
    CRGBBuf* rgb = decoder != nullptr ? decoder(data, static_cast<size_t>(count)) : nullptr;
    if (rgb == nullptr) {
      LogError("picture button %d: JPEG content does not decode", m_id);
      return;
    }
    m_pPicture = new CRGBDIB();
    m_pPicture->SetRGBBuf(rgb);
    // Draw performs the upload on seeing this flag, then clears it.
    m_pictureFlags |= kUploadPending;
  } else if (format == kFormatPNG) {
    CKTDibDC* image = DecodePNGToDIB(data, static_cast<size_t>(count));
    if (image == nullptr) {
      LogError("picture button %d: PNG content does not decode", m_id);
      return;
    }
    m_pPicture = new CRGBDIB();
    m_pPicture->SetImage(image);
    m_pictureFlags |= kUploadPending;
  } else {
    LogError("picture button %d: content format %d unknown", m_id, format);
  }
  Invalidate();
}

void CSurfButtonExt::SetProperty(int code, int value, int durationMs) {
  if (code == 0x10000) {
    // The fade starts from the current alpha, and the target is held to 0..255; other property
    // codes go to the image button.
    StartAnimation(surfkind::kPictureAlpha, m_pictureAlpha, std::clamp(value, 0, 255),
                   durationMs, 0, surfcurve::kLinear, 0, 0, 0, nullptr);
    return;
  }
  CSurfButton::SetProperty(code, value, durationMs);
}

void CSurfButtonExt::ApplyAnimation(CSurfAnimation* animation) {
  if (animation->GetKind() == surfkind::kPictureAlpha) {
    m_pictureAlpha = std::clamp(animation->GetCurrent(), 0, 255);
    Invalidate();
    return;
  }
  CSurfButton::ApplyAnimation(animation);
}

void CSurfButtonExt::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                          CRenderPass* pass) {
  // Type 82 looks up its item only while it has no picture, so pushed content takes precedence. If
  // the item is not there or has no pixels, the lookup is repeated on each draw.
  if (m_pPicture == nullptr && m_typeCode == kExtStoreCode && m_pictureId != kNoPicture &&
      g_pGraphicStore != nullptr) {
    CDIBDC32* item = g_pGraphicStore->GetItem(static_cast<uint32_t>(m_pictureId), 0);
    // An item already turned into a texture has no pixels left to copy from. The upload
    // copies the item's pixels: the item keeps them for its other users.
    if (item != nullptr && item->GetDIB() != nullptr) {
      m_pPicture = new CRGBDIB();
      m_pPicture->CreateTextureNow(item->GetDIB());
      // A store picture starts opaque, whatever an earlier fade left in the alpha.
      m_pictureAlpha = 255;
    }
  }
  if (m_pPicture != nullptr && (m_pictureFlags & kUploadPending) != 0) {
    m_pPicture->UpdateGL();
    m_pictureFlags &= ~kUploadPending;
  }
  CShaderRoundRect* shader = ShaderRoundRect();
  if (shader == nullptr) return;
  // The face is laid out in the picture rectangle, not in the button's own.
  const CKTRect r = m_pictureRect[pass->layout & 1];
  if (r.width < 1 || r.height < 1) return;
  // A radius beyond half the body would give a negative inner size.
  const int radius = std::min(m_radius, std::min(r.width, r.height) / 2);
  // The shader gets the size without the corner radius on each side, and the radius separately. A
  // 100 by 40 rectangle with radius 30 is held to 20, which leaves 60 by 0.
  const int innerW = r.width - 2 * radius;
  const int innerH = r.height - 2 * radius;

  // The outline appears with the selected step, and a negative width turns it off. It is drawn
  // before the body, so the body lies over it.
  if (m_selectedStep > 0 && m_outlineWidth >= 0) {
    const int width = std::min(m_outlineWidth, kMaxOutlineWidth);
    if (m_pOutline == nullptr) m_pOutline = new CRoundRectVBO(0);
    ComputeLayoutMatrixAt(matrix, pass, r.x, r.y);
    // The outline's alpha grows with the step, where 32 is full: alpha 200 at step 16 gives 200 *
    // 16 >> 5 = 100.
    const uint32_t glow = (m_outlineColor & 0x00FFFFFFu) |
                          static_cast<uint32_t>((m_outlineAlpha * std::min(m_selectedStep, 32)) >> 5)
                              << 24;
    m_pOutline->Update(r.width, r.height, radius + width, glow, glow, width, 0, 0, -1);
    const CCircleDims dims{radius + width, 1, width, 1};
    shader->DrawVBOColor(pass, m_renderMatrix, alpha, &dims, m_pOutline, kBlendAdditive);
  }

  // The outline was placed at the rectangle's corner; the body starts one radius further in, to
  // match its inner size. This replaces the matrix, so it has to come after the outline's draw.
  ComputeLayoutMatrixAt(matrix, pass, r.x + radius, r.y + radius);
  // The fill's own alpha is scaled by the button's alpha and the one passed in: 128 with 255 and
  // 128 gives 128 * 128 / 255 = 64.
  const int fillAlpha = static_cast<int>((m_fillColor >> 24) * (m_alpha * alpha / 255) / 255);
  const uint32_t fill = (m_fillColor & 0x00FFFFFFu) | static_cast<uint32_t>(fillAlpha) << 24;
  if (m_pPicture != nullptr) {
    shader->DrawImage(pass, m_renderMatrix, fill, m_pPicture, alpha * m_pictureAlpha / 255,
                      innerW, innerH, radius, kBlendNormal);
  } else {
    shader->DrawSolid(pass, m_renderMatrix, fill, innerW, innerH, radius, kBlendNormal);
  }
  // The highlight adds light over the finished face, with the body's matrix and size. Its strength
  // comes from the step and the passed alpha, and the configured colour's alpha byte is masked
  // off: step 16 at alpha 255 gives 127.
  if (m_pressedStep > 0) {
    const int highlightAlpha = alpha * (std::min(m_pressedStep, 32) * 255 / 32) / 255;
    const uint32_t highlight =
        (m_highlightColor & 0x00FFFFFFu) | static_cast<uint32_t>(highlightAlpha) << 24;
    shader->DrawSolid(pass, m_renderMatrix, highlight, innerW, innerH, radius, kBlendAdditive);
  }
}

// Types 71 and 82 share a maker, which passes the type code on; the code later decides whether a
// picture id is read and the store is asked.
void RegisterRoundButtonSurfClasses() {
  RegisterSurfClass(kRoundCode, &MakeRound);
  RegisterSurfClass(kExtCode, &MakeExt);
  RegisterSurfClass(kExtStoreCode, &MakeExt);
}
