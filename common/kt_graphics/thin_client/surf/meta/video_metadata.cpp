/*
 * Keeps a short list of labelled boxes that messages report for a picture, and draws them as
 * rounded outlines with a text label above. HandleCommand clears the seen mark of the held
 * objects, a parser finds or creates each reported object by id and marks it again, and
 * RemoveUnseen then drops the rest. Objects from command 38 glide towards a predicted place, while
 * those from command 39 stay where the record put them. Messages, drawing and touches share the
 * list under one lock, and the private helpers of the collection expect the caller to hold it.
 */
#include "video_metadata.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "graphstore.h"
#include "gl_shape_vbo.h"
#include "ktdc.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "surf_text.h"

namespace {

constexpr int kRecordBytes = 16;
constexpr int kManyRecordsLine = 478;

// The label: a text surface outside the tree whose colour and size the overlay sets.
class CVideoMetaLabel : public CSurfText {
 public:
  CVideoMetaLabel(int id, int size) : CSurfText(nullptr, id, CKTRect(), CKTRect(), 6) {
    // Both layout entries get the same size, so the label is configured alike for either layout.
    m_color = 0xFFFFFF;
    m_configuredSize = size;
    m_sizePerLayout[0] = size;
    m_sizePerLayout[1] = size;
  }
};

// Brings 64-bit results back into the range of int, so that extreme coordinates from a message
// saturate instead of being cut off by the casts.
int64_t Clamp64(int64_t v) { return std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)); }

}  // namespace

uint32_t VideoMetaKindColor(int value) {
  switch (value) {
    case 1: return 0x5EC0FA;
    case 2: return 0xD09873;
    case 14: return 0xF88AEE;
    default: return 0x969696;
  }
}

// ---------------------------------------------------------------- object

CVideoMetaObject::CVideoMetaObject(int id, int labelTextSize, int cornerRadius,
                                   int thirdParameter, uint32_t now, int mode)
    : m_id(id),
      m_updateTick(now),
      m_labelTextSize(labelTextSize),
      m_cornerRadius(cornerRadius),
      m_thirdParameter(thirdParameter),
      m_mode(mode) {}

CVideoMetaObject::~CVideoMetaObject() {
  // Null once RemoveUnseen has taken the label away; otherwise the object still owns it.
  delete m_pLabel;
  // The buffers' GL names go through the store's queue (UI thread or not).
  delete m_pBox;
  delete m_pLabelBox;
}

// Ownership passes to the caller. Clearing the pointer keeps the destructor from deleting the same
// label.
CSurfText* CVideoMetaObject::TakeLabel() {
  CSurfText* label = m_pLabel;
  m_pLabel = nullptr;
  return label;
}

std::string CVideoMetaObject::GetLabelText() const {
  if (m_pLabel == nullptr) return std::string();
  CKTString text(m_pLabel->GetText());
  return text.GetNarrow();
}

void CVideoMetaObject::SetLabelText(const std::string& text) {
  if (m_pLabel == nullptr) m_pLabel = new CVideoMetaLabel(NewLocalSurfID(), m_labelTextSize);
  // Unchanged text leaves the label as it is, so a repeated report does not set it again.
  if (GetLabelText() == text) return;
  m_pLabel->SetText(CKTString(text.c_str()));
  m_pLabel->SetStateFlags(0x10000);
}

void CVideoMetaObject::UpdateText(const CKTRect& rect, int kind, int value,
                                  const std::string& text, int score, uint32_t now) {
  // The first report has no earlier rect to compare with, so all three rects start at the reported
  // place and the box does not glide in from the origin.
  if (m_latest.width != 0 && m_latest.height != 0 && m_mode != 1) {
    // Two reports within one tick would divide by zero; the floor of 20 ms also keeps closely
    // spaced reports from giving huge velocities.
    const int dt = std::max<int>(20, static_cast<int>(now - m_updateTick));
    m_previous = m_latest;
    m_latest = rect;
    // Doubled centres keep the half that an odd width or height would lose.
    const int64_t oldC[4] = {int64_t{m_previous.x} * 2 + m_previous.width,
                             int64_t{m_previous.y} * 2 + m_previous.height, m_previous.width,
                             m_previous.height};
    const int64_t newC[4] = {int64_t{rect.x} * 2 + rect.width, int64_t{rect.y} * 2 + rect.height,
                             rect.width, rect.height};
    // Centres are kept doubled above; halve their change.
    for (int i = 0; i < 4; ++i) {
      // Example: x goes from 100 to 140 at width 50 within 200 ms. The doubled centres are 250 and
      // 330, the halved change is 40, and the velocity becomes 40 * 1000 / 200 = 200 per mille per
      // second.
      int64_t change = newC[i] - oldC[i];
      if (i < 2) change /= 2;
      m_velocity[i] = static_cast<int>(Clamp64(change * 1000 / dt));
    }
    m_updateTick = now;
  } else {
    m_previous = m_latest = m_displayed = rect;
  }
  m_seen = 1;
  // Only the change from kind 0, also the kind of a new object, to kind 1 starts the fade. Further
  // reports of kind 1 must not restart it, or the box would never vanish.
  if (kind == 1 && m_kind == 0) m_fadeStart = now;
  m_kind = kind;
  m_value = value;
  char label[320];
  // A long text is cut to fit the buffer, which may drop the score at its end.
  std::snprintf(label, sizeof(label), "%s (%d)", text.c_str(), score);
  SetLabelText(label);
}

void CVideoMetaObject::UpdateBinary(const CKTRect& rect, int value, int kind, int alpha,
                                    int score) {
  // With both rects equal, drawing and the touch test use the reported place; no velocity is
  // worked out for a fixed object.
  m_latest = m_previous = rect;
  m_value = value;
  m_kind = kind;
  m_alpha = alpha;
  m_seen = 1;
  char label[64];
  std::snprintf(label, sizeof(label), "id:%d score:%d", m_id, score);
  SetLabelText(label);
}

// Predicts where the object is by now from its last report and velocity, then moves the displayed
// rect a tenth of the way there. As each call moves it, the glide depends on how often the object
// is drawn, and an extra call speeds it up.
CKTRect CVideoMetaObject::GetDisplayRect(uint32_t now) {
  if (m_mode == 1) return m_previous;
  // The unsigned difference stays right when the tick counter wraps. Prediction stops after one
  // second, so an object without new reports does not drift on.
  const int64_t elapsed = std::min<int64_t>(static_cast<uint32_t>(now - m_updateTick), 1000);
  // Predicted centre x, centre y, width and height.
  const int64_t predicted[4] = {
      int64_t{m_latest.x} + m_latest.width / 2 + m_velocity[0] * elapsed / 1000,
      int64_t{m_latest.y} + m_latest.height / 2 + m_velocity[1] * elapsed / 1000,
      int64_t{m_latest.width} + m_velocity[2] * elapsed / 1000,
      int64_t{m_latest.height} + m_velocity[3] * elapsed / 1000};
  const int64_t shown[4] = {int64_t{m_displayed.x} + m_displayed.width / 2,
                            int64_t{m_displayed.y} + m_displayed.height / 2, m_displayed.width,
                            m_displayed.height};
  int64_t step[4];
  // A gap of 300 gives a step of 30, and a gap of 900 is held to kMaxStep, 40. Gaps below 10
  // divide to 0, so the box comes to rest slightly short of the goal instead of trembling around
  // it.
  for (int i = 0; i < 4; ++i) step[i] = std::max<int64_t>(-kMaxStep, std::min<int64_t>(kMaxStep, (predicted[i] - shown[i]) / 10));
  const int64_t cx = shown[0] + step[0];
  const int64_t cy = shown[1] + step[1];
  const int64_t w = shown[2] + step[2];
  const int64_t h = shown[3] + step[3];
  m_displayed = CKTRect(static_cast<int>(Clamp64(cx - w / 2)), static_cast<int>(Clamp64(cy - h / 2)),
                        static_cast<int>(Clamp64(w)), static_cast<int>(Clamp64(h)));
  return m_displayed;
}

bool CVideoMetaObject::MapToPixels(const CKTRect& r, int width, int height, int* x1, int* y1,
                                   int* x2, int* y2) {
  // The last pixel comes from the last per mille inside the rect. In a view 1920 wide, x 100 with
  // width 50 gives 100 * 1920 / 1000 = 192 and 149 * 1920 / 1000 = 286, both inclusive. The
  // outputs stay untouched when the answer is false.
  const int64_t a = int64_t{r.x} * width / 1000;
  const int64_t b = int64_t{r.y} * height / 1000;
  const int64_t c = (int64_t{r.x} + r.width - 1) * width / 1000;
  const int64_t d = (int64_t{r.y} + r.height - 1) * height / 1000;
  if (c - a + 1 < 1 || d - b + 1 < 1) return false;
  *x1 = static_cast<int>(Clamp64(a));
  *y1 = static_cast<int>(Clamp64(b));
  *x2 = static_cast<int>(Clamp64(c));
  *y2 = static_cast<int>(Clamp64(d));
  return true;
}

int CVideoMetaObject::CurrentAlpha(uint32_t now) const {
  if (m_mode == 1) return m_alpha;
  if (m_kind == 1 || m_kind == 4) {
    const uint32_t t = now - m_fadeStart;
    // After 125 ms of the 500 the alpha is 255 - 63 = 192; from 500 ms on it is 0 and Draw leaves
    // the box out.
    return t < static_cast<uint32_t>(kFadeMs) ? 255 - static_cast<int>(t) * 255 / kFadeMs : 0;
  }
  return 255;
}

uint32_t CVideoMetaObject::CurrentColor() const {
  // These kinds override the colour of the class value. With red in the low byte, 0x0000FF is pure
  // red.
  if (m_kind == 2 || m_kind == 3) return 0x0000FF;
  if (m_kind == 4) return 0x0096C8;
  return VideoMetaKindColor(m_value);
}

void CVideoMetaObject::Draw(const CRenderPass* pass, const Matrix4 matrix, int width, int height,
                            uint32_t now) {
  // A flag of its own marks the first draw, because 0 is also a possible tick. The highlight thus
  // counts from when the box is first drawn, not from when it was reported.
  if (!m_drawn) {
    m_drawn = true;
    m_firstDraw = now;
  }
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // The displayed rect glides on here even when the box then turns out to have no pixel or no
  // alpha.
  if (!MapToPixels(GetDisplayRect(now), width, height, &x1, &y1, &x2, &y2)) return;
  const int w = x2 - x1 + 1;
  const int h = y2 - y1 + 1;
  const int alpha = CurrentAlpha(now);
  if (alpha <= 0) return;
  const uint32_t color = CurrentColor() & 0xFFFFFF;
  // A low box gets a smaller radius: at a height of 9 pixels the corners are at most 3.
  const int radius = std::min(m_cornerRadius, h / 3);
  CShaderRoundRect* shader = ShaderRoundRect();
  if (shader == nullptr) return;
  Matrix4 placed;
  if (m_pLabel != nullptr) {
    int tw = 0, th = 0;
    m_pLabel->GetSize(pass->layout & 1, &tw, &th);
    // The label box is wider than its text by one text height, half of it on each side. A text of
    // 60 x 16 gives a box of 76 x 16, centred over the object and 2 pixels above it, with the text
    // starting 8 pixels in.
    const int lw = tw + th;
    const int lh = th;
    if (lw > 0 && lh > 0) {
      const int lx = x1 + (w - lw) / 2;
      const int ly = y1 - lh / 8 - lh;
      if (m_pLabelBox == nullptr) m_pLabelBox = new CRoundRectVBO(0);
      const uint32_t back = (BlendColorPercent(color, 0, 50) & 0xFFFFFF) | 0xAF000000u;
      const int lr = std::min(radius, lh / 3);
      m_pLabelBox->Update(lw, lh, lr, back, back, 0, 1, 0, -1);
      MatrixTranslate(static_cast<float>(lx), static_cast<float>(ly), 0, matrix, placed);
      const CCircleDims dims{lr, 0, 1, 1};
      shader->DrawVBO(pass, placed, alpha / 2, &dims, m_pLabelBox, 0);
      // The label stands outside the surface tree, so its place must be set here before it draws
      // itself below.
      m_pLabel->SetRect(0, CKTRect(lx + th / 2, ly, tw, th), 1);
      m_pLabel->SetRect(1, CKTRect(lx + th / 2, ly, tw, th), 1);
    }
  }
  if (m_pBox == nullptr) m_pBox = new CRoundRectVBO(0);
  const uint32_t solid = color | 0xFF000000u;
  m_pBox->Update(w, h, radius, solid, solid, 2, 0, 0, -1);
  MatrixTranslate(static_cast<float>(x1), static_cast<float>(y1), 0, matrix, placed);
  const CCircleDims dims{radius + 2, 2, 1, 1};
  const uint32_t sinceFirst = now - m_firstDraw;
  if (sinceFirst < static_cast<uint32_t>(kHighlightMs)) {
    // The extra pass fades from 128 to 0: 250 ms after the first draw it is 64, scaled further by
    // the box's own alpha.
    const int highlight = (kHighlightMs - static_cast<int>(sinceFirst)) * 128 / kHighlightMs;
    shader->DrawVBO(pass, placed, highlight * alpha / 255, &dims, m_pBox, 0);
  }
  shader->DrawVBOColor(pass, placed, alpha, &dims, m_pBox, 0);
  // The text comes last so that it lies on top of its background box.
  if (m_pLabel != nullptr) {
    m_pLabel->Draw(alpha, nullptr, matrix, const_cast<CRenderPass*>(pass));
  }
}

// ---------------------------------------------------------------- collection

CVideoMetaData::~CVideoMetaData() {
  CKTLock lock(&m_lock);
  m_objects.clear();
}

int CVideoMetaData::GetCount() {
  CKTLock lock(&m_lock);
  return static_cast<int>(m_objects.size());
}

CVideoMetaObject* CVideoMetaData::FindOrCreate(int id, int labelTextSize, int cornerRadius,
                                               int third, uint32_t now, int mode) {
  // An object that exists keeps the sizes and the mode it was created with; the arguments serve
  // new objects only.
  for (auto& object : m_objects) {
    if (object->GetId() == id) return object.get();
  }
  // Objects that the current command no longer lists still count here, because RemoveUnseen runs
  // after the parser.
  if (static_cast<int>(m_objects.size()) >= kMaxObjects) {
    LogError("video metadata: object %d dropped, %d objects held", id, kMaxObjects);
    return nullptr;
  }
  m_objects.push_back(
      std::make_unique<CVideoMetaObject>(id, labelTextSize, cornerRadius, third, now, mode));
  return m_objects.back().get();
}

void CVideoMetaData::HandleCommand(int command, CKTMSG* msg) {
  if (msg == nullptr) return;
  if (command != 38 && command != 39) return;
  CKTLock lock(&m_lock);
  for (auto& object : m_objects) object->SetSeen(0);
  const bool whole = command == 38 ? HandleText(msg) : HandleBinary(msg);
  // A command cut short says nothing about the objects it did not reach: keep them.
  if (!whole) {
    for (auto& object : m_objects) object->SetSeen(1);
    return;
  }
  RemoveUnseen();
}

bool CVideoMetaData::HandleText(CKTMSG* msg) {
  const int labelTextSize = msg->ReadU16();
  const int cornerRadius = msg->ReadU16();
  const int third = msg->ReadU16();
  const uint32_t now = GetTickCount();
  const int count = msg->ReadI32();
  if (msg->HasError() || count < 0) {
    LogError("video metadata: command 38 cut short or with count %d", count);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const int id = msg->ReadI32();
    const int kind = msg->ReadU16();
    const int value = msg->ReadI32();
    CKTString text;
    msg->ReadString(text);
    const int score = msg->ReadI32();
    CKTRect rect;
    msg->ReadRect16(rect);
    if (msg->HasError()) {
      LogError("video metadata: command 38 ends inside object %d of %d", i, count);
      return false;
    }
    // The record is read in full before it is skipped, so the cursor stands at the next one. A
    // skipped object is not marked as seen and is removed once the command ends.
    if (score < 0 || score > 100) continue;
    CVideoMetaObject* object = FindOrCreate(id, labelTextSize, cornerRadius, third, now, 0);
    if (object != nullptr) object->UpdateText(rect, kind, value, text.GetNarrow(), score, now);
  }
  return true;
}

bool CVideoMetaData::HandleBinary(CKTMSG* msg) {
  const uint32_t n = msg->ReadU32();
  if (msg->HasError()) {
    LogError("video metadata: command 39 without its length");
    return false;
  }
  const int64_t left = msg->GetLength() - msg->GetCursor();
  // The length must be whole records and fit the rest of the body, since the loop reads the bytes
  // directly. A length of 40 is refused, as 40 % 16 leaves 8.
  if (n % kRecordBytes != 0 || int64_t{n} > left) {
    LogError("video metadata: command 39 of %u bytes with %lld left dropped", n,
             static_cast<long long>(left));
    return false;
  }
  const int records = static_cast<int>(n / kRecordBytes);
  // More than eight records are reported but still handled.
  if (records > 8) ReportAssertion(__FILE__, kManyRecordsLine, 1);
  const uint8_t* bytes = msg->GetBody() + msg->GetCursor();
  // Values are put together from single bytes, low byte first, so neither alignment nor the byte
  // order of the machine matters. The signed variant turns FF FF into -1, for boxes that reach
  // past the left or top edge.
  auto u16 = [](const uint8_t* p) { return static_cast<int>(p[0] | (p[1] << 8)); };
  auto i16 = [](const uint8_t* p) { return static_cast<int>(static_cast<int16_t>(p[0] | (p[1] << 8))); };
  for (int i = 0; i < records; ++i) {
    const uint8_t* r = bytes + i * kRecordBytes;
    const int id = u16(r);
    const int value = u16(r + 2);
    const int score = u16(r + 4);
    const int kind = r[7];
    const int alpha = r[6];
    const int left16 = i16(r + 8);
    const int top = i16(r + 10);
    const int right = i16(r + 12);
    const int bottom = i16(r + 14);
    CVideoMetaObject* object = FindOrCreate(id, 16, 5, 16, 0, 1);
    if (object == nullptr) continue;
    // Right and bottom are inclusive: 100 to 149 is a width of 50.
    object->UpdateBinary(CKTRect(left16, top, right - left16 + 1, bottom - top + 1), value, kind,
                         alpha, score);
  }
  return true;
}

void CVideoMetaData::RemoveUnseen() {
  // A partition keeps the unseen objects whole at the end of the list, so their labels can still
  // be taken. Being stable, it also keeps the drawing order of the others.
  auto gone = std::stable_partition(m_objects.begin(), m_objects.end(),
                                    [](const auto& object) { return object->IsSeen(); });
  for (auto it = gone; it != m_objects.end(); ++it) {
    CSurfText* label = (*it)->TakeLabel();
    if (label == nullptr) continue;
    // The label goes to the store's queue when there is a store, and is deleted at once otherwise.
    if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteSurf(label);
    } else {
      delete label;
    }
  }
  m_objects.erase(gone, m_objects.end());
}

void CVideoMetaData::Draw(const CRenderPass* pass, const Matrix4 matrix, const CKTRect& rect,
                          int /*rotation*/) {
  if (pass == nullptr || rect.width < 1 || rect.height < 1) return;
  Matrix4 placed;
  MatrixTranslate(static_cast<float>(rect.x), static_cast<float>(rect.y), 0, matrix, placed);
  // Held for the whole draw, so no command can remove an object while it is being drawn.
  CKTLock lock(&m_lock);
  const uint32_t now = GetTickCount();
  for (auto& object : m_objects) object->Draw(pass, placed, rect.width, rect.height, now);
}

int CVideoMetaData::OnTouch(int x, int y, int surfaceId) {
  std::vector<CVideoMetaObject*> hits;
  {
    CKTLock lock(&m_lock);
    for (auto& object : m_objects) {
      // The test uses the previous reported rect, not the gliding one on the screen.
      if (object->GetPreviousRect().Contains(x, y)) hits.push_back(object.get());
    }
    // Innermost first: a box wholly inside another goes before it. Insertion order keeps
    // the partial order without a strict weak ordering.
    for (size_t i = 1; i < hits.size(); ++i) {
      // An insertion sort: with a large box A before a small B inside it, B moves ahead of A.
      // Equal boxes fail the test and keep their order.
      for (size_t j = i; j > 0; --j) {
        const CKTRect& a = hits[j]->GetPreviousRect();
        const CKTRect& b = hits[j - 1]->GetPreviousRect();
        if (!(a.IsInside(b) && !b.IsInside(a))) break;
        std::swap(hits[j], hits[j - 1]);
      }
    }
    CKTServer* server = GetGlobalServer();
    for (CVideoMetaObject* object : hits) {
      const CKTRect& r = object->GetPreviousRect();
      if (server == nullptr) continue;
      CKTMSG report(0, kTouchReport, 0, 0);
      for (int32_t v : {surfaceId, 100, object->GetValue(), r.x, r.y, r.width, r.height}) {
        report.WriteI32(v);
      }
      server->Send(&report);
    }
  }
  // Counts the boxes hit, also when there is no server to report to.
  return static_cast<int>(hits.size());
}
