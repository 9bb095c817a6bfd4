/*
 * Lets a user edit the first level of a plan: select and move entities, choose where a new one
 * goes, and line up a reference picture and two anchors. A press is offered in a fixed order to
 * the axes gizmo, the picture, the anchors, the selected entity and last to the camera view below,
 * and what a release changed goes to the controller as an event. The selection is kept as an id
 * and looked up at each use, so removing an entity leaves no stale pointer. Reference pictures are
 * decoded on a separate thread and swapped in later. Where locks nest, the tree lock comes first,
 * then the view lock, then the decode lock.
 */
#include "surf_planview_edit.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "draw_list.h"
#include "gl_calls.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktstring.h"
#include "ktticks.h"
#include "main_thread_proc.h"
#include "mainwnd_core.h"
#include "matrix.h"
#include "plan_layout.h"
#include "plan_view_kinds.h"
#include "program_variant.h"
#include "render_pass.h"
#include "rgb_buf.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_animation_curves.h"
#include "surf_codes.h"
#include "surf_factory.h"
#include "surf_text.h"
#include "turbojpeg_decoder.h"

int ScaleByDPI(int value);

namespace {

constexpr int kOrthographic = 1000;
// Lower than kMinimumZoom of the base, so the wheel can zoom out further than that limit.
constexpr int kMinimumWheelZoom = 100;
constexpr int kPictureTargetWidth = 4000;
constexpr int kPictureTargetHeight = 3000;
// x, y, z, rotation and scale: the 20 bytes that close a picture command.
constexpr int kPlacementFloats = 5;
constexpr uint32_t kGridColours[3] = {0x00FF00u, 0xFF3232u, 0x003296u};
constexpr uint32_t kAxisColours[3] = {0x0000FFu, 0x00FF00u, 0xFF00FFu};
constexpr uint32_t kMarkerColour = 0x64FF64u;
constexpr uint32_t kGizmoDiscColour = 0x646464u;
constexpr uint32_t kReadoutColour = 0xffffffu;
constexpr int kReadoutAlignment = 17;
constexpr int kReadoutTypeCode = 6;

// Headings of any size folded into [0, 360); NaN stays NaN.
double FoldHeading(double heading) {
  // fmod keeps the sign of its argument, so negative headings need one more turn: -30 becomes 330,
  // and 750 becomes 30.
  double h = std::fmod(heading, 360.0);
  if (h < 0.0) h += 360.0;
  return h;
}

// Degrees x 10 for an animation value; non-finite values start from 0.
int TenthsOf(float degrees) {
  if (!std::isfinite(degrees)) return 0;
  // 12.34 degrees give 123. The clamp has to come before the cast, since converting a double
  // outside the int range is undefined.
  return static_cast<int>(std::clamp<double>(std::round(double{degrees} * 10.0), INT32_MIN, INT32_MAX));
}

// The readout label: white, aligned 17, the three sizes of the editor's scale. The
// controller may clear the editor's children, so the label tells the editor when it goes.
class CReadoutLabel : public CSurfText {
 public:
  // `owner` is the address of the editor's own pointer to this label, which the destructor clears.
  CReadoutLabel(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, CSurfText** owner)
      : CSurfText(parent, CSurfPlanViewEdit::kReadoutId, rect0, rect1, kReadoutTypeCode), owner_(owner) {
    const int size = ScaleByDPI(20);
    m_color = kReadoutColour;
    m_configuredSize = size;
    m_sizePerLayout[0] = size;
    m_sizePerLayout[1] = size;
    m_alignment = kReadoutAlignment;
  }
  ~CReadoutLabel() override {
    if (owner_ != nullptr) *owner_ = nullptr;
  }
  // For the case that the editor goes first: the label's destructor then no longer writes into a
  // member that has ceased to exist.
  void Disown() { owner_ = nullptr; }

 private:
  CSurfText** owner_;
};

CSurf* MakePlanViewEdit(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int) {
  return new CSurfPlanViewEdit(parent, id, rect0, rect1);
}

// The view lock, taken by the commands that change what a frame draws.
class EditLock {
 public:
  // Takes the lock in any program variant, unlike the scope in the camera view, which does so in
  // the configurator alone.
  explicit EditLock(CKTCritical* lock) : lock_(lock) { lock_->Enter(); }
  ~EditLock() { lock_->Leave(); }
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;

 private:
  CKTCritical* lock_;
};

// The main window's tree lock, when there is a main window.
class TreeLock {
 public:
  // The pointer is fetched once, so Leave goes to the same lock as Enter even if the main window
  // changes in between.
  TreeLock() : lock_(g_pMainWnd != nullptr ? g_pMainWnd->GetTreeLock() : nullptr) {
    if (lock_ != nullptr) lock_->Enter();
  }
  ~TreeLock() {
    if (lock_ != nullptr) lock_->Leave();
  }
  TreeLock(const TreeLock&) = delete;
  TreeLock& operator=(const TreeLock&) = delete;

 private:
  CKTCritical* lock_;
};

}  // namespace

void RegisterPlanViewEditSurfClass() {
  RegisterSurfClass(CSurfPlanViewEdit::kTypeCode, &MakePlanViewEdit);
}

// The reference picture's decode, shared by the editor and its decoding thread: a 9000 x
// 6000 JPEG takes seconds, and the command that brings it runs under the tree lock, which
// every frame needs. The editor owns the thread and joins it as it goes: the decode in hand
// ends first, and a program that ends meanwhile leaves no thread behind.
struct PlanPictureDecodes {
  struct Job {
    // Compared with `latest` when the decode is done; a job that no longer matches is thrown away.
    uint64_t generation = 0;
    std::vector<uint8_t> jpeg;
    RefImagePlacement placement;
  };
  // Guards all the fields below. It is held for short moves of pointers and flags, not while a
  // picture is decoded.
  std::mutex lock;
  CSurfPlanViewEdit* owner = nullptr;  // null once the editor is gone
  uint64_t latest = 0;                 // the generation of the last picture command
  bool working = false;                // a decoding thread runs
  std::unique_ptr<Job> queued;         // a newer command replaces a job not yet started
  // Kept apart from `outcome` because a null outcome is a valid result too.
  bool outcomeReady = false;
  std::unique_ptr<CRefImage> outcome;  // null: the last picture could not be decoded
};

namespace {

// Runs on the UI thread: the editor takes the outcome under the tree lock, as a command would.
class CPlanPictureProc : public CMainThreadProc {
 public:
  explicit CPlanPictureProc(std::shared_ptr<PlanPictureDecodes> decodes) : m_decodes(std::move(decodes)) {}
  void Run() override {
    if (g_pMainWnd == nullptr) return;
    CKTLock tree(g_pMainWnd->GetTreeLock());
    CSurfPlanViewEdit* editor = nullptr;
    {
      std::lock_guard<std::mutex> held(m_decodes->lock);
      editor = m_decodes->owner;
    }
    // The decode lock is released before this call, because AdoptDecodedPicture takes it again and
    // a std::mutex cannot be locked twice by one thread.
    if (editor != nullptr) editor->AdoptDecodedPicture();
  }

 private:
  std::shared_ptr<PlanPictureDecodes> m_decodes;
};

// The body of the decoding thread. It holds the lock whenever it looks at the shared fields, takes
// one job per round and ends when none is queued. The shared_ptr taken by value keeps those fields
// alive for as long as the thread runs.
void DecodePlanPictures(std::shared_ptr<PlanPictureDecodes> decodes) {
  std::unique_lock<std::mutex> held(decodes->lock);
  while (decodes->queued != nullptr) {
    std::unique_ptr<PlanPictureDecodes::Job> job = std::move(decodes->queued);
    // Released for the decode, so that a newer command can queue its job and the UI thread can
    // look at the state meanwhile.
    held.unlock();
    CTurboJPEGDecoder decoder(0);
    CRGBBuf* picture = decoder.DecodeToRGB(job->jpeg.data(), job->jpeg.size(), 0, kPictureTargetWidth,
                                           kPictureTargetHeight);
    if (picture == nullptr) {
      LogError("plan editor: the reference picture (%zu bytes) could not be decoded", job->jpeg.size());
    }
    // The JPEG bytes move into the image so that OnGLContextLost can decode them again. That is
    // why the log line above, which needs their size, comes first. After a failed decode the image
    // is null and is still delivered.
    std::unique_ptr<CRefImage> image(picture != nullptr ? new CRefImage(picture, job->placement, std::move(job->jpeg))
                                                        : nullptr);
    held.lock();
    // A command that came during the decode wins: if generation 3 finishes when `latest` is 4, its
    // image is dropped and the loop goes on, lock held, to the queued job 4.
    if (job->generation != decodes->latest || decodes->owner == nullptr) continue;
    decodes->outcome = std::move(image);
    decodes->outcomeReady = true;
    // The main window's queue is entered without the decode lock, so the two locks are not nested
    // here.
    held.unlock();
    if (g_pMainWnd != nullptr && !g_pMainWnd->QueueMainThreadProcOrDrop(new CPlanPictureProc(decodes))) {
      LogError("WARN: plan editor: the UI thread's queue is full; the picture shows at the next frame");
    }
    held.lock();
  }
  // Cleared under the same hold of the lock that saw the queue empty. QueuePictureDecode therefore
  // either finds `working` set and its job is picked up by the loop, or finds it cleared and
  // starts a new thread.
  decodes->working = false;
}

}  // namespace

CSurfPlanViewEdit::CSurfPlanViewEdit(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurfPlanView2(parent, id, rect0, rect1), m_decodes(std::make_shared<PlanPictureDecodes>()) {
  m_decodes->owner = this;
  MatrixLoadIdentity(m_gizmoIdentity);
  MatrixLookAt(0.0f, 0.0f, 1.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, m_gizmoLookAt);
  // m_readout is set before AddChild is called, so AddChild recognises the label and does not try
  // to move it behind itself.
  m_readout = new CReadoutLabel(this, rect0, rect1, &m_readout);
  AddChild(m_readout);
  if (g_pMainWnd != nullptr) g_pMainWnd->AddKeyListener(this);
}

CSurfPlanViewEdit::~CSurfPlanViewEdit() {
  if (m_readout != nullptr) static_cast<CReadoutLabel*>(m_readout)->Disown();
  if (g_pMainWnd != nullptr) g_pMainWnd->RemoveKeyListener(this);
  for (int& grid : m_grids) QueuePlanBufferDelete(&grid);
  QueuePlanBufferDelete(&m_axes);
  QueuePlanBufferDelete(&m_marker);
  {
    // From here on the thread finds no owner: it drops the image in hand and finds no further job.
    std::lock_guard<std::mutex> held(m_decodes->lock);
    m_decodes->owner = nullptr;
    m_decodes->queued.reset();
    m_decodes->outcome.reset();
  }
  // Joined outside the lock, because the thread needs that lock to finish; waiting with it held
  // would block both for good.
  if (m_decodeThread.joinable()) m_decodeThread.join();
  DeletePicture();
  DeleteAnchors();
}

void CSurfPlanViewEdit::AddChild(CSurf* child) {
  CSurfPlanView2::AddChild(child);
  if (m_readout == nullptr || child == m_readout) return;
  // The readout stays the last child: what the controller adds to the editor draws under it.
  for (CSurf* walk = m_pFirstChild; walk != nullptr; walk = walk->GetNextSibling()) {
    // The label is moved only when it is found in the child list, so UnlinkFromList is not called
    // for one that is not linked.
    if (walk == m_readout) {
      UnlinkFromList(m_readout);
      CSurfPlanView2::AddChild(m_readout);
      return;
    }
  }
}

void CSurfPlanViewEdit::GetSelectedText(CKTString* out) { *out = CKTString(); }

CSurfPlanViewEdit::ViewGeometry CSurfPlanViewEdit::Geometry(int layout) {
  ViewGeometry g;
  // The rectangle is filled in even when `valid` ends up false; OnTouchDown tests the point
  // against it before it asks for the matrix.
  ViewWindowRect(layout, &g.x, &g.y, &g.width, &g.height);
  g.valid = g.width > 0 && g.height > 0 && GetPlanTransform(layout, g.plan, nullptr, false) != 0;
  return g;
}

bool CSurfPlanViewEdit::HasPictureOrAnchors() const {
  return m_refImage != nullptr || m_anchors[0] != nullptr || m_anchors[1] != nullptr;
}

// ---------------------------------------------------------------- events

void CSurfPlanViewEdit::SendEvent(int sub, const void* fields, int bytes, CPlanLayoutEntity* geometryOf) {
  // Without a server the event is dropped silently.
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG message(0, kCodeSurfaceEvent, 0, 1);
  message.WriteI32(m_id);
  message.WriteI32(sub);
  // The payload is the raw bytes of the caller's fields, directly after the view id and the
  // sub-code; an entity's geometry, if asked for, comes last.
  if (bytes > 0) message.WriteBytes(fields, bytes);
  if (geometryOf != nullptr) geometryOf->ExchangeGeometry(message, 1);
  server->Send(&message);
}

void CSurfPlanViewEdit::SendGeometry(CPlanLayoutEntity* entity) {
  const int32_t id = entity->id;
  SendEvent(kSubGeometry, &id, 4, entity);
}

void CSurfPlanViewEdit::SendPlacement() {
  // Needs a picture; the caller has just ended a drag of one. The five floats go out in the order
  // in which CommandPicture reads them.
  const RefImagePlacement& p = m_refImage->GetPlacement();
  const float fields[5] = {p.x, p.y, p.z, p.rotation, p.scale};
  SendEvent(kSubPicture, fields, sizeof(fields));
}

void CSurfPlanViewEdit::SendAnchors() {
  CPlanLayout* level = GetLevel(0);
  // Four floats, the two ends of the first level's reference line, as CommandAnchors stores them;
  // zeros when there is no level.
  float fields[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (level != nullptr) std::memcpy(fields, level->referenceLine, sizeof(fields));
  SendEvent(kSubAnchors, fields, sizeof(fields));
}

// ---------------------------------------------------------------- selection and modes

CPlanLayoutEntity* CSurfPlanViewEdit::GetSelectedEntity() {
  // Looked up anew on each call, so the pointer should not be kept across a command that may
  // remove the entity.
  if (m_selectedId == kNoSelection) return nullptr;
  CPlanLayout* level = GetLevel(0);
  return level != nullptr ? level->FindEntityById(m_selectedId) : nullptr;
}

// Selection by the user, which reports to the controller. The select command writes m_selectedId
// itself and sends no event, so the controller does not get its own choice back.
void CSurfPlanViewEdit::SelectEntity(int32_t id) {
  m_selectedId = id;
  if (CPlanLayout* level = GetLevel(0)) level->SetSelection(id);
  Invalidate();
  SendEvent(kSubSelect, &id, 4);
}

// Answers 0 only when nothing was hit and nothing was selected; OnTouchUp then treats the release
// like any other. A click on empty space clears a selection, and a click on the selected entity
// changes nothing and sends nothing.
int CSurfPlanViewEdit::PickOnRelease(int layout, int x, int y, int keyFlags) {
  CPlanLayoutEntity* entity = PickEntity(layout, x, y, keyFlags);
  if (entity == nullptr) {
    if (m_selectedId == kNoSelection) return 0;
    SelectEntity(kNoSelection);
    return 1;
  }
  if (entity->id == m_selectedId) return 1;
  SelectEntity(entity->id);
  return 1;
}

int CSurfPlanViewEdit::GetEditPlaneMode() {
  // A plane chosen by command wins. Otherwise the pose decides: below 30 degrees of tilt the
  // answer is 1, from 30 up to 60 it is 0, and above that the heading chooses.
  if (m_editPlaneMode >= 1 && m_editPlaneMode <= 3) return m_editPlaneMode;
  const double tilt = m_pose.tilt;
  if (!std::isfinite(tilt)) return 0;
  if (tilt < 30.0) return 1;
  if (tilt < 60.0) return 0;
  // With tilt 80, a heading of -10 folds to 350 and gives 2, a heading of 90 gives 3, and 45 lies
  // between the sectors and gives 0.
  const double h = FoldHeading(m_pose.heading);
  if (std::isnan(h)) return 0;
  if (h > 330.0 || h < 30.0 || (h > 150.0 && h < 210.0)) return 2;
  if ((h > 60.0 && h < 120.0) || (h > 240.0 && h < 310.0)) return 3;
  return 0;
}

void CSurfPlanViewEdit::AnimateBlendTo(int target) {
  const int key[2] = {0, 0};
  StopAnimationsForKey(kKindProjectionBlend, key);
  // Starts from the blend reached so far, so a change of direction halfway goes on without a jump.
  // The key is {0, 0} because the blend belongs to the view, not to a level or entity.
  AnimateKeyedValue(kKindProjectionBlend, GetProjectionBlend(), target, kModeAnimationMs, 0,
                    surfcurve::kLinear, key, 0);
}

void CSurfPlanViewEdit::SetEditPlaneMode(int mode) {
  if (mode == 0) {
    // Compares with the previous mode, so the caller must store the new one in m_editPlaneMode
    // after this call, as OnCommand does.
    if (m_editPlaneMode != 0) AnimateBlendTo(0);
    return;
  }
  AnimateBlendTo(kOrthographic);
  // Other non-zero modes change the projection but leave heading and tilt as they are.
  if (mode < 1 || mode > 3) return;
  // Tenths of a degree, as TenthsOf gives them: mode 1 looks straight down, mode 2 is tilted by 90
  // degrees, and mode 3 is turned by 90 degrees as well.
  static const struct {
    int heading;
    int tilt;
  } kPresets[3] = {{0, 0}, {0, 900}, {900, 900}};
  const int key[2] = {0, 0};
  StopAnimationsForKey(kKindHeading, key);
  StopAnimationsForKey(kKindTilt, key);
  AnimateKeyedValue(kKindHeading, TenthsOf(m_pose.heading), kPresets[mode - 1].heading, kModeAnimationMs, 0,
                    surfcurve::kLinear, key, 0);
  AnimateKeyedValue(kKindTilt, TenthsOf(m_pose.tilt), kPresets[mode - 1].tilt, kModeAnimationMs, 0,
                    surfcurve::kLinear, key, 0);
}

// ---------------------------------------------------------------- keys and wheel

int CSurfPlanViewEdit::FilterKeyDown(int key) {
  // The mouse and the frames hold the tree lock; the keys arrive outside it.
  TreeLock locked;
  CPlanLayoutEntity* entity = GetSelectedEntity();
  // A key the entity does not use answers 0 and sends nothing. One it does use may have changed
  // it, so its geometry is reported at each key-down, including repeats.
  if (entity == nullptr || entity->OnKey(key, 1) == 0) return 0;
  SendGeometry(entity);
  return 1;
}

int CSurfPlanViewEdit::FilterKeyUp(int key) {
  TreeLock locked;
  // The entity hears of the release with 0 in place of 1; no geometry is sent, since the key-down
  // has already done so.
  CPlanLayoutEntity* entity = GetSelectedEntity();
  return entity != nullptr && entity->OnKey(key, 0) != 0 ? 1 : 0;
}

int CSurfPlanViewEdit::OnMouseWheel(int layout, int x, int y, int delta) {
  if (IsTouchable(layout) == 0 || !GetScreenRect(layout, 0).Contains(x, y)) return 0;
  // No upper limit here: the wheel may zoom in as far as it likes.
  const int64_t zoom = std::max<int64_t>(int64_t{m_pinchZoom} + delta, kMinimumWheelZoom);
  // The sum is formed in 64 bits and limited at both ends: zoom 150 with delta -120 would give 30
  // and stays at 100.
  m_pinchZoom = static_cast<int>(std::min<int64_t>(zoom, INT32_MAX));
  m_pose.zoom = m_pinchZoom;
  Invalidate();
  return 1;
}

// ---------------------------------------------------------------- touches

int CSurfPlanViewEdit::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  const int c = ScaleByDPI(200);
  ViewGeometry g = Geometry(layout);
  if (x < 0 || y < 0 || x >= g.width || y >= g.height) return 2;
  // The gizmo's square in the top right corner. DrawAxesGizmo sets its viewport to the same scaled
  // 200 pixels, so the two have to change together.
  if (x >= g.width - c && y < c) {
    // Turning by hand leaves a fixed plane view: the projection goes back to perspective and the
    // edit plane follows the pose again.
    if (GetProjectionBlend() != 0) {
      AnimateBlendTo(0);
      m_editPlaneMode = 0;
    }
    // Touch mode 2 turns the view with the gizmo; mode 1, set further down, is a press on the plan
    // that may still become a click.
    m_touchMode = 2;
    StartGesture(x, y);
    return 1;
  }
  if (g.valid && HasPictureOrAnchors()) {
    // The first that takes the press ends the search, so the picture goes before the anchors and
    // both go before the entity.
    if (m_refImage != nullptr && m_refImage->OnTouchDown(x, y, g.plan, g.width, g.height) != 0) return 1;
    for (CRefAnchor* anchor : m_anchors) {
      if (anchor != nullptr && anchor->OnTouchDown(x, y, g.plan, g.width, g.height) != 0) return 1;
    }
  }
  CPlanLayoutEntity* entity = GetSelectedEntity();
  if (entity != nullptr && g.valid) {
    // Just the selected entity is offered the press; another one has to be selected by a click
    // before it can be dragged.
    const int r = entity->OnTouchDown(x, y, keyFlags, g.plan, g.x, g.y, g.width, g.height, GetEditPlaneMode());
    // Reported whether or not the entity took the press, so this must stay ahead of the return on
    // `r`.
    if ((keyFlags & 2) != 0) {
      const int32_t fields[3] = {entity->id, x, y};
      SendEvent(kSubRightPress, fields, sizeof(fields));
    }
    if (r != 0) return 1;
  }
  m_touchMode = 1;
  // Cleared at the press so that the release can tell a click from a drag.
  m_state &= ~kStateViewMoved;
  return CSurfPlanView2::OnTouchDown(layout, x, y, keyFlags, clip);
}

void CSurfPlanViewEdit::UpdateReadout(int layout, int x, int y) {
  ViewGeometry g = Geometry(layout);
  // Stays at zero when there is no valid geometry, so the text then shows 0.000 for the plan
  // coordinates.
  float world[3] = {0.0f, 0.0f, 0.0f};
  if (g.valid) RefPointOnFloor(g.plan, g.width, g.height, x, y, world);
  char text[160];
  std::snprintf(text, sizeof(text), "x %04d y %04d xw %.3f yw %.3f zw %.3f", x, y, world[0], world[1], world[2]);
  if (m_readout != nullptr) m_readout->SetText(CKTString(text));
  Invalidate();
}

int CSurfPlanViewEdit::OnTouchMove(int layout, int x, int y, int keyFlags) {
  UpdateReadout(layout, x, y);
  ViewGeometry g = Geometry(layout);
  if (m_touchMode == 2) {
    // At least 1, because both sizes are divisors below and the view may have no area.
    const int w = std::max(g.width, 1);
    const int h = std::max(g.height, 1);
    // A drag across the full width is one whole turn: 200 pixels in a view 800 wide add 90
    // degrees. Counting from the heading at the press avoids adding up rounding errors from move
    // to move.
    m_pose.heading = m_startHeading + static_cast<float>(static_cast<double>(x - m_downX) * 360.0 / w);
    const float tilt = m_startTilt + static_cast<float>(static_cast<double>(y - m_downY) * 360.0 / h);
    m_pose.tilt = tilt <= 0.0f ? 0.0f : tilt >= 90.0f ? 90.0f : tilt;
    m_state |= kStateViewMoved | kStateMoved;
    Invalidate();
    return 1;
  }
  // A move belongs to a drag when no placement is going on or a touch is active. Otherwise the
  // pointer is hovering with something to place, and the marker follows it.
  if (m_touchActive || m_placementKind == 0) {
    if (g.valid) {
      // The same order as in OnTouchDown. DragTo answers 0 when there is nothing to drag, and the
      // next candidate is asked.
      if (m_refImage != nullptr && m_refImage->DragTo(x, y, g.plan, g.width, g.height) != 0) return 1;
      for (CRefAnchor* anchor : m_anchors) {
        if (anchor != nullptr && anchor->DragTo(x, y, g.plan, g.width, g.height) != 0) return 1;
      }
      CPlanLayoutEntity* entity = GetSelectedEntity();
      if (entity != nullptr && entity->OnTouchMove(x, y, g.plan, g.x, g.y, g.width, g.height) != 0) return 1;
    }
    return CSurfPlanView2::OnTouchMove(layout, x, y, keyFlags);
  }
  UpdatePlacement(layout, x, y, keyFlags);
  return 2;
}

int CSurfPlanViewEdit::OnTouchUp(int layout, int x, int y, int keyFlags) {
  if (m_placementKind == 0) {
    if (m_refImage != nullptr && m_refImage->EndDrag() != 0) {
      SendPlacement();
      return 1;
    }
    for (CRefAnchor* anchor : m_anchors) {
      if (anchor != nullptr && anchor->EndDrag() != 0) {
        SendAnchors();
        return 1;
      }
    }
    // A click is a press on the plan itself that has not moved the view; the picture and the
    // anchors have had their turn above.
    const bool click = m_touchMode == 1 && (m_state & kStateViewMoved) == 0;
    // PickOnRelease runs for clicks alone, since the || stops at a drag. When it answers 0, the
    // release goes on to the selected entity and then to the base.
    if (!click || PickOnRelease(layout, x, y, keyFlags) == 0) {
      m_touchMode = 0;
      CPlanLayoutEntity* entity = GetSelectedEntity();
      ViewGeometry g = Geometry(layout);
      const int r = entity != nullptr && g.valid
                        ? entity->OnTouchUp(x, y, g.plan, g.x, g.y, g.width, g.height)
                        : 0;
      // 5 is the entity's answer for a geometry that has to be reported; other non-zero answers
      // just mean that it used the release.
      if (r == 5) {
        SendGeometry(entity);
        return 1;
      }
      if (r != 0) return 1;
      return CSurfPlanView2::OnTouchUp(layout, x, y, keyFlags);
    }
  } else if ((m_state & kStateViewMoved) == 0 && m_placement.found != 0) {
    // Sent as raw bytes: one 32-bit kind and six floats make 28 bytes without padding. Any change
    // to the members changes the message.
    struct {
      int32_t kind;
      float values[6];
    } fields = {m_placementKind,
                {m_placement.point[0], m_placement.point[1], m_placement.point[2], m_placement.normal[0],
                 m_placement.normal[1], m_placement.normal[2]}};
    SendEvent(kSubPlacement, &fields, sizeof(fields));
  }
  // Reached after a click that was used up by the selection and after a release in placement mode.
  // The base's OnTouchUp is not called on these paths, so the touch is ended here.
  m_touchMode = 0;
  m_state &= ~(kStateViewMoved | kStateMoved);
  m_touchActive = false;
  return 1;
}

void CSurfPlanViewEdit::UpdatePlacement(int layout, int x, int y, int /*keyFlags*/) {
  ViewGeometry g = Geometry(layout);
  if (!g.valid) return;
  // These kinds are put on a horizontal plane at the height m_placementParams[0], with the normal
  // straight up. When the view ray gives no point on it, the last placement stays.
  if (m_placementKind >= 5 && m_placementKind <= 7) {
    float point[3];
    if (!CPlanLayoutEntity::UnprojectToPlane(g.plan, g.width, g.height, x, y, 0, m_placementParams[0], point)) {
      return;
    }
    std::copy(point, point + 3, m_placement.point);
    m_placement.normal[0] = 0.0f;
    m_placement.normal[1] = 0.0f;
    m_placement.normal[2] = 1.0f;
    m_placement.found = 1;
    Invalidate();
    return;
  }
  // For the other kinds the drawn items of all levels are asked for a surface to place on, and the
  // nearest answer is kept.
  PlacementHit best;
  float bestDepth = 0.0f;
  bool found = false;
  for (int i = 0; i < m_levelCount; ++i) {
    CDrawList* list = m_levels[i]->GetDrawList();
    for (int k = 0; list != nullptr && k < list->GetCount(); ++k) {
      PlacementHit record;
      float depth = 0.0f;
      if (list->GetItem(k)->HitTestEditHandle(x, y, g.plan, g.x, g.y, g.width, g.height, &depth, &record,
                                              m_placementKind) == 0) {
        continue;
      }
      // The first hit stands unless a later one lies strictly nearer.
      if (!found || depth < bestDepth) {
        best = record;
        bestDepth = depth;
        found = true;
      }
    }
  }
  if (found) best.found = 1;
  // Asks for a frame only when something differs. With no hit, `best` is still a default record,
  // so moving off the plan clears the old one. The compare is by bytes; a difference in padding
  // would cost no more than an extra frame.
  if (std::memcmp(&best, &m_placement, sizeof(best)) != 0) {
    m_placement = best;
    Invalidate();
  }
}

// ---------------------------------------------------------------- commands

void CSurfPlanViewEdit::DeletePicture() {
  delete m_refImage;
  m_refImage = nullptr;
}

void CSurfPlanViewEdit::DeleteAnchors() {
  for (CRefAnchor*& anchor : m_anchors) {
    delete anchor;
    anchor = nullptr;
  }
}

void CSurfPlanViewEdit::CommandPicture(CKTMSG* msg) {
  int32_t size = 0;
  if (!msg->ReadI32(size)) return;
  const int64_t left = int64_t{msg->GetLength()} - msg->GetCursor();
  if (size >= 1) {
    // The bytes padded to 4 and the five floats must all be there, else the old picture
    // stays.
    const int64_t padded = (int64_t{size} + 3) / 4 * 4;
    // The length is tested before anything is consumed: 10 bytes of JPEG take 12 with padding, and
    // with the 20 bytes of floats 32 must be left.
    if (padded + kPlacementFloats * 4 > left) {
      LogError("plan editor %d: picture of %d bytes does not fit the %lld bytes left", m_id, size,
               static_cast<long long>(left));
      return;
    }
  }
  if (size < 1) {
    {
      // A decode still running for an earlier command must not bring its picture back.
      std::lock_guard<std::mutex> held(m_decodes->lock);
      // Counting up makes a decode in progress outdated, so its result is thrown away when it
      // finishes.
      ++m_decodes->latest;
      m_decodes->queued.reset();
      m_decodes->outcomeReady = false;
      m_decodes->outcome.reset();
    }
    DeletePicture();
    Invalidate();
    return;
  }
  auto job = std::make_unique<PlanPictureDecodes::Job>();
  const uint8_t* bytes = msg->GetReadPtr();
  // A copy, because the decode runs after this command has returned its message.
  job->jpeg.assign(bytes, bytes + size);
  // Skips the padding too, so that the floats are read from a multiple of four bytes past the
  // start of the picture.
  msg->Skip(static_cast<int>((int64_t{size} + 3) / 4 * 4));
  job->placement.x = msg->ReadFloat();
  job->placement.y = msg->ReadFloat();
  job->placement.z = msg->ReadFloat();
  job->placement.rotation = msg->ReadFloat();
  job->placement.scale = msg->ReadFloat();
  // The shown picture stays until the outcome replaces it.
  QueuePictureDecode(std::move(job->jpeg), job->placement, false);
}

void CSurfPlanViewEdit::QueuePictureDecode(std::vector<uint8_t> jpeg, const RefImagePlacement& placement,
                                           bool unlessBusy) {
  // Any job not yet started and any outcome not yet fetched give way to this one, so the last
  // command decides the picture. With `unlessBusy` set, a running decode wins and nothing is
  // queued.
  auto job = std::make_unique<PlanPictureDecodes::Job>();
  job->jpeg = std::move(jpeg);
  job->placement = placement;
  bool start = false;
  {
    std::lock_guard<std::mutex> held(m_decodes->lock);
    // A newer picture on its way replaces the shown one anyway.
    if (unlessBusy && m_decodes->working) return;
    job->generation = ++m_decodes->latest;
    m_decodes->queued = std::move(job);
    m_decodes->outcomeReady = false;
    m_decodes->outcome.reset();
    // One thread at a time: if one is working it takes the queued job itself when it comes round,
    // and no new one is started.
    start = !m_decodes->working;
    m_decodes->working = true;
  }
  if (start) {
    // The last thread has left its loop (it found no job); it ends at once.
    if (m_decodeThread.joinable()) m_decodeThread.join();
    m_decodeThread = std::thread(DecodePlanPictures, m_decodes);
  }
}

// The caller must hold the view lock, as Draw and AdoptDecodedPicture do, because a frame uses
// m_refImage. The decode lock is held just while the outcome is taken over.
bool CSurfPlanViewEdit::SwapInDecodedPicture() {
  std::unique_ptr<CRefImage> image;
  {
    std::lock_guard<std::mutex> held(m_decodes->lock);
    if (!m_decodes->outcomeReady) return false;
    m_decodes->outcomeReady = false;
    image = std::move(m_decodes->outcome);
  }
  // Must precede DeletePicture, since it takes over textures from the picture that is about to be
  // deleted. A null image, from a decode that failed, leaves the editor without a picture.
  if (image != nullptr) image->TakeTexturesOf(m_refImage);
  DeletePicture();
  m_refImage = image.release();
  return true;
}

bool CSurfPlanViewEdit::AdoptDecodedPicture() {
  bool adopted = false;
  {
    EditLock locked(GetViewLock());
    adopted = SwapInDecodedPicture();
  }
  // Done after the view lock is released, and only when there was something to show.
  if (adopted) Invalidate();
  return adopted;
}

bool CSurfPlanViewEdit::IsDecodingPicture() const {
  std::lock_guard<std::mutex> held(m_decodes->lock);
  // Turns true as soon as a job is queued and false when the thread finds no more, so it can still
  // be true while a finished outcome waits.
  return m_decodes->working;
}

void CSurfPlanViewEdit::CommandAnchors(CKTMSG* msg) {
  // The old anchors go first, so a flag of 0 or a message cut short leaves none.
  DeleteAnchors();
  int32_t flag = 0;
  if (!msg->ReadI32(flag) || flag == 0) return;
  float points[4];
  for (float& value : points) {
    // The points are collected in a local array; the level's reference line is not touched until
    // all four values have arrived.
    if (msg->GetLength() - msg->GetCursor() < 4) {
      LogError("plan editor %d: anchor command ends inside its points", m_id);
      return;
    }
    value = msg->ReadFloat();
  }
  CPlanLayout* level = GetLevel(0);
  if (level == nullptr) return;
  // The line is written before the two anchors are made, one for each of its ends.
  std::copy(points, points + 4, level->referenceLine);
  m_anchors[0] = new CRefAnchor(this, 0);
  m_anchors[1] = new CRefAnchor(this, 1);
}

CPlanLayoutEntity* CSurfPlanViewEdit::ReadFirstLevelEntity(CKTMSG* msg, CPlanLayout** level) {
  int32_t id = 0;
  // Null covers a missing id, a missing level and an unknown entity alike. Callers may use `level`
  // only after a non-null answer.
  if (!msg->ReadI32(id)) return nullptr;
  *level = GetLevel(0);
  return *level != nullptr ? (*level)->FindEntityById(id) : nullptr;
}

void CSurfPlanViewEdit::OnCommand(CKTMSG* msg) {
  // Remembered so that the default case can rewind: the camera view reads the sub-code again
  // itself.
  const int start = msg->GetCursor();
  int32_t sub = 0;
  if (!msg->ReadI32(sub)) return;
  switch (sub) {
    case kSubSelect: {
      int32_t id = 0;
      if (!msg->ReadI32(id)) return;
      EditLock locked(GetViewLock());
      CPlanLayout* level = GetLevel(0);
      // Only an entity of the first level can be selected: an id naming nothing is none.
      m_selectedId = level != nullptr && level->FindEntityById(id) != nullptr ? id : kNoSelection;
      if (level == nullptr) return;
      level->SetSelection(m_selectedId);
      Invalidate();
      return;
    }
    case kSubPlaneMode: {
      int32_t mode = 0;
      if (!msg->ReadI32(mode)) return;
      // Must come before the assignment below, since it compares with the mode that was in force
      // until now.
      SetEditPlaneMode(mode);
      m_editPlaneMode = mode;
      return;
    }
    case kSubNothing:
      return;
    case kSubGeometry: {
      EditLock locked(GetViewLock());
      CPlanLayout* level = nullptr;
      CPlanLayoutEntity* entity = ReadFirstLevelEntity(msg, &level);
      if (entity == nullptr) return;
      entity->ReadPropertiesMessage(*msg);
      // The new properties may change what is drawn, so the list built from the old ones is given
      // up.
      level->InvalidateDrawList();
      Invalidate();
      return;
    }
    case kSubRemove: {
      EditLock locked(GetViewLock());
      CPlanLayout* level = nullptr;
      CPlanLayoutEntity* entity = ReadFirstLevelEntity(msg, &level);
      if (entity == nullptr) return;
      // A drag of it ends here: the editor finds its selection by id at every step.
      if (entity->id == m_selectedId) m_selectedId = kNoSelection;
      level->RemoveEntity(entity);
      Invalidate();
      return;
    }
    case kSubPlacement: {
      int32_t kind = 0;
      float params[4];
      if (!msg->ReadI32(kind)) return;
      // The values are read ahead of the lock and checked together; on an error the placement in
      // progress stays as it was.
      for (float& p : params) p = msg->ReadFloat();
      if (msg->HasError()) {
        LogError("plan editor %d: placement command ends inside its values", m_id);
        return;
      }
      EditLock locked(GetViewLock());
      // The old hit was found for the previous kind, so it is forgotten until the next move finds
      // a new one. Kind 0 ends the placement, as the marker and OnTouchMove test for it.
      m_placement = PlacementHit();
      m_placementKind = kind;
      std::copy(params, params + 4, m_placementParams);
      return;
    }
    case kSubPicture: {
      EditLock locked(GetViewLock());
      CommandPicture(msg);
      return;
    }
    case kSubAnchors: {
      EditLock locked(GetViewLock());
      CommandAnchors(msg);
      return;
    }
    default:
      // A negative skip, back to where the sub-code starts.
      msg->Skip(start - msg->GetCursor());
      CSurfPlanView2::OnCommand(msg);
      return;
  }
}

// ---------------------------------------------------------------- drawing

void CSurfPlanViewEdit::BuildGridVertices(int grid, float out[44][3]) {
  // Eleven lines in each of two directions make 22 lines or 44 vertices, the size of `out`. Grid 0
  // is the floor from -5 to 5, grid 1 the wall at y = -5 and grid 2 the wall at x = -5, both walls
  // from 0 to 10 in height.
  int n = 0;
  auto line = [&](float x1, float y1, float z1, float x2, float y2, float z2) {
    out[n][0] = x1, out[n][1] = y1, out[n][2] = z1;
    ++n;
    out[n][0] = x2, out[n][1] = y2, out[n][2] = z2;
    ++n;
  };
  for (int i = 0; i <= 10; ++i) {
    const float a = static_cast<float>(i - 5);
    const float z = static_cast<float>(i);
    if (grid == 0) line(a, -5, 0, a, 5, 0);
    if (grid == 1) line(a, -5, 0, a, -5, 10);
    if (grid == 2) line(-5, a, 0, -5, a, 10);
    (void)z;
  }
  for (int i = 0; i <= 10; ++i) {
    const float a = static_cast<float>(i - 5);
    const float z = static_cast<float>(i);
    if (grid == 0) line(-5, a, 0, 5, a, 0);
    if (grid == 1) line(-5, -5, z, 5, -5, z);
    if (grid == 2) line(-5, -5, z, -5, 5, z);
  }
}

void CSurfPlanViewEdit::BuildReferenceGrids() {
  for (int grid = 0; grid < 3; ++grid) {
    // -1 stands for no buffer. The grids are uploaded from the draw, where a GL context is
    // current, and again after OnGLContextLost has reset them.
    if (m_grids[grid] != -1) continue;
    float vertices[44][3];
    BuildGridVertices(grid, vertices);
    m_grids[grid] = UploadPlanStaticBuffer(&vertices[0][0], static_cast<int>(sizeof(vertices)));
  }
}

void CSurfPlanViewEdit::Draw3D(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  // Called by the camera view's draw with the plan transform, depth test off.
  if (m_refImage != nullptr) {
    // The depth test is off here, so order decides: the picture lies at the bottom, the grid lines
    // run over it, and the levels follow later.
    m_refImage->Draw(matrix);
    if (m_refImage->IsUploading()) {
      // The next band goes up in the next frame, which nothing else may ask for.
      Invalidate();
      if (g_pMainWnd != nullptr) g_pMainWnd->RequestFrame();
    }
  }
  BuildReferenceGrids();
  // Thin lines whatever width the last frame's overlay left.
  glLineWidth(1.0f);
  if (CShaderFill* fill = ShaderFill()) {
    for (int grid = 0; grid < 3; ++grid) {
      if (m_grids[grid] != -1) {
        // 44 vertices of three floats, hence the stride of 12 bytes.
        fill->Draw(nullptr, matrix, alpha, kGridColours[grid], m_grids[grid], GL_LINES, 44, 12, 0, 0);
      }
    }
  }
  CSurfPlanView2::Draw3D(alpha, clip, matrix, pass);
}

// Fills `out` with line ends in pairs and answers how many vertices there are; 0 means that there
// is nothing to mark. The largest case fills all 16.
int CSurfPlanViewEdit::BuildMarkerVertices(float out[16][3]) const {
  if (m_placementKind == 0 || m_placement.found == 0) return 0;
  const float* p = m_placement.point;
  const float* n = m_placement.normal;
  for (int i = 0; i < 3; ++i) {
    // Infinite or NaN coordinates would reach the vertex buffer, so such a hit draws no marker.
    if (!std::isfinite(p[i]) || !std::isfinite(n[i])) return 0;
  }
  int count = 0;
  auto put = [&](float x, float y, float z) {
    out[count][0] = x, out[count][1] = y, out[count][2] = z;
    ++count;
  };
  if (m_placementKind >= 5 && m_placementKind <= 7) {
    const float top = m_placementParams[0];
    const float height = m_placementParams[1];
    const float half = m_placementParams[2] / 2.0f;
    // Kind 6 reaches up from the plane, the other two hang down from it: at 2.5 with height 0.5
    // the second square lies at 3.0 for kind 6 and at 2.0 for the others.
    const float other = m_placementKind == 6 ? top + height : top - height;
    // Two squares of four edges with two ends each make the 16 vertices; the uprights between them
    // are not drawn.
    for (float z : {top, other}) {
      const float cx[4] = {p[0] - half, p[0] + half, p[0] + half, p[0] - half};
      const float cy[4] = {p[1] - half, p[1] - half, p[1] + half, p[1] + half};
      for (int k = 0; k < 4; ++k) {
        put(cx[k], cy[k], z);
        put(cx[(k + 1) % 4], cy[(k + 1) % 4], z);
      }
    }
    return count;
  }
  // One line from the hit along its normal, then a cross of two lines: six vertices in all.
  put(p[0], p[1], p[2]);
  put(p[0] + n[0], p[1] + n[1], p[2] + n[2]);
  if (m_placementKind == 1) {
    // The normal's floor part turned by 90 degrees runs along the wall. For the normal (1, 0) the
    // first bar is 0.5 long in y; the second is upright and 1 long.
    float t[2] = {n[0], n[1]};
    RotatePoint2DFloats(90.0f, t);
    put(p[0] - t[0] / 4, p[1] - t[1] / 4, p[2]);
    put(p[0] + t[0] / 4, p[1] + t[1] / 4, p[2]);
    put(p[0], p[1], p[2] - 0.5f);
    put(p[0], p[1], p[2] + 0.5f);
  } else {
    put(p[0] - 0.25f, p[1], p[2]);
    put(p[0] + 0.25f, p[1], p[2]);
    put(p[0], p[1] - 0.25f, p[2]);
    put(p[0], p[1] + 0.25f, p[2]);
  }
  return count;
}

void CSurfPlanViewEdit::DrawPlacementMarker(const float* plan) {
  float vertices[16][3];
  const int count = BuildMarkerVertices(vertices);
  if (count == 0) return;
  // The marker follows the pointer, so the buffer of the last frame is given up and a new one is
  // uploaded each time.
  QueuePlanBufferDelete(&m_marker);
  m_marker = UploadPlanStaticBuffer(&vertices[0][0], count * 12);
  CShaderFill* fill = ShaderFill();
  if (m_marker == -1 || fill == nullptr) return;
  glLineWidth(2.0f);
  fill->Draw(nullptr, plan, 255, kMarkerColour, m_marker, GL_LINES, count, 12, 0, 0);
}

void CSurfPlanViewEdit::DrawOverlay(int alpha, const float* planMatrix, CRenderPass* pass) {
  DrawPlacementMarker(planMatrix);
  for (CRefAnchor* anchor : m_anchors) {
    if (anchor != nullptr) anchor->DrawCross(planMatrix);
  }
  CSurfPlanView2::DrawOverlay(alpha, planMatrix, pass);
}

void CSurfPlanViewEdit::DrawHighlights(int alpha, const float* planMatrix, int x, int y, int width,
                                       int height) {
  // The entity highlights come first. The depth test is off by now, so the handles drawn after
  // them lie on top.
  CSurfPlanView2::DrawHighlights(alpha, planMatrix, x, y, width, height);
  if (!HasPictureOrAnchors()) return;
  int vx = 0, vy = 0, w = 0, h = 0;
  ViewWindowRect(0, &vx, &vy, &w, &h);
  if (w <= 0 || h <= 0) return;
  if (m_refImage != nullptr) m_refImage->DrawHandles(m_renderMatrix, planMatrix, w, h);
  for (CRefAnchor* anchor : m_anchors) {
    if (anchor != nullptr) anchor->DrawHandle(m_renderMatrix, planMatrix, w, h);
  }
}

void CSurfPlanViewEdit::GizmoMatrix(float heading, float tilt, float* out) const {
  Matrix4 frustum, moved, viewed, turned;
  // The frustum and the distance are fixed, so the gizmo keeps its size at any zoom. The origin
  // lies 10 + 1.5 from the eye, where the half width is 0.5 * 11.5 / 5 = 1.15, so axes of length 1
  // fit.
  MatrixFrustum(-0.5f, 0.5f, -0.5f, 0.5f, 5.0f, 20.0f, frustum);
  MatrixTranslate(0.0f, 0.0f, -10.0f, frustum, moved);
  MatrixMultiply(viewed, moved, m_gizmoLookAt);
  // The factor turns degrees into radians. The heading's axis (0, sin t, cos t) is (0, 0, 1) at
  // tilt 0 and (0, 1, 0) at tilt 90.
  const double t = double{tilt} * 0.017453292519943295;
  // About the up axis as the tilt leaves it, then the tilt itself.
  MatrixRotateAboutLine(-heading, 0.0f, 0.0f, 0.0f, 0.0f, static_cast<float>(std::sin(t)),
                        static_cast<float>(std::cos(t)), viewed, turned);
  MatrixRotateX(-tilt, turned, out);
}

void CSurfPlanViewEdit::DrawAxesGizmo(int alpha, CRenderPass* pass) {
  if (m_axes == -1) {
    const float axes[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    m_axes = UploadPlanStaticBuffer(&axes[0][0], static_cast<int>(sizeof(axes)));
    if (m_axes == -1) return;
  }
  if (g_pMainWnd == nullptr || !std::isfinite(m_pose.heading) || !std::isfinite(m_pose.tilt)) return;
  const int layout = pass->layout;
  const int c = ScaleByDPI(200);
  int vx = 0, vy = 0, w = 0, h = 0;
  ViewWindowRect(layout, &vx, &vy, &w, &h);
  const CKTRect window = g_pMainWnd->GetRect(layout == 1 ? 1 : 0);
  // A square in the top right corner of the view, with y turned round because GL counts from the
  // bottom of the window.
  glViewport(vx + w - c, window.height - vy - c, c, c);
  Matrix4 base, gizmo;
  MatrixFrustum(-0.5f, 0.5f, -0.5f, 0.5f, 5.0f, 20.0f, base);
  Matrix4 moved;
  MatrixTranslate(0.0f, 0.0f, -10.0f, base, moved);
  Matrix4 viewed;
  // The same view without heading and tilt, for the disc behind the axes: it faces the viewer
  // however the plan is turned.
  MatrixMultiply(viewed, moved, m_gizmoLookAt);
  GizmoMatrix(m_pose.heading, m_pose.tilt, gizmo);
  if (CShaderDisc* disc = ShaderDisc()) disc->Draw(nullptr, viewed, 32, kGizmoDiscColour, 1.0f, 0, nullptr);
  CShaderFill* fill = ShaderFill();
  glLineWidth(3.0f);
  for (int axis = 0; axis < 3; ++axis) {
    // The buffer holds two vertices for each axis, so axis 2 starts at vertex 4.
    if (fill != nullptr) fill->Draw(nullptr, gizmo, alpha, kAxisColours[axis], m_axes, GL_LINES, 2, 12, axis * 2, 0);
    float tip[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // The knob sits just beyond the end of the axis at 1. Its centre is projected by hand and the
    // disc then drawn without the gizmo's matrix, so it stays a flat circle; w = 0 cannot be
    // divided by and is left out.
    tip[axis] = 1.1f;
    MatrixTransformVector4(gizmo, tip);
    if (tip[3] == 0.0f) continue;
    Matrix4 at;
    MatrixTranslate(tip[0] / tip[3], tip[1] / tip[3], 0.0f, m_gizmoIdentity, at);
    if (CShaderDisc* disc = ShaderDisc()) disc->Draw(nullptr, at, 255, kAxisColours[axis], 0.1f, 0, nullptr);
  }
  glLineWidth(1.0f);
  // The small viewport and the wide lines must not reach what is drawn next.
  g_pMainWnd->SetViewportDivisor(1);
}

void CSurfPlanViewEdit::Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  {
    // An outcome whose procedure could not be queued (or no UI loop runs procedures).
    EditLock locked(GetViewLock());
    // The lock is released again before the camera view's Draw, which takes it for itself, and is
    // taken once more for the gizmo.
    SwapInDecodedPicture();
  }
  CSurfPlanView2::Draw(alpha, clip, matrix, pass);
  {
    EditLock locked(GetViewLock());
    DrawAxesGizmo(alpha, pass);
  }
  const int layout = pass->layout == 1 ? 1 : 0;
  const CKTRect rect = GetRect(layout);
  const int height = ScaleByDPI(20);
  // The tree draws the label after this view, in its strip at the bottom.
  const CKTRect strip(0, rect.height - height, rect.width, height);
  // The strip is worked out at each frame but set only when it differs, so a resize moves the
  // label and an unchanged view leaves it alone.
  if (m_readout != nullptr && !(m_readout->GetRect(layout) == strip)) m_readout->SetRect(layout, strip, 1);
}

int CSurfPlanViewEdit::OnGLContextLost() {
  // The names belong to the lost context: forgotten, never deleted.
  for (int& grid : m_grids) grid = -1;
  m_axes = -1;
  m_marker = -1;
  if (m_refImage != nullptr) {
    m_refImage->ForgetGL();
    // A picture already handed to its textures is decoded again from its bytes on the
    // decoding thread, as a new one is: a frame waits for no decode. It keeps where the
    // user put it.
    if (m_refImage->GetPicture() == nullptr && !m_refImage->GetBytes().empty()) {
      // The last argument keeps these old bytes from displacing a newer picture that is already
      // being decoded.
      QueuePictureDecode(m_refImage->GetBytes(), m_refImage->GetPlacement(), true);
    }
  }
  for (CRefAnchor* anchor : m_anchors) {
    if (anchor != nullptr) anchor->ForgetGL();
  }
  return CSurfPlanView2::OnGLContextLost();
}
