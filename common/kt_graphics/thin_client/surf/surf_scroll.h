#pragma once
// CSurfScroll (type codes 5, 30, 37, 54) and CSurfScrollDeskTop (61): the scrolling
// container. Its children form content that may be larger than the area; it shows them at
// a content offset kept per layout (0 or negative on each axis), moves that offset by drags,
// flings, paging, the wheel, its bars and the controller's commands, and reports its
// position (20202), which the controller acknowledges with property 0x100000.
//
//   surf_scroll.cpp         configuration, bar layout, offsets, reports, properties, commands
//   surf_scroll_input.cpp   touches, drags, flings, paging, bar presses, wheel, two fingers
//   surf_scroll_render.cpp  drawing: culling, sticky headers, carousel, edge fade, bars
#include <cstdint>

#include "surf.h"

class CDIBDC32;
class CScrollBarVBO;
class CRoundRectVBO;
class CVBO;

// The highlight cursor as the scroll area uses it when it moves to an edge or stops on a
// row; installed by the main window that owns the cursor, absent in a bare toolkit.
struct ScrollCursorHooks {
  // Glide the cursor to a screen rectangle over the duration.
  void (*moveToRect)(const CKTRect& rect, int durationMs) = nullptr;
  // The cursor's current screen rectangle of a layout; false when there is no cursor.
  bool (*currentRect)(int layout, CKTRect* rect) = nullptr;
  // Stop the cursor's glide (its kind-18 animations).
  void (*stopGlide)() = nullptr;
};
void SetScrollCursorHooks(const ScrollCursorHooks& hooks);

namespace ScrollStyle {
constexpr uint32_t kVerticalBar = 0x10000;
constexpr uint32_t kHorizontalBar = 0x20000;
constexpr uint32_t kNoCull = 0x40000;
constexpr uint32_t kNoKinetic = 0x200000;
constexpr uint32_t kCoupleLayouts = 0x400000;
constexpr uint32_t kCoupleProportional = 0x800000;
constexpr uint32_t kAutoStack = 0x1000000;
constexpr uint32_t kBarsIgnorePresses = 0x2000000;
constexpr uint32_t kPaging = 0x4000000;
constexpr uint32_t kIndicators = 0x8000000;
constexpr uint32_t kBarsNoFade = 0x10000000;
constexpr uint32_t kSticky = 0x80000000;  // on a child: a section header kept at the top
}  // namespace ScrollStyle

namespace ScrollState {
constexpr uint32_t kSilent = 0x10;
constexpr uint32_t kGeometryChanged = 0x20000;
constexpr uint32_t kTimerRunning = 0x40000;
constexpr uint32_t kPressOffered = 0x10000000;
constexpr uint32_t kMoved = 0x20000000;
constexpr uint32_t kTransformed = 0x40000000;  // on a child: drawn by the carousel turned
}  // namespace ScrollState

// The 18-vertex buffer of the edge fade: the top fade, the view and the bottom fade.
class CEdgeFadeVBO {
 public:
  static constexpr int kVertexCount = 18;
  static constexpr int kFloatsPerVertex = 6;  // x, y, z, u, v, alpha
  static constexpr int kBytes = kVertexCount * kFloatsPerVertex * 4;

  CEdgeFadeVBO() = default;
  virtual ~CEdgeFadeVBO();
  CEdgeFadeVBO(const CEdgeFadeVBO&) = delete;
  CEdgeFadeVBO& operator=(const CEdgeFadeVBO&) = delete;

  // Rebuilds the vertices (and uploads them when `upload`) only when the view, content,
  // offset or fade record differs from the last build. 1 when rebuilt. `flipV` turns the
  // texture rows over, for a frame buffer whose first row is the content's bottom.
  int Update(int w, int h, int cw, int ch, const uint8_t record[12], int x, int y,
             bool upload = true, bool flipV = false);
  static void WriteQuad(float* out, float x, float y, float width, float height, float alphaTop,
                        float alphaBottom, float vTop, float vBottom);
  const float* GetVertices() const { return m_vertices; }
  uint32_t GetBuffer() const { return m_buffer; }
  // After a context loss: the name is dropped undeleted and the next update uploads anew.
  void ForgetGLBuffer() {
    m_buffer = 0xFFFFFFFFu;
    m_uploaded = false;
  }

 private:
  uint32_t m_buffer = 0xFFFFFFFFu;
  int m_key[7] = {0, 0, 0, 0, 0, 0, 0};
  uint8_t m_record[12] = {};
  bool m_built = false;
  bool m_uploaded = false;
  float m_vertices[kVertexCount * kFloatsPerVertex] = {};
};

class CSurfScroll : public CSurf {
 public:
  struct ScrollBar {
    uint32_t imageId = 0;
    int width = 0;
    int margin = 0;
    int insetStart = 0;
    int insetEnd = 0;
    int startCap = 0;
    int endCap = 0;
    int reportStep = 0;
    int thumbLength = 0;
    uint32_t shown = 0;
    CDIBDC32* image = nullptr;
    CScrollBarVBO* thumbShape = nullptr;
    CVBO* topIndicator = nullptr;
    CVBO* bottomIndicator = nullptr;
    CKTRect track;
    int thumbPosition = 0;
    uint32_t flags = 0;
  };
  // Per layout: focus half-width F, transition width H, maximum shift M, alpha at full
  // distance A, maximum rotation R, scale at full distance S (per mille).
  struct Carousel {
    int focus = 0;
    int transition = 0;
    int shift = 0;
    int alpha = 0;
    int rotation = 0;
    int scale = 0;
  };
  // Top and bottom fade heights, then the alphas: top outer, top inner, bottom inner,
  // bottom outer.
  struct EdgeFade {
    int top = 0;
    int bottom = 0;
    uint8_t alphas[4] = {0, 0, 0, 0};
  };
  struct Point {
    int x = 0;
    int y = 0;
  };
  struct Sample {
    int vx = 0;
    int vy = 0;
    int64_t time = 0;
  };

  static constexpr int kLinkedCount = 4;
  static constexpr int kSampleCount = 32;
  static constexpr int kLargeContent = 1000000;

  CSurfScroll(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfScroll() override;

  // ---- Overrides ----
  int LocalToScreenX(int layout, int value, int extra) override;
  int LocalToScreenY(int layout, int value, int extra) override;
  using CSurf::SetRect;
  int SetRect(int layout, const CKTRect& rect, int quiet) override;
  CKTRect GetRootRectInLocal(int layout, const CKTRect& rect) override;
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  int HitTest(int layout, int x, int y, CClipStack* clip) override;
  int OnMouseWheel(int layout, int x, int y, int delta) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTwoFingerMove(int layout, int x1, int y1, int x2, int y2, int flags) override;
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTwoFingerDown(int layout, int x1, int y1, int x2, int y2, int flags,
                      CClipStack* clip) override;
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void AnimateCommand(int code, int a, int b, int durationMs) override;
  int ScrollIntoView(CSurf* descendant) override;
  void ScrollToPosition(int layout, int position, int second, int minimum, int fourth,
                        int maximum, int sixth) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  CSurfAnimation* OnAnimationEnd(CSurfAnimation* animation) override;
  int OnAllAnimationsEnd() override;
  void OnTimer() override;
  void ScrollByPage(int layout, int direction) override;
  void MoveToEdge(int layout, int edge, int rowHeight, const CKTRect& rect) override;

  int OnGLContextLost() override;
  void OnGLContextRestored() override;

  // ---- Added virtual operations ----
  virtual void DrawHorizontalScrollBar(int alpha, CClipStack* clip, const Matrix4 matrix,
                                       CRenderPass* pass);
  virtual void DrawVerticalScrollBar(int alpha, CClipStack* clip, const Matrix4 matrix,
                                     CRenderPass* pass);

  // ---- Used by the launcher's lists ----
  void SetContentSize(int layout, int width, int height);
  void ClampScroll(int layout);

  // ---- Offsets, bars and reports ----
  void LayoutScrollBar(int layout, ScrollBar* bar, int orientation);
  void FadeScrollBars(int target);
  void SendScrollEvent(int layout);
  void PlacePinnedHeader(int layout);
  int HitScrollBar(int layout, int x, int y, ScrollBar* bar, int orientation);
  Point EstimateVelocity();
  void SnapToPage(int kind, int offset, int page, int velocity, int minimum, int unused);
  void SendTouchEvent(int x, int y, int pressed);
  int DrawWithEdgeFade(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass);
  void UpdateEdgeIndicators(int layout);
  int HasContentAbove(int layout);
  int HasContentBelow(int layout);

  // ---- Read access (tests, the launcher) ----
  Point GetOffset(int layout) const { return m_offset[Li(layout)]; }
  Point GetTargetOffset(int layout) const { return m_target[Li(layout)]; }
  Point GetContentSize(int layout) const { return m_content[Li(layout)]; }
  Point GetLookAhead() const { return m_lookAhead; }
  Point GetReported() const { return m_reported; }
  int IsReportArmed() const { return m_reportArmed; }
  int GetDragMode() const { return m_dragMode; }
  int GetAxisMode() const { return m_axisMode; }
  int GetBarAlpha() const { return m_barAlpha; }
  int GetBarsOpacity() const { return m_barsOpacity; }
  int GetPinnedHeaderId() const { return m_pinnedHeaderId; }
  int GetLinkedId(int index) const { return m_linkedIds[index & 3]; }
  int GetScrollType() const { return m_scrollType; }
  int GetOverhangTop() const { return m_overhangTop; }
  int GetOverhangBottom() const { return m_overhangBottom; }
  int GetPressHoldTime() const { return m_pressHoldTime; }
  int GetStealWindow() const { return m_stealWindow; }
  int GetAlwaysClip() const { return m_alwaysClip; }
  const ScrollBar& GetBar(int orientation) const { return orientation == 0 ? m_vbar : m_hbar; }
  const Carousel& GetCarousel(int layout) const { return m_carousel[Li(layout)]; }
  const EdgeFade& GetEdgeFade(int layout) const { return m_edgeFade[Li(layout)]; }
  int GetIndicatorAlpha(int bottom) const { return bottom ? m_bottomIndicatorAlpha : m_topIndicatorAlpha; }
  // Whether the edge fade of a layout gave up on a frame buffer too large for the GL.
  bool EdgeFadeFailed(int layout) const { return m_edgeFadeFailedKey[2] == layout; }
  CEdgeFadeVBO* GetEdgeFadeBuffer() const { return m_pEdgeFade; }

 protected:
  static int Li(int layout) { return layout == 1 ? 1 : 0; }
  int CurrentLayout() const;
  static void ReadScrollBar(ScrollBar* bar, CKTMSG* msg);
  void ResetScrollBar(ScrollBar* bar);
  void ReleaseBar(ScrollBar* bar);
  // The linked or bound surface of an id, looked up at each use: a cached pointer would
  // outlive a deletion.
  CSurf* ResolveLinked(int id);
  bool OffsetAnimationRuns(int layout);
  bool ContentScrollable(int layout) const;
  int ThumbFromOffset(int offset, int trackLength, int thumbLength, int range) const;
  void UpdateVerticalThumb(int layout);
  void UpdateHorizontalThumb(int layout);
  void SetOffsetX(int layout, int value);
  void SetOffsetY(int layout, int value);
  CSurf* FindPinnedHeader();
  CKTRect ChildClipRect(int layout, bool withHeaderBand);
  // Child points: the point in a child's coordinates (and the pinned form of a sticky child).
  int ChildX(CSurf* child, int layout, int x) const;
  int ChildY(CSurf* child, int layout, int y, bool pinned) const;
  void ReleaseChildrenAfterDrag(int layout, int x, int y);
  CSurf* ClosestToCentre(int layout);
  void DrawChildren(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass,
                    int layout, int w, int h);
  void DrawCarousel(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass,
                    int layout);
  void RunAutoStack(int layout);
  void SendScrollContentSize(int layout);
  void ReleaseEdgeFadeBuffers();

  int m_scrollType;
  Point m_lookAhead;
  Point m_offset[kLayoutCount];
  Point m_target[kLayoutCount];
  Point m_content[kLayoutCount];
  int m_overhangTop = 0;
  int m_overhangBottom = 0;
  int m_dragMode = 0;
  int m_pressKeyFlags = 0;
  Point m_press;
  Point m_lastSample;
  Point m_offsetAtPress;
  Sample m_samples[kSampleCount];
  int m_sampleCount = 0;
  int m_sampleHead = 0;
  int64_t m_lastSampleTime = 0;
  ScrollBar m_vbar;
  int m_vOverlay = 0;
  ScrollBar m_hbar;
  int m_hOverlay = 0;
  int m_barsOpacity = 255;
  int m_topIndicatorAlpha = 0;
  int m_bottomIndicatorAlpha = 0;
  int m_indicatorsShown = 0;
  int m_lastIndicatorOffset = -1;
  int m_barAlpha = 64;
  int m_barAlphaTarget = 64;
  Point m_reported;
  int m_reportArmed = 1;
  int m_pinnedHeaderId = 0;
  Carousel m_carousel[kLayoutCount];
  int m_axisMode = 0;
  int m_linkedIds[kLinkedCount] = {0, 0, 0, 0};
  EdgeFade m_edgeFade[kLayoutCount];
  CEdgeFadeVBO* m_pEdgeFade = nullptr;
  int m_alwaysClip = 0;
  int m_pressHoldTime = 100;
  int m_stealWindow = 0;
  uint32_t m_handOverTick;
  // Layout drawn last (2 before the first draw).
  int m_drawnLayout = 2;
  // Layout, width and height of content for which the edge fade's frame buffer could not
  // be made: the plain path is drawn until they change.
  int m_edgeFadeFailedKey[3] = {0, 0, 2};
};

class CSurfScrollDeskTop : public CSurfScroll {
 public:
  CSurfScrollDeskTop(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
  ~CSurfScrollDeskTop() override;
  // The variant always clips its children by stencil: the record's style cannot drop it.
  void SetStyle(uint32_t style) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void DrawVerticalScrollBar(int alpha, CClipStack* clip, const Matrix4 matrix,
                             CRenderPass* pass) override;
  int OnGLContextLost() override;

  int GetThumbRadius() const { return m_thumbRadius; }
  uint32_t GetThumbColor() const { return m_thumbColor; }
  uint32_t GetTrackColor() const { return m_trackColor; }

 private:
  CRoundRectVBO* m_pThumb = nullptr;
  int m_thumbRadius = 4;
  uint32_t m_thumbColor = 0xFFFFFFFF;
  uint32_t m_trackColor = 0xFF0000FF;
};

void RegisterScrollSurfClasses();
