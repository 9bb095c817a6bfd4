#pragma once
// Buttons drawn from colours and round shapes instead of state images, with the image
// button's touch side: CSurfRoundButton (type 59: a gradient fill and two fading rings, one
// colour set per state blended in 32 steps) and CSurfButtonExt (types 71 and 82: a rounded
// body in a fill colour with an optional picture, an additive highlight while pressed and an
// outline glow while selected).
#include <cstddef>
#include <cstdint>

#include "surf_button.h"

class CRGBBuf;
class CRGBDIB;
class CRoundRectVBO;

// One layer of a round button's colour set (20 bytes on the wire).
struct RoundButtonLayer {
  uint32_t color0 = 0;
  uint32_t color1 = 0;
  int radius = 0;
  int innerOffset = 0;
  int innerFade = 0;
  int outerFade = 0;
  uint32_t flags = 0;
  static constexpr uint32_t kAdditive = 0x40000;
  bool IsVisible() const { return (color0 >> 24) != 0 || (color1 >> 24) != 0; }
};

// Fill, first ring, second ring.
struct RoundButtonColors {
  RoundButtonLayer layers[3];
};

class CSurfRoundButton : public CSurfButton {
 public:
  static constexpr int kSetBytes = 60;

  // The type code is always 59, whatever the creator passes.
  CSurfRoundButton(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
  ~CSurfRoundButton() override;

  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  int OnGLContextLost() override;

  RoundButtonColors GetCurrentColors() const;
  static RoundButtonLayer BlendColorLayer(const RoundButtonLayer& a, const RoundButtonLayer& b,
                                          int step);
  static RoundButtonColors BlendColorSet(const RoundButtonColors& a, const RoundButtonColors& b,
                                         int step);
  // 0 rest, 1 pressed, 2 selected.
  const RoundButtonColors& GetColorSet(int index) const { return m_sets[index]; }

 protected:
  // Client-made buttons (the launcher's) write their state records in code.
  RoundButtonColors& EditColorSet(int index) { return m_sets[index]; }

 private:
  RoundButtonColors m_sets[3];
  CRoundRectVBO* m_shapes[3] = {nullptr, nullptr, nullptr};
};

class CSurfButtonExt : public CSurfButton {
 public:
  static constexpr int kNoPicture = 0x7FFF;
  static constexpr int kUploadPending = 0x20;
  // Content formats of 20125.
  static constexpr int kFormatJPEG = 2;
  static constexpr int kFormatPNG = 5;

  CSurfButtonExt(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                 int typeCode);
  ~CSurfButtonExt() override;

  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void UpdateContent(int flags, CKTMSG* msg) override;
  int OnGLContextLost() override;
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;

  int GetRadius() const { return m_radius; }
  uint32_t GetFillColor() const { return m_fillColor; }
  uint32_t GetHighlightColor() const { return m_highlightColor; }
  uint32_t GetOutlineColor() const { return m_outlineColor; }
  int GetOutlineWidth() const { return m_outlineWidth; }
  int GetOutlineAlpha() const { return m_outlineAlpha; }
  int GetPictureId() const { return m_pictureId; }
  int GetPictureAlpha() const { return m_pictureAlpha; }
  const CKTRect& GetPictureRect(int layout) const { return m_pictureRect[layout & 1]; }
  CRGBDIB* GetPicture() const { return m_pPicture; }

 private:
  void DropPicture();

  int m_radius = 0;
  uint32_t m_fillColor = 0;
  uint32_t m_highlightColor = 0;
  CRGBDIB* m_pPicture = nullptr;
  int m_pictureFlags = 0;
  int m_pictureAlpha = 0;
  uint32_t m_outlineColor = 0;
  int m_outlineWidth = 0;
  int m_outlineAlpha = 0;
  CRoundRectVBO* m_pOutline = nullptr;
  CKTRect m_pictureRect[kLayoutCount];
  int m_pictureId = kNoPicture;
};

// JPEG bytes to an RGB buffer of 3 bytes a pixel, or null. The program installs the JPEG
// decoder module's (the toolkit does not link it); without one a JPEG leaves no picture.
using PictureJPEGDecoder = CRGBBuf* (*)(const uint8_t* bytes, size_t length);
void SetPictureJPEGDecoder(PictureJPEGDecoder decoder);

// 59, 71, 82.
void RegisterRoundButtonSurfClasses();
