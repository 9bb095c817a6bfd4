#pragma once
// CSurf: the base of every visible element of the viewer. The controller builds the tree
// of surfaces by messages, the pump thread changes it under the main window's tree lock,
// and the UI thread draws it, routes input through it and animates it.
//
// Where the members are implemented:
//   surf.cpp            tree, layouts, coordinates, lifecycle, the base virtual operations
//                       (AnimateRotation, ApplyAnimation: surf_animation.cpp; SetProperty,
//                       Fling: surf_messages.cpp)
//   surf_factory.cpp    BuildFromMessage and the type-code registration table
//   surf_animation.cpp  timers and the animation list (surf_animation.h: CSurfAnimation)
//   surf_messages.cpp   properties, animation messages, kinetic moves and their reports
//   surf_input.cpp      touch, wheel and hit-test routing, touch reports, pinch zoom
#include <atomic>
#include <cstdint>

#include "ktrect.h"
#include "matrix.h"
#include "surf_id_index.h"

class CKTMSG;
class CKTString;
class CVBO;
class CRoundRectVBO;
class CClipStack;
class CRenderObject;
class CSurfAnimation;
struct CRenderPass;
struct CFrameInfo;

// One of the three per-surface timers: mode 0 none, 1 one-shot, 2 repeating.
struct SurfTimerRecord {
  int mode = 0;
  int interval = 0;
};

// The kinetic move of message 20153.
struct FlingRecord {
  int layout = 0;
  int axis = 0;
  int leftLimit = 0;
  int rightLimit = 0;
  int speed = 0;
  int threshold = 0;
};

// Style bits the base class acts on; derived classes define the others.
namespace SurfStyle {
constexpr uint32_t kCachedGroup = 0x8;
constexpr uint32_t kHiddenLayout0 = 0x20;
constexpr uint32_t kHiddenLayout1 = 0x40;
constexpr uint32_t kTouchSurface = 0x400;
constexpr uint32_t kPinchZoom = 0x800;
constexpr uint32_t kHitTestTwo = 0x1000;  // a touch surface's hit test answers 2, not 1
constexpr uint32_t kDimmable = 0x4000;
constexpr uint32_t kCapture = 0x8000;  // a touch surface's hit test answers 4
constexpr uint32_t kPassTouches = 0x80000;
constexpr uint32_t kNeverCached = 0x100000;
constexpr uint32_t kRoot3D = 0x40000000;
constexpr uint32_t kScreenSubtractsScroll = 0x80000000;
}  // namespace SurfStyle

// What HitTestHover answers: the cursor the configurator's main window shows.
namespace HoverCursor {
constexpr int kNone = 0;  // no surface wants one: shown as the arrow
constexpr int kArrow = 1;
constexpr int kText = 2;
constexpr int kResizeHorizontal = 3;
constexpr int kResizeVertical = 4;
constexpr int kResizeDiagonalDown = 5;  // top-left to bottom-right
constexpr int kResizeDiagonalUp = 6;    // top-right to bottom-left
constexpr int kMove = 7;
}  // namespace HoverCursor

namespace SurfState {
constexpr uint32_t kRedraw = 0x1;
constexpr uint32_t kSuspended = 0x4;
constexpr uint32_t kRendered = 0x8;
constexpr uint32_t kInheritA = 0x20;
constexpr uint32_t kInheritB = 0x40;
constexpr uint32_t kWatchChildren = 0x80;
constexpr uint32_t kParentWatches = 0x100;
constexpr uint32_t kWatchedListChanged = 0x200;
// Text surfaces set it: an alignment row narrows them when it is too wide.
constexpr uint32_t kShrinkable = 0x400;
constexpr uint32_t kSizeChanged = 0x800;
constexpr uint32_t kPressed = 0x1000;
constexpr uint32_t kZoomed = 0x2000;
constexpr uint32_t kContentDirty = 0x10000;
constexpr uint32_t kChildListChanged = 0x20000;
constexpr uint32_t kReportOutstanding = 0x80000;
constexpr uint32_t kReportDue = 0x100000;
constexpr uint32_t kPressHeld = 0x200000;
constexpr uint32_t kZoomReportPending = 0x2000000;
constexpr uint32_t kPinchActive = 0x4000000;
constexpr uint32_t kZoomRectChanged = 0x8000000;
}  // namespace SurfState

namespace SurfNode {
constexpr uint32_t kDeletePending = 0x1;
constexpr uint32_t kDetached = 0x2;
constexpr uint32_t kPassRectToChildren = 0x4;
constexpr uint32_t kSelected = 0x8;
constexpr uint32_t kOverlay = 0x10000;
// Made by the client for itself (its id from NewLocalSurfID or ClientSurfID): its id may
// equal a controller's, so no look-up by id finds it.
constexpr uint32_t kClientMade = 0x20000;
}  // namespace SurfNode

// What a touch walk (surf_input.cpp) needs to know of a surface's whole subtree so that it
// may pass it by. Each bit stands for "this surface or one below it"; it is set where the
// reason appears and carried up every list owner, at that moment and whenever the surface
// is linked anywhere (AddChild, AddChildFirst). kOwnRules and kUneven are never cleared;
// kPressed is cleared by the move that finds no press left below.
namespace SurfTouchMark {
// A class with touch handlers of its own (HasOwnTouchRules): it may answer a press outside
// its clip, or a move without a press.
constexpr uint8_t kOwnRules = 0x1;
// A point does not reach the children by the plain offset of their rectangles: a zoom, a
// scroll offset, or a parent pointer other than the surface whose list holds it.
constexpr uint8_t kUneven = 0x2;
// A press a move must report (state kPressed) may be held.
constexpr uint8_t kPressed = 0x4;
}  // namespace SurfTouchMark

// The colour with the tint mixed in by the tint's strength (its top byte); the top byte
// of the result is 0. A tint of strength 0 leaves the colour as it is.
uint32_t TintColor(uint32_t tint, uint32_t color);

// Identifier of a surface the client makes itself: 0 first, then 1, 2, ... for the whole
// run. Atomic: the pump thread builds a launcher at a link loss while the UI thread or a
// stream thread may make their own surfaces (launcher widgets, overlay labels).
// These ids are the controller's too: the next surface this thread makes with the id
// answered is marked client-made (SurfNode::kClientMade), so that a controller message
// naming the id never reaches it. Pass the id straight to the surface's constructor.
int NewLocalSurfID();
// The same mark for a surface the client makes with a fixed id of its own.
int ClientSurfID(int fixedId);

// While one lives, the surfaces this thread makes stay out of the id index: a page built
// outside the tree lock must not be found before it is linked, and its builder enters
// them when it links it (CSurfIdIndex::Add).
class CSurfUnindexedScope {
 public:
  CSurfUnindexedScope();
  ~CSurfUnindexedScope();
  CSurfUnindexedScope(const CSurfUnindexedScope&) = delete;
  CSurfUnindexedScope& operator=(const CSurfUnindexedScope&) = delete;

 private:
  bool m_previous;
};

class CSurf {
 public:
  static constexpr int kLayoutCount = 2;
  // Layout argument of the operations that accept either layout.
  static constexpr int kAnyLayout = 2;
  static constexpr uint32_t kNoGLName = 0xFFFFFFFFu;

  // Not linked into the parent's list: the creator links it.
  CSurf(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  CSurf(const CSurf&) = delete;
  CSurf& operator=(const CSurf&) = delete;

  // ---- Virtual operations, in the order every derived class inherits them ----
  virtual ~CSurf();
  virtual void SetAlphaDirect(int alpha);
  virtual void SetStateFlags(uint32_t bits);
  virtual uint32_t GetStateFlags();
  virtual void SetNodeFlags(uint32_t bits);
  virtual uint32_t GetNodeFlags();
  virtual void SetStyle(uint32_t style);
  virtual void AnimateRotation(int axis, int degrees, int durationMs, uint32_t flags);
  virtual void SetRotation(int axis, int degrees);
  virtual int GetRotation(int axis);
  // The GL context was lost: the surface and its subtree forget every GL name (without
  // deleting it: it belongs to the lost context), so the next draw makes new objects.
  virtual int OnGLContextLost();
  // The new context is ready; the base passes the call to the children.
  virtual void OnGLContextRestored();
  virtual void AddChildFirst(CSurf* child);
  virtual void AddChild(CSurf* child);
  virtual CSurf* CreateChild(int typeCode, int id, const CKTRect& rect0, const CKTRect& rect1);
  virtual CKTRect GetScreenRect(int layout, int extra);
  virtual CKTRect GetRenderRect(const CRenderPass* pass);
  virtual CKTRect GetAbsoluteRect(int layout);
  virtual int LocalToScreenX(int layout, int value, int extra);
  virtual int LocalToScreenY(int layout, int value, int extra);
  virtual int SetRect(const CKTRect& rect, int layout);
  virtual int SetRect(int layout, const CKTRect& rect, int quiet);
  virtual int SetAlpha(int alpha, int quiet);
  virtual CKTRect GetRootRectInLocal(int layout, const CKTRect& rect);
  virtual CRenderObject* GetRenderObject();
  virtual void* GetVideoSource();
  virtual void ReleaseVideoFrame();
  // A service object that an ancestor offers for `key` (a video consumer, a render
  // delegate), or null.
  virtual void* QueryAncestor(int key, intptr_t value);
  virtual void SetVideoSource(void* source);
  virtual int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass);
  // With style 0x8 and no children: whether the surface caches its own drawing the way a
  // cached group caches its children (the base draws nothing then).
  virtual bool CachesItself() const { return false; }
  virtual void RenderChildren(int alpha, CClipStack* clip, const Matrix4 matrix,
                              CRenderPass* pass);
  virtual void Draw3D(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass);
  virtual void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass);
  virtual void PostDraw();
  virtual int BlocksChildInput(CSurf* child);
  virtual int HitTest(int layout, int x, int y, CClipStack* clip);
  virtual int OnMouseWheel(int layout, int x, int y, int delta);
  virtual int OnTwoFingerMove(int layout, int x1, int y1, int x2, int y2, int flags);
  virtual int OnTouchMove(int layout, int x, int y, int keyFlags);
  virtual int OnTwoFingerDown(int layout, int x1, int y1, int x2, int y2, int flags,
                              CClipStack* clip);
  virtual int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip);
  virtual int OnTouchUp(int layout, int x, int y, int keyFlags);
  virtual int OnTouchCancel(int layout, int x, int y);
  virtual void SetZoom(int zoom, int centreXPerMille, int centreYPerMille, int panX, int panY,
                       int layout);
  virtual void OnParentRectChanged(int layout, const CKTRect& parentRect);
  virtual void NotifyTree(int a, int b);
  // The mouse cursor kind (HoverCursor) for a point in this surface's own coordinates of
  // the layout; the caller has set up `clip` with the root's rectangle and holds the tree lock.
  virtual int HitTestHover(int layout, int x, int y, CClipStack* clip);
  virtual void ReadConfig(CKTMSG* msg, int flagNibble);
  virtual void ReadZoomLimits(CKTMSG* msg);
  virtual void SetContentZoom(int kind, int value, const CKTRect& rect, int durationMs);
  virtual void SetProperty(int code, int value, int durationMs);
  virtual void AnimateCommand(int code, int a, int b, int durationMs);
  virtual void UpdateContent(int flags, CKTMSG* msg);
  virtual void OnStreamData(CKTMSG* msg);
  virtual void UpdateVisibleState();
  virtual int ScrollIntoView(CSurf* descendant);
  virtual void OnDisconnect();
  virtual void OnStreamAddress(CKTMSG* msg);
  virtual void ScrollToPosition(int layout, int position, int second, int minimum, int fourth,
                                int maximum, int sixth);
  virtual int IsVisible();
  virtual int IsTouchable(int layout);
  virtual void OnShow(int shown);
  virtual int GetContentAlpha();
  virtual void ReloadGraphics();
  virtual void OnThemeChanged();
  virtual void ApplyAnimation(CSurfAnimation* animation);
  virtual int HasRunningAnimation();
  virtual CSurfAnimation* OnAnimationEnd(CSurfAnimation* animation);
  virtual void DeleteMarkedChildren();
  virtual int OnAllAnimationsEnd();
  virtual void OnActivate(int activity);
  // A child widget (a launcher button) reports its release or its drag; the base hands it
  // on to the parent.
  virtual int OnChildAction(CSurf* child, int value);
  virtual int OnChildDrag(CSurf* child);
  virtual int OnDialogResult(int result, const CKTString& text);
  virtual void OnTimer();
  virtual void OnTimerExpired(int index);
  virtual void GetSize(int layout, int* width, int* height);
  virtual int GetHeight(int layout, int second);
  virtual void ScrollByPage(int layout, int direction);
  virtual void MoveToEdge(int layout, int edge, int speed, const CKTRect& rect);
  virtual void OnCommand(CKTMSG* msg);
  virtual void MeasureText(int layout, int x, int y, CKTRect* bounds);
  virtual void DrawTextDirect(int layout, int x, int y, int alpha, int flags);
  virtual void Fling(const FlingRecord& fling);
  virtual CKTRect GetAnimationRect(int kind, int layout);
  virtual void Detach();
  virtual void Invalidate();
  // Any thread (a decoder, a download, a verdict): marks this surface for redraw and wakes
  // the UI thread. A tree lock held elsewhere is never waited for (a surface being deleted
  // may hold it while it waits for the calling thread): the mark is then left for the UI
  // thread, which takes it before its next frame.
  void InvalidateAnyThread();
  // UI thread, tree lock held: the marks InvalidateAnyThread left, in this subtree.
  void TakeLeftInvalidations();
  virtual void GetProjectionMatrix(Matrix4 out, int width, int height);
  virtual void ReleaseGLObjects();
  // Frame listeners draw over the last full frame when only an overlay redraw is asked.
  virtual int RenderOverlay(int alpha, CClipStack* clip, const Matrix4 matrix,
                            CRenderPass* pass);
  // Frame listeners, before a full frame: 1 when the listener made its own frame buffer
  // the pass's render target.
  virtual int PrepareFrame(const CFrameInfo& frame, CRenderPass* pass);
  // Frame listeners, after the tree: a listener that took the target in PrepareFrame but
  // was never reached by the walk gives the picture back to the real target.
  virtual void FinishFrame(CRenderPass* pass);
  // True for a class that overrides any of the touch handlers (OnTouchDown, OnTouchMove,
  // OnTouchUp, OnTouchCancel, OnTwoFingerDown, OnTwoFingerMove): the touch walk then never
  // passes its subtree by. Asked when the surface is linked; a test holds every class of the
  // factory and of the widget sets to it.
  virtual bool HasOwnTouchRules() const { return false; }

  // ---- Render walk (surf_render.cpp) ----
  // The render matrix of this surface into m_renderMatrix (and answered).
  const float* ComputeLayoutMatrix(const Matrix4 matrix, const CRenderPass* pass);
  const float* ComputeLayoutMatrixAt(const Matrix4 matrix, CRenderPass* pass, int dx, int dy);
  int PushStencilClip(const Matrix4 matrix, CRenderPass* pass, int flags, int radius);
  void PopStencilClip(CRenderPass* pass);
  void CreateFrameBuffer(int layout, int dimLevel, int clipX, int clipY, int width, int height,
                         int offsetX, int offsetY, int withDepth);
  void CreateOwnFrameBuffer(int layout, int dimLevel, int withDepth);
  void RenderToFrameBuffer(int layout, int dimLevel, int clipX, int clipY, int width, int height,
                           int offsetX, int offsetY);
  void RenderOwnFrameBuffer(int layout, int dimLevel);
  void SetFlippedMatrix(int layout, CClipStack* clip, int ignored, int dy);
  uint32_t ApplyTint(const CRenderPass* pass, uint32_t color) const;
  static float GetPerspectiveNear(int width, int height);
  static float GetPerspectiveFar(int width, int height);
  // The process-wide stencil cache forgets its size (the window was resized).
  static void ResetStencilCache();
  uint32_t GetFrameBufferName() const { return m_frameBuffer; }
  uint32_t GetColorTexture() const { return m_colorTexture; }

  // ---- Tree ----
  CSurf* FindSurfById(int id);
  CSurf* FindDescendant(CSurf* surf);
  CSurf* RemoveChild(CSurf* child);
  CSurf* UnlinkChildById(int id);
  void RemoveAllChildren();
  int SwapChildren(CSurf* a, CSurf* b);
  int MoveChildTo(CSurf* child, int fromEnd, int n);
  void SortChildrenByPosition();
  static CSurf* FindContainingSurf(CSurf* surf, CSurf** surfs, int count);
  static int CompareByRect(CSurf* a, CSurf* b);
  int GetChildCount() const;

  // Reads `count` surface records and links the new surfaces at the head (first = 1) or
  // the tail of this surface's list. Implemented in surf_factory.cpp.
  void BuildFromMessage(CKTMSG* msg, int first, int count);

  // ---- Layouts and coordinates ----
  // Inline: a touch reads every child's rectangle on its way down.
  CKTRect GetRect(int layout) const {
    return layout == 0 || layout == 1 ? m_rect[layout] : CKTRect();
  }
  // The point, in the surface's own coordinates, lies within its rectangle's size.
  bool IsInOwnRect(int layout, int x, int y) const {
    const CKTRect own = GetRect(layout);
    return x >= 0 && y >= 0 && int64_t{x} < own.width && int64_t{y} < own.height;
  }
  CKTRect GetLayoutSizeRect(int layout) const;
  CKTRect GetFinalRect(int layout);
  CKTRect GetBlendedRect(const CRenderPass* pass);
  int GetScreenX(int layout, int value, int extra);
  int GetScreenY(int layout, int value, int extra);

  // ---- State ----
  void SetStateFlagsDeep(uint32_t bits);
  void ClearStateFlagsDeep(uint32_t bits);
  void SetSuspended(int on);
  void SetSelected(int selected);
  int IsSelected() const;
  void Show(int on);
  // Deletes every animation of the list under the animation lock (surf.cpp).
  void DeleteAllAnimations();
  // Sets state 0x8000000, and 0x2000 unless the rect is (0, 0, 1000, 1000).
  void SetZoomRect(const CKTRect& zoomRect);
  // A point of this surface's drawn (zoomed) content in its unzoomed coordinates
  // (surf_input.cpp).
  void UnzoomPoint(int* x, int* y);

  // ---- Timers (surf_animation.cpp; OnTimerExpired and the records' reset are surf.cpp) ----
  void SetTimer(int intervalMs, int repeat, int index);
  void KillTimer(int index);

  // ---- Animation list (surf_animation.cpp) ----
  void StartAnimation(int kind, int from, int to, int durationMs, int delayMs, int curve,
                      uint32_t flags, int key, int endMode, void* keyObject);
  void AnimateKeyedValue(int kind, int from, int to, int durationMs, int delayMs, int curve,
                         const int key[2], int endMode);
  void AnimateRect(int layout, int kind, const CKTRect& from, const CKTRect& to, uint32_t flags,
                   int durationMs, int delayMs, int curve, int endMode);
  void AnimateZoomRect(int layout, const CKTRect& target, int durationMs);
  void FadeTo(int alpha, int durationMs);
  void AddTransformAnimation(int layout, CSurf* other, int mode, uint32_t flags, int durationMs,
                             int delayMs, int curve, int endMode);
  void AddColorAnimation(int kind, uint32_t fromColor, uint32_t toColor, int durationMs,
                         int key);
  void StartJogAnimation(int layout, int kind, int from, int limit, int speed, int threshold);
  void StartDecelAnimation(int kind, int from, float velocity, float deceleration, int minimum,
                           int maximum);
  void StopAnimation(int kind, int key, int layout);
  void StopAnimationKind(int kind, int layout);
  void StopAnimationsForKey(int kind, const int key[2]);
  CSurfAnimation* FindAnimation(int kind);
  CSurfAnimation* FindOtherAnimation(int kind, CSurfAnimation* except);
  void SetAnimationStartTime(int64_t time);
  void DelayAnimations(int ms);
  int RunAnimations(int64_t now);
  void AnimateLayoutSwitch(int fromLayout, int toLayout, const CKTRect& rect);

  // ---- Position and zoom reports (surf_messages.cpp) ----
  void AckScrollPosition(int layout);
  void SendScrollPosition(int layout, int flag);
  void SendZoomState(int inProgress);

  // ---- Plain accessors for derived classes ----
  int GetTypeCode() const { return m_typeCode; }
  CSurf* GetParent() const { return m_pParent; }
  void SetParent(CSurf* parent) {
    m_pParent = parent;
    if (m_pListOwner != nullptr && parent != m_pListOwner) AddTouchMarks(SurfTouchMark::kUneven);
  }
  CSurf* GetGroupRoot() const { return m_pGroupRoot; }
  void SetGroupRoot(CSurf* groupRoot) { m_pGroupRoot = groupRoot; }
  int GetId() const { return m_id; }
  bool IsClientMade() const { return (m_nodeFlags & SurfNode::kClientMade) != 0; }
  void SetId(int id) {
    const int oldId = m_id;
    m_id = id;
    CSurfIdIndex::Rekey(this, oldId);
  }
  int GetAlpha() const { return m_alpha; }
  uint32_t GetStyle() const { return m_style; }
  int GetDimLevel() const { return m_dimLevel; }
  void SetDimLevel(int level) { m_dimLevel = level < 0 ? 0 : level > 255 ? 255 : level; }
  int GetX(int layout) const { return m_rect[layout].x; }
  int GetY(int layout) const { return m_rect[layout].y; }
  void SetX(int layout, int x) { m_rect[layout].x = x; }
  void SetY(int layout, int y) { m_rect[layout].y = y; }
  CSurf* GetFirstChild() const { return m_pFirstChild; }
  CSurf* GetLastChild() const { return m_pLastChild; }
  CSurf* GetNextSibling() const { return m_pNext; }
  CSurf* GetPrevSibling() const { return m_pPrev; }
  CSurfAnimation* GetAnimations() const { return m_pAnimations; }
  void SetAnimations(CSurfAnimation* head) { m_pAnimations = head; }
  CSurf* GetNextAnimating() const { return m_pNextAnimating; }
  void SetNextAnimating(CSurf* next) { m_pNextAnimating = next; }
  const CKTRect& GetZoomRect() const { return m_zoomRect; }
  int GetScrollOffsetX() const { return m_scrollOffsetX; }
  int GetScrollOffsetY() const { return m_scrollOffsetY; }
  void SetScrollOffset(int x, int y) {
    m_scrollOffsetX = x;
    m_scrollOffsetY = y;
    if (x != 0 || y != 0) AddTouchMarks(SurfTouchMark::kUneven);
  }
  // SurfTouchMark bits of this surface's subtree.
  uint8_t GetTouchMarks() const { return m_touchMarks.load(std::memory_order_relaxed); }
  // Sets the bits here and on every list owner above that lacks them.
  void AddTouchMarks(uint8_t marks);
  // State bits just set: a zoom makes the subtree uneven, a press is a press to report.
  void NoteTouchState(uint32_t bits);
  // Sets state bits, with the touch marks they call for.
  void AddStateBits(uint32_t bits) {
    m_state |= bits;
    NoteTouchState(bits);
  }
  const SurfTimerRecord& GetTimerRecord(int index) const { return m_timers[index]; }
  const float* GetRenderMatrix() const { return m_renderMatrix; }
  uint32_t GetTintColor() const { return m_tintColor; }
  int GetTintStrength() const { return m_tintStrength; }

 protected:
  // The alpha a pass draws this surface with after its layout visibility: -1 when the
  // surface is hidden in the pass's layout, else the alpha, faded by a layout blend.
  int LayoutAlpha(int alpha, const CRenderPass* pass) const;
  // Marks a change of the child list: 0x20000, and 0x200 while 0x80 is set.
  void NoteChildListChanged();
  // The group root's content must be redrawn (when there is one and `includeSelf` or it
  // is another surface).
  void MarkGroupDirty(bool includeSelf);
  void UnlinkFromList(CSurf* child);

  int m_typeCode;
  CSurf* m_pParent;
  CSurf* m_pGroupRoot = nullptr;
  int m_id;
  int m_alpha = 255;
  uint32_t m_style = 0;
  CKTRect m_rect[kLayoutCount];
  CSurf* m_pNext = nullptr;
  CSurf* m_pPrev = nullptr;
  CSurf* m_pFirstChild = nullptr;
  CSurf* m_pLastChild = nullptr;
  // The surface whose child list holds this one (null while unlinked): look-ups climb it,
  // since a surface is found where it is drawn, whatever its parent pointer says.
  CSurf* m_pListOwner = nullptr;
  uint32_t m_state = 0;
  uint32_t m_nodeFlags = 0;
  // Changed under the animation lock; atomic so that a touch can see without the lock that
  // a surface does not animate (the usual case), and skip the lock.
  std::atomic<CSurfAnimation*> m_pAnimations{nullptr};
  CSurf* m_pNextAnimating = nullptr;
  CKTRect m_zoomRect{0, 0, 1000, 1000};
  CKTRect m_scaleToRect;
  int m_rotationX[kLayoutCount] = {0, 0};
  int m_rotationY[kLayoutCount] = {0, 0};
  int m_rotationZ[kLayoutCount] = {0, 0};
  int m_scrollOffsetX = 0;
  int m_scrollOffsetY = 0;
  int m_reportedX = 0;
  int m_reportedY = 0;
  int m_reportThreshold = 0;
  Matrix4 m_renderMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Rounded-rectangle buffer for the stencil clip, made by the render walk on first use.
  CRoundRectVBO* m_pStencilShape = nullptr;
  int m_pinchStart[4] = {0, 0, 0, 0};
  int m_pinchStartZoom = 1000;
  int m_pinchStartPanX = 0;
  int m_pinchStartPanY = 0;
  int m_pinchZoom = 1000;
  int m_pinchPanX = 0;
  int m_pinchPanY = 0;
  // Max and min zoom width, max and min zoom height (per mille), then max and min pan x,
  // max and min pan y (pixels).
  int m_zoomLimits[8] = {1000, 1000, 1000, 1000, 0, 0, 0, 0};
  int m_pinchMin = 1000;
  int m_pinchMax = 20000;
  uint32_t m_reportTick;
  // Width, height and layout of the cached frame buffer; layout 2 = none.
  int m_frameBufferKey[3] = {0, 0, 2};
  uint32_t m_frameBuffer = kNoGLName;
  uint32_t m_depthBuffer = kNoGLName;
  uint32_t m_colorTexture = kNoGLName;
  uint32_t m_secondRenderBuffer = kNoGLName;
  CVBO* m_pBlitQuad = nullptr;
  // Layout, width and height for which a frame buffer came out incomplete: the group is
  // drawn directly until they change, instead of being built again every frame.
  int m_frameBufferFailedKey[3] = {0, 0, 2};
  int m_dimLevel = 0;
  uint32_t m_tintColor = 0;
  int m_tintStrength = 0;
  SurfTimerRecord m_timers[3];

 private:
  friend class CSurfIdIndex;
  // Alpha, or the target of a running alpha animation (kind 7): what a touch sees.
  int TouchAlpha();
  // The plain depth-first walk, for benchmarks with the index off.
  CSurf* FindSurfByIdWalk(int id);
  static constexpr size_t kNotInIdIndex = static_cast<size_t>(-1);
  // Carries a newly linked child's marks (and its class's own rules) up from this surface.
  void NoteChildLinked(CSurf* child);
  // SurfTouchMark bits; atomic because surfaces a stream thread makes are linked outside
  // the walk's thread (the bits only ever make a walk visit more).
  std::atomic<uint8_t> m_touchMarks{0};
  std::atomic<bool> m_invalidationLeft{false};  // see InvalidateAnyThread
  // Where the id index keeps this surface among the holders of its id.
  size_t m_idSlot = kNotInIdIndex;
};

inline bool CSurfIdIndex::FindFromMainWnd(const CSurf* root, int id, CSurf** found) {
  if (root->m_pListOwner != nullptr || !IsUsed()) return false;
  CSurf* only = FindAtHome(id);
  // The main window itself, and a holder on no list (on its way out), go the long way.
  if (only == nullptr || only == root || only->m_pListOwner == nullptr) return false;
  // The main window holds every listed surface: no climb, and no work to bound (a
  // message's entries bound how many such hits it asks for; a spent bound still fails
  // every walk and climb, and the entry loops that check it end the message).
  *found = only;
  return true;
}
