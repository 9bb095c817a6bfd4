#pragma once
// CDIBPrimitive: a skin template, two QCF pictures (base and overlay) and a block of
// shading parameters, from which an image of type 11 is computed at a requested height in
// two requested colours. LoadQCF1 and LoadQCF2 turn the bytes of image types 10 and 11
// into store items.
#include <cstddef>
#include <cstdint>

class CAlphaDIB;
class CDIBDC32;
class CGraphicStore;
class CKTMSG;
class CShadeDIB;

class CDIBPrimitive {
 public:
  static constexpr int kBlobHeaderBytes = 16;
  static constexpr int kShadingBytes = 20;
  // Shading flag: the base picture is drawn in one colour.
  static constexpr uint32_t kShadeSolid = 0x10;

  CDIBPrimitive() = default;
  virtual ~CDIBPrimitive();
  CDIBPrimitive(const CDIBPrimitive&) = delete;
  CDIBPrimitive& operator=(const CDIBPrimitive&) = delete;

  // Parses the template blob of `length` bytes; false when L1 or L2 run past it or a
  // picture does not decode.
  bool Load(const uint8_t* blob, size_t length);
  // The 20-byte shading block at the read position.
  void ReadShading(CKTMSG* msg);
  // A new transparent-based picture of the template width and `height` (the default for
  // 0 or below), or null.
  CAlphaDIB* Instantiate(uint32_t color1, uint32_t color2, uint32_t parameter3, int height);

  uint32_t GetId() const { return m_id; }
  void SetPlacement(uint32_t id, uint32_t flags, uint32_t x, uint32_t y) {
    m_id = id;
    m_flags = flags;
    m_x = x;
    m_y = y;
  }
  uint32_t GetWidth() const { return m_width; }
  uint32_t GetHeight() const { return m_height; }
  bool HasBase() const { return m_base != nullptr; }
  bool HasOverlay() const { return m_overlay != nullptr; }
  uint32_t GetShadeFlags() const { return m_shadeFlags; }

 private:
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  CShadeDIB* m_base = nullptr;
  CShadeDIB* m_overlay = nullptr;
  int16_t m_offsetX = 0;
  int16_t m_offsetY = 0;
  uint16_t m_shadeValue = 0;
  uint32_t m_shadeFlags = 0;
  uint16_t m_stretch[4] = {};
  uint32_t m_id = 0;
  uint32_t m_flags = 0;
  uint32_t m_x = 0;
  uint32_t m_y = 0;
};

// Image type 10: the QCF picture, alpha premultiplied. Null with "Error in LoadQCF1".
CDIBDC32* LoadQCF1(const uint8_t* bytes, size_t length);
// Image type 11: a skin instance (template id, colour 1, colour 2, parameter 3, height)
// painted from the store's first template of that id. Null for fewer than 20 bytes, a
// missing template or no picture.
CDIBDC32* LoadQCF2(CGraphicStore* store, const uint8_t* bytes, size_t length);
