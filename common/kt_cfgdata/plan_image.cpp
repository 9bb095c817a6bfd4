/*
 * Shows a picture stretched over a plan rectangle given by two opposite corners. Reading a record
 * stores the corners and a hash text, which selects an encoded PNG or JPEG in the graphic store's
 * resource cache, and decodes it at once. The vertex buffer is built later, by the first Draw that
 * finds a texture. Moving the image or a corner only drops that buffer, so the next Draw rebuilds
 * it from the current corners.
 */
#include "plan_image.h"

#include <GL/glew.h>

#include <vector>

#include "dibdc32.h"
#include "gl_es.h"
#include "gl_name_queue.h"
#include "graphstore.h"
#include "image_items.h"
#include "ktfile.h"
#include "ktreport.h"
#include "plan_layout.h"
#include "plan_polygon.h"
#include "resource_cache.h"
#include "shader_set.h"
#include "shader_texture.h"

namespace {

constexpr int kHashHexCharacters = 32;

int HexValue(unsigned c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

}  // namespace

// Reads two digits per byte, high digit first, so "1F" becomes 31. Characters after the 32nd are
// ignored. On false, the leading bytes of hash may already be overwritten.
bool ParsePlanHash(const CKTString& text, uint8_t hash[16]) {
  if (text.GetLength() < kHashHexCharacters) return false;
  for (int i = 0; i < 16; ++i) {
    const int high = HexValue(static_cast<unsigned>(text.GetAt(2 * i)));
    const int low = HexValue(static_cast<unsigned>(text.GetAt(2 * i + 1)));
    if (high < 0 || low < 0) return false;
    hash[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

CPlanLayoutImage::CPlanLayoutImage(CPlanLayout* owner) : CPlanLayoutEntity(kPlanKindImage, owner) {}

CPlanLayoutImage::~CPlanLayoutImage() {
  DropQuad();
  ReleasePicture();
}

void CPlanLayoutImage::DropQuad() { DropGLBuffer(&quadBuffer_); }

void CPlanLayoutImage::ReleasePicture() {
  if (picture_ == nullptr) return;
  // Its texture may only go on the UI thread: the store's queue releases it there.
  if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueReleaseItem(picture_);
  } else {
    picture_->Release();
  }
  // Clearing the pointer makes a repeated call harmless and stops Draw from using a picture
  // already given up.
  picture_ = nullptr;
}

// Overwrites picture_ without releasing it, so the caller must call ReleasePicture first. Every
// failure leaves the pointer as it was, which after that release is null.
void CPlanLayoutImage::LoadPicture() {
  uint8_t hash[16];
  if (!ParsePlanHash(hashText_, hash)) {
    // Only text long enough to be a hash is reported; shorter text, including an empty one, counts
    // as having no picture.
    if (hashText_.GetLength() >= kHashHexCharacters) LogError("WARN: plan image hash is not hexadecimal");
    return;
  }
  CResourceManager* cache = g_pGraphicStore != nullptr ? g_pGraphicStore->GetResourceManager() : nullptr;
  if (cache == nullptr) return;
  CResourceData data;
  if (!cache->Load(hash, &data) || data.GetData() == nullptr || data.GetLength() <= 0) {
    LogError("WARN: plan image resource missing from the cache");
    return;
  }
  const size_t length = static_cast<size_t>(data.GetLength());
  if (data.GetKind() == CResourceManager::kKindPNG) {
    picture_ = LoadPNGToDIBDC32(data.GetData(), length);
  } else if (data.GetKind() == CResourceManager::kKindJPEG) {
    picture_ = LoadJPEGToDIBDC32(data.GetData(), length);
  } else {
    LogError("WARN: plan image resource of kind %d is no picture", data.GetKind());
    return;
  }
  if (picture_ == nullptr) LogError("WARN: plan image resource does not decode");
}

bool CPlanLayoutImage::ReadFile(CKTFile& file, int version, int mode) {
  if (!ReadHeader(file, version, mode)) return false;
  // Locals take the values first, so a record that ends early leaves the corners, hash text and
  // picture unchanged, though the header has already been read. The order must match WriteFile.
  int32_t a = 0, b = 0, c = 0, d = 0;
  CKTString text;
  if (!file.Read32(&a) || !file.Read32(&b) || !file.Read32(&c) || !file.Read32(&d) ||
      !file.ReadString(&text)) {
    return false;
  }
  x1 = a, y1 = b, x2 = c, y2 = d;
  hashText_ = text;
  ReleasePicture();
  DropQuad();
  // A missing or odd picture leaves the image without one; the record still reads.
  LoadPicture();
  return true;
}

bool CPlanLayoutImage::WriteFile(CKTFile& file, int version, int mode) {
  return WriteHeader(file, version, mode) && file.Write32(x1) && file.Write32(y1) &&
         file.Write32(x2) && file.Write32(y2) && file.WriteString(hashText_);
}

void CPlanLayoutImage::Move(int32_t dx, int32_t dy) {
  x1 += dx;
  y1 += dy;
  x2 += dx;
  y2 += dy;
  DropQuad();
}

// Corners are numbered in GetOutline's order. Each shares its x and y with its neighbours, so the
// rectangle stays axis-aligned: moving corner 1 of (0,0)-(10,10) to (12,3) gives (0,3)-(12,10).
void CPlanLayoutImage::SetCorner(int corner, int32_t x, int32_t y) {
  switch (corner) {
    case 0: x1 = x, y1 = y; break;
    case 1: x2 = x, y1 = y; break;
    case 2: x2 = x, y2 = y; break;
    case 3: x1 = x, y2 = y; break;
    default: return;
  }
  DropQuad();
}

void CPlanLayoutImage::GetOutline(PlanScreenPoint points[5]) const {
  points[0] = {x1, y1};
  points[1] = {x2, y1};
  points[2] = {x2, y2};
  points[3] = {x1, y2};
  points[4] = {x1, y1};
}

bool CPlanLayoutImage::BuildQuad(CGLDIB* texture) {
  const float u = texture->GetScaleU();
  const float v = texture->GetScaleV();
  const float ax = static_cast<float>(x1), ay = static_cast<float>(y1);
  const float bx = static_cast<float>(x2), by = static_cast<float>(y2);
  // Each vertex is x, y, z, u, v. The order zigzags between the y1 and y2 sides because Draw uses
  // a triangle strip; outline order would not fill the rectangle.
  const std::vector<float> quad = {ax, ay, 0.0f, 0.0f, 0.0f, ax, by, 0.0f, 0.0f, v,
                                   bx, ay, 0.0f, u,    0.0f, bx, by, 0.0f, u,    v};
  quadBuffer_ = UploadPlanArray(quad);
  return quadBuffer_ != -1;
}

void CPlanLayoutImage::Draw(int alpha, const float* matrix, const CRenderPass* pass) {
  CGLDIB* texture = picture_ != nullptr ? picture_->GetGLDIB() : nullptr;
  if (texture == nullptr || !texture->HasTexture()) return;
  // This must precede the buffer test below, so that a stale quad is replaced within the same
  // draw.
  if (flags & kPlanFlagStaleBuffers) {
    DropQuad();
    flags &= ~static_cast<uint32_t>(kPlanFlagStaleBuffers);
  }
  // A failed upload leaves -1 here, so the next Draw tries again.
  if (quadBuffer_ == -1 && !BuildQuad(texture)) return;
  CShaderTexture* shader = ShaderTexture();
  if (shader == nullptr) return;
  const bool textureAlpha = (texture->GetFlags() & CGLDIB::kFlagAlpha) != 0;
  // Multiplying before dividing keeps the integer precision: 128 with a displayAlpha of 128 gives
  // 64.
  shader->Draw(pass, matrix, alpha * displayAlpha / 255, quadBuffer_, texture->GetTexture(),
               GL_TRIANGLE_STRIP, 4, textureAlpha ? GL_SRC_ALPHA : -1, GL_ONE_MINUS_SRC_ALPHA, 0);
}
