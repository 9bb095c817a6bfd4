#pragma once
// The surface layer's numbers, each named once: the controller's surface message codes
// (received and sent), the animation kinds and the animation curves. Every file of the
// toolkit uses these names; the numbers are the controller's and never change.
#include <cstdint>

#include "session_codes.h"

// Surface message codes. Received ones are routed through the controller-message table
// (controller_message_table.h); sent ones go out through the session.
enum SurfMessageCode : uint16_t {
  // Received.
  kCodeAddSubSurfacesFirst = 20113,  // AddSubSurfaces, new surfaces at the head
  kCodeAddSubSurfaces = 20114,       // AddSubSurfaces, new surfaces at the tail
  kCodeDeleteSubSurfaces = 20115,
  kCodeClearSubSurfaces = 20116,
  kCodeConfigureSurface = 20117,
  kCodeSetSurfaceRect0 = 20118,  // SetSurfaceRect of layout 0
  kCodeSetSurfaceRect1 = 20119,  // SetSurfaceRect of layout 1
  kCodeSetSurfaceProperty = 20120,
  kCodeAnimateSurfaces = 20121,
  kCodeAnimateSurfacesAsync = 20122,
  kCodeInvalidateSurface = 20124,
  kCodeUpdateSurfaceContent = kCodeStreamContent,  // 20125, the code relayed streams carry
  kCodeSurfaceAnimateCommand = 20136,
  kCodeSurfaceStreamData = 20140,
  kCodeMoveHighlightCursor = 20145,
  kCodeSetOSDActive = 20146,
  kCodeSetCursorAppearance = 20147,
  kCodeScrollSurfacePage = 20148,
  kCodeMoveSurfaceToEdge = 20149,
  kCodeAnimateSurfaceRotation = 20152,
  kCodeFlingSurface = 20153,
  kCodeEndSurfaceFling = 20154,
  kCodeSetSurfaceZoom = 20168,
  kCodeAnimateSurfaceZoom = 20184,
  kCodeSurfaceStreamDataB = 20165,  // as 20140
  kCodeSurfaceEvent = 20185,  // also sent: SurfaceEvent (surface id, sub-code, value)
  kCodeSetBackgroundColor = 21142,
  kCodeReconfigureSurface = 21147,
  kCodeSetSurfaceContentZoom = 21215,
  kCodeSortSurfaceChildren = 21226,
  // Sent.
  kCodeButtonEvent = 20201,  // a button's press (1), release (0 inside, 2 outside) or cancel
  kCodeUpdateSurfaceContentDone = 20203,
  kCodeTouchReport = 20204,     // a touch surface's press, move or release
  kCodeScrollPosition = 20207,  // position report of a kinetic move
  kCodeZoomState = 20223,       // zoom report
};

// Sub-codes of the SurfaceEvent reports (20185) that widgets send: surface id, sub-code, value.
namespace surfevent {
enum SubCode : int32_t {
  kDialGrab = 92,  // value 1 grabbed, 0 released or cancelled
  kDialTurn = 93,  // value: the whole degrees turned since the press
};
}  // namespace surfevent

// Animation kinds: what an animation changes on its surface (CSurf::ApplyAnimation).
namespace surfkind {
enum Kind : int {
  kButtonPressed = 0,  // the buttons' 0..32 steps
  kButtonSelected = 1,
  kButtonThird = 10,
  kPictureAlpha = 28,
  kOverlayAlpha = 31,
  kRect = 6,
  kAlpha = 7,
  kZoom = 9,
  kRotationX = 20,  // 21 and 22 rotate about Y and Z
  kRotationY = 21,
  kRotationZ = 22,
  kJogLeft = 23,  // kinetic moves of x
  kJogRight = 24,
  kNudge = 30,  // goes out and back
  kDim = 34,
  kVideoZoom = 62,
  kRotationAxis3 = 89,  // rotation of the animation list's axis 3
  kTintStrength = 67,
  kTransform = 68,
  kFlipIn = 69,  // flips about Y: 69 to 72
  kFlipOut = 70,
  kFlipBackIn = 71,
  kFlipBackOut = 72,
  kRotationXLayout0 = 73,  // X, Y, Z of layout 0 only
  kRotationYLayout0 = 74,
  kRotationZLayout0 = 75,
  kRotationXLayout1 = 76,  // X, Y, Z of layout 1 only
  kRotationYLayout1 = 77,
  kRotationZLayout1 = 78,
};
}  // namespace surfkind

// Animation curves, as the controller numbers them.
namespace surfcurve {
enum Curve : int32_t { kEaseInOut = 0, kDecelerate = 1, kLinear = 2, kPhysics = 3, kFollow = 4 };
}  // namespace surfcurve

// Operations of an animation-list entry (messages 20121 and 20122).
namespace surfanimop {
enum Operation : int {
  kMove = 1,
  kFade = 2,
  kProperty = 4,
  kZoomToSurface = 8,
  kHighlight = 32,  // glides the main window's highlight cursor onto a surface
  kRotate = 34,
  kFadeCursor = 35,
  kVideoPanZoom = 36,
  kTransformTowards = 37,
  kZoomAboutPoint = 4096,
  kNudge = 8192,
  kCommand = 0x8000,
};
}  // namespace surfanimop
