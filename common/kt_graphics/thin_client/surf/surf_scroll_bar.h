#pragma once
// Two small widgets on the scroll machinery:
//   CSurfScrollBar (type code 14): a stand-alone vertical bar bound by id to up to eight
//     content surfaces taller than their parent; it shows the first one's position, pages
//     them by a parent height and moves them while its thumb is dragged (report 20207).
//   CSurfScrollSpinner (type code 46): a picker wheel of items of one height that wraps
//     around, always rests with one item centred and reports the index (20185).
#include <cstdint>

#include "surf.h"
#include "surf_scroll.h"

class CDIBDC32;
class CScrollBarVBO;

class CSurfScrollBar : public CSurf {
 public:
  static constexpr int kMaxBound = 8;

  CSurfScrollBar(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
  ~CSurfScrollBar() override;

  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  int HitTest(int layout, int x, int y, CClipStack* clip) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  int OnGLContextLost() override;

  void UpdateThumb(int layout);
  void ScrollTargets(int layout, int direction);

  // ---- Read access (tests)
  int GetThumbLength(int layout) const { return m_thumbLength[layout == 1 ? 1 : 0]; }
  int GetThumbPosition() const { return m_thumbPosition; }
  int GetActivity() const { return m_activity; }
  int GetCap() const { return m_cap; }
  uint32_t GetPictureId() const { return m_pictureId; }
  int GetBoundIdCount() const { return m_boundIdCount; }
  int GetBoundId(int index) const { return m_boundIds[index & 7]; }
  int IsDragging() const { return m_dragging; }
  bool HoldsPicture() const { return m_picture != nullptr; }

 private:
  int CurrentLayout() const;
  // The bound surfaces found now: ids are resolved at each use, since a cached pointer
  // would outlive a 20115 that deletes the surface.
  int ResolveBound(CSurf* out[kMaxBound]);
  // 64-bit: the alpha comes from the controller's property values unbounded.
  int64_t Engagement() const { return int64_t{m_alpha} * m_activity / 255; }
  bool EnsurePicture();

  int m_thumbLength[kLayoutCount] = {0, 0};
  CDIBDC32* m_picture = nullptr;
  CScrollBarVBO* m_thumbShape = nullptr;
  uint32_t m_pictureId = 0;
  int m_cap = 0;
  int m_boundIds[kMaxBound] = {};
  int m_boundIdCount = 0;
  int m_activity = 0;
  int m_thumbPosition = 0;
  int m_dragging = 0;
  int m_pressX = 0;
  int m_pressY = 0;
  int m_thumbAtPress = 0;
  // What the thumb shape was last built for: width, length, layout.
  int m_shapeKey[3] = {-1, -1, -1};
};

// Built on the scroll area for its offsets, samples and child routing; the operations the
// wheel does not have (paging, edges, the wheel, bars) fall back to the plain surface's.
class CSurfScrollSpinner : public CSurfScroll {
 public:
  static constexpr uint32_t kNoWrap = 0x10000;
  static constexpr uint32_t kDisabled = 0x20000;
  static constexpr uint32_t kLiveEvents = 0x40000;
  static constexpr uint32_t kNoFling = 0x200000;

  CSurfScrollSpinner(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
  ~CSurfScrollSpinner() override;

  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  int HitTest(int layout, int x, int y, CClipStack* clip) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  CSurfAnimation* OnAnimationEnd(CSurfAnimation* animation) override;
  int OnAllAnimationsEnd() override;
  void OnTimer() override;
  // The scroll area's forms of these do not apply to a wheel.
  int SetRect(int layout, const CKTRect& rect, int quiet) override;
  int OnMouseWheel(int layout, int x, int y, int delta) override;
  void AnimateCommand(int code, int a, int b, int durationMs) override;
  int ScrollIntoView(CSurf* descendant) override;
  void ScrollByPage(int layout, int direction) override;
  void MoveToEdge(int layout, int edge, int rowHeight, const CKTRect& rect) override;

  void SelectIndex(int index, int force);
  void SendValue();
  int GetItemCount() const;
  int GetTotalHeight(int layout);

  int GetItemHeight() const { return m_itemHeight; }
  int GetValue() const { return m_value; }
  int GetReportedValue() const { return m_reportedValue; }

 private:
  bool Wraps() const { return (m_style & kNoWrap) == 0; }
  // The offset y at which item `index` is centred in layout l.
  int64_t CentrePosition(int l, int64_t index) const;
  // The offset y of layout l with wrap-around reduced into (-T, 0].
  int64_t ReducedOffset(int l, int64_t total) const;
  // A target moved by whole turns to within half a turn of the offset.
  int64_t NearTarget(int64_t target, int64_t offset, int64_t total) const;
  // The index whose centre is nearest to the view's centre (the settling rule).
  int CentredIndex(int l, int64_t total);

  int m_itemHeight = 0;
  int m_value = 0;
  int m_reportedValue = 0;
};
