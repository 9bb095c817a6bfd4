/*
 * Provides the shared ground of the plan's entities: the versioned record header, the link to a
 * device, selection and layer visibility, projection with hit tests, and a small set of integer
 * values. Records travel as a length and a padded payload, which ReadMessage and WriteMessage pass
 * through a memory file to ReadFile and WriteFile. Device states live in a binding obtained from
 * the owning layout, so entities can share them; BindDevice and ReleaseBinding keep that link, and
 * the owner must outlive the entity. Many methods are neutral defaults that return 0, null or
 * their input, and collecting device states or applying a layer mask also walks the children.
 */
#include "plan_entity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "draw_list.h"
#include "ktfile.h"
#include "ktmemoryfile.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "matrix.h"
#include "plan_binding.h"
#include "plan_layout.h"

namespace {

// Header thresholds of the record format.
constexpr int kVersionHeader = 1201;
// ReadHeader and WriteHeader test the same thresholds for their fields, so a field added to one
// needs the same test at the same place in the other.
constexpr int kVersionColour2 = 1202;
constexpr int kVersionLayerAndType = 1203;
constexpr int kVersionAlphas = 1206;
constexpr int kVersionHighlightBytes = 1207;
constexpr int kVersionDeviceRefB = 1210;
constexpr int kVersionValueSet = 1322;
// Tested on reading only: older records lose some flag bits, while writing stores the flags as
// they are.
constexpr int kVersionKeepsFlags = 1373;
constexpr int kVersionId = 1620;

// Gives the next multiple of 4: 5 becomes 8 and 8 stays 8. The 64-bit argument keeps n + 3 from
// overflowing near the largest int.
int RoundUp4(int64_t n) { return static_cast<int>((n + 3) & ~int64_t{3}); }

}  // namespace

CPlanLayoutEntity::CPlanLayoutEntity(int32_t kind, CPlanLayout* owner) : kind_(kind), owner_(owner) {}

CPlanLayoutEntity::~CPlanLayoutEntity() {
  // Goes through owner_, so the layout must still exist when its entities are destroyed.
  ReleaseBinding();
  std::free(values_);
}

// Clearing the pointer makes a second call harmless, so the layout gets a binding back once for
// each time it was acquired.
void CPlanLayoutEntity::ReleaseBinding() {
  if (binding_ != nullptr && owner_ != nullptr) owner_->ReleaseBinding(binding_);
  binding_ = nullptr;
}

// Copies one record out of the message and lets ReadFile work on the copy. The message cursor
// moves by the stated length whatever ReadFile consumes, so the next record starts in the right
// place even if this one is misread.
void CPlanLayoutEntity::ReadMessage(CKTMSG& message, int mode, int version) {
  int32_t length = 0;
  if (!message.ReadI32(length)) {
    LogError("WARN: plan entity record ends before its length");
    return;
  }
  const int64_t left = int64_t{message.GetLength()} - message.GetCursor();
  // Checked before anything is allocated, because the length comes from the message and sets the
  // size of the memory file.
  if (length < 0 || length > left) {
    LogError("WARN: plan entity record of %d bytes, %lld left in the message", length,
             static_cast<long long>(left));
    return;
  }
  CMemoryFile file(static_cast<uint32_t>(length), 1024, static_cast<uint32_t>(length));
  const unsigned char* bytes = message.GetReadPtr();
  if (length > 0 && !file.Write(bytes, length)) return;
  // The padding may be missing after the last record of a body.
  message.Skip(static_cast<int>(std::min<int64_t>(RoundUp4(length), left)));
  // Writing left the position at the end, and ReadFile has to start at the first byte.
  file.Seek(0, CKTFile::kSeekBegin);
  // The level judges the outcome by IsValid.
  ReadFile(file, version, mode);
}

void CPlanLayoutEntity::WriteMessage(CKTMSG& message, int mode, int version) {
  // A record runs to megabytes (a sensor field of 100,000 samples): grown 1 KB at a time,
  // every step copied the whole record again.
  constexpr int kGrowthStep = 64 << 10;
  CMemoryFile file(1024, kGrowthStep, 0);
  WriteFile(file, version, mode);
  // The length counts the bytes without padding; ReadMessage rounds it up to 4 itself when it
  // skips the record.
  const int32_t length = static_cast<int32_t>(file.GetLength());
  message.WriteI32(length);
  message.WriteBytesPadded(file.GetData(), length);
}

void CPlanLayoutEntity::ExchangeGeometry(CKTMSG&, int) {}
CKTString CPlanLayoutEntity::GetName() { return CKTString(); }
CPlanLayoutEntity* CPlanLayoutEntity::FindById(int32_t entityId) {
  return entityId == id ? this : nullptr;
}
int CPlanLayoutEntity::GetChildCount() { return 0; }
CPlanLayoutEntity* CPlanLayoutEntity::GetChild(int) { return nullptr; }

// No id clears both marks, a matching id selects this entity, and another id dims it. Only these
// two bits change, so a press in progress keeps its own bit.
void CPlanLayoutEntity::SetSelection(int32_t selectedId) {
  if (selectedId == kPlanNoId) {
    selection &= ~(kPlanSelected | kPlanSelectDimmed);
  } else if (selectedId == id) {
    selection = (selection | kPlanSelected) & ~kPlanSelectDimmed;
  } else {
    selection = (selection & ~kPlanSelected) | kPlanSelectDimmed;
  }
}

int CPlanLayoutEntity::RemoveChildById(int32_t) { return 0; }
int CPlanLayoutEntity::GetDeviceAddress(PlanDeviceAddress*) { return 0; }

// Brings the binding in line with the current device address. Without an address the entity ends
// up unbound; with a new one the old binding goes back before the next is acquired.
void CPlanLayoutEntity::BindDevice() {
  PlanDeviceAddress address;
  if (!GetDeviceAddress(&address)) {
    ReleaseBinding();
    return;
  }
  // A binding that still matches keeps its states (a properties message rebinds).
  if (binding_ != nullptr && binding_->Matches(&address)) return;
  ReleaseBinding();
  if (owner_ != nullptr) binding_ = owner_->AcquireBinding(address);
}

// Adds this entity and its children to a list with one record per device and returns the new
// count. Entities showing a device already in the list only fill in its record. A list that is
// full on entry is returned unchanged, and the children are not visited either.
int CPlanLayoutEntity::CollectDeviceStates(PlanDeviceAddress* records, int count, int capacity) {
  if (records == nullptr || count >= capacity) return count;
  PlanDeviceAddress address;
  if (GetDeviceAddress(&address)) {
    // Later tests win: 0x1000 beats 0x800, which beats 0x400. With 0x400 and 0x800 both set the
    // kind is 4, and with none of the three it is 1.
    int stateKind = 1;
    if (flags & 0x400) stateKind = 2;
    if (flags & 0x800) stateKind = 4;
    if (flags & 0x1000) stateKind = 1;
    const bool hasStateFlags = (flags & kPlanFlagStateKinds) != 0;
    bool matched = false;
    for (int i = 0; i < count; ++i) {
      PlanDeviceAddress& record = records[i];
      if (!record.SameDevice(address)) continue;
      // The first entity with an id other than 0 keeps this place.
      if (record.values[PlanDeviceAddress::kFirstEntityId] == 0) {
        record.values[PlanDeviceAddress::kFirstEntityId] = id;
      }
      // Here the last entity wins: a later one with state flags replaces both the id and the kind.
      if (hasStateFlags) {
        record.values[PlanDeviceAddress::kStateFlagEntityId] = id;
        record.values[PlanDeviceAddress::kStateKind] = stateKind;
      }
      matched = true;
      break;
    }
    if (!matched) {
      address.values[PlanDeviceAddress::kFirstEntityId] = id;
      address.values[PlanDeviceAddress::kStateFlagEntityId] = hasStateFlags ? id : 0;
      address.values[PlanDeviceAddress::kStateKind] = hasStateFlags ? stateKind : 0;
      // There is room for this record, because count was below capacity on entry and has not
      // changed since.
      records[count++] = address;
    }
  }
  const int children = GetChildCount();
  for (int i = 0; i < children; ++i) {
    CPlanLayoutEntity* child = GetChild(i);
    // The count is handed on and taken back, so children see the records added before them and do
    // not list a device twice.
    if (child != nullptr) count = child->CollectDeviceStates(records, count, capacity);
  }
  return count;
}

uint32_t CPlanLayoutEntity::GetLayerMask() { return 1; }

// Bit 30 of the mask shows everything, and an entity on layer bit 0 shows under any mask.
// Otherwise one common bit is enough: layers 4 is visible under mask 6 and hidden under mask 2.
// The default GetLayerMask returns 1, so such entities are always shown.
bool CPlanLayoutEntity::IsInMask(uint32_t mask) {
  if (mask & 0x40000000u) return true;
  const uint32_t layers = GetLayerMask();
  if (layers & 1u) return true;
  return (layers & mask) != 0;
}

void CPlanLayoutEntity::Rotate(double) {}
void CPlanLayoutEntity::Translate(float, float, float) {}
void CPlanLayoutEntity::RefreshStateFlags(int) {}

void CPlanLayoutEntity::AddToDrawList(CDrawList* list) {
  if (list != nullptr && GetRenderClass() != kRenderNone) list->Add(this);
}

void CPlanLayoutEntity::ClearSamples() {}
void CPlanLayoutEntity::AddSample(const void*) {}
int CPlanLayoutEntity::GetSampleCount() { return 0; }
const void* CPlanLayoutEntity::GetSample(int) { return nullptr; }
int CPlanLayoutEntity::GetSampleValue(int, int) { return 0; }
void CPlanLayoutEntity::SetSampleValue(int, int, int) {}
int CPlanLayoutEntity::GetRedrawInterval() { return 0; }
CScreenCoordinateProvider* CPlanLayoutEntity::GetScreenCoordinateProvider() { return nullptr; }
void CPlanLayoutEntity::CollectBounds(PlanBounds*, uint32_t, int) {}
void CPlanLayoutEntity::CollectScreenBounds(PlanBounds*, uint32_t, const float*, int, int) {}
int CPlanLayoutEntity::CheckSiblingOverlap() { return 0; }
void CPlanLayoutEntity::ReadPropertiesMessage(CKTMSG&) {}

// Reads all six values into locals and checks for errors once, so a message that is too short
// leaves the entity as it was.
void CPlanLayoutEntity::ReadColouredProperties(CKTMSG& message, const char* kindName) {
  const uint32_t newFlags = message.ReadU32();
  const uint32_t refA = message.ReadU32();
  const uint32_t refB = message.ReadU32();
  const uint32_t newColour1 = message.ReadU32();
  const uint32_t newColour2 = message.ReadU32();
  const int32_t newType = message.ReadI32();
  if (message.HasError()) {
    LogError("WARN: %s properties message too short", kindName);
    return;
  }
  flags = newFlags;
  deviceRefA = static_cast<int32_t>(refA);
  deviceRefB = static_cast<int32_t>(refB);
  colour1 = newColour1;
  colour2 = newColour2;
  objectType = newType;
  // Comes after the new values are stored, since the device address asked for here may depend on
  // them.
  BindDevice();
}

PlanProjected CPlanLayoutEntity::ProjectVertex(float x, float y, float z, const float* matrix,
                                               int originX, int originY, int width, int height) {
  const float point[4] = {x, y, z, 1.0f};
  return ProjectPoint(point, matrix, originX, originY, width, height);
}
int CPlanLayoutEntity::GetTouchMode(CPlanLayout*, int, int, const float*) { return 0; }
int CPlanLayoutEntity::HitTest(int, int, const float*, int, int, int, int, float*) { return 0; }
CPlanLayoutEntity* CPlanLayoutEntity::GetPickTarget() { return this; }
int CPlanLayoutEntity::OnTouchDown(int, int, int, const float*, int, int, int, int, int) { return 0; }
// Without a drag (always in the viewer) both answer 0.
int CPlanLayoutEntity::OnTouchUp(int x, int y, const float*, int, int, int, int) {
  return EditTouchUp(x, y);
}
int CPlanLayoutEntity::OnTouchMove(int x, int y, const float* matrix, int, int, int width,
                                   int height) {
  return EditTouchMove(x, y, matrix, width, height);
}
int CPlanLayoutEntity::OnKey(int, int) { return 0; }
CRenderDelegate* CPlanLayoutEntity::GetChildStatus() { return nullptr; }
// Returning the incoming distance means no hit, so a light ray passes through kinds that keep this
// default.
float CPlanLayoutEntity::IntersectRay(CPlanLayoutEntity*, float, float, const float*, const float*,
                                      float bestDistance, const PlanBounds*) {
  return bestDistance;
}

// Does not set displayAlpha itself but asks the delegate to animate it towards 255 or 0. Without a
// delegate nothing changes.
void CPlanLayoutEntity::ApplyVisibilityMask(int32_t layoutId, uint32_t mask,
                                            CPlanLayoutUIDelegate* delegate) {
  const int target = IsInMask(mask) ? 255 : 0;
  if (delegate != nullptr && target != displayAlpha) {
    delegate->AnimateEntityValue(layoutId, id, kPlanPropertyDisplayAlpha, displayAlpha, target);
  }
  // Children are visited even when this entity is hidden or already at its target, because each is
  // judged by its own layers.
  const int children = GetChildCount();
  for (int i = 0; i < children; ++i) {
    CPlanLayoutEntity* child = GetChild(i);
    if (child != nullptr) child->ApplyVisibilityMask(layoutId, mask, delegate);
  }
}

void CPlanLayoutEntity::DrawHighlight(int, const float*, const float*, float, float, float, int,
                                      int, int, int, int) {}
void CPlanLayoutEntity::DrawMarkers(int, const float*) {}
int CPlanLayoutEntity::GetFloatProperty(int, float*) { return 0; }

// Reads the fields in their stored order; those newer than the version keep their current values.
// On false the fields read so far stay changed, so the entity must not be used as if it were
// complete.
bool CPlanLayoutEntity::ReadHeader(CKTFile& file, int version, int mode) {
  if (version < kVersionHeader) return true;
  if (!file.Read32(&deviceRefA)) return false;
  if (version >= kVersionDeviceRefB && !file.Read32(&deviceRefB)) return false;
  if (!file.Read32(&flags) || !file.Read32(&colour1)) return false;
  // Bits that records before 1373 may carry are dropped, so they are not taken for flags in their
  // present meaning.
  if (version < kVersionKeepsFlags) flags &= ~static_cast<uint32_t>(kPlanFlagsClearedBefore1373);
  if (version >= kVersionColour2 && !file.Read32(&colour2)) return false;
  if (version >= kVersionLayerAndType) {
    if (!file.Read32(&layerWord) || !file.Read32(&objectType)) return false;
  }
  if (version >= kVersionAlphas) {
    if (!file.Read32(&alphaA) || !file.Read32(&alphaB)) return false;
  }
  if (version >= kVersionHighlightBytes) {
    if (!file.Read8(&highlightTarget1) || !file.Read8(&highlightTarget2) ||
        !file.Read8(&storedBytes[0]) || !file.Read8(&storedBytes[1])) {
      return false;
    }
  }
  // Only modes 1 and 2 carry the value set. Reader and writer must be given the same mode, or the
  // id that follows is read from the wrong place.
  if ((mode == 1 || mode == 2) && version >= kVersionValueSet) {
    // Reading into a used entity replaces its set. A refused count therefore leaves the set empty,
    // not as it was.
    ClearValues();
    int32_t count = 0;
    if (!file.Read32(&count)) return false;
    if (count < 0 || count > kPlanMaxValues) {
      LogError("WARN: plan entity value count %d refused", count);
      return false;
    }
    for (int32_t i = 0; i < count; ++i) {
      int32_t value = 0;
      if (!file.Read32(&value)) return false;
      // AddValue drops duplicates, so a stored 5, 5, 7 ends as two values.
      AddValue(value);
    }
  }
  if (version >= kVersionId && !file.Read32(&id)) return false;
  return true;
}

// Must write exactly the fields ReadHeader expects for the same version and mode, in the same
// order. Below 1201 there is no header, and both report success without touching the file.
bool CPlanLayoutEntity::WriteHeader(CKTFile& file, int version, int mode) {
  if (version < kVersionHeader) return true;
  if (!file.Write32(deviceRefA)) return false;
  if (version >= kVersionDeviceRefB && !file.Write32(deviceRefB)) return false;
  if (!file.Write32(flags) || !file.Write32(colour1)) return false;
  if (version >= kVersionColour2 && !file.Write32(colour2)) return false;
  if (version >= kVersionLayerAndType) {
    if (!file.Write32(layerWord) || !file.Write32(objectType)) return false;
  }
  if (version >= kVersionAlphas) {
    if (!file.Write32(alphaA) || !file.Write32(alphaB)) return false;
  }
  if (version >= kVersionHighlightBytes) {
    if (!file.Write8(highlightTarget1) || !file.Write8(highlightTarget2) ||
        !file.Write8(storedBytes[0]) || !file.Write8(storedBytes[1])) {
      return false;
    }
  }
  if ((mode == 1 || mode == 2) && version >= kVersionValueSet) {
    if (!file.Write32(static_cast<int32_t>(valueCount_))) return false;
    for (int i = 0; i < valueCount_; ++i) {
      if (!file.Write32(values_[i])) return false;
    }
  }
  if (version >= kVersionId && !file.Write32(id)) return false;
  return true;
}

// Grows the box to take in one point. The first point sets all six limits, since comparing with
// the unset ones would pull the box towards values that belong to no point.
void CPlanLayoutEntity::ExtendBounds(PlanBounds* box, float x, float y, float z) {
  if (box == nullptr) return;
  if (!box->valid) {
    box->minX = box->maxX = x;
    box->minY = box->maxY = y;
    box->minZ = box->maxZ = z;
    box->valid = 1;
    return;
  }
  box->minX = std::min(box->minX, x);
  box->maxX = std::max(box->maxX, x);
  box->minY = std::min(box->minY, y);
  box->maxY = std::max(box->maxY, y);
  box->minZ = std::min(box->minZ, z);
  box->maxZ = std::max(box->maxZ, z);
}

// Maps a point to pixels with y counted downwards: in 800 x 600, divided coordinates of (0.5, 0.5)
// land at (600, 150). The result's z is the transformed z without the division. The two unnamed
// origin arguments have no effect.
PlanProjected CPlanLayoutEntity::ProjectPoint(const float point[4], const float* matrix, int, int,
                                              int width, int height) {
  float p[4] = {point[0], point[1], point[2], point[3]};
  MatrixTransformVector4(matrix, p);
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  PlanProjected out;
  out.x = p[0] / p[3] * w / 2.0f + w / 2.0f;
  out.y = -p[1] / p[3] * h / 2.0f + h / 2.0f;
  out.z = p[2];
  return out;
}

bool CPlanLayoutEntity::ProjectToScreen(float x, float y, float z, const float* matrix, int width,
                                        int height, PlanScreenPoint* out) {
  if (matrix == nullptr || out == nullptr) return false;
  const PlanProjected p = ProjectPointToScreen(x, y, z, matrix, static_cast<float>(width),
                                               static_cast<float>(height));
  // Far-off or broken matrices must not reach an integer conversion.
  constexpr float kLimit = 1.0e9f;
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > kLimit || std::fabs(p.y) > kLimit) {
    return false;
  }
  // The conversion cuts off the fraction: 10.9 becomes 10 and -0.5 becomes 0. The limit above
  // keeps the value within the range of int32_t.
  out->x = static_cast<int32_t>(p.x);
  out->y = static_cast<int32_t>(p.y);
  return true;
}

// Tests the bounding box, edges included, before running the parity test, which takes the points
// as a flat list of x, y pairs.
bool CPlanLayoutEntity::PointInScreenPoints(int x, int y, const PlanScreenPoint* points, int count) {
  if (points == nullptr || count <= 0) return false;
  int32_t minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  std::vector<int32_t> pairs;
  pairs.reserve(2 * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    minX = std::min(minX, points[i].x);
    maxX = std::max(maxX, points[i].x);
    minY = std::min(minY, points[i].y);
    maxY = std::max(maxY, points[i].y);
    pairs.push_back(points[i].x);
    pairs.push_back(points[i].y);
  }
  if (x < minX || x > maxX || y < minY || y > maxY) return false;
  return PointInPolygonParity(x, y, pairs.data(), count);
}

// First half of a press: sets the bit that ReleasePressed later looks for and answers 2. Outside
// it changes nothing.
int CPlanLayoutEntity::PressWhenInside(bool inside) {
  if (!inside) return 0;
  selection |= kPlanSelectPressed;
  return 2;
}

// Answers 3 for a release inside and 4 for one outside, and 0 when no press was recorded or the
// entity does not take touches. The bit is cleared in both cases, so a second release answers 0.
int CPlanLayoutEntity::ReleasePressed(bool inside) {
  if (!(flags & kPlanFlagTouch) || !(selection & kPlanSelectPressed)) return 0;
  selection &= ~static_cast<uint32_t>(kPlanSelectPressed);
  return inside ? 3 : 4;
}

// Two quick checks discard points beyond all three corners on one side. After that the point must
// lie on the same side of all three edges, which works for either winding.
bool CPlanLayoutEntity::PointInTriangle(float x, float y, const PlanProjected v[3]) {
  if ((v[0].x < x && v[1].x < x && v[2].x < x) || (v[0].x > x && v[1].x > x && v[2].x > x)) {
    return false;
  }
  if ((v[0].y < y && v[1].y < y && v[2].y < y) || (v[0].y > y && v[1].y > y && v[2].y > y)) {
    return false;
  }
  bool positive[3];
  for (int i = 0; i < 3; ++i) {
    const PlanProjected& a = v[i];
    const PlanProjected& b = v[(i + 1) % 3];
    const float edge = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    // A point exactly on an edge gives 0 and counts as not positive, so it is inside for one
    // winding and outside for the other.
    positive[i] = edge > 0.0f;
  }
  return positive[0] == positive[1] && positive[1] == positive[2];
}

// Interpolates z from the corners by barycentric weights. For (0, 0), (4, 0), (0, 4) the point (1,
// 1) has the weights 0.5, 0.25 and 0.25, so depths of 0, 1 and 1 give 0.5.
float CPlanLayoutEntity::TriangleDepth(float x, float y, const PlanProjected v[3]) {
  const float denominator = (v[1].y - v[2].y) * (v[0].x - v[2].x) + (v[2].x - v[1].x) * (v[0].y - v[2].y);
  // A triangle seen edge-on has no area and no weights; the smallest corner depth stands in.
  if (denominator == 0.0f) return std::min({v[0].z, v[1].z, v[2].z});
  const float w0 = ((v[1].y - v[2].y) * (x - v[2].x) + (v[2].x - v[1].x) * (y - v[2].y)) / denominator;
  const float w1 = ((v[2].y - v[0].y) * (x - v[2].x) + (v[0].x - v[2].x) * (y - v[2].y)) / denominator;
  const float w2 = 1.0f - w0 - w1;
  return w0 * v[0].z + w1 * v[1].z + w2 * v[2].z;
}

// Keeps the values unique: one already present counts as success, even when the set is full. False
// means the value was not stored.
bool CPlanLayoutEntity::AddValue(int32_t value) {
  if (HasValue(value)) return true;
  if (valueCount_ >= kPlanMaxValues) {
    LogError("WARN: plan entity %d already holds %d values", id, kPlanMaxValues);
    return false;
  }
  if (valueCount_ == valueCapacity_) {
    const int capacity = valueCapacity_ + 8;
    // Goes into a separate pointer, because a failed realloc leaves the old block valid and
    // values_ must keep it.
    auto* grown = static_cast<int32_t*>(std::realloc(values_, sizeof(int32_t) * capacity));
    if (grown == nullptr) return false;
    values_ = grown;
    valueCapacity_ = capacity;
  }
  values_[valueCount_++] = value;
  return true;
}

bool CPlanLayoutEntity::HasValue(int32_t value) const {
  return std::find(values_, values_ + valueCount_, value) != values_ + valueCount_;
}

// An index out of range gives 0, which cannot be told from a stored 0.
int32_t CPlanLayoutEntity::GetValue(int index) const {
  return index >= 0 && index < valueCount_ ? values_[index] : 0;
}

// Keeps only values that are also in the list, and answers true when none was removed: 3, 5, 7
// against 7, 3 leaves 3, 7 and gives false. A null or empty list removes everything.
bool CPlanLayoutEntity::RetainValues(const int32_t* list, int count) {
  int kept = 0;
  for (int i = 0; i < valueCount_; ++i) {
    if (list != nullptr && count > 0 && std::find(list, list + count, values_[i]) != list + count) {
      // Compacts in place and keeps the order. kept never runs ahead of i, so no unread value is
      // overwritten.
      values_[kept++] = values_[i];
    }
  }
  const bool nothingRemoved = kept == valueCount_;
  valueCount_ = kept;
  return nothingRemoved;
}

// The capacity must go back to 0 with the pointer, or the next AddValue would write through null
// without allocating.
void CPlanLayoutEntity::ClearValues() {
  std::free(values_);
  values_ = nullptr;
  valueCount_ = 0;
  valueCapacity_ = 0;
}

int CPlanLayoutEntity::GetBoundState(int code) const {
  return binding_ != nullptr ? binding_->GetState(code) : 0;
}

// Mixes in a fixed order: first the device's level, then the selection, then the press. Each step
// works on the result of the one before, so changing the order changes the colours.
void CPlanLayoutEntity::MixDrawColours(uint32_t* fill, uint32_t* outline) {
  *fill = colour1;
  *outline = colour2;
  auto viewParam = [this](int paramId) -> uint32_t {
    // Without an owner the parameter is -1, which as a colour is 0xFFFFFFFF.
    return static_cast<uint32_t>(owner_ != nullptr ? owner_->GetViewParam(paramId) : -1);
  };
  if (binding_ != nullptr) {
    const int level = binding_->GetState(PlanLayoutDeviceBinding::kCodeLevel);
    if (level > 0) {
      *fill = MixColour(colour1, viewParam(191), level);
      *outline = MixColour(colour2, viewParam(190), level);
    }
  }
  // Replaces the outline whatever the level made of it; a press afterwards mixes from white
  // towards white and leaves it so.
  if (selection & kPlanSelected) *outline = 0xFFFFFFFFu;
  if (binding_ != nullptr) {
    const int pressed = binding_->GetState(PlanLayoutDeviceBinding::kCodePressed);
    if (pressed > 0) {
      *outline = MixColour(*outline, 0xFFFFFFFFu, pressed);
      *fill = MixColour(*fill, viewParam(186), pressed);
    }
  }
}

// Starts the animation on the binding, so other entities bound to it show the same press. The
// result 1 says only that there were a binding and an owner to act on.
int CPlanLayoutEntity::AnimateAndSend(int target, int duration, int command, int x, int y) {
  if (binding_ == nullptr || owner_ == nullptr) return 0;
  owner_->AnimateDeviceState(binding_, PlanLayoutDeviceBinding::kCodePressed, target, duration);
  owner_->SendDeviceCommand(binding_, command, x, y);
  return 1;
}
