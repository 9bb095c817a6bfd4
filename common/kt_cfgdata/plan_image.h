#pragma once
// CPlanLayoutImage (kind 6): a picture lying flat on the plan in an axis-aligned rectangle,
// typically a scanned floor plan under the drawn geometry. The picture is a resource of the
// cache, named by its content hash, decoded as PNG or JPEG and drawn as one textured quad.
#include <cstdint>

#include "plan_entity.h"

class CDIBDC32;
class CGLDIB;

// Parses the first 32 characters of a hash text into 16 bytes; false for a shorter text or
// a character that is not a hexadecimal digit (such a text never names a file).
bool ParsePlanHash(const CKTString& text, uint8_t hash[16]);

class CPlanLayoutImage : public CPlanLayoutEntity {
 public:
  // The quad: four vertices of x, y, z, u, v.
  static constexpr int kQuadBytes = 80;

  explicit CPlanLayoutImage(CPlanLayout* owner);
  ~CPlanLayoutImage() override;

  bool ReadFile(CKTFile& file, int version, int mode) override;
  bool WriteFile(CKTFile& file, int version, int mode) override;
  bool IsValid() override { return true; }
  int GetRenderClass() override { return kRenderOpaque; }
  void Draw(int alpha, const float* matrix, const CRenderPass* pass) override;
  void DrawSolid(int, const float*, const CRenderPass*, int) override {}
  // The context is gone with its names: the quad is forgotten, never deleted.
  void ResetGLCache() override { quadBuffer_ = -1; }

  void Move(int32_t dx, int32_t dy);
  void SetCorner(int corner, int32_t x, int32_t y);
  // (x1, y1), (x2, y1), (x2, y2), (x1, y2), (x1, y1).
  void GetOutline(PlanScreenPoint points[5]) const;
  // Builds the quad for the texture with the current corners; false without a GL name.
  bool BuildQuad(CGLDIB* texture);

  void SetHashText(const CKTString& text) { hashText_ = text; }
  const CKTString& GetHashText() const { return hashText_; }
  CDIBDC32* GetPicture() const { return picture_; }
  int quadBuffer() const { return quadBuffer_; }

  int32_t x1 = 0;
  int32_t y1 = 0;
  int32_t x2 = 250;
  int32_t y2 = 250;

 private:
  void ReleasePicture();
  void LoadPicture();
  // A stale quad goes to the store's queue; the next draw builds a new one.
  void DropQuad();

  CKTString hashText_;
  CDIBDC32* picture_ = nullptr;
  int quadBuffer_ = -1;
};
