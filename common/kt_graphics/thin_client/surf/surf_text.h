#pragma once
// CSurfText: the label surface (type codes 6, 24, 51 and 55). The text becomes one
// texture through the current font server and is drawn as one quad each frame; it is
// rendered again only when something that changes its pixels changes. Around that:
// word wrap, shrink to the box, marquee scrolling with soft ends, outlines, a badge (the
// text knocked out of a disc), masking, a caret mode, text-fit groups and a size event.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "fontserver.h"
#include "ktstring.h"
#include "surf.h"

class CGLDIB;
class CVBO;
class CSurfRect;
class CKTDibDC;
class TextFitMeasurer;

namespace TextStyleBits {
constexpr uint32_t kGroupField = 0x70000;
constexpr uint32_t kUnderline = 0x200000;
constexpr uint32_t kResetGroup = 0x1000000;
constexpr uint32_t kApplyGroup = 0x2000000;
constexpr uint32_t kBadge = 0x4000000;
constexpr uint32_t kMasked = 0x8000000;
constexpr uint32_t kTrimmed = 0x10000000;
constexpr uint32_t kCaret = 0x20000000;
constexpr uint32_t kReportSize = 0x40000000;
}  // namespace TextStyleBits

// The marquee strip: the text texture shown through a window of the layout's width, with
// fades at both ends, scrolled by `offset` pixels.
class CMarqueeVBO {
 public:
  static constexpr int kMaxVertices = 8;
  static constexpr int kFloatsPerVertex = 6;

  CMarqueeVBO() = default;
  // Queues the buffer for deletion on the UI thread.
  virtual ~CMarqueeVBO();
  CMarqueeVBO(const CMarqueeVBO&) = delete;
  CMarqueeVBO& operator=(const CMarqueeVBO&) = delete;

  // Computes the vertices (and uploads them when a GL context is current); nothing when
  // all five inputs equal the last build's and a buffer exists.
  void Build(int width, int height, const CGLDIB* texture, int leftFade, int rightFade,
             int offset);
  // The vertices alone, without GL (Build uses it; tests read it).
  void ComputeVertices(int width, int height, int textureWidth, int textureHeight, float su,
                       float sv, int leftFade, int rightFade, int offset);

  int GetBuffer() const { return m_buffer; }
  // After a lost context: drop the name without deleting it; the next Build makes another.
  void ForgetGLBuffer() { m_buffer = -1; }
  int GetVertexCount() const { return m_vertexCount; }
  const float* GetVertex(int index) const { return m_vertices[index]; }
  int phase = 0;  // 0 idle, 1 waiting, 2 forward, 4 waiting to go back, 3 back
  int offset = 0;

 private:
  int m_buffer = -1;
  int m_key[5] = {0, 0, 0, 0, 0};
  float m_vertices[kMaxVertices][kFloatsPerVertex] = {};
  int m_vertexCount = 0;
};

class CSurfText : public CSurf {
 public:
  CSurfText(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfText() override;

  int OnGLContextLost() override;
  int SetRect(const CKTRect& rect, int layout) override;
  int SetRect(int layout, const CKTRect& rect, int quiet) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchCancel(int layout, int x, int y) override;
  void NotifyTree(int a, int b) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  CSurfAnimation* OnAnimationEnd(CSurfAnimation* animation) override;
  void OnTimer() override;
  void GetSize(int layout, int* width, int* height) override;
  int GetHeight(int layout, int width) override;
  void OnCommand(CKTMSG* msg) override;
  void MeasureText(int layout, int x, int y, CKTRect* bounds) override;
  void Detach() override;

  // Added operations.
  virtual void SetText(const CKTString& text);
  virtual int FitFontSize(int layout);
  // FitFontSize of a text of `configuredSize` in `width`, each font-server call made
  // through `measurer`; -1 when the measurer gave up.
  static int FitFontSizeWith(const CKTString& text, int configuredSize, int width,
                             TextFitMeasurer* measurer);
  virtual void GetDisplayText(CKTString* out);
  virtual void AdjustTextStyle(TextStyle* style);

  void RenderGlyphs(int layout);
  void DrawMarquee(int alpha, const Matrix4 matrix, CRenderPass* pass);
  void SendTextSize();
  void SetCaretIndex(int index);
  // Draws the text into a software surface at (x, y) of it (the measured size first).
  void DrawTextDirectTo(int layout, int x, int y, int alpha, CKTDibDC* target);

  // The text's bounds grown by MeasureText: valid once a text with a size was measured.
  struct MeasureBounds {
    bool valid = false;
    int left = 0, top = 0, right = 0, bottom = 0;
  };
  void MeasureInto(int layout, int x, int y, MeasureBounds* bounds);

  const CKTString& GetText() const { return m_text; }
  uint32_t GetColor() const { return m_color; }
  int GetConfiguredSize() const { return m_configuredSize; }
  int GetLayoutSize(int layout) const { return m_sizePerLayout[layout & 1]; }
  void SetLayoutSize(int layout, int size);
  // Counts configuration changes that set the sizes (a group's result for an older one
  // is dropped).
  uint32_t GetConfigCount() const { return m_configCount; }
  // Applied groups still measuring this text: it is not drawn at its configured size
  // meanwhile.
  int GetFitsWaiting() const { return m_fitsWaiting.load(); }
  void AddFitsWaiting(int count) { m_fitsWaiting += count; }
  int GetExactSize() const { return m_exactSize; }
  int GetAlignment() const { return m_alignment; }
  int GetFitMode() const { return m_fitMode; }
  int GetLineLimit() const { return m_lineLimit; }
  int GetCaretIndex() const { return m_caretIndex; }
  int GetOutlineKind() const { return m_outlineKind; }
  int GetOutlineWidth() const { return m_outlineWidth; }
  uint32_t GetOutlineColor() const { return m_outlineColor; }
  int GetNaturalWidth() const { return m_naturalWidth; }
  int GetDrawnWidth() const { return m_drawnWidth; }
  int GetDrawnHeight() const { return m_drawnHeight; }
  int GetMiddle() const { return m_middle; }
  const CGLDIB* GetTexture() const { return m_pTexture; }
  const CMarqueeVBO* GetMarquee() const { return m_pMarquee; }
  // Fills the request for a layout as the render does before AdjustTextStyle.
  void FillTextStyle(int layout, TextStyle* style) const;
  // Horizontal offset of the drawn text in the layout by the alignment.
  int AlignOffsetX(int layout) const;
  // The caret's x for a prefix of `count` characters (-1 = the whole text).
  int CaretX(int layout, int count);

  static constexpr int kMarqueeAnimation = 55;
  static constexpr int kColorAnimation = 39;

 protected:
  void MeasureWithFallback(int layout, const CKTString& text, TextExtent* out, int flags);
  // MeasureWithFallback's width (flags 0) of every prefix of `units`, the empty one first.
  void MeasurePrefixesWithFallback(int layout, const std::u16string& units,
                                   std::vector<int32_t>* widths);
  void DrawCaret(int alpha, CClipStack* clip, CRenderPass* pass);
  void StartMarqueeTimer(int ms);

  CKTString m_text;
  uint32_t m_color = 0;
  int m_configuredSize = 0;
  int m_sizePerLayout[2] = {0, 0};
  int m_exactSize = 0;
  int m_alignment = 0;
  int m_fitMode = 0;
  int m_lineLimit = 0;
  int m_caretIndex = -1;
  CGLDIB* m_pTexture = nullptr;
  CVBO* m_pQuad = nullptr;
  int m_outlineKind = 0;
  int m_outlineWidth = 0;
  uint32_t m_outlineColor = 0;
  int m_naturalWidth = 0;
  int m_drawnWidth = 0;
  int m_drawnHeight = 0;
  int m_middle = 0;
  int m_reportedWidth = 0;
  int m_reportedHeight = 0;
  CMarqueeVBO* m_pMarquee = nullptr;
  CSurfRect* m_pCaret = nullptr;
  int m_lastDrawLayout = -1;
  bool m_caretTimer = false;
  uint32_t m_configCount = 0;
  std::atomic<int> m_fitsWaiting{0};
};

// Codes 6, 24, 51 and 55, and the main window's text-fit binding.
void RegisterTextSurfClasses();
