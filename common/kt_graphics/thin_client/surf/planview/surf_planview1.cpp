/*
 * Shows a stack of plan levels with labels and lets messages, animations and touches change its
 * pose. Configuration fills m_levels and m_sorted; Draw builds the plan matrix from the pose,
 * draws the sorted levels, then the children. Most commands change nothing at once but start
 * animations, whose steps return through ApplyAnimation and write into the pose, a level or an
 * entity. Gestures store the pose at touch down and work from it; touch up folds the drag into the
 * pan, and a timer reports the new pose. Changes that may move labels set kStatePlaceLabels, which
 * the next DrawLevels consumes.
 */
#include "surf_planview1.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "dibdc_pixelops.h"
#include "program_variant.h"
#include "draw_list.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "plan_layout.h"
#include "plan_polygon.h"
#include "plan_view_kinds.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"
#include "plan_label_placement.h"
#include "surf_planview_overlay.h"

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr int kProjectLine = 1165;
constexpr uint32_t kNumericFlags = 2;
constexpr uint32_t kFlingStateBits = 0x180000;
constexpr int kOverlayCode = 35;
constexpr uint32_t kOverlayViewStyle = 0x20000000;

// One value for all views of this class, not one per view; UpdateQuadrant writes it while drawing.
int g_sharedQuadrant = 0;

// The comparisons are negated so that NaN fails the first one and gives INT32_MIN. Converting NaN
// or a number outside the int range directly would be undefined.
int ToInt(double value) {
  if (!(value > -2147483648.0)) return INT32_MIN;
  if (!(value < 2147483647.0)) return INT32_MAX;
  return static_cast<int>(value);
}

// Rounds down, not towards zero: -7 / 2 gives -4. Truncation would make one step around zero twice
// as wide, which shows as uneven motion when a drag changes direction. A zero divisor, as from a
// rect without width, gives 0.
int FloorDiv(int64_t a, int64_t b) {
  if (b == 0) return 0;
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int>(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

// NaN fails the first comparison and becomes 0, so the tilt stays within 0 to 90 degrees for any
// input.
float ClampTilt(double tilt) {
  if (!(tilt > 0.0)) return 0.0f;
  return tilt > 90.0 ? 90.0f : static_cast<float>(tilt);
}

}  // namespace

int CSurfPlanView1::GetSharedQuadrant() { return g_sharedQuadrant; }

CSurfPlanView1::CSurfPlanView1(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                               int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {
  m_pinchZoom = 1000;
  m_pinchMin = kMinimumZoom;
  m_startTick = GetTickCount();
}

CSurfPlanView1::~CSurfPlanView1() {
  // The children outlive this part of the view (the base deletes them): they must not call
  // back into it from their destructors.
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    if (auto* overlay = dynamic_cast<CSurfPlanViewOverlay*>(child)) overlay->DetachView();
    if (auto* label = dynamic_cast<CSurfPlanViewText*>(child)) label->DetachView();
  }
  // The main window holds this view as a periodic task, so it must be removed before the view is
  // gone, else the next tick would call into freed memory.
  if (m_redrawInterval != 0 && g_pMainWnd != nullptr) g_pMainWnd->RemovePeriodicTask(this);
  DeleteLevels();
}

// m_levels owns the levels; m_sorted holds the same pointers in drawing order, so it is only
// cleared and never deleted from.
void CSurfPlanView1::DeleteLevels() {
  for (int i = 0; i < m_levelCount; ++i) delete m_levels[i];
  std::fill(std::begin(m_levels), std::end(m_levels), nullptr);
  std::fill(std::begin(m_sorted), std::end(m_sorted), nullptr);
  m_levelCount = 0;
  // The pending touch names a level and entity by index; the new levels are others.
  if (m_pending.active) {
    m_pending = PendingEntityTouch();
    KillTimer(0);
  }
}

// The layoutId comes from the configuration and differs from the index in m_levels. If two levels
// share an id the first one is found.
CPlanLayout* CSurfPlanView1::FindLevelByLayoutId(int32_t layoutId) const {
  for (int i = 0; i < m_levelCount; ++i) {
    if (m_levels[i]->layoutId == layoutId) return m_levels[i];
  }
  return nullptr;
}

// Indices come from messages and animation keys, which may name a level or entity that a new
// configuration has removed. Such a pair gives null, and the callers then do nothing with it.
CPlanLayoutEntity* CSurfPlanView1::EntityAt(int level, int entity) const {
  CPlanLayout* layout = GetLevel(level);
  if (layout == nullptr || entity < 0 || entity >= layout->GetEntityCount()) return nullptr;
  return layout->GetEntity(entity);
}

// ---------------------------------------------------------------- configuration

void CSurfPlanView1::ReadConfig(CKTMSG* msg, int flagNibble) {
  // The fields are read in this order: version if sent, level count, levels, label frames, and for
  // views with values the pose, the entity overrides and, for some type codes, the parameter
  // pairs. The old levels go first, and a message that ends early keeps what was read up to there.
  DeleteLevels();
  m_state |= kStatePlaceLabels;
  int32_t version = kDefaultVersion;
  // The bit of value 2 says that a version precedes the count; without it the levels are read
  // under the default version.
  if ((flagNibble & 2) != 0 && !msg->ReadI32(version)) {
    LogError("plan view %d: configuration ends before its version", m_id);
    return;
  }
  uint8_t count = 0;
  if (!msg->Read8(&count)) {
    LogError("plan view %d: configuration ends before its level count", m_id);
    return;
  }
  if (count > kMaxLevels) {
    LogError("plan view %d: %d levels sent, the first %d kept", m_id, count, kMaxLevels);
  }
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    auto* level = new CPlanLayout();
    ok = level->ReadMessage(*msg, 0, version);
    int32_t alpha = 255;
    // Views without view values get no alpha in the message, and their levels are fully opaque.
    // Reading one anyway would shift all fields after it.
    if (ok && HasViewValues()) ok = msg->ReadI32(alpha);
    if (!ok) {
      LogError("plan view %d: level %d cut short; %d levels kept", m_id, i, m_levelCount);
      delete level;
      break;
    }
    level->levelAlpha = std::clamp(alpha, 0, 255);
    // Levels beyond the eighth are read so that the fields after them are found, then dropped.
    if (m_levelCount >= kMaxLevels) {
      delete level;
      continue;
    }
    m_levels[m_levelCount++] = level;
  }
  // m_levels keeps the message's order, since commands name levels by that index; only the copy is
  // sorted. The sort is stable, so levels of equal height keep their sent order.
  std::copy(std::begin(m_levels), std::end(m_levels), std::begin(m_sorted));
  std::stable_sort(m_sorted, m_sorted + m_levelCount, [](CPlanLayout* a, CPlanLayout* b) {
    return ComparePlanLayoutsByHeight(a, b) < 0;
  });
  // Comes before the check so that a configuration cut short is redrawn too, with the levels it
  // did bring.
  Invalidate();
  if (!ok) return;
  for (CKTRect& frame : m_labelFrame) {
    CKTRect read;
    if (!msg->ReadI32(read.x) || !msg->ReadI32(read.y) || !msg->ReadI32(read.width) ||
        !msg->ReadI32(read.height)) {
      LogError("plan view %d: configuration ends inside the label frames", m_id);
      return;
    }
    // The frame is stored only once all four numbers are read, so a short message cannot leave a
    // half-changed one.
    frame = read;
  }
  if (!HasViewValues()) return;
  // All five values are read before the first is used, so the pose changes as a whole or not at
  // all.
  int32_t pose[5] = {};
  for (int32_t& value : pose) {
    if (!msg->ReadI32(value)) {
      LogError("plan view %d: configuration ends inside the view pose", m_id);
      return;
    }
  }
  // Pan, tilt and heading are sent in thousandths: 12500 is 12.5. The zoom is already per mille
  // and is used as sent, without the pinch limits.
  m_pose.panX = static_cast<float>(pose[0] / 1000.0);
  m_pose.panY = static_cast<float>(pose[1] / 1000.0);
  m_pose.tilt = ClampTilt(pose[2] / 1000.0);
  m_pose.heading = static_cast<float>(pose[3] / 1000.0);
  SetZoomValue(pose[4], false);
  int32_t overrides = 0;
  if (!msg->ReadI32(overrides)) {
    LogError("plan view %d: configuration ends before its override count", m_id);
    return;
  }
  // A count larger than the message holds ends at the first failed read, and a negative one reads
  // nothing.
  for (int32_t i = 0; i < overrides; ++i) {
    int32_t o[4] = {};
    if (!msg->ReadI32(o[0]) || !msg->ReadI32(o[1]) || !msg->ReadI32(o[2]) || !msg->ReadI32(o[3])) {
      LogError("plan view %d: configuration ends inside override %d", m_id, i);
      return;
    }
    CPlanLayoutEntity* entity = EntityAt(o[0], o[1]);
    // The four numbers of an override for an unknown entity have been read by now, so skipping it
    // leaves the next override in step.
    if (entity == nullptr) continue;
    switch (o[2]) {
      case 1: entity->colour1 = static_cast<uint32_t>(o[3]); break;
      case 2: entity->colour2 = static_cast<uint32_t>(o[3]); break;
      case 3: entity->displayAlpha = o[3]; break;
      case 4: entity->auxiliary1 = o[3]; break;
      case 5: entity->auxiliary2 = o[3]; break;
      default: break;
    }
  }
  if (m_typeCode == kTypeCodeWithValues) return;
  int32_t pairs = 0;
  if (!msg->ReadI32(pairs)) {
    LogError("plan view %d: configuration ends before its parameter count", m_id);
    return;
  }
  for (int32_t i = 0; i < pairs; ++i) {
    int32_t id = 0;
    uint32_t value = 0;
    if (!msg->ReadI32(id) || !msg->Read32(&value)) {
      LogError("plan view %d: configuration ends inside parameter %d", m_id, i);
      return;
    }
    // Pairs past the eighth are read and dropped.
    if (i < kParamCount) {
      m_paramIds[i] = id;
      m_paramValues[i] = value;
    }
  }
}

// ---------------------------------------------------------------- services

int CSurfPlanView1::GetLevelAlpha(int index) const {
  CPlanLayout* level = GetLevel(index);
  return level != nullptr ? level->levelAlpha : 255;
}

CScreenCoordinateProvider* CSurfPlanView1::GetEntityCoordinateProvider(int32_t layoutId,
                                                                      int32_t entityId) {
  CPlanLayout* level = FindLevelByLayoutId(layoutId);
  return level != nullptr ? level->GetCoordinateProvider(entityId) : nullptr;
}

// The first matching slot wins. A stored value of 0xFFFFFFFF also comes out as -1 and cannot be
// told from a missing id.
int CSurfPlanView1::GetParamValue(int32_t id) const {
  for (int i = 0; i < kParamCount; ++i) {
    if (m_paramIds[i] == id) return static_cast<int>(m_paramValues[i]);
  }
  return -1;
}

// Gives 1 only when the level, the entity and its child status all exist.
int CSurfPlanView1::GetEntityStatus(int index, int32_t entityId) const {
  CPlanLayout* level = GetLevel(index);
  CPlanLayoutEntity* entity = level != nullptr ? level->FindEntityById(entityId) : nullptr;
  return entity != nullptr && entity->GetChildStatus() != nullptr ? 1 : 0;
}

// The levels are asked first, in the message's order, and the first delegate found is the answer;
// the base is asked only when none has one.
void* CSurfPlanView1::QueryAncestor(int key, intptr_t value) {
  for (int i = 0; i < m_levelCount; ++i) {
    if (CRenderDelegate* delegate = m_levels[i]->GetEntityStatus(key)) return delegate;
  }
  return CSurf::QueryAncestor(key, value);
}

CKTRect CSurfPlanView1::GetProviderRect(CScreenCoordinateProvider* provider, int layout, const float* matrix,
                                        int width, int height) {
  if (provider == nullptr) return CKTRect();
  return provider->GetScreenRect(matrix, LocalToScreenX(layout, 0, 0), LocalToScreenY(layout, 0, 0), width,
                                 height);
}

// A new overlay has no place yet, so labels are placed again at the next draw. An unknown type
// code gives null.
CSurf* CSurfPlanView1::CreateChild(int typeCode, int id, const CKTRect& rect0, const CKTRect& rect1) {
  if (typeCode == CSurfPlanViewText::kFactoryCode) return new CSurfPlanViewText(this, id);
  if (typeCode == CSurfPlanViewOverlay::kTypeCode) {
    m_state |= kStatePlaceLabels;
    return new CSurfPlanViewOverlay(this, id, rect0, rect1);
  }
  return nullptr;
}

// The order matters: first all anchors are updated, then the common centre is found from them,
// then the overlays that place themselves are moved, and last the edge labels are spread together,
// since they must not overlap one another.
void CSurfPlanView1::PlaceLabels(int layout, const float* matrix) {
  const CKTRect own = GetRect(layout);
  const int width = own.width, height = own.height;
  std::vector<CSurfPlanViewOverlay*> overlays;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    if (child->GetTypeCode() != kOverlayCode) continue;
    auto* overlay = dynamic_cast<CSurfPlanViewOverlay*>(child);
    if (overlay == nullptr) continue;
    overlay->UpdateAnchor(layout);
    overlays.push_back(overlay);
  }
  std::vector<PlanEdgeLabel> labels;
  std::vector<CSurfPlanViewOverlay*> edgeOverlays;
  for (CSurfPlanViewOverlay* overlay : overlays) {
    PlanEdgeLabel label;
    label.mode = overlay->GetMode();
    label.anchorX = overlay->GetAnchorX();
    label.anchorY = overlay->GetAnchorY();
    overlay->GetSize(layout, &label.width, &label.height);
    const CKTRect rect = overlay->GetRect(layout);
    label.rectWidth = rect.width;
    label.rectHeight = rect.height;
    label.weight = overlay->GetWeight();
    labels.push_back(label);
    // labels and edgeOverlays grow together, so index i names the same overlay in both when the
    // results are carried back below.
    edgeOverlays.push_back(overlay);
  }
  // Gets all overlays, not the edge ones alone, and runs before any overlay is moved.
  PlanLabelCentre(labels, own, &m_labelCentreX, &m_labelCentreY);
  for (CSurfPlanViewOverlay* overlay : overlays) {
    const int mode = overlay->GetMode();
    if (mode >= CSurfPlanViewOverlay::kModeFramed && mode <= CSurfPlanViewOverlay::kModeRight) {
      overlay->PlaceSelf(layout, matrix, width, height);
    }
  }
  PlacePlanEdgeLabels(&labels, width, height, GetLabelFrame(layout));
  for (size_t i = 0; i < labels.size(); ++i) {
    // An edge label that found no room is not moved and keeps its earlier rect.
    if (labels[i].mode == CSurfPlanViewOverlay::kModeEdge && labels[i].placed) {
      edgeOverlays[i]->MoveToPlacement(layout, labels[i].rect);
    }
  }
}

// This view does not project providers itself: a call reports an assertion and returns a default
// point.
PlanScreenPoint CSurfPlanView1::ProjectToScreen(CScreenCoordinateProvider*, int) {
  ReportAssertion("surf_planview1", kProjectLine, 1);
  return PlanScreenPoint();
}

// Sends the pose in thousandths, the units ReadConfig takes it in: a tilt of 45 degrees goes out
// as 45000. A drag still under way is not included, as dragX and dragY join the pan only at touch
// up.
void CSurfPlanView1::SendViewState() {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG message(0, kCodeSurfaceEvent, 0, 0);
  message.WriteI32(m_id);
  message.WriteI32(kReportViewState);
  message.WriteI32(g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0);
  message.WriteI32(ToInt(m_pose.panX * 1000.0));
  message.WriteI32(ToInt(m_pose.panY * 1000.0));
  message.WriteI32(ToInt(m_pose.tilt * 1000.0));
  message.WriteI32(ToInt(m_pose.heading * 1000.0));
  message.WriteI32(m_pinchZoom);
  server->Send(&message);
}

// Only overlays that carry the style bit are told; the others pass unnoticed.
void CSurfPlanView1::NotifyOverlaysViewChanged() {
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    if (child->GetTypeCode() != kOverlayCode || (child->GetStyle() & kOverlayViewStyle) == 0) continue;
    if (auto* overlay = dynamic_cast<CSurfPlanViewOverlay*>(child)) overlay->OnViewChanged();
  }
}

// m_pinchZoom is the leading value, and Draw copies it into the pose before each frame. Writing
// only m_pose.zoom would therefore be lost, so zoom changes must reach m_pinchZoom.
void CSurfPlanView1::SetZoomValue(int64_t zoom, bool clampHigh) {
  // Nothing goes below 1: zero or negative zooms would collapse or mirror the plan.
  m_pinchZoom = clampHigh ? ClampPlanZoom(zoom, m_pinchMin, m_pinchMax)
                          : static_cast<int>(std::clamp<int64_t>(zoom, 1, INT32_MAX));
  m_pose.zoom = m_pinchZoom;
}

// The old task is removed before a new one is added, so the view is registered once at most; 0
// leaves it without a task. Without a main window the stored interval stays as it was, and a later
// call tries again.
void CSurfPlanView1::SetRedrawInterval(int interval) {
  if (interval == m_redrawInterval || g_pMainWnd == nullptr) return;
  if (m_redrawInterval != 0) g_pMainWnd->RemovePeriodicTask(this);
  if (interval != 0) g_pMainWnd->AddPeriodicTask(this, interval);
  m_redrawInterval = interval;
}

// ---------------------------------------------------------------- drawing

void CSurfPlanView1::DrawMarker(int alpha, const float* matrix, const CRenderPass* pass, int dx,
                                int dy, uint32_t colour) {
  CShaderDisc* disc = ShaderDisc();
  if (disc == nullptr || pass == nullptr) return;
  Matrix4 at;
  MatrixTranslate(static_cast<float>(int64_t{pass->offsetX} + dx), static_cast<float>(int64_t{pass->offsetY} + dy),
                  0.0f, matrix, at);
  // The top byte of the colour is its own alpha and scales the given one: 0x80 with alpha 255
  // gives 128. The lower three bytes are the colour itself.
  disc->Draw(pass, at, alpha * static_cast<int>(colour >> 24) / 255, colour & 0x00FFFFFFu, 5.0f, 1, nullptr);
}

void CSurfPlanView1::UpdateQuadrant() {
  const int quadrant = PlanHeadingQuadrant(m_pose.heading);
  if (quadrant != g_sharedQuadrant) {
    m_nodeFlags |= kNodeQuadrantChanged;
    g_sharedQuadrant = quadrant;
  }
}

void CSurfPlanView1::Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  // Without levels nothing is drawn at all, neither the scene nor the children.
  if (m_levelCount == 0) return;
  UpdateQuadrant();
  const CKTRect rect = GetRect(pass->layout);
  if (rect.width <= 0 || rect.height <= 0) return;
  m_pose.zoom = m_pinchZoom;
  Matrix4 plan;
  // With the fixed scale style the zoom is left out and the plan keeps its fitted size.
  BuildPlanMatrix(matrix, pass->offsetX, pass->offsetY, rect.width, rect.height, m_fit, m_pose,
                  (m_style & kStyleFixedScale) != 0, plan, m_eye);
  std::copy(plan, plan + 16, m_renderMatrix);
  // The light record is shared and filled before the levels are drawn, so that they are lit from
  // this view's eye point and not from that of a view drawn earlier.
  float* light = PlanLightRecord();
  light[0] = m_eye[0];
  light[1] = m_eye[1];
  light[2] = m_eye[2];
  light[3] = 6000.0f;
  // The depth test is switched on here and off again at the end of DrawLevels, so a return added
  // between the two would leave it on for whatever is drawn next.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  CRenderPass own;
  own.offsetX = GetScreenX(pass->layout, 0, 0);
  own.offsetY = GetScreenY(pass->layout, 0, 0);
  own.layout = pass->layout;
  Draw3D(255, clip, plan, &own);
  DrawLevels(alpha, plan, pass);
  if (m_pFirstChild != nullptr) {
    Matrix4 moved;
    MatrixTranslate(static_cast<float>(pass->offsetX), static_cast<float>(pass->offsetY), 0.0f,
                    matrix, moved);
    // For the children the pass offset is already in the moved matrix, so it is set to 0 lest it
    // count twice. It is put back afterwards because the pass belongs to the caller.
    const int ox = pass->offsetX;
    const int oy = pass->offsetY;
    pass->offsetX = 0;
    pass->offsetY = 0;
    for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
      child->Draw3D(alpha, clip, moved, pass);
    }
    pass->offsetX = ox;
    pass->offsetY = oy;
  }
}

// Walks the whole stack twice, giving DrawSolid the pass number, and each walk starts again from
// the unmoved matrix. Along the way it gathers the shortest redraw interval, and after the walks
// it places labels if asked and keeps the matrix for touch tests.
void CSurfPlanView1::DrawLevels(int alpha, const float* matrix, CRenderPass* pass) {
  int shortest = 0;
  for (int passNumber = 0; passNumber < 2; ++passNumber) {
    float d = 0.0f;
    float z = 0.0f;
    Matrix4 m;
    std::copy(matrix, matrix + 16, m);
    if (m_levelSpacing != 0 && m_levelCount > 1) {
      d = static_cast<float>(m_levelSpacing / 1000.0);
      // The stack is centred on the plan's plane: three levels at spacing 2000 have d = 2 and lie
      // at -2, 0 and 2.
      z = -d * static_cast<float>(m_levelCount - 1) / 2.0f;
      MatrixTranslateInPlace(0.0f, 0.0f, z, m);
    }
    for (int i = 0; i < m_levelCount; ++i) {
      CPlanLayout* level = m_sorted[i];
      if (level->rebuildFlags != 0 || (m_nodeFlags & kNodeQuadrantChanged) != 0) {
        m_nodeFlags &= ~kNodeQuadrantChanged;
        // The flag is read after both walks, so a rebuild leads to new label places in this same
        // frame.
        m_state |= kStatePlaceLabels;
        level->Rebuild();
        level->rebuildFlags = 0;
      }
      // The two alphas multiply: 128 and 128 give 64. A level that comes to 0 draws nothing, yet
      // its step in z is still taken below, so the others keep their heights.
      const int levelAlpha = alpha * level->levelAlpha / 255;
      if (levelAlpha > 0) {
        CDrawList* list = level->GetDrawList();
        bool blending = false;
        for (int k = 0; list != nullptr && k < list->GetCount(); ++k) {
          // The list holds its opaque items first; blending is switched on at the first item past
          // them.
          if (!blending && k >= list->GetOpaqueCount()) {
            glEnable(GL_BLEND);
            blending = true;
          }
          CPlanLayoutEntity* item = list->GetItem(k);
          item->DrawSolid(levelAlpha, m, pass, passNumber);
          item->Draw(levelAlpha, m, pass);
          item->levelOffset = z;
          // The smallest interval above 0 wins, so the item in the greatest hurry sets the pace
          // for the view. Items of invisible levels are not asked and cause no redraws.
          const int interval = item->GetRedrawInterval();
          if (interval > 0 && (shortest == 0 || interval < shortest)) shortest = interval;
        }
      }
      if (d != 0.0f) {
        z += d;
        MatrixTranslateInPlace(0.0f, 0.0f, d, m);
      }
    }
  }
  SetRedrawInterval(shortest);
  // Draw goes on to the children after this, so they already find their new rects. A layout other
  // than 1 is placed as layout 0.
  if ((m_state & kStatePlaceLabels) != 0) {
    PlaceLabels(pass->layout == 1 ? 1 : 0, matrix);
    m_state &= ~kStatePlaceLabels;
  }
  glDisable(GL_DEPTH_TEST);
  // Touches are tested against this copy of the matrix last drawn with, so a hit matches what is
  // on the screen even if the pose has changed since.
  std::copy(m_renderMatrix, m_renderMatrix + 16, m_lastPlanMatrix);
  // The plan matrix ends in the window's projection: the kinds that test touches on their
  // projected points project into the window's pixels, as the touches come.
  if (g_pMainWnd != nullptr) {
    const CKTRect window = g_pMainWnd->GetRect(pass->layout);
    for (int i = 0; i < m_levelCount; ++i) {
      m_levels[i]->viewWidth = window.width;
      m_levels[i]->viewHeight = window.height;
    }
  }
}

// ---------------------------------------------------------------- commands

void CSurfPlanView1::OnCommand(CKTMSG* msg) {
  int32_t sub = 0;
  if (msg->ReadI32(sub)) CommandView(msg, sub);
}

// Each command reads its values before it acts, so one that ends too early starts nothing. An
// unknown number is ignored.
void CSurfPlanView1::CommandView(CKTMSG* msg, int sub) {
  switch (sub) {
    case 1: {
      int32_t level = 0;
      int32_t entity = 0;
      if (!msg->ReadI32(level) || !msg->ReadI32(entity)) break;
      CommandEntityProperty(msg, level, entity);
      break;
    }
    case 2: {
      int32_t v[6] = {};
      for (int32_t& value : v) {
        if (!msg->ReadI32(value)) return;
      }
      const int duration = v[5];
      // Animations run on integers: the pan in whole pixels, tilt and heading in tenths of a
      // degree, the zoom per mille. ApplyViewAnimation turns them back with the same factors, so
      // both places must change together.
      StartAnimation(kKindPanX, ToInt(std::trunc(m_pose.panX)), v[0] / 1000, duration, 0,
                     surfcurve::kEaseInOut, kNumericFlags, 0, 0, nullptr);
      StartAnimation(kKindPanY, ToInt(std::trunc(m_pose.panY)), v[1] / 1000, duration, 0,
                     surfcurve::kEaseInOut, kNumericFlags, 0, 0, nullptr);
      // The tilt is sent in thousandths of a degree and clamped to 0 to 90 degrees: 45000 becomes
      // the target 450.
      const int tiltTarget = std::clamp(v[2], 0, 90000) / 100;
      StartAnimation(kKindTilt, ToInt(m_pose.tilt * 10.0), tiltTarget, duration, 0, surfcurve::kEaseInOut,
                     kNumericFlags, 0, 0, nullptr);
      // The shorter way round: the target moves by whole turns to within half a turn.
      const double current = m_pose.heading * 1000.0;
      double target = v[3];
      // From 350 degrees to a target of 10 the difference is -340000, which rounds to -1 turn, so
      // the target becomes 370000 and the view turns 20 degrees forward instead of 340 back. The
      // heading then rests at 370; it is not folded here.
      const double turns = std::round((target - current) / 360000.0);
      target -= turns * 360000.0;
      if (target - current > 180000.0) target -= 360000.0;
      if (target - current < -180000.0) target += 360000.0;
      StartAnimation(kKindHeading, ToInt(m_pose.heading * 10.0), ToInt(target / 100.0), duration,
                     0, surfcurve::kEaseInOut, kNumericFlags, 0, 0, nullptr);
      StartAnimation(kKindZoom, m_pinchZoom, std::max(1, v[4]), duration, 0, surfcurve::kEaseInOut,
                     kNumericFlags, 0, 0, nullptr);
      break;
    }
    case 3: {
      int32_t layoutId = 0, alpha = 0, duration = 0;
      if (!msg->ReadI32(layoutId) || !msg->ReadI32(alpha) || !msg->ReadI32(duration)) break;
      CPlanLayout* level = FindLevelByLayoutId(layoutId);
      if (level == nullptr) break;
      // The key is the layoutId, not the index. Each step looks the level up again, so after a new
      // configuration it finds the level with that id or changes none.
      StartAnimation(kKindLevelAlpha, level->levelAlpha, std::clamp(alpha, 0, 255), duration, 0,
                     surfcurve::kLinear, kNumericFlags, layoutId, 0, nullptr);
      break;
    }
    case 5: {
      int32_t layout = 0;
      CKTRect frame;
      if (!msg->ReadI32(layout) || !msg->ReadI32(frame.x) || !msg->ReadI32(frame.y) ||
          !msg->ReadI32(frame.width) || !msg->ReadI32(frame.height)) {
        break;
      }
      // Any other layout is read and ignored, as there are frames only for 0 and 1.
      if (layout == 0 || layout == 1) {
        SetLabelFrame(layout, frame);
        m_state |= kStatePlaceLabels;
        Invalidate();
      }
      break;
    }
    case 36: {
      int32_t mode = 0, limit = 0, speed = 0;
      if (!msg->ReadI32(mode) || !msg->ReadI32(limit) || !msg->ReadI32(speed)) break;
      // Mode 0 stops the running zoom and reports where it ended; mode 1 runs from the present
      // zoom towards the limit, which is at least 1. Other modes do nothing.
      if (mode == 0) {
        StopAnimationKind(kKindJogZoom, kAnyLayout);
        SendViewState();
      } else if (mode == 1) {
        StartJogAnimation(g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0, kKindJogZoom,
                          m_pinchZoom, std::max(1, limit), speed, 100);
      }
      break;
    }
    case 67: {
      int32_t zoom = 0, duration = 0;
      if (!msg->ReadI32(zoom) || !msg->ReadI32(duration)) break;
      StartAnimation(kKindZoom, m_pinchZoom, std::max(1, zoom), duration, 0, surfcurve::kEaseInOut,
                     kNumericFlags, 0, 0, nullptr);
      break;
    }
    default:
      break;
  }
}

// Changes one property of one entity by animation. The level and entity are indices in the
// message's order, as in ReadConfig's overrides.
void CSurfPlanView1::CommandEntityProperty(CKTMSG* msg, int level, int entityIndex) {
  int32_t property = 0;
  if (!msg->ReadI32(property)) return;
  CPlanLayoutEntity* entity = EntityAt(level, entityIndex);
  if (entity == nullptr || entityIndex > 0xFFFFFF) return;
  // Level and entity share one key, the level in the top byte: level 2 and entity 5 give
  // 0x02000005. The check above keeps the entity index within its 24 bits, else it would spill
  // into the level. ApplyEntityAnimation takes the key apart again.
  const int key = static_cast<int>((static_cast<uint32_t>(level) << 24) |
                                   static_cast<uint32_t>(entityIndex));
  switch (property) {
    case 1:
    case 2: {
      int32_t colour = 0, duration = 0;
      if (!msg->ReadI32(colour) || !msg->ReadI32(duration)) return;
      const int kind = property == 1 ? kKindColour1 : kKindColour2;
      const int keyPair[2] = {key, 0};
      // An earlier animation of the same colour is stopped first, else both would write the field
      // in turn and the colour would flicker.
      StopAnimationsForKey(kind, keyPair);
      AddColorAnimation(kind, property == 1 ? entity->colour1 : entity->colour2,
                        static_cast<uint32_t>(colour), duration, key);
      break;
    }
    case 3:
    case 4:
    case 5: {
      int32_t target = 0, duration = 0;
      if (!msg->ReadI32(target) || !msg->ReadI32(duration)) return;
      // Here 4 and 5 stand for alphaA and alphaB, whereas the overrides in ReadConfig use the same
      // numbers for auxiliary1 and auxiliary2.
      const int kind = property == 3 ? kKindDisplayAlpha : property == 4 ? kKindAlphaA : kKindAlphaB;
      const int from = property == 3 ? entity->displayAlpha
                       : property == 4 ? entity->alphaA : entity->alphaB;
      // The goal is stored at once, while displayAlpha itself only gets there step by step.
      if (property == 3) entity->targetAlpha = target;
      StartAnimation(kind, from, target, duration, 0, surfcurve::kLinear, kNumericFlags, key, 0,
                     PackedKeyTag());
      break;
    }
    case 6: {
      int32_t sample = 0, count = 0, duration = 0;
      if (!msg->ReadI32(sample) || !msg->ReadI32(count) || !msg->ReadI32(duration)) return;
      if (sample < 0 || sample >= entity->GetSampleCount()) return;
      for (int32_t i = 0; i < count; ++i) {
        int32_t valueKind = 0, target = 0;
        if (!msg->ReadI32(valueKind) || !msg->ReadI32(target)) return;
        // The seven value kinds 0 to 6 map onto the animation kinds 79 to 85; a number outside
        // them is taken as 0, so the sum below cannot run into another kind.
        if (valueKind < 0 || valueKind > 6) valueKind = 0;
        // The sample index travels as the key object's pointer value, since the first key is taken
        // by level and entity. It is never followed as a pointer, only cast back in
        // ApplyEntityAnimation.
        StartAnimation(kKindFirstSample + valueKind, entity->GetSampleValue(sample, valueKind),
                       target, duration, 0, surfcurve::kEaseInOut, kNumericFlags, key, 0,
                       reinterpret_cast<void*>(static_cast<intptr_t>(sample)));
      }
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------- animation steps

bool CSurfPlanView1::ApplyEntityAnimation(CSurfAnimation* animation) {
  const int kind = animation->GetKind();
  // Of the kinds 39 to 51 only those not belonging to the view or a whole level count as entity
  // kinds; the sample kinds 79 to 85 join them. A new kind numbered within these ranges would be
  // read as one of an entity.
  const bool entityKind = (kind >= kKindColour1 && kind <= kKindAlphaB && kind != kKindPanX &&
                           kind != kKindPanY && kind != kKindTilt && kind != kKindHeading &&
                           kind != kKindZoom && kind != kKindLevelAlpha) ||
                          (kind >= kKindFirstSample && kind <= kKindLastSample);
  if (!entityKind) return false;
  const uint32_t key = static_cast<uint32_t>(animation->GetFirstKey());
  const int levelIndex = static_cast<int>(key >> 24);
  const int entityIndex = static_cast<int>(key & 0xFFFFFF);
  CPlanLayoutEntity* entity = EntityAt(levelIndex, entityIndex);
  // Still true when the entity is gone: the step was meant for an entity, so ApplyAnimation must
  // not try it as a view animation.
  if (entity == nullptr) return true;
  const int value = animation->GetCurrent();
  switch (kind) {
    case kKindColour1: entity->colour1 = animation->GetColor(); break;
    case kKindColour2: entity->colour2 = animation->GetColor(); break;
    case kKindDisplayAlpha: ApplyEntityAlpha(m_levels[levelIndex], entity, animation); break;
    case kKindAux1: entity->auxiliary1 = value; break;
    case kKindAux2: entity->auxiliary2 = value; break;
    case kKindAlphaA: entity->alphaA = value; break;
    case kKindAlphaB: entity->alphaB = value; break;
    default:
      entity->SetSampleValue(static_cast<int>(reinterpret_cast<intptr_t>(animation->GetKeyObject())),
                             kind - kKindFirstSample, value);
      break;
  }
  Invalidate();
  return true;
}

// The draw list separates opaque from blended items, so it is renewed only when an entity changes
// sides. Going from 255 to 200 renews it, from 200 to 150 does not, and the last step does so in
// any case.
void CSurfPlanView1::ApplyEntityAlpha(CPlanLayout* level, CPlanLayoutEntity* entity,
                                      CSurfAnimation* animation) {
  const int old = entity->displayAlpha;
  const int value = animation->GetCurrent();
  entity->displayAlpha = value;
  if (entity->kind() == kPlanKindPoint) m_state |= kStatePlaceLabels;
  if (value > 0 && value < 255 && (old == 0 || old == 255)) level->InvalidateDrawList();
  if (animation->IsFinished()) {
    level->InvalidateDrawList();
    // The bit is set only by the last display alpha animation to end; while another one runs the
    // alphas are not yet settled.
    if (FindOtherAnimation(kKindDisplayAlpha, animation) == nullptr) m_state |= kStateAlphaSettled;
  }
}

// Returns false for kinds that are not the view's, and the caller then tries the level alpha.
bool CSurfPlanView1::ApplyViewAnimation(CSurfAnimation* animation) {
  const int value = animation->GetCurrent();
  switch (animation->GetKind()) {
    case kKindPanX: m_pose.panX = static_cast<float>(value); break;
    case kKindPanY: m_pose.panY = static_cast<float>(value); break;
    case kKindTilt: m_pose.tilt = ClampTilt(value / 10.0); break;
    case kKindHeading:
    case kKindFlingHeading: m_pose.heading = static_cast<float>(value / 10.0); break;
    case kKindFlingTilt:
      // The value is in tenths of a degree, so the bound of 900 below is the 90 degrees that
      // ClampTilt allows.
      m_pose.tilt = ClampTilt(value / 10.0);
      // The jog runs without a limit of its own: the tilt's bound ends it.
      if (value <= 0 || value >= 900) animation->MarkFinished();
      break;
    case kKindZoom:
    case kKindJogZoom: SetZoomValue(value, false); break;
    default: return false;
  }
  const int kind = animation->GetKind();
  if (kind != kKindZoom && kind != kKindJogZoom) m_state |= kStatePlaceLabels;
  Invalidate();
  // The overlays are told once at the end rather than at every step.
  if (animation->IsFinished()) NotifyOverlaysViewChanged();
  return true;
}

// An entity's step ends here and does not reach the base; steps of the view and of a level's alpha
// go on to it.
void CSurfPlanView1::ApplyAnimation(CSurfAnimation* animation) {
  if (ApplyEntityAnimation(animation)) return;
  if (!ApplyViewAnimation(animation) && animation->GetKind() == kKindLevelAlpha) {
    CPlanLayout* level = FindLevelByLayoutId(animation->GetFirstKey());
    if (level != nullptr) {
      level->levelAlpha = std::clamp(animation->GetCurrent(), 0, 255);
      Invalidate();
    }
  }
  CSurf::ApplyAnimation(animation);
}

// Axis 1 spins the tilt and axis 2 the heading, from the present value in tenths of a degree. Any
// other axis runs under a kind that ApplyViewAnimation does not handle, so it leaves the pose
// alone.
void CSurfPlanView1::Fling(const FlingRecord& fling) {
  int kind = kKindFlingNone;
  int from = 0;
  if (fling.axis == 1) {
    kind = kKindFlingTilt;
    from = ToInt(m_pose.tilt * 10.0);
  } else if (fling.axis == 2) {
    kind = kKindFlingHeading;
    from = ToInt(m_pose.heading * 10.0);
  }
  if (fling.layout == 0 || fling.layout == 1) {
    m_reportedX = m_rect[fling.layout].x;
    m_reportedY = m_rect[fling.layout].y;
  }
  m_reportThreshold = fling.threshold;
  // Speed 0 means stop: the running spin of that axis ends and the pose it reached is reported.
  if (fling.speed == 0) {
    StopAnimationKind(kind, kAnyLayout);
    m_state &= ~kFlingStateBits;
    SendViewState();
    return;
  }
  StartJogAnimation(fling.layout == 1 ? 1 : 0, kind, from, 0, fling.speed, fling.threshold);
}

// ---------------------------------------------------------------- gestures

void CSurfPlanView1::StartGesture(int x, int y) {
  // Later moves are measured from these values, not from the previous move, so rounding does not
  // add up during a long drag. Mode 0 means that the kind of gesture is still open.
  m_touchActive = true;
  m_downX = x;
  m_downY = y;
  m_startHeading = m_pose.heading;
  m_startTilt = m_pose.tilt;
  m_startZoom = m_pinchZoom;
  m_gestureMode = 0;
  m_startTick = GetTickCount();
}

// One timer serves both the waiting entity touch and the delayed report. With no touch waiting it
// is left alone, else a report due would be cancelled.
void CSurfPlanView1::DropPendingTouch() {
  if (!m_pending.active) return;
  m_pending = PendingEntityTouch();
  KillTimer(0);
}

// Returns 1 when the view takes the touch and 2 when it does not. Children and base come first,
// and only a touch they leave is tested against entities and may start a gesture.
int CSurfPlanView1::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  // Also holds back a report still waiting from the last gesture. Its pending bit stays set, so
  // the next timer sends one report for both.
  KillTimer(0);
  if (IsTouchable(layout) == 0) return 2;
  const int base = CSurf::OnTouchDown(layout, x, y, keyFlags, clip);
  if (base != 2) return base;
  const bool gestures = (m_style & kStyleGestures) != 0;
  if (gestures && (keyFlags & 2) != 0) {
    m_downY = y;
    m_touchActive = true;
    return 1;
  }
  if (gestures) {
    // Entities are tested in window pixels, so the touch is moved by the view's own position.
    const int sx = x + GetScreenX(layout, 0, 0);
    const int sy = y + GetScreenY(layout, 0, 0);
    bool found = false;
    for (int li = 0; li < m_levelCount && !found; ++li) {
      CPlanLayout* level = m_levels[li];
      if (level->levelAlpha <= 0) continue;
      // The last entity is tested first, and the first hit ends the search over all levels. Levels
      // are tried in the message's order, leaving out those with alpha 0.
      for (int ei = level->GetEntityCount() - 1; ei >= 0; --ei) {
        const int mode = level->GetEntity(ei)->GetTouchMode(level, sx, sy, m_lastPlanMatrix);
        if (mode == 0) continue;
        m_pending.active = true;
        m_pending.mode = mode;
        m_pending.layout = layout;
        m_pending.x = sx;
        m_pending.y = sy;
        m_pending.level = li;
        m_pending.entity = ei;
        SetTimer(kEntityTouchMs, 0, 0);
        found = true;
        break;
      }
    }
  }
  if (!gestures) return 2;
  // The gesture starts even when an entity was hit: if the finger then moves away, OnTouchMove
  // drops the entity touch and goes on from here.
  StartGesture(x, y);
  return 1;
}

int CSurfPlanView1::OnTouchMove(int layout, int x, int y, int keyFlags) {
  if (IsTouchable(layout) == 0) return 2;
  if ((m_style & kStyleGestures) == 0) return CSurf::OnTouchMove(layout, x, y, keyFlags);
  if ((keyFlags & 2) != 0) {
    m_touchActive = true;
    // The zoom changes by one per mille for each pixel of vertical way: 50 pixels down from a
    // start of 1000 gives 1050.
    m_gestureMode |= kModeRightZoom;
    // Upwards the zoom stays free; below 1 it would collapse the plan.
    SetZoomValue(int64_t{y} - m_downY + m_startZoom, false);
    Invalidate();
    m_state |= kStateReportPending | kStatePlaceLabels;
    return 1;
  }
  // The zoom button has been let go: the gesture ends here, else the next move would go on as a
  // pan from an old starting point.
  if ((m_gestureMode & kModeRightZoom) != 0) {
    m_gestureMode &= ~kModeRightZoom;
    m_touchActive = false;
  }
  if (m_touchActive && m_gestureMode == 0) {
    const int dx = x - m_downX;
    const int dy = y - m_downY;
    if (m_pending.active) {
      // Up to 10 pixels either way still count as holding still: the move is taken but shows
      // nothing. Beyond that the entity touch is given up and the view moves.
      if (std::abs(dx) <= 10 && std::abs(dy) <= 10) return 1;
      DropPendingTouch();
    }
    const CKTRect rect = GetRect(layout);
    if (m_oneFingerMode == 3 || ((keyFlags & 8) != 0 && m_oneFingerMode == 0)) {
      // A drag over the whole view turns by 90 degrees: 100 pixels in a view 900 wide give 10. The
      // result is in whole degrees, and a view without width gives 0.
      m_pose.heading = m_startHeading + static_cast<float>(FloorDiv(int64_t{dx} * 90, rect.width));
      m_pose.tilt = ClampTilt(m_startTilt + FloorDiv(int64_t{dy} * 90, rect.height));
    } else if (m_oneFingerMode == 4) {
      // This mode has fixed limits, 100 to 20000, in place of the pinch limits.
      m_pinchZoom = std::clamp<int>(static_cast<int>(std::clamp<int64_t>(
                                        int64_t{y} - m_downY + m_startZoom, INT32_MIN, INT32_MAX)),
                                    100, 20000);
      m_pose.zoom = m_pinchZoom;
    } else {
      // dx and dy are the whole way since touch down, so they replace the drag instead of adding
      // to it.
      m_pose.dragX = static_cast<float>(dx);
      m_pose.dragY = static_cast<float>(dy);
    }
    Invalidate();
    m_state |= kStateReportPending | kStatePlaceLabels;
    return 1;
  }
  return CSurf::OnTouchMove(layout, x, y, keyFlags);
}

int CSurfPlanView1::OnTwoFingerMove(int layout, int x1, int y1, int x2, int y2, int /*flags*/) {
  if (IsTouchable(layout) == 0 || (m_style & kStyleGestures) == 0) return 2;
  DropPendingTouch();
  const int x1s = m_pinchStart[0], y1s = m_pinchStart[1];
  const int x2s = m_pinchStart[2], y2s = m_pinchStart[3];
  // The angle in degrees by which the line between the fingers has turned since the start: from
  // level to sloping by 45 gives 45 or -45.
  const double r = (std::atan2(static_cast<double>(y2 - y1), static_cast<double>(x2 - x1)) -
                    std::atan2(static_cast<double>(y2s - y1s), static_cast<double>(x2s - x1s))) /
                   kRadiansPerDegree;
  // The mode is picked once and kept, so a pinch does not change into a tilt halfway. Until one
  // test passes it stays 0 and is tried again with the next move.
  if (m_gestureMode == 0) {
    if (std::fabs(r) > 3.0) {
      m_gestureMode = kModeRotateZ;
      LogInfo("Rotate Z axis mode");
    } else {
      const int dx1 = x1s - x1, dx2 = x2s - x2, dy1 = y1s - y1, dy2 = y2s - y2;
      LogInfo("dx1 %d dx2 %d dy1 %d dy2 %d", dx1, dx2, dy1, dy2);
      // A tilt needs both fingers to move the same way up or down, by nearly the same amount and
      // hardly sideways: dy1 = 8 and dy2 = 10 pass, 8 and -10 do not. The 64-bit product cannot
      // overflow.
      if (std::abs(dx1) < 10 && std::abs(dx2) < 10 && std::abs(dy2 - dy1) < 15 &&
          std::abs(dy1 + dy2) / 2 >= 5 && int64_t{dy1} * dy2 > 0) {
        m_gestureMode = kModeTiltX;
        LogInfo("Rotate X axis mode");
      } else if (std::abs(dx1) > 10 || std::abs(dx2) > 10 || std::abs(dy1) > 10 ||
                 std::abs(dy2) > 10) {
        m_gestureMode = kModePanScale;
        LogInfo("Pan/Scale mode");
      }
    }
  }
  // The heading follows the fingers whatever mode is picked.
  m_pose.heading = static_cast<float>(m_startHeading + r);
  const CKTRect rect = GetRect(layout);
  if (m_gestureMode == kModeTiltX) {
    if (rect.height > 0) {
      // The midpoint's vertical way counts, with the view's height as 90 degrees: 60 pixels in a
      // view 600 high tilt by 9.
      const double moved = FloorDiv(int64_t{y1} + y2, 2) - FloorDiv(int64_t{y1s} + y2s, 2);
      m_pose.tilt = ClampTilt(m_startTilt + moved * 90.0 / rect.height);
    }
    // As the one-finger tilt does: redrawn and reported.
    Invalidate();
    m_state |= kStateReportPending | kStatePlaceLabels;
    return 1;
  }
  const int64_t sx = int64_t{x1s} - x2s, sy = int64_t{y1s} - y2s;
  const int64_t d = dibdc_pixelops::ISqrt64(sx * sx + sy * sy);
  // Fingers that started less than 10 pixels apart give no useful ratio, and a distance of 0 would
  // divide by zero.
  if (m_gestureMode == 0 || d < 10) return 1;
  const int64_t cx = int64_t{x1} - x2, cy = int64_t{y1} - y2;
  const int64_t zs = m_pinchStartZoom;
  // The zoom grows with the distance between the fingers: from 100 to 150 pixels apart, a start of
  // 1000 becomes 1500.
  SetZoomValue(ClampPlanZoom(zs * dibdc_pixelops::ISqrt64(cx * cx + cy * cy) / d, m_pinchMin, m_pinchMax), true);
  const int64_t zoom = m_pinchZoom;
  // The way from the fingers' first midpoint to the view's centre. Scaling about the centre pushes
  // the point under the fingers away, and the drag takes that back. With no pan, width 800 and
  // fingers at 500 and 700 it is -200; zooming from 1000 to 1500 gives a drag of 200 - 300 = -100,
  // so the point stays at 600.
  const int64_t ccx = FloorDiv(int64_t{rect.width} - x1s - x2s, 2);
  const int64_t ccy = FloorDiv(int64_t{rect.height} - y1s - y2s, 2);
  m_pose.dragX = static_cast<float>(FloorDiv(int64_t{x1} + x2, 2) - FloorDiv(int64_t{x1s} + x2s, 2) -
                                    FloorDiv(ccx * zs, 1000) + FloorDiv(ccx * zoom, 1000));
  m_pose.dragY = static_cast<float>(FloorDiv(int64_t{y1} + y2, 2) - FloorDiv(int64_t{y1s} + y2s, 2) -
                                    FloorDiv(ccy * zs, 1000) + FloorDiv(ccy * zoom, 1000));
  Invalidate();
  m_state |= kStateReportPending | kStatePlaceLabels;
  return 1;
}

int CSurfPlanView1::OnTouchUp(int layout, int x, int y, int keyFlags) {
  if (m_pending.active) {
    // A finger lifted before the timer fires has tapped the entity, so the timer's work is done at
    // once instead of later.
    KillTimer(0);
    OnTimer();
  }
  const int base = CSurf::OnTouchUp(layout, x, y, keyFlags);
  if (base != 2) return base;
  const bool wasActive = m_touchActive;
  m_touchActive = false;
  const int result = CSurf::OnTouchUp(layout, x, y, keyFlags);
  // Pan and drag are added together when the matrix is built, so moving the drag into the pan does
  // not shift the picture. Zeroing the drag keeps it from counting twice.
  m_pose.panX += m_pose.dragX;
  m_pose.panY += m_pose.dragY;
  m_pose.dragX = 0.0f;
  m_pose.dragY = 0.0f;
  // The report waits a little; a new touch within that time stops the timer, so a quick run of
  // gestures is reported once.
  if (wasActive) SetTimer(kReportDelayMs, 0, 0);
  return result;
}

// Serves both uses of the timer. A waiting entity touch ends and takes the view's gesture with it;
// the pose is sent only if a move has set the pending bit, so a plain tap with nothing pending
// sends no report.
void CSurfPlanView1::OnTimer() {
  if (m_pending.active) {
    m_pending = PendingEntityTouch();
    m_touchActive = false;
  }
  if ((m_state & kStateReportPending) != 0) {
    SendViewState();
    m_state &= ~kStateReportPending;
    NotifyOverlaysViewChanged();
  }
}

int CSurfPlanView1::OnGLContextLost() {
  // In the configurator each entity drops its cached GL names, which mean nothing in the new
  // context; in the other variants only the base is called.
  if (GetProgramVariant() == ProgramVariant::kConfigurator) {
    for (int i = 0; i < m_levelCount; ++i) {
      CPlanLayout* level = m_levels[i];
      for (int k = 0; level != nullptr && k < level->GetEntityCount(); ++k) {
        level->GetEntity(k)->ResetGLCache();
      }
    }
  }
  return CSurf::OnGLContextLost();
}
