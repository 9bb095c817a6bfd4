#pragma once
// Two arrangements on the image button: the button bar (type 12), one set of state images
// for a strip whose buttons (type 13, made by the bar) each show the part of the images
// under them, and the tool-bar button (types 8, 23, 31), a flat bevelled rectangle with a
// vertical gradient and a one-pixel border per state.
#include <cstdint>

#include "surf_button.h"

class CSurfButtonBar : public CSurf {
 public:
  CSurfButtonBar(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);

  // Type 13 only.
  CSurf* CreateChild(int typeCode, int id, const CKTRect& rect0, const CKTRect& rect1) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;

  // Normal, pressed, selected, fourth of a layout.
  const int* GetIds(int layout) const { return m_ids[layout & 1]; }

 private:
  int m_ids[kLayoutCount][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
};

class CSurfButtonBarButton : public CSurfButton {
 public:
  CSurfButtonBarButton(CSurfButtonBar* bar, int id, const CKTRect& rect0, const CKTRect& rect1);

  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void ReloadGraphics() override;
  CVBO* CreateImageVBO(int layout, CDIBDC32* image) override;

  // The texture u of bar position p for a bar of width W, caps L and R of an image I pixels
  // wide whose used texture fraction is U. The position is held to 0..W; the caller makes
  // sure that I and the middle span W - R - L are positive.
  static float MapBarToTexture(float p, float W, float L, float R, float I, float U);

 private:
  CSurfButtonBar* m_pBar;
};

// The vertex buffer of one tool-bar rectangle: five quads (body, top, bottom, left and right
// border strips) of two triangles, 30 vertices of 16 bytes.
class CToolBarImage {
 public:
  static constexpr int kVertexCount = 30;
  static constexpr int kVertexBytes = 16;
  static constexpr int kBufferBytes = kVertexCount * kVertexBytes;

  // Colours 0x00BBGGRR: body top, body bottom, border top, border bottom.
  CToolBarImage(const uint32_t colors[4], int bodyAlpha, int borderAlpha, int width, int height);
  virtual ~CToolBarImage();
  CToolBarImage(const CToolBarImage&) = delete;
  CToolBarImage& operator=(const CToolBarImage&) = delete;

  // Marks the buffer for rebuilding only when the size differs.
  void SetSize(int width, int height);
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, bool additive);
  // Forgets the buffer without deleting it (a lost context).
  void Reset() { m_buffer = -1; }
  // The 480 bytes of the buffer.
  void BuildVertices(uint8_t out[kBufferBytes]) const;
  int GetBuffer() const { return m_buffer; }
  bool NeedsRebuild() const { return (m_flags & 1) != 0; }

 private:
  uint32_t m_colors[4];
  int m_bodyAlpha;
  int m_borderAlpha;
  int m_buffer = -1;
  int m_width;
  int m_height;
  int m_flags = 0;
};

class CSurfToolBarButton : public CSurfButton {
 public:
  enum State { kRest = 0, kSelectedState = 1, kPressedState = 2 };

  CSurfToolBarButton(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                     int typeCode);
  ~CSurfToolBarButton() override;

  using CSurfButton::SetRect;
  int SetRect(int layout, const CKTRect& rect, int quiet) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  int HitTest(int layout, int x, int y, CClipStack* clip) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  // Its cells forget their buffers; the image button's part (state images) is not its own.
  int OnGLContextLost() override;
  // The one operation the tool-bar button adds to the image button's: it takes a value and
  // does nothing; kept so that a class deriving from it has the slot to fill.
  virtual void OnToolBarValue(int /*value*/) {}

  int GetOwnTypeCode() const { return m_ownType; }
  uint32_t GetColor(int state, int index) const { return m_colors[state][index]; }
  int GetBodyAlpha(int state) const { return m_bodyAlpha[state]; }
  int GetBorderAlpha(int state) const { return m_borderAlpha[state]; }
  CToolBarImage* GetImage(int state) const { return m_images[state]; }

 private:
  void DropImages();
  CToolBarImage* ImageFor(int state, int layout);

  int m_ownType;
  int m_bodyAlpha[3] = {255, 255, 255};
  int m_borderAlpha[3] = {255, 255, 255};
  uint32_t m_colors[3][4] = {};
  CToolBarImage* m_images[3] = {nullptr, nullptr, nullptr};
};

// 12 (13 through the bar), 8, 23, 31.
void RegisterButtonBarSurfClasses();
