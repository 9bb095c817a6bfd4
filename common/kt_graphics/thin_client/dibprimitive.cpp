/*
 * Turns QCF bytes into store items along two paths. A plain picture is decoded straight into an
 * alpha surface; a skin instance finds its template in the store and has it paint a new surface
 * from its pictures, its shading parameters and the requested colours and height. A template needs
 * Load for the pictures and ReadShading for the parameters before Instantiate can use them. Both
 * paths end by premultiplying the alpha and handing the surface to an item.
 */
#include "dibprimitive.h"

#include <new>

#include "alphadib.h"
#include "dibdc32.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "qcf.h"
#include "shadedib.h"

namespace {

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not run
// into the sign bit of an int. The bytes 10 00 00 80 give 0x80000010.
uint32_t ReadLE32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// The size of a QCF picture worth its pixel memory: inside 1..4096 a side, and no more
// pixels than its bytes can paint (a run takes at least four nibbles and paints at most
// 255), so a few bytes announcing 4096 x 4096 do not cost 64 MB each. False when not.
bool QCFPictureSize(const uint8_t* bytes, size_t length, int* width, int* height) {
  if (!QCFGetSize(bytes, length, width, height) || *width < 1 || *height < 1 ||
      *width > kQCFMaxSide || *height > kQCFMaxSide) {
    return false;
  }
  // Two bytes paint at most 255 pixels, rounded up here to 128 for each byte. A 4096 x 4096
  // picture has 16777216 pixels and so needs at least 131072 bytes.
  if (int64_t{*width} * *height > static_cast<int64_t>(length) * 128) {
    LogError("WARN: a QCF picture of %dx%d cannot come from %zu bytes", *width, *height, length);
    return false;
  }
  return true;
}

// A template picture decoded into a new shading surface, or null.
CShadeDIB* DecodeTemplatePicture(const uint8_t* bytes, size_t length) {
  int width = 0;
  int height = 0;
  if (!QCFPictureSize(bytes, length, &width, &height)) return nullptr;
  CShadeDIB* picture = new (std::nothrow) CShadeDIB(width, height);
  if (picture == nullptr) return nullptr;
  if (!picture->IsValid() ||
      !QCFDecode(picture->GetPixels(), picture->GetRowPitch(), bytes, length)) {
    delete picture;
    return nullptr;
  }
  return picture;
}

// Takes over the surface: the item owns it on success and it is deleted on failure, so the caller
// must not touch it afterwards.
CDIBDC32* WrapPremultiplied(CAlphaDIB* surface) {
  surface->PremultiplyAlpha();
  CDIBDC32* item = new (std::nothrow) CDIBDC32(surface);
  if (item == nullptr) delete surface;
  return item;
}

}  // namespace

CDIBPrimitive::~CDIBPrimitive() {
  delete m_base;
  delete m_overlay;
}

// The header holds base length, overlay length, width and height; the base bytes and then the
// overlay bytes follow. A length of 0 means there is no such picture and is not a failure. After a
// false return a decoded base may remain, which the destructor frees.
bool CDIBPrimitive::Load(const uint8_t* blob, size_t length) {
  if (blob == nullptr || length < static_cast<size_t>(kBlobHeaderBytes)) return false;
  // Kept in 64 bits so that two lengths near 4294967295 cannot wrap in the sum below and pass the
  // check.
  const uint64_t baseLength = ReadLE32(blob);
  const uint64_t overlayLength = ReadLE32(blob + 4);
  m_width = ReadLE32(blob + 8);
  m_height = ReadLE32(blob + 12);
  // Both pictures must lie inside the blob the message carries.
  if (kBlobHeaderBytes + baseLength + overlayLength > length) {
    LogError("WARN: skin template pictures (%llu + %llu bytes) run past its %zu bytes",
             static_cast<unsigned long long>(baseLength),
             static_cast<unsigned long long>(overlayLength), length);
    return false;
  }
  const uint8_t* base = blob + kBlobHeaderBytes;
  if (baseLength > 0) {
    m_base = DecodeTemplatePicture(base, baseLength);
    if (m_base == nullptr) return false;
  }
  if (overlayLength > 0) {
    m_overlay = DecodeTemplatePicture(base + baseLength, overlayLength);
    if (m_overlay == nullptr) return false;
  }
  return true;
}

void CDIBPrimitive::ReadShading(CKTMSG* msg) {
  m_offsetX = static_cast<int16_t>(msg->ReadU16());
  m_offsetY = static_cast<int16_t>(msg->ReadU16());
  m_shadeValue = msg->ReadU16();
  m_shadeFlags = msg->ReadU32();
  for (uint16_t& stretch : m_stretch) stretch = msg->ReadU16();
  // The value is dropped, but reading it completes the block: 2 + 2 + 2 + 4 + 8 + 2 = 20 bytes.
  msg->ReadU16();
  if (msg->HasError()) LogError("WARN: skin template 0x%08X: shading block cut short", m_id);
}

CAlphaDIB* CDIBPrimitive::Instantiate(uint32_t color1, uint32_t color2, uint32_t parameter3,
                                      int height) {
  // In 64 bits a template height of 0xFFFFFFFF stays large and fails the upper limit instead of
  // turning into -1.
  const int64_t instanceHeight = height > 0 ? height : int64_t{m_height};
  if (m_width < 1 || m_width > static_cast<uint32_t>(kQCFMaxSide) || instanceHeight < 1 ||
      instanceHeight > kQCFMaxSide) {
    return nullptr;
  }
  const int visible = height > 0 ? height : 0;
  // The shade height is state of the template's own pictures, shared by its instances, so it is
  // set again before each drawing.
  if (m_base != nullptr) m_base->SetShadeHeight(visible);
  if (m_overlay != nullptr) m_overlay->SetShadeHeight(visible);
  CAlphaDIB* target = new (std::nothrow)
      CAlphaDIB(static_cast<int32_t>(m_width), static_cast<int32_t>(instanceHeight));
  if (target == nullptr || !target->IsValid()) {
    delete target;
    return nullptr;
  }
  const int32_t parameter = static_cast<int32_t>(parameter3);
  // The overlay is copied over the base picture's area: without a base there is none.
  if (m_overlay != nullptr && m_base != nullptr) {
    m_overlay->CopyRedAsGrey(target, m_offsetX, m_offsetY, 0, 0, m_base->GetWidth(),
                             m_base->GetHeight());
  }
  if (m_base != nullptr) {
    if ((m_shadeFlags & kShadeSolid) != 0) {
      m_base->DrawSolid(target, m_offsetX, m_offsetY, m_shadeValue, 0, m_shadeFlags, parameter,
                        16);
    } else {
      m_base->DrawShaded(target, m_offsetX, m_offsetY, m_shadeValue, color1, color2,
                         m_shadeFlags, parameter, 16);
    }
    m_base->ApplyGloss(target, m_offsetX, m_offsetY, m_stretch[0], m_stretch[1], m_stretch[2],
                       m_stretch[3]);
  }
  // Back to the natural height: the templates are plain surfaces between instances.
  if (m_base != nullptr) m_base->SetShadeHeight(0);
  if (m_overlay != nullptr) m_overlay->SetShadeHeight(0);
  return target;
}

CDIBDC32* LoadQCF1(const uint8_t* bytes, size_t length) {
  int width = 0;
  int height = 0;
  CAlphaDIB* surface = nullptr;
  if (QCFPictureSize(bytes, length, &width, &height)) {
    surface = new (std::nothrow) CAlphaDIB(width, height);
  }
  // The surface is still null when the size was refused, so a bad size, a failed allocation and a
  // failed decode share this exit.
  if (surface == nullptr || !surface->IsValid() ||
      !QCFDecode(surface->GetPixels(), surface->GetRowPitch(), bytes, length)) {
    LogError("Error in LoadQCF1");
    delete surface;
    return nullptr;
  }
  return WrapPremultiplied(surface);
}

CDIBDC32* LoadQCF2(CGraphicStore* store, const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < 20 || store == nullptr) {
    LogError("Error in LoadQCF2: skin instance of %zu bytes", length);
    return nullptr;
  }
  const uint32_t templateId = ReadLE32(bytes);
  CDIBPrimitive* primitive = store->FindPrimitive(templateId);
  if (primitive == nullptr) {
    LogError("Error in LoadQCF2:1");
    return nullptr;
  }
  // The height is taken as signed: 0xFFFFFFFF becomes -1 and selects the template's own height.
  CAlphaDIB* surface = primitive->Instantiate(ReadLE32(bytes + 4), ReadLE32(bytes + 8),
                                              ReadLE32(bytes + 12),
                                              static_cast<int32_t>(ReadLE32(bytes + 16)));
  if (surface == nullptr) {
    LogError("Error in LoadQCF2:2");
    return nullptr;
  }
  return WrapPremultiplied(surface);
}
