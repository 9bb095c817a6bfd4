#pragma once
// CDIBDC32: a graphic-store item, one picture with the controller's id. It owns the
// decoded surface until the picture becomes a texture; references are counted.
#include <atomic>
#include <cstdint>
#include <vector>

#include "ktrect.h"

class CGLDIB;
class CKTDibDC;

class CDIBDC32 {
 public:
  // Flags bits as the controller sends them.
  static constexpr uint32_t kFlagSlices = 0x1;
  static constexpr uint32_t kFlagRowSpans = 0x4;
  // Alpha at or above this counts for the opaque bounds; the spans take any alpha.
  static constexpr uint32_t kBoundsAlphaMin = 16;

  // How a source decodes again (the configurator keeps the data an item came from, so a
  // texture lost with the GL context can be made again).
  enum SourceKind : int {
    kSourcePNG = 0,     // a PNG file
    kSourceQCF = 1,     // a QCF image (type 10)
    kSourceSkin = 2,    // an AddGraphicStore entry of type 11: template id, four parameters
    kSourceDigest = 3,  // the 16-byte digest of a resource-cache entry
    kSourceGIF = 4,     // a GIF file (type 1), decoded as the store first decoded it
  };

  // Takes ownership of `pixels`; the bounds are the whole picture; count 1.
  explicit CDIBDC32(CKTDibDC* pixels);
  CDIBDC32(const CDIBDC32&) = delete;
  CDIBDC32& operator=(const CDIBDC32&) = delete;

  // The pump thread takes references while the UI thread's flush drops them: atomic.
  int AddRef() { return m_refCount.fetch_add(1) + 1; }
  // Deletes the item when the last reference goes; answers the new count.
  int Release();
  int GetRefCount() const { return m_refCount.load(); }

  CKTDibDC* GetDIB() const { return m_pixels; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  const CKTRect& GetBounds() const { return m_bounds; }

  uint32_t GetId() const { return m_id; }
  void SetId(uint32_t id) { m_id = id; }
  uint32_t GetFlags() const { return m_flags; }
  void SetFlags(uint32_t flags) { m_flags = flags; }
  int GetSliceX() const { return m_sliceX; }
  int GetSliceY() const { return m_sliceY; }
  void SetSlices(int x, int y) {
    m_sliceX = x;
    m_sliceY = y;
  }
  const int* GetInsets() const { return m_insets; }
  const uint8_t* GetHash() const { return m_hash; }
  void SetHash(const uint8_t hash[16]);
  bool HasHash(const uint8_t hash[16]) const;

  void SetSizeKey(int size) { m_sizeKey = size; }
  bool HasSizeKey(int size) const { return m_sizeKey == size; }
  int GetSizeKey() const { return m_sizeKey; }

  // The item's texture, made on first use from the pixels (which then go); null when
  // neither exists. UI thread only.
  CGLDIB* GetGLDIB();
  // After a lost GL context: drop the texture without deleting its GL name.
  void ForgetGLTexture();

  // Keeps a copy of the bytes (the old source goes); null or a length below 1 clears it.
  void SetSource(const uint8_t* bytes, int length, int kind);
  bool HasSource() const { return !m_source.empty(); }
  const std::vector<uint8_t>& GetSource() const { return m_source; }
  int GetSourceKind() const { return m_sourceKind; }
  // An item without pixels decodes them again from its source (nothing without one).
  // Any thread that may read the store and the resource cache.
  void LoadDeferred();
  bool HasPixels() const { return m_pixels != nullptr; }

  // A shrunk copy whose longer side is `size` (same id, size key `size`, the same
  // source); null when the picture would not shrink or has no pixels and no source
  // (PNG, GIF or digest) to decode them from.
  CDIBDC32* CreateResized(int size);
  // Box of the pixels with alpha >= 16; the whole picture when none is.
  void ComputeOpaqueBounds();
  // Per row the first and last x of alpha >= 1; (width, width) for an empty row.
  void BuildRowSpans();
  bool HasRowSpans() const { return !m_rowSpans.empty(); }
  // Picture pixels; true everywhere without spans.
  bool HitTest(int x, int y) const;

 protected:
  // Items are released, never deleted directly.
  virtual ~CDIBDC32();

 private:
  struct RowSpan {
    int first;
    int last;
  };

  CKTDibDC* m_pixels = nullptr;
  CGLDIB* m_texture = nullptr;
  int m_sizeKey = 0;
  uint32_t m_id = 0;
  uint32_t m_flags = 0;
  int m_sliceX = 0;
  int m_sliceY = 0;
  std::atomic<int> m_refCount{1};
  int m_width = 0;
  int m_height = 0;
  int m_insets[4] = {};
  CKTRect m_bounds;
  uint8_t m_hash[16] = {};
  std::vector<RowSpan> m_rowSpans;
  std::vector<uint8_t> m_source;
  int m_sourceKind = kSourcePNG;
};
