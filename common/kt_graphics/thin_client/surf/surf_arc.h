#pragma once
// Ring gauges the controller drives by numbers alone: it sends angles and colours, the
// surfaces draw and animate them.
//   CSurfArc1 (type 29): a ring arc of one colour from a software alpha mask.
//   CSurfArc2 (types 44 and 81): up to 16 coloured angular segments with colour sweeps
//     from a software RGBA texture; 81 adds a radial glow and rounded segment ends.
//   CSurfArc3 (type 67): the arc program of the round-rect shader over a triangle fan
//     whose vertex colours give the sweep.
// Textures and buffers are built and deleted only inside Draw, on the UI thread.
#include <cstdint>
#include <vector>

#include "surf.h"

class CGLDIB;
class CVBO;

// The software ring shared by the two texture arcs, free of GL so that tests and the
// benchmark can build it directly.
namespace arcring {

// Side of the square texture for an outer radius: 2R + 1 rounded up to a multiple of 4.
int TextureSide(int radius);
// Coverage 0..255 of a distance in sixteenths of a pixel against the ring's bounds.
int Coverage(int64_t distance, int inner, int outer);
// The single-colour mask: side x side bytes (side = TextureSide(radius)); false when the
// radius is below 2.
bool BuildArc1Mask(int radius, int thickness, int start, int sweep, std::vector<uint8_t>* out);

struct Arc2Segment {
  int start = 0;  // tenths of a degree, as configured
  int end = 0;
  uint32_t colorA = 0;  // 0x00BBGGRR
  uint32_t colorB = 0;
};

struct Arc2Shape {
  bool extended = false;  // type 81: glow and rounded ends
  int thickness = 0;      // as configured, pixels of the full radius
  std::vector<Arc2Segment> segments;
  int glowStart = 0;  // per cent of the outer radius
  int glowEnd = 0;
  int glowAlphaStart = 0;
  int glowAlphaEnd = 0;
  uint32_t glowColor = 0;
};

// Texture radius for a rect radius (at most 128), and the thickness scaled to it.
void Arc2Radius(int radius, int thickness, int* textureRadius, int* textureThickness);
// The RGBA texture (0xAABBGGRR words, side x side) for the rect radius; the distance
// table is kept by the caller between builds. False when the texture radius is below 2.
bool BuildArc2Texture(const Arc2Shape& shape, int radius, std::vector<int>* table,
                      int* tableSide, std::vector<uint32_t>* out);
// Over(dst, src) on 0xAABBGGRR words.
uint32_t Over(uint32_t dst, uint32_t src);

}  // namespace arcring

class CSurfArc1 : public CSurf {
 public:
  static constexpr int kTypeCode = 29;
  static constexpr uint32_t kStyleAdditive = 0x40000;

  CSurfArc1(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code);
  ~CSurfArc1() override;

  int OnGLContextLost() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  // Colour of layout 0 and 1 (3 bytes each), u8 thickness, i16 start, i16 sweep (degrees).
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  // 0x1000000 animates the start, 0x2000000 the sweep (degrees).
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;

  int GetStart() const { return m_start; }
  int GetSweep() const { return m_sweep; }
  int GetThickness() const { return m_thickness; }
  uint32_t GetColor(int layout) const { return m_color[layout & 1]; }
  bool RebuildPending() const { return m_rebuild; }
  const CGLDIB* GetMask() const { return m_pMask; }
  int MaskBuilds() const { return m_builds; }

 private:
  void DropTexture();

  uint32_t m_color[kLayoutCount] = {0, 0};
  int m_thickness = 0;
  int m_start = 0;
  int m_sweep = 0;
  CGLDIB* m_pMask = nullptr;
  CVBO* m_pQuad = nullptr;
  bool m_rebuild = true;
  bool m_loggedTooLarge = false;
  int m_builds = 0;
};

class CSurfArc2 : public CSurf {
 public:
  static constexpr int kPlainCode = 44;
  static constexpr int kExtendedCode = 81;
  static constexpr int kMaxSegments = 16;

  CSurfArc2(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code);
  ~CSurfArc2() override;

  int OnGLContextLost() override;
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  // i32 thickness, i32 count, entries of i32 start, i32 end (tenths), colour A, colour B;
  // type 81 then glow start and end (per cent), alpha at start and end, u32 glow colour.
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  // 0x3000000 .. 0x8000000: start / end angle of segments 0 .. 2.
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;

  const arcring::Arc2Shape& GetShape() const { return m_shape; }
  bool RebuildPending() const { return m_rebuild; }
  const CGLDIB* GetTexture() const { return m_pTexture; }
  int TextureBuilds() const { return m_builds; }

 private:
  void DropTexture();

  arcring::Arc2Shape m_shape;
  CGLDIB* m_pTexture = nullptr;
  CVBO* m_pQuad = nullptr;
  // Distances of one quadrant, kept between builds.
  std::vector<int> m_distances;
  int m_distanceSide = 0;
  bool m_rebuild = true;
  int m_builds = 0;
};

class CSurfArc3 : public CSurf {
 public:
  static constexpr int kTypeCode = 67;
  static constexpr int kFloatsPerVertex = 11;

  CSurfArc3(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code);
  ~CSurfArc3() override;

  int OnGLContextLost() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  // i32 blend mode, i32 flags, i16 (ignored), i16 thickness, i16 fade, i16 start, i16 sweep
  // (degrees), i16 interior alpha, i16 count, count colours.
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  // 0x1000000 start, 0x2000000 sweep (degrees), 0x3000000 every colour.
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;

  // The fan's vertices for a layout rect of w x h (colour count + 1 vertices of 11 floats).
  std::vector<float> BuildFan(int width, int height) const;

  int GetStart() const { return m_start; }
  int GetSweep() const { return m_sweep; }
  int GetThickness() const { return m_thickness; }
  int GetFade() const { return m_fade; }
  int GetInteriorAlpha() const { return m_interiorAlpha; }
  int GetBlendMode() const { return m_blendMode; }
  int GetFlags() const { return m_flags; }
  const std::vector<uint32_t>& GetColors() const { return m_colors; }
  int GetBuffer() const { return m_buffer; }

 private:
  void DropBuffer();

  std::vector<uint32_t> m_colors;
  int m_ignored = 10;
  int m_thickness = 1;
  int m_interiorAlpha = 0;
  int m_fade = 1;
  int m_start = 0;
  int m_sweep = 1800;
  int m_builtWidth = 0;
  int m_builtHeight = 0;
  int m_buffer = -1;
  int m_blendMode = 0;
  int m_flags = 0;
  bool m_rebuild = true;
};

void RegisterArcSurfClasses();
