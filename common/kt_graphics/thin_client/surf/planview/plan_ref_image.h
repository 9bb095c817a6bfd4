#pragma once
// The plan editor's reference picture (a scanned floor drawing laid flat under the plan,
// moved, turned and scaled by its handles) and its two anchors, which are the first
// level's stored plan points.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "floatrect.h"

class CRGBBuf;
class CRGBDIB;
class CPlanLayout;

// x, y, z of the centre, rotation in degrees about Z, scale = width in world units; also
// the controller's form of the placement.
struct RefImagePlacement {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float rotation = 0.0f;
  float scale = 0.0f;
};

// Where an anchor finds the level it edits: asked at every use, since a new configuration
// deletes the levels.
class CRefAnchorLevelSource {
 public:
  virtual ~CRefAnchorLevelSource() = default;
  virtual CPlanLayout* GetAnchorLevel() = 0;
};

class CRefImage {
 public:
  static constexpr int kHandleMove = 2;
  static constexpr int kHandleRotate = 4;
  static constexpr int kHandleScale = 5;
  static constexpr uint32_t kHandleColour = 0x8000ff00u;

  // Takes the picture; `jpeg` are the bytes it was decoded from, kept for the editor to
  // decode again after a lost context (the picture itself is dropped once uploaded).
  CRefImage(CRGBBuf* picture, const RefImagePlacement& placement, std::vector<uint8_t> jpeg = {});
  virtual ~CRefImage();
  CRefImage(const CRefImage&) = delete;
  CRefImage& operator=(const CRefImage&) = delete;

  CFloatRect GetHandleRect(int kind, const float* plan, int width, int height) const;
  void DrawHandles(const float* overlay, const float* plan, int width, int height);
  int OnTouchDown(int x, int y, const float* plan, int width, int height);
  int DragTo(int x, int y, const float* plan, int width, int height);
  int EndDrag();
  // UI thread, inside a frame.
  void Draw(const float* plan);
  // The GL names belong to a lost context: forgotten. A picture already uploaded is then
  // drawn no more; its bytes (GetBytes) make it again.
  void ForgetGL();
  const std::vector<uint8_t>& GetBytes() const { return m_jpeg; }
  // Takes the band textures of the picture this one replaces (it keeps none): the bands
  // upload into them where the sizes match, so that no frame makes and drops a picture's
  // worth of textures at once; those left over go once this picture is up.
  void TakeTexturesOf(CRefImage* old);
  int GetSpareTextureCount() const { return static_cast<int>(m_spare.size()); }

  const RefImagePlacement& GetPlacement() const { return m_placement; }
  const RefImagePlacement& GetStartPlacement() const { return m_start; }
  unsigned GetWidth() const { return m_width; }
  unsigned GetHeight() const { return m_height; }
  int GetDragMode() const { return m_dragMode; }
  // The first band's quad and texture (-1 before the first draw and after a lost context).
  int GetQuadBuffer() const { return m_bands.empty() ? -1 : m_bands[0].quad; }
  int GetTexture() const;
  int GetBandCount() const { return static_cast<int>(m_bands.size()); }
  int GetBandTexture(int band) const;
  // The decoded picture until its first upload, else null.
  CRGBBuf* GetPicture() const { return m_picture; }
  // Its bands are being uploaded, one a frame; it is drawn once all are there.
  bool IsUploading() const { return m_picture != nullptr && !m_bands.empty(); }
  bool IsPlaced() const;

 private:
  // A band of rows of the picture in a texture of its own: a texture of many megapixels
  // costs a software rasteriser about a second to allocate, a band a few milliseconds.
  struct Band {
    CRGBDIB* texture = nullptr;
    int quad = -1;
    int firstRow = 0;
    int rows = 0;
  };
  void UploadNextBand();
  void DropBands(bool contextLost);
  static void DropTexture(CRGBDIB* texture, bool contextLost);

  CRGBBuf* m_picture;
  std::vector<Band> m_bands;
  std::vector<CRGBDIB*> m_spare;  // the replaced picture's textures, the next band's last
  unsigned m_width = 0;
  unsigned m_height = 0;
  RefImagePlacement m_placement;
  RefImagePlacement m_start;
  int m_dragMode = 0;
  float m_startWorld[3] = {0.0f, 0.0f, 0.0f};
  std::vector<uint8_t> m_jpeg;
};

class CRefAnchor {
 public:
  static constexpr int kDragMove = 2;

  CRefAnchor(CRefAnchorLevelSource* source, int index);
  virtual ~CRefAnchor();
  CRefAnchor(const CRefAnchor&) = delete;
  CRefAnchor& operator=(const CRefAnchor&) = delete;

  // The level's plan point of this anchor (z 0); (0, 0, 0) without a level or for another
  // index.
  void GetPoint(float* out) const;
  CFloatRect GetHandleRect(const float* plan, int width, int height) const;
  void DrawHandle(const float* overlay, const float* plan, int width, int height);
  int OnTouchDown(int x, int y, const float* plan, int width, int height);
  int DragTo(int x, int y, const float* plan, int width, int height);
  int EndDrag();
  void DrawCross(const float* plan);
  void ForgetGL() { m_cross = -1; }

  int GetIndex() const { return m_index; }
  int GetDragMode() const { return m_dragMode; }
  int GetCrossBuffer() const { return m_cross; }

 private:
  CPlanLayout* Level() const;
  bool HasPoint() const;

  CRefAnchorLevelSource* m_source;
  int m_index;
  int m_cross = -1;
  int m_dragMode = 0;
  float m_startWorld[3] = {0.0f, 0.0f, 0.0f};
  float m_startPoint[2] = {0.0f, 0.0f};
};

// A GL array buffer of static vertices (the bound buffer is kept); -1 when GL gives no name.
int UploadPlanStaticBuffer(const float* vertices, int bytes);
// The name to the graphic store's deletion queue (the UI thread deletes it); -1 after.
void QueuePlanBufferDelete(int* name);

// The world point under (x, y) on the plane z = 0; false without one (a parallel ray, a
// view without area, a singular transform).
bool RefPointOnFloor(const float* plan, int width, int height, int x, int y, float* out);
