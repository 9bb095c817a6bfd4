#pragma once
// CSurfButton (type codes 4, 26, 27, 48, 53): the push button. Up to three state images
// from the graphic store (normal, pressed, selected) cross-faded in 32 steps; presses,
// releases and auto-repeats reported with 20201; optionally dragged along its parent as a
// slider knob (reported with 20207) that may drive the output volume.
//
// The round, picture, bar and tool-bar buttons derive from it and keep its touch side.
#include <cstdint>

#include "surf.h"

class CDIBDC32;
class CSurfAnimation;

// Style bits a button reads (the base class keeps its own meaning of the bits it uses).
namespace ButtonStyle {
constexpr uint32_t kStartsSelected = 0x2;
constexpr uint32_t kHitTwo = 0x1000;
constexpr uint32_t kNoNormalImage = 0x40000;
constexpr uint32_t kLatching = 0x80000;
constexpr uint32_t kHitTwoB = 0x100000;
constexpr uint32_t kNoPressHighlight = 0x200000;
constexpr uint32_t kAutoRepeat = 0x400000;
constexpr uint32_t kReportPress = 0x800000;
constexpr uint32_t kReportRelease = 0x1000000;
constexpr uint32_t kDragHorizontal = 0x2000000;
constexpr uint32_t kDragVertical = 0x4000000;
constexpr uint32_t kGuardedPress = 0x8000000;
constexpr uint32_t kSilent = 0x10000000;
constexpr uint32_t kFourthImage = 0x20000000;
constexpr uint32_t kVolumeSlider = 0x40000000;
constexpr uint32_t kClickOnRelease = 0x80000000;
}  // namespace ButtonStyle

// State bits of the button's own bookkeeping; the work happens in the next draw.
namespace ButtonState {
constexpr uint32_t kReloadGraphics = 0x10000;
constexpr uint32_t kRebuildQuad = 0x400000;
constexpr uint32_t kReloadImages = 0x800000;
}  // namespace ButtonState

class CSurfButton : public CSurf {
 public:
  static constexpr int kSteps = 32;
  static constexpr int kRepeatMs = 250;
  static constexpr int kFadeMs = 250;
  // Node flag of a selected button.
  static constexpr uint32_t kNodeSelected = 0x10;
  // Image kinds of SetStateImageId.
  enum ImageKind { kNormal = 0, kSelected = 1, kPressed = 2 };

  CSurfButton(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfButton() override;

  void SetStyle(uint32_t style) override;
  using CSurf::SetRect;
  int SetRect(int layout, const CKTRect& rect, int quiet) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  int HitTest(int layout, int x, int y, CClipStack* clip) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  int OnTouchCancel(int layout, int x, int y) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void AnimateCommand(int code, int a, int b, int durationMs) override;
  void ReloadGraphics() override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  void OnTimer() override;
  void MoveToEdge(int layout, int edge, int speed, const CKTRect& rect) override;
  int OnGLContextLost() override;
  // Any point on a touchable button shows the arrow: no clip test, no walk of children.
  int HitTestHover(int layout, int x, int y, CClipStack* clip) override;

  // Client-made buttons (the launcher's) report to their owner, never to the controller.
  virtual bool ReportsToController() const { return true; }
  virtual void LoadStateImages(int layout);
  virtual void ReleaseStateImages();
  // A new quad for the image in the layout, or null (the layer is then left out).
  virtual CVBO* CreateImageVBO(int layout, CDIBDC32* image);

  void AnimateSelected(int on) { SetProperty(2, on, kFadeMs); }
  int IsSelected() const { return (m_nodeFlags & kNodeSelected) != 0 ? 1 : 0; }
  void SetStateImageId(int kind, int layout, int id);

  int GetImageId(int kind, int layout) const;
  int GetFourthImageId(int layout) const { return m_fourthId[layout & 1]; }
  int GetOverlayId() const { return m_overlayId; }
  int GetOverlayAlpha() const { return m_overlayAlpha; }
  int GetPressedStep() const { return m_pressedStep; }
  int GetSelectedStep() const { return m_selectedStep; }
  int GetThirdStep() const { return m_thirdStep; }
  bool IsTouchActive() const { return m_touchActive; }
  int GetBlendFlags() const { return m_blendFlags; }
  int GetVolumeChannel() const { return m_volumeChannel; }
  const int* GetMargins() const { return m_margins; }
  CDIBDC32* GetStateImage(int index) const { return m_images[index]; }

 protected:
  // Index of the loaded images: the three state images and the fourth.
  enum { kImageNormal = 0, kImagePressed = 1, kImageSelected = 2, kImageFourth = 3 };

  // The image ids of a configuration (ReadConfig step 1) for a style; false when the
  // message ended. The button bar reads its ids the same way.
  static bool ReadImageIds(CKTMSG* msg, int flagNibble, uint32_t style, int normal[2],
                           int pressed[2], int selected[2], int fourth[2]);
  void DrawImageLayer(CDIBDC32* image, int alpha, int weight, CClipStack* clip,
                      const Matrix4 matrix, CRenderPass* pass, bool additive);
  friend class CSurfButtonBar;
  // The touch area in the button's own coordinates (margins added in 64 bits).
  CKTRect OwnTouchArea(int layout) const;
  // Whether a point lies in the touch area clipped by the paint context.
  bool InClippedTouchArea(int layout, int x, int y, CClipStack* clip);
  // 20201: parent id, own id, state and, when `withKeys`, the key flags.
  void SendButtonEvent(int state, bool withKeys, int keyFlags);
  void AnimateStep(int kind, int to, int durationMs);
  void ReleaseOverlay();
  bool ReadTouchMargins(CKTMSG* msg);

  int m_normalId[kLayoutCount] = {0, 0};
  int m_pressedId[kLayoutCount] = {0, 0};
  int m_selectedId[kLayoutCount] = {0, 0};
  int m_fourthId[kLayoutCount] = {0, 0};
  int m_overlayId = 0;
  int m_overlayAlpha = 0;
  CDIBDC32* m_pOverlay = nullptr;
  CDIBDC32* m_images[4] = {nullptr, nullptr, nullptr, nullptr};
  CVBO* m_pQuad = nullptr;
  int m_pressedStep = 0;
  int m_selectedStep = 0;
  int m_thirdStep = 0;
  bool m_touchActive = false;
  int m_dragStartX = 0;
  int m_dragStartY = 0;
  int m_touchX = 0;
  int m_touchY = 0;
  int m_blendFlags = 0;
  int m_volumeChannel = 0;
  // Left, right, top, bottom.
  int m_margins[4] = {0, 0, 0, 0};
  // Layout drawn last; 2 = none yet.
  int m_drawnLayout = 2;
};

// 4, 26, 27, 48, 53.
void RegisterButtonSurfClasses();
