/*
 * Shows a tilted, turned floor plan through a camera in its own GL viewport, and turns touches and
 * controller commands into changes of that picture. ViewWindowRect and GetPlanTransform give the
 * matrix and rectangle that drawing, picking and projecting share, so a touch lands on what the
 * frame shows. Commands mostly start keyed animations, whose steps come back through
 * ApplyAnimation and write the view values, device states or alphas. Animation keys hold ids and
 * serials instead of pointers, so a step whose level has gone finds nothing and changes nothing.
 * The entity that took a press stays in m_captured until the release or until the levels are
 * deleted.
 */
#include "surf_planview2.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "draw_list.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "plan_binding.h"
#include "plan_polygon.h"
#include "plan_view_kinds.h"
#include "program_variant.h"
#include "render_pass.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"

namespace {

// Milliseconds, like kEntityValueMs below.
constexpr int kVisibilityFadeMs = 500;
constexpr int kEntityValueMs = 500;
constexpr uint32_t kVisibilityBit = 0x10;

// The view values by command code: code, index, animation kind.
struct ViewValueCode {
  int code;
  int index;
  int kind;
};
// One row ties a command to its value and to the animation that moves it. Command 64 starts kind
// 91 from m_values[kElevation], and the steps of kind 91 find the same row again and write the
// same slot.
constexpr ViewValueCode kValueCodes[] = {
    {64, CSurfPlanView2::kElevation, 91}, {65, CSurfPlanView2::kAzimuth, 92},
    {60, CSurfPlanView2::kAmbient, 93},   {61, CSurfPlanView2::kDiffuse, 94},
    {62, CSurfPlanView2::kDistance, 95},  {63, CSurfPlanView2::kRange, 96},
    {68, CSurfPlanView2::kSpacing, 98},
};

const ViewValueCode* ValueByCode(int code) {
  for (const ViewValueCode& v : kValueCodes) {
    if (v.code == code) return &v;
  }
  return nullptr;
}

// The way back from an animation step to its value; null tells ApplyAnimation that the kind is no
// view value and the next branches must look at it.
const ViewValueCode* ValueByKind(int kind) {
  for (const ViewValueCode& v : kValueCodes) {
    if (v.kind == kind) return &v;
  }
  return nullptr;
}

CSurf* MakePlanView1(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                     int typeCode) {
  return new CSurfPlanView1(parent, id, rect0, rect1, typeCode);
}

// The type code is dropped here because this class passes its own constant to the base, while
// MakePlanView1 serves two codes and has to hand on which one was asked for.
CSurf* MakePlanView2(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int) {
  return new CSurfPlanView2(parent, id, rect0, rect1);
}

}  // namespace

void RegisterPlanViewSurfClasses() {
  // The levels the views read are made of the plan model's kinds.
  RegisterBasicPlanEntityClasses();
  RegisterSurfClass(CSurfPlanView1::kTypeCode, &MakePlanView1);
  RegisterSurfClass(CSurfPlanView1::kTypeCodeWithValues, &MakePlanView1);
  RegisterSurfClass(CSurfPlanView2::kTypeCode, &MakePlanView2);
}

CSurfPlanView2::CSurfPlanView2(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurfPlanView1(parent, id, rect0, rect1, kTypeCode) {
  // The model stays at identity and the camera stands 1.5 above the origin, looking down at it
  // with y up. Tilt, heading and zoom are not in these two matrices; they enter through m_pose in
  // GetPlanTransform.
  MatrixLoadIdentity(m_model);
  MatrixLookAt(0.0f, 0.0f, 1.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, m_camera);
}

CSurfPlanView2::~CSurfPlanView2() { m_captured = nullptr; }

void CSurfPlanView2::DeleteLevels() {
  // The captured entity lives in a level: its touch ends with it.
  m_captured = nullptr;
  CSurfPlanView1::DeleteLevels();
}

namespace {

bool IsConfigurator() { return GetProgramVariant() == ProgramVariant::kConfigurator; }

// The view lock of the configurator's build; the viewer takes none.
class ViewLockScope {
 public:
  // The choice is made once and kept as a null or non-null pointer, so the destructor leaves
  // exactly the lock that was entered.
  explicit ViewLockScope(CKTCritical* lock) : lock_(IsConfigurator() ? lock : nullptr) {
    if (lock_ != nullptr) lock_->Enter();
  }
  ~ViewLockScope() {
    if (lock_ != nullptr) lock_->Leave();
  }
  ViewLockScope(const ViewLockScope&) = delete;
  ViewLockScope& operator=(const ViewLockScope&) = delete;

 private:
  CKTCritical* lock_;
};

}  // namespace

void CSurfPlanView2::ReadConfig(CKTMSG* msg, int flagNibble) {
  // The controller's thread rebuilds the levels; a frame drawing them waits for it.
  ViewLockScope locked(&m_viewLock);
  CSurfPlanView1::ReadConfig(msg, flagNibble);
  // Comes after the base read, when m_levels and m_levelCount describe the new configuration.
  // Through this pointer the levels reach AnimateDeviceState, SendDeviceCommand and
  // AnimateEntityValue of this view.
  for (int i = 0; i < m_levelCount; ++i) m_levels[i]->delegate = this;
}

// ---------------------------------------------------------------- delegate

void CSurfPlanView2::AnimateDeviceState(CPlanLayout* level, PlanLayoutDeviceBinding* binding,
                                        int code, int target, int durationMs) {
  if (level == nullptr || binding == nullptr) return;
  // The code serves both as the animation kind and as the binding's state index. ApplyAnimation
  // takes the pair apart again: the layout id finds the level, the serial finds the binding in it.
  const int key[2] = {level->layoutId, binding->serial()};
  // A running animation of the same state is stopped first, so two of them do not write it in
  // turn; the new one starts from the state reached so far.
  StopAnimationsForKey(code, key);
  AnimateKeyedValue(code, binding->GetState(code), target, durationMs, 0, surfcurve::kLinear, key, 0);
}

void CSurfPlanView2::SendDeviceCommand(CPlanLayout* level, PlanLayoutDeviceBinding* binding,
                                       int command, int x, int y) {
  if (level == nullptr || binding == nullptr) return;
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  const PlanDeviceAddress& address = binding->address();
  // Ten 32-bit values follow: view id, 50, layout id, three address values, the tag 52, the
  // command, x and y. The receiver reads them by position, so the order is part of the protocol.
  CKTMSG message(0, kCodeSurfaceEvent, 0, 0);
  message.WriteI32(m_id);
  message.WriteI32(kReportDeviceCommand);
  message.WriteI32(level->layoutId);
  for (int i = 0; i < 3; ++i) message.WriteI32(address.values[i]);
  message.WriteI32(kDeviceCommandTag);
  message.WriteI32(command);
  message.WriteI32(x);
  message.WriteI32(y);
  server->Send(&message);
}

void CSurfPlanView2::AnimateEntityValue(int32_t layoutId, int32_t entityId, int property,
                                        int from, int to) {
  // The property is the animation kind. Since the key holds a layout id and an entity id, display
  // alpha started here takes the id branch of ApplyAnimation, not the one for packed indices.
  const int key[2] = {layoutId, entityId};
  StopAnimationsForKey(property, key);
  AnimateKeyedValue(property, from, to, kEntityValueMs, 0, surfcurve::kLinear, key, 0);
}

// ---------------------------------------------------------------- transform

void CSurfPlanView2::ViewWindowRect(int layout, int* x, int* y, int* width, int* height) {
  const CKTRect rect = GetRect(layout);
  // Sizes and positions are held in 64 bits because the zoom multiplies them before it divides by
  // 1000.
  int64_t w = rect.width;
  int64_t h = rect.height;
  int64_t sx = GetScreenX(layout, 0, 0);
  int64_t sy = GetScreenY(layout, 0, 0);
  // Just the nearest ancestor whose zoom size differs from 1000 x 1000 is applied, then the walk
  // ends. The view grows about its own centre: at x 100 and width 200, a zoom width of 2000 with
  // no offset keeps the centre at 200, makes the width 400 and moves x to 0.
  for (CSurf* ancestor = m_pParent; ancestor != nullptr; ancestor = ancestor->GetParent()) {
    const CKTRect& zoom = ancestor->GetZoomRect();
    if (zoom.width == 1000 && zoom.height == 1000) continue;
    const int64_t cx = sx + w / 2 + zoom.x;
    const int64_t cy = sy + h / 2 + zoom.y;
    w = int64_t{zoom.width} * w / 1000;
    h = int64_t{zoom.height} * h / 1000;
    sx = cx - w / 2;
    sy = cy - h / 2;
    break;
  }
  // Half the int range, so that callers can add a position and a size, as the window test in
  // GetPlanTransform does, without overflow.
  auto clampInt = [](int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
  };
  *x = clampInt(sx);
  *y = clampInt(sy);
  *width = clampInt(w);
  *height = clampInt(h);
}

int CSurfPlanView2::GetPlanTransform(int layout, float* out, const CRenderPass* pass,
                                     bool setViewport) {
  int x = 0, y = 0, w = 0, h = 0;
  ViewWindowRect(layout, &x, &y, &w, &h);
  // A view without area has no transform. Callers must check the answer before they use the
  // matrix, which is left unwritten here.
  if (w <= 0 || h <= 0) return 0;
  if (setViewport && g_pMainWnd != nullptr) {
    const CKTRect window = g_pMainWnd->GetRect(layout == 1 ? 1 : 0);
    // A view wholly outside the window is not worth a frame; one that just touches the edge still
    // passes.
    if (x + w < 0 || y + h < 0 || x > window.width || y > window.height) return 0;
    const int v = pass != nullptr && pass->resolutionDivisor > 1 ? pass->resolutionDivisor : 1;
    // GL counts y from the bottom of the window. In a window 1080 high, a view at y 100 with
    // height 300 starts at 680, and at 340 when the pass renders at half resolution.
    glViewport(x / v, (window.height - y - h) / v, w / v, h / v);
  }
  // m_pinchZoom is the master of the zoom: whatever m_pose held is overwritten here before each
  // build of the matrix.
  m_pose.zoom = m_pinchZoom;
  return BuildCameraTransform(w, h, m_projectionBlend, m_camera, m_model, m_pose, out,
                              &m_windowWidth, &m_windowHeight)
             ? 1
             : 0;
}

// Asks for the transform without setting the viewport, so it leaves the GL state alone. When there
// is no provider or no transform, the answer is a default PlanScreenPoint.
PlanScreenPoint CSurfPlanView2::ProjectToScreen(CScreenCoordinateProvider* provider, int layout) {
  Matrix4 plan;
  if (provider == nullptr || !GetPlanTransform(layout, plan, nullptr, false)) return PlanScreenPoint();
  int x = 0, y = 0, w = 0, h = 0;
  ViewWindowRect(layout, &x, &y, &w, &h);
  return provider->GetScreenAnchor(plan, x, y, w, h);
}

// ---------------------------------------------------------------- drawing

void CSurfPlanView2::DrawOverlay(int, const float*, CRenderPass*) {}

void CSurfPlanView2::DrawHighlights(int alpha, const float* planMatrix, int x, int y, int width,
                                    int height) {
  // A point 50 above the plan's origin, carried through the plan matrix in place; the first three
  // components go to the items undivided.
  float eye[4] = {0.0f, 0.0f, 50.0f, 1.0f};
  MatrixTransformVector4(planMatrix, eye);
  const int mode = GetEditPlaneMode();
  for (int i = 0; i < m_levelCount; ++i) {
    CDrawList* list = m_levels[i]->GetDrawList();
    for (int k = 0; list != nullptr && k < list->GetCount(); ++k) {
      list->GetItem(k)->DrawHighlight(alpha, m_renderMatrix, planMatrix, eye[0], eye[1], eye[2],
                                      x, y, width, height, mode);
    }
  }
}

void CSurfPlanView2::Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  // The whole frame works on the levels: configuration waits until it is done.
  ViewLockScope locked(&m_viewLock);
  const bool configurator = IsConfigurator();
  Matrix4 plan;
  // Without a transform the whole frame of this view is skipped, its children included. With one,
  // the viewport is already set to the view from here on.
  if (!GetPlanTransform(pass->layout, plan, pass, true)) return;
  UpdateQuadrant();
  const int divisor = pass->resolutionDivisor > 1 ? pass->resolutionDivisor : 1;
  // A separate pass for what lies under the levels: it carries the view's screen origin, while the
  // caller's pass keeps its own offsets for the children below.
  CRenderPass own;
  own.offsetX = GetScreenX(pass->layout, 0, 0);
  own.offsetY = GetScreenY(pass->layout, 0, 0);
  own.layout = pass->layout;
  Draw3D(alpha, clip, plan, &own);
  // The light record must be filled before DrawLevels. After the position come the range and then
  // diffuse and ambient as fractions: the starting values 100 and 50 become 1.0 and 0.5.
  float* light = PlanLightRecord();
  PlanLightPosition(static_cast<float>(m_values[kDistance]), static_cast<float>(m_values[kElevation]),
                    static_cast<float>(m_values[kAzimuth]), m_pose.tilt, m_pose.heading, light);
  light[3] = static_cast<float>(m_values[kRange]);
  light[4] = static_cast<float>(m_values[kDiffuse]) / 100.0f;
  light[5] = static_cast<float>(m_values[kAmbient]) / 100.0f;
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // The levels are drawn with the plan matrix as render matrix; ComputeLayoutMatrix is called for
  // the layout matrix once they are done, so the highlights must stay after it.
  std::copy(plan, plan + 16, m_renderMatrix);
  DrawLevels(alpha, plan, pass);
  if (configurator) DrawOverlay(alpha, plan, pass);
  // Ends the view's own viewport. The highlights and children that follow are placed in window
  // coordinates and would be squeezed into the view without this.
  if (g_pMainWnd != nullptr) g_pMainWnd->SetViewportDivisor(divisor);
  glDisable(GL_DEPTH_TEST);
  // Highlights over the levels, in the view's own layout matrix.
  int x = 0, y = 0, w = 0, h = 0;
  ViewWindowRect(pass->layout, &x, &y, &w, &h);
  ComputeLayoutMatrix(matrix, pass);
  if (configurator) {
    DrawHighlights(alpha, plan, x, y, w, h);
  } else {
    float eye[4] = {0.0f, 0.0f, 50.0f, 1.0f};
    MatrixTransformVector4(plan, eye);
    for (int i = 0; i < m_levelCount; ++i) {
      CDrawList* list = m_levels[i]->GetDrawList();
      for (int k = 0; list != nullptr && k < list->GetCount(); ++k) {
        list->GetItem(k)->DrawHighlight(alpha, m_renderMatrix, plan, eye[0], eye[1], eye[2], x, y,
                                        w, h, m_highlightMode);
      }
    }
  }
  if (m_pFirstChild != nullptr) {
    Matrix4 moved;
    // The pass offset is folded into the matrix and then zeroed, so the children do not apply it
    // twice. It is put back afterwards because the pass belongs to the caller.
    MatrixTranslate(static_cast<float>(pass->offsetX), static_cast<float>(pass->offsetY), 0.0f,
                    matrix, moved);
    const int ox = pass->offsetX;
    const int oy = pass->offsetY;
    pass->offsetX = 0;
    pass->offsetY = 0;
    for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
      child->Draw3D(alpha, clip, moved, pass);
    }
    pass->offsetX = ox;
    pass->offsetY = oy;
    // The configurator's children leave the viewport as the first reset made it.
    if (!configurator && g_pMainWnd != nullptr) g_pMainWnd->SetViewportDivisor(divisor);
  }
}

// ---------------------------------------------------------------- picking and touches

CPlanLayoutEntity* CSurfPlanView2::PickEntity(int layout, int x, int y, int /*keyFlags*/) {
  Matrix4 plan;
  if (!GetPlanTransform(layout, plan, nullptr, false)) return nullptr;
  int sx = 0, sy = 0, w = 0, h = 0;
  ViewWindowRect(layout, &sx, &sy, &w, &h);
  CPlanLayoutEntity* best = nullptr;
  float bestDepth = std::numeric_limits<float>::infinity();
  for (int i = 0; i < m_levelCount; ++i) {
    CPlanLayout* level = m_levels[i];
    // A level faded out completely cannot be touched, so it does not hide the hits of the levels
    // that still show.
    if (level->levelAlpha <= 0) continue;
    // This view draws into its own viewport: projected points are in its pixels.
    level->viewWidth = w;
    level->viewHeight = h;
    CDrawList* list = level->GetDrawList();
    for (int k = 0; list != nullptr && k < list->GetCount(); ++k) {
      float depth = 0.0f;
      CPlanLayoutEntity* item = list->GetItem(k);
      if (item->HitTest(x, y, plan, sx, sy, w, h, &depth) == 0) continue;
      // Strictly nearer only: on a tie the earlier hit stays.
      if (best == nullptr || depth < bestDepth) {
        best = item;
        bestDepth = depth;
      }
    }
  }
  // The caller receives what the nearest hit names as its pick target, which need not be the hit
  // item itself.
  return best != nullptr ? best->GetPickTarget() : nullptr;
}

int CSurfPlanView2::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  const CKTRect rect = GetRect(layout);
  // Answer 2 means that the press was not taken, 1 that it was.
  if (x < 0 || y < 0 || x >= rect.width || y >= rect.height) return 2;
  // In one-finger mode 0 the surface base gets the press first and its answer stands unless it is
  // 2; any other mode skips that step.
  if (m_oneFingerMode == 0) {
    const int base = CSurf::OnTouchDown(layout, x, y, keyFlags, clip);
    if (base != 2) return base;
  }
  if (IsConfigurator()) {
    // A plain view of the configurator presses no entity (the plan editor does that); the
    // lookup stays without effect.
    PickEntity(layout, x, y, keyFlags);
  } else if ((m_style & (kStyleGestures | kStyleNoEntityTouch)) == 0) {
    // Reached just when neither gestures nor the no-entity-touch style is set, so a view that
    // turns and pans by gesture hands no press to its entities here.
    CPlanLayoutEntity* entity = PickEntity(layout, x, y, keyFlags);
    if (entity != nullptr) {
      Matrix4 plan;
      // The result needs no check: PickEntity has just built the same transform, or it would have
      // returned null.
      GetPlanTransform(layout, plan, nullptr, false);
      int sx = 0, sy = 0, w = 0, h = 0;
      ViewWindowRect(layout, &sx, &sy, &w, &h);
      if (entity->OnTouchDown(x, y, keyFlags, plan, sx, sy, w, h, 0) != 0) {
        m_captured = entity;
        return 1;
      }
    }
  }
  if ((m_style & kStyleGestures) == 0) return 2;
  StartGesture(x, y);
  return 1;
}

int CSurfPlanView2::OnTouchMove(int layout, int x, int y, int keyFlags) {
  // While an entity holds the touch, moves are swallowed, so the plan neither pans nor turns under
  // the pressed finger.
  if (m_captured != nullptr) return 1;
  return CSurfPlanView1::OnTouchMove(layout, x, y, keyFlags);
}

int CSurfPlanView2::OnTouchUp(int layout, int x, int y, int keyFlags) {
  if (m_captured == nullptr) return CSurfPlanView1::OnTouchUp(layout, x, y, keyFlags);
  CPlanLayoutEntity* entity = m_captured;
  // The capture is dropped before anything else, so it ends even when no transform can be built
  // for the release.
  m_captured = nullptr;
  Matrix4 plan;
  if (GetPlanTransform(layout, plan, nullptr, false)) {
    int sx = 0, sy = 0, w = 0, h = 0;
    ViewWindowRect(layout, &sx, &sy, &w, &h);
    entity->OnTouchUp(x, y, plan, sx, sy, w, h);
  }
  return 1;
}

// ---------------------------------------------------------------- commands and steps

void CSurfPlanView2::OnCommand(CKTMSG* msg) {
  int32_t sub = 0;
  if (!msg->ReadI32(sub)) return;
  if (sub == 50) {
    int32_t layoutId = 0, code = 0, value = 0, duration = 0;
    PlanDeviceAddress address;
    // All fields are read before anything changes, so a message cut short has no effect.
    if (!msg->ReadI32(layoutId) || !msg->ReadI32(address.values[0]) ||
        !msg->ReadI32(address.values[1]) || !msg->ReadI32(address.values[2]) ||
        !msg->ReadI32(code) || !msg->ReadI32(value) || !msg->ReadI32(duration)) {
      return;
    }
    CPlanLayout* level = FindLevelByLayoutId(layoutId);
    PlanLayoutDeviceBinding* binding = level != nullptr ? level->FindBinding(address) : nullptr;
    if (binding == nullptr) return;
    // Codes 51 and 53 are on/off forms: 51 with value 1 animates kCodeLevel to 255, and 0 animates
    // it to 0. Other codes keep their number and value.
    if (code == 51 || code == 53) {
      code = code == 51 ? PlanLayoutDeviceBinding::kCodeLevel : PlanLayoutDeviceBinding::kCodePressed;
      if (value != 0) value = 255;
    }
    const int key[2] = {layoutId, binding->serial()};
    StopAnimationsForKey(code, key);
    AnimateKeyedValue(code, binding->GetState(code), value, duration, 0, surfcurve::kLinear, key, 0);
    return;
  }
  if (const ViewValueCode* v = ValueByCode(sub)) {
    int32_t target = 0, duration = 0;
    if (!msg->ReadI32(target) || !msg->ReadI32(duration)) return;
    StartAnimation(v->kind, m_values[v->index], target, duration, 0, surfcurve::kLinear, 1, 0, 0, nullptr);
    return;
  }
  if (sub == 66) {
    uint32_t mask = 0, unused = 0;
    if (!msg->Read32(&mask) || !msg->Read32(&unused)) return;
    // One bit of the mask decides the fade: 0x13 fades the levels to 255, 0x03 to 0. The mask
    // itself takes effect at once on all levels, below, while the fade runs.
    const int target = (mask & kVisibilityBit) != 0 ? 255 : 0;
    for (int i = 0; i < m_levelCount; ++i) {
      CPlanLayout* level = m_levels[i];
      const int current = level->GetStateValue(0);
      if (current == target) continue;
      // The second key element is the index of the level's state value, here 0; ApplyAnimation
      // hands it on to SetStateValue.
      const int key[2] = {level->layoutId, 0};
      StopAnimationsForKey(kKindLevelState, key);
      AnimateKeyedValue(kKindLevelState, current, target, kVisibilityFadeMs, 0, surfcurve::kLinear, key, 0);
    }
    for (int i = 0; i < m_levelCount; ++i) m_levels[i]->SetVisibilityMask(mask);
    Invalidate();
    return;
  }
  if (sub == 80) {
    int32_t mode = 0;
    if (msg->ReadI32(mode)) m_oneFingerMode = mode;
    return;
  }
  // The sub-code has been consumed, so the base goes on reading at the first parameter.
  CommandView(msg, sub);
}

void CSurfPlanView2::ApplyAnimation(CSurfAnimation* animation) {
  const int kind = animation->GetKind();
  int key[2] = {0, 0};
  animation->GetKey(key);
  const int value = animation->GetCurrent();
  if (kind == PlanLayoutDeviceBinding::kCodePressed || kind == PlanLayoutDeviceBinding::kCodeLevel) {
    CPlanLayout* level = FindLevelByLayoutId(key[0]);
    PlanLayoutDeviceBinding* binding = level != nullptr ? level->FindBindingBySerial(key[1]) : nullptr;
    if (binding != nullptr) {
      binding->SetState(kind, value);
      Invalidate();
    }
    return;
  }
  if (kind == kKindProjectionBlend) {
    m_projectionBlend = value;
    Invalidate();
    return;
  }
  // Display alpha started by the controller's entity command is keyed by packed indices;
  // the entities' own animations by layout id and entity id.
  if (kind == kKindDisplayAlpha && animation->GetKeyObject() != PackedKeyTag()) {
    CPlanLayout* level = FindLevelByLayoutId(key[0]);
    CPlanLayoutEntity* entity = level != nullptr ? level->FindEntityById(key[1]) : nullptr;
    if (entity == nullptr) return;
    const int old = entity->displayAlpha;
    entity->displayAlpha = value;
    // The draw list is rebuilt unless both old and new alpha lie strictly between 0 and 255. A
    // step from 100 to 120 keeps it; steps from 0 to 10 or from 250 to 255 invalidate it.
    if (!(old > 0 && old < 255 && value > 0 && value < 255)) level->InvalidateDrawList();
    Invalidate();
    return;
  }
  if (const ViewValueCode* v = ValueByKind(kind)) {
    m_values[v->index] = value;
    // The spacing is held twice: m_values gives the next animation its start, m_levelSpacing is
    // the base's copy. Both have to move together.
    if (kind == kKindSpacing) m_levelSpacing = value;
    Invalidate();
    return;
  }
  // This branch does not return, so the base sees level-state steps as well.
  if (kind == kKindLevelState) {
    CPlanLayout* level = FindLevelByLayoutId(key[0]);
    if (level != nullptr) level->SetStateValue(key[1], value);
    Invalidate();
  }
  CSurfPlanView1::ApplyAnimation(animation);
}
