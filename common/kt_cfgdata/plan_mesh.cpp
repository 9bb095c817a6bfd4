/*
 * Keeps a tree of triangle meshes and carries it through files and controller messages. ReadFile
 * empties the mesh and reads header and body; the body reads its children recursively, then folds
 * an import matrix into the vertices or generates the triangles of a primitive. A top-level mesh
 * has an offset, which its own triangles already contain, while children lie in the frame of their
 * parent. Changes to the vertices mark the cached bounds invalid, and edits of existing geometry
 * also flag the GL buffers as stale.
 */
#include "plan_mesh.h"

#include <algorithm>
#include <cmath>

#include "draw_list.h"
#include "gl_name_queue.h"
#include "ktfile.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "matrix.h"
#include "plan_downlight.h"
#include "plan_layout.h"
#include "tick_clock.h"

namespace {

constexpr double kRadians = M_PI / 180.0;
constexpr uint32_t kAllLayers = 0x40000000u;
constexpr int kVertexAssertLine = 3397;
constexpr float kNoShift[3] = {0.0f, 0.0f, 0.0f};

// These types share rules for layer mask, light flags, properties message and body flags, so
// adding one here also changes what WriteBody and ReadPropertiesMessage put out or expect.
bool IsFixtureType(int32_t type) { return type == 36 || type == 37 || type == 39 || type == 42; }

// Turns from the first axis towards the second: (1, 0) by 90 degrees gives (0, 1). Both results
// are computed before either is stored, because y needs the old x. BuildGeometry also passes y and
// z to turn about the X axis.
void RotateXY(double degrees, float* x, float* y) {
  const double c = std::cos(degrees * kRadians);
  const double s = std::sin(degrees * kRadians);
  const double nx = *x * c - *y * s;
  const double ny = *x * s + *y * c;
  *x = static_cast<float>(nx);
  *y = static_cast<float>(ny);
}

// The state-flag list of an object type (its first value is the default layer mask).
std::vector<uint32_t> StateFlagList(int32_t type) {
  // GetLayerMask takes the first value, so type 15 starts on layer 512; an empty list makes it
  // fall back to 1.
  switch (type) {
    case 15: case 17: case 22: case 25: return {512, 1024};
    case 16: case 19: case 20: case 21: case 24: case 26: case 27: case 29: return {128};
    case 18: case 28: return {2, 4};
    case 23: return {256, 4};
    case 30: case 31: return {2, 4, 8};
    case 32: case 33: case 34: case 35: case 41: case 50: return {8};
    case 36: case 37: case 39: case 42: case 45: return {16, 32};
    case 48: return {8192, 2, 4, 8};
    case 49: return {4096, 2, 4};
    case 53: return {8192, 32768, 40960, 2, 4, 8};
    default: return {};
  }
}

// Values read before a failure stay in the output, so callers that must not end half changed read
// into a local array.
bool ReadFloats(CKTFile& file, float* out, int count) {
  for (int i = 0; i < count; ++i) {
    if (!file.Read32(&out[i])) return false;
  }
  return true;
}

bool WriteFloats(CKTFile& file, const float* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!file.Write32(values[i])) return false;
  }
  return true;
}

// Rx(90) x S(-1, 1, 1): a model authored with y up into the plan's z-up frame.
void ConvertFrame(float* v) {
  // (1, 2, 3) becomes (-1, -3, 2). The three inputs are read before anything is stored, since y
  // and z change places.
  const float x = -v[0];
  const float y = v[1];
  const float z = v[2];
  v[0] = x;
  v[1] = -z;
  v[2] = y;
}

}  // namespace

// ---------------------------------------------------------------- life

CPlanLayoutMesh::CPlanLayoutMesh(CPlanLayout* owner, CPlanLayoutMesh* parent)
    : CPlanLayoutMesh(owner, parent, 0) {}

// The child type is what WriteBody stores in front of a child and what AddChild uses to choose the
// class when it is read back.
CPlanLayoutMesh::CPlanLayoutMesh(CPlanLayout* owner, CPlanLayoutMesh* parent, int32_t childType)
    : CPlanLayoutEntity(kPlanKindMesh, owner), childType_(childType), parent_(parent) {
  spinTick = platform::GetTickCount32();
}

// ClearContents leaves the outline and edge buffers alone, so they are dropped here.
CPlanLayoutMesh::~CPlanLayoutMesh() {
  ClearContents();
  DropGLBuffer(&outlineBuffer_);
  DropGLBuffer(&edgeBuffer_);
}

// Empties the mesh for a new body: children, arrays, face and line buffers, light cones and cached
// values go, while header fields, parameters, offset and angle stay.
void CPlanLayoutMesh::ClearContents() {
  for (CPlanLayoutMesh* child : children_) delete child;
  children_.clear();
  indices_.clear();
  normals_.clear();
  positions_.clear();
  hasImport_ = false;
  DropGLBuffer(&faceBuffer_);
  DropGLBuffer(&lineBuffer_);
  faceCount_ = 0;
  lineCount_ = 0;
  ReleaseDownlights();
  bounds_.Clear();
  hasModel_ = false;
}

// The loop variable refers to the slot itself, so the slot becomes null and a second call does
// nothing.
void CPlanLayoutMesh::ReleaseDownlights() {
  for (CRenderDownlight*& cone : downlights_) {
    delete cone;
    cone = nullptr;
  }
}

// A top-level mesh has depth 1, its children 2.
int CPlanLayoutMesh::Depth() const {
  int depth = 1;
  for (const CPlanLayoutMesh* up = parent_; up != nullptr; up = up->parent_) ++depth;
  return depth;
}

// The parent owns the child; it does not enter the level's entity list, so it is deleted once,
// with its parent. A type other than 0 or 1 gives null and leaves the tree as it was.
CPlanLayoutMesh* CPlanLayoutMesh::AddChild(int32_t type, const CKTString& childName) {
  CPlanLayoutMesh* child = nullptr;
  if (type == 0) {
    child = new CPlanLayoutMesh(owner_, this);
  } else if (type == 1) {
    child = new CPlanLayoutMeshGrid(owner_, this);
  } else {
    return nullptr;
  }
  child->name_ = childName;
  children_.push_back(child);
  return child;
}

// ---------------------------------------------------------------- tree

CPlanLayoutEntity* CPlanLayoutMesh::FindById(int32_t entityId) {
  // The mesh itself is compared before its children, so with a shared id the outer one answers.
  if (entityId == id) return this;
  for (CPlanLayoutMesh* child : children_) {
    if (CPlanLayoutEntity* found = child->FindById(entityId)) return found;
  }
  return nullptr;
}

CPlanLayoutEntity* CPlanLayoutMesh::GetChild(int index) {
  if (index < 0 || index >= GetChildCount()) return nullptr;
  return children_[static_cast<size_t>(index)];
}

// The chosen mesh is marked and passes the no-id value on, which leaves its children neither
// selected nor dimmed. Other meshes are dimmed and pass the id down, so the parent of a selected
// child is dimmed while the child is not. The remaining bits of the word, used by
// ExchangeGeometry, are untouched.
void CPlanLayoutMesh::SetSelection(int32_t selectedId) {
  int32_t passOn = selectedId;
  if (selectedId == kPlanNoId) {
    selection &= ~(kPlanSelected | kPlanSelectDimmed);
  } else if (selectedId == id) {
    selection = (selection | kPlanSelected) & ~kPlanSelectDimmed;
    passOn = kPlanNoId;
  } else {
    selection = (selection & ~kPlanSelected) | kPlanSelectDimmed;
  }
  for (CPlanLayoutMesh* child : children_) child->SetSelection(passOn);
}

// Looks at direct children only and stops at the first match, whose own children go with it. The 1
// tells CPlanLayout::RemoveEntity to end its search.
int CPlanLayoutMesh::RemoveChildById(int32_t childId) {
  for (size_t i = 0; i < children_.size(); ++i) {
    if (children_[i]->id != childId) continue;
    delete children_[i];
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
    return 1;
  }
  return 0;
}

// Each mesh is a separate entry, so parts are sorted on their own. Children are added even if this
// mesh draws nothing.
void CPlanLayoutMesh::AddToDrawList(CDrawList* list) {
  if (list == nullptr) return;
  if (GetRenderClass() != kRenderNone) list->Add(this);
  for (CPlanLayoutMesh* child : children_) child->AddToDrawList(list);
}

// A plain mesh has no status of its own; the first child that answers speaks for it.
CRenderDelegate* CPlanLayoutMesh::GetChildStatus() {
  for (CPlanLayoutMesh* child : children_) {
    if (CRenderDelegate* answer = child->GetChildStatus()) return answer;
  }
  return nullptr;
}

CPlanLayoutMesh* CPlanLayoutMesh::GetGridChild() {
  for (CPlanLayoutMesh* child : children_) {
    if (child->childType_ == 1) return child;
  }
  return nullptr;
}

// ---------------------------------------------------------------- device side

uint32_t CPlanLayoutMesh::GetLayerMask() {
  // The top bit marks an explicitly set mask, the other 31 bits are the mask: 0x80000010 gives 16.
  if (static_cast<uint32_t>(layerWord) & 0x80000000u) return static_cast<uint32_t>(layerWord) & 0x7FFFFFFFu;
  if (parent_ != nullptr) {
    const int32_t type = parent_->objectType;
    // Parts of these types have no layer of their own and follow the parent, whose mask may again
    // come from further up.
    if (IsFixtureType(type) || type == 41 || type == 45) return parent_->GetLayerMask();
  }
  const std::vector<uint32_t> list = StateFlagList(objectType);
  return list.empty() ? 1u : list.front();
}

// Derives the light and pick flags anew from type and device reference. They are cleared first, so
// a mesh that has lost its device loses them too. Type 23 gets them at any depth, a fixture only
// at the top level.
void CPlanLayoutMesh::RefreshStateFlags(int value) {
  for (CPlanLayoutMesh* child : children_) child->RefreshStateFlags(value);
  flags &= ~(kFlagOwnLight | kFlagPickable);
  if (!IsAssignedId(deviceRefA)) return;
  if (objectType == 23) flags |= kFlagOwnLight | kFlagPickable;
  if (IsFixtureType(objectType) && IsTopLevel()) flags |= kFlagOwnLight | kFlagPickable | kFlagPickBox;
}

// Answers 1 and fills the address when the mesh stands for a device; a null address merely asks
// whether it does. The record is built in a local, so a 0 leaves the caller's address unchanged.
int CPlanLayoutMesh::GetDeviceAddress(PlanDeviceAddress* address) {
  PlanDeviceAddress record;
  record.values[PlanDeviceAddress::kLayerMask] = static_cast<int32_t>(GetLayerMask());
  int32_t deviceClass = -1;
  // This flag decides before the type does. Fixtures and type 23 are absent from the switch, so
  // RefreshStateFlags has to have set it before they can get an address.
  if (flags & kFlagOwnLight) {
    deviceClass = 1;
  } else {
    if (!IsAssignedId(deviceRefA)) return 0;
    switch (objectType) {
      case 26: deviceClass = 19; break;
      case 30: case 31: case 41: deviceClass = 0; break;
      case 32: case 33: case 34: case 35: case 50: deviceClass = 23; break;
      case 49: deviceClass = 5; break;
      case 45:
        deviceClass = 1;
        record.values[PlanDeviceAddress::kFlag] = 1;
        break;
      case 48: deviceClass = 8; break;
      case 53: {
        deviceClass = 8;
        record.values[PlanDeviceAddress::kStateKind] = 5;
        // The grid child is named by its id; 0 means that there is none.
        CPlanLayoutMesh* grid = GetGridChild();
        record.values[PlanDeviceAddress::kExtra] = grid != nullptr ? grid->id : 0;
        break;
      }
      default: return 0;
    }
  }
  record.values[PlanDeviceAddress::kClass] = deviceClass;
  record.values[PlanDeviceAddress::kReferenceA] = deviceRefA;
  record.values[PlanDeviceAddress::kReferenceB] = deviceRefB;
  if (address != nullptr) *address = record;
  return 1;
}

int CPlanLayoutMesh::GetFloatProperty(int key, float* value) {
  // Type 18 is the surface others stand on: key 0 asks for its top, key 1 for 2.5 above it. With
  // maxZ 0.2 and an offset of 3.0 the answers are 3.2 and 5.7. Other keys end here without asking
  // the children.
  if (objectType == 18) {
    if (key != 0 && key != 1) return 0;
    const PlanBounds& box = GetBoundsCache();
    float top = box.valid ? box.maxZ : 0.0f;
    // The box is the own geometry's: the height of the mesh (or of its parent) is added.
    top += parent_ != nullptr ? parent_->offset[2] : offset[2];
    if (key == 1) top += 2.5f;
    if (value != nullptr) *value = top;
    return 1;
  }
  for (CPlanLayoutMesh* child : children_) {
    if (child->GetFloatProperty(key, value)) return 1;
  }
  return 0;
}

// Everything is read into locals and applied only when the whole message was there, so a short one
// changes nothing. The locals start with the current values, which therefore survive when a type
// does not send them.
void CPlanLayoutMesh::ReadPropertiesMessage(CKTMSG& message) {
  const uint32_t newFlags = message.ReadU32();
  const int32_t refA = message.ReadI32();
  const int32_t refB = message.ReadI32();
  const uint32_t c1 = message.ReadU32();
  const uint32_t c2 = message.ReadU32();
  const int32_t type = message.ReadI32();
  int32_t q[2] = {intParams[0], intParams[1]};
  float spacing[2] = {floatParams[2], floatParams[3]};
  float cone[3] = {floatParams[4], floatParams[5], floatParams[6]};
  if (type == 39) {
    q[0] = message.ReadI32();
    q[1] = message.ReadI32();
    spacing[0] = message.ReadFloat();
    spacing[1] = message.ReadFloat();
  }
  // Whether the three cone values follow depends on the type and reference in this message, not on
  // those the mesh still has.
  const bool coneParams = IsFixtureType(type) || (type == 23 && IsAssignedId(refA));
  if (coneParams) {
    for (float& v : cone) v = message.ReadFloat();
  }
  if (message.HasError()) {
    LogError("WARN: mesh %d properties message too short", id);
    return;
  }
  flags = newFlags;
  deviceRefA = refA;
  deviceRefB = refB;
  colour1 = c1;
  colour2 = c2;
  objectType = type;
  intParams[0] = q[0];
  intParams[1] = q[1];
  floatParams[2] = spacing[0];
  floatParams[3] = spacing[1];
  std::copy(cone, cone + 3, floatParams + 4);
  // Cones already built used the old parameters, in this mesh and in its direct children.
  if (coneParams) {
    ReleaseDownlights();
    for (CPlanLayoutMesh* child : children_) child->ReleaseDownlights();
  }
  // Comes last because the device address is derived from the references and the type just stored.
  BindDevice();
}

// ---------------------------------------------------------------- file form

bool CPlanLayoutMesh::ReadFile(CKTFile& file, int version, int mode) {
  // Entry point for a top-level mesh. Children do not pass through here: ReadChildren calls their
  // ReadHeader and ReadBody directly.
  ClearContents();
  if (!ReadHeader(file, version, mode)) return false;
  return ReadBody(file, version, mode);
}

bool CPlanLayoutMesh::WriteFile(CKTFile& file, int version, int mode) {
  return WriteHeader(file, version, mode) && WriteBody(file, version, mode);
}

// Works out from the present state which optional blocks WriteBody puts out; ReadBody obeys the
// stored word instead. A fixture gets the primitive form even with primitive kind 0, so its body
// holds parameters and a child count in place of arrays. A primitive child also stores offset and
// angle.
uint32_t CPlanLayoutMesh::BodyFlags() const {
  uint32_t bodyFlags = 0;
  if (hasImport_) bodyFlags |= kBodyImport;
  if (IsTopLevel()) bodyFlags |= kBodyTopLevel;
  if (primitiveKind != 0) bodyFlags |= kBodyPrimitive | kBodyTopLevel;
  if (IsFixtureType(objectType) || objectType == 46) bodyFlags |= kBodyIntParams | kBodyPrimitive;
  if (objectType == 23 && IsAssignedId(deviceRefA)) bodyFlags |= kBodyOwnCone;
  return bodyFlags;
}

// The order is name, flags, then either primitive parameters or counts with arrays, then the
// optional cone, integers and placement, and the children last. WriteBody has to match it block by
// block.
bool CPlanLayoutMesh::ReadBody(CKTFile& file, int version, int mode) {
  if (Depth() > kMaxDepth) {
    LogError("WARN: mesh children nested deeper than %d refused", kMaxDepth);
    return false;
  }
  if (!file.ReadString(&name_)) return false;
  uint32_t bodyFlags = 0;
  if (!file.Read32(&bodyFlags)) return false;
  uint32_t childCount = 0;
  if (bodyFlags & kBodyPrimitive) {
    if (!file.Read32(&primitiveKind) || !ReadFloats(file, floatParams, 8)) return false;
    // Only kind 0 is followed by a child count; for the other kinds it stays 0 and no children are
    // read.
    if (primitiveKind == 0 && !file.Read32(&childCount)) return false;
  } else {
    uint32_t counts[4];
    for (uint32_t& count : counts) {
      if (!file.Read32(&count)) return false;
    }
    // Indices, normals, positions and children, checked before the arrays are allocated, so a
    // damaged count cannot ask for a huge block.
    if (counts[0] > kMaxArray || counts[1] > kMaxArray || counts[2] > kMaxArray ||
        counts[3] > kMaxChildren) {
      LogError("WARN: mesh body counts %u, %u, %u, %u refused", counts[0], counts[1], counts[2],
               counts[3]);
      return false;
    }
    std::vector<uint32_t> indices(counts[0]);
    // Counts are in vertices, the array in floats: 4 normals take 12. The product is formed in
    // size_t to keep it from wrapping.
    std::vector<float> normals(3 * size_t{counts[1]});
    std::vector<float> positions(3 * size_t{counts[2]});
    for (uint32_t& index : indices) {
      if (!file.Read32(&index)) return false;
    }
    if (!ReadFloats(file, normals.data(), static_cast<int>(normals.size())) ||
        !ReadFloats(file, positions.data(), static_cast<int>(positions.size()))) {
      return false;
    }
    if (bodyFlags & kBodyImport) {
      float matrix[16];
      if (!ReadFloats(file, matrix, 16)) return false;
      SetImportMatrix(matrix);
    }
    SetGeometry(std::move(indices), std::move(normals), std::move(positions));
    childCount = counts[3];
  }
  if ((bodyFlags & kBodyOwnCone) && !ReadFloats(file, floatParams, 8)) return false;
  if (bodyFlags & kBodyIntParams) {
    for (int32_t& value : intParams) {
      if (!file.Read32(&value)) return false;
    }
  }
  if (bodyFlags & kBodyTopLevel) {
    if (!ReadFloats(file, offset, 3) || !file.Read32(&angle)) return false;
  }
  // The count of a primitive body has not been checked until now.
  if (childCount > kMaxChildren) {
    LogError("WARN: mesh child count %u refused", childCount);
    return false;
  }
  if (!ReadChildren(file, version, mode, childCount)) return false;
  // Both steps wait until the whole body is in: generating a primitive needs the integer
  // parameters and the offset, which come after the float parameters.
  FoldImportMatrix();
  BuildGeometry();
  return true;
}

bool CPlanLayoutMesh::ReadChildren(CKTFile& file, int version, int mode, uint32_t count) {
  // Refused before a child is added: one added and then refused by its own body would stay
  // in the tree, a level deeper than any mesh may nest.
  if (count > 0 && Depth() >= kMaxDepth) {
    LogError("WARN: mesh children nested deeper than %d refused", kMaxDepth);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    int32_t type = 0;
    // Files older than this version have no type word, and their children are all plain meshes.
    if (version >= kVersionChildTypes && !file.Read32(&type)) return false;
    CPlanLayoutMesh* child = AddChild(type, CKTString());
    if (child == nullptr) {
      LogError("WARN: mesh %d: child of type %d refused", id, type);
      return false;
    }
    // The child is already in the tree, so after a failure it is still owned here and goes with
    // this mesh.
    if (!child->ReadHeader(file, version, mode) || !child->ReadBody(file, version, mode)) return false;
    // The level binds just the top-level mesh, so children are bound as they are read.
    child->BindDevice();
  }
  return true;
}

// Mirrors ReadBody. The flags are computed once and steer each optional block, so the stored word
// and the blocks behind it agree.
bool CPlanLayoutMesh::WriteBody(CKTFile& file, int version, int mode) {
  const uint32_t bodyFlags = BodyFlags();
  if (!file.WriteString(name_) || !file.Write32(bodyFlags)) return false;
  bool writesChildren = true;
  if (bodyFlags & kBodyPrimitive) {
    if (!file.Write32(primitiveKind) || !WriteFloats(file, floatParams, 8)) return false;
    if (primitiveKind == 0) {
      if (!file.Write32(static_cast<uint32_t>(children_.size()))) return false;
    } else {
      // This body has no child count, so children behind it could never be read back.
      if (!children_.empty()) {
        LogError("WARN: mesh %d of primitive kind %d: its %zu children are not written", id,
                 primitiveKind, children_.size());
      }
      writesChildren = false;
    }
  } else {
    const uint32_t counts[4] = {static_cast<uint32_t>(indices_.size()),
                                static_cast<uint32_t>(normals_.size() / 3),
                                static_cast<uint32_t>(positions_.size() / 3),
                                static_cast<uint32_t>(children_.size())};
    for (uint32_t count : counts) {
      if (!file.Write32(count)) return false;
    }
    for (uint32_t index : indices_) {
      if (!file.Write32(index)) return false;
    }
    if (!WriteFloats(file, normals_.data(), static_cast<int>(normals_.size())) ||
        !WriteFloats(file, positions_.data(), static_cast<int>(positions_.size()))) {
      return false;
    }
    // The arrays are written untransformed in this case, and the reader folds the matrix in. A
    // mesh that came from a file has its matrix folded already and writes none.
    if ((bodyFlags & kBodyImport) && !WriteFloats(file, import_.data(), 16)) return false;
  }
  if ((bodyFlags & kBodyOwnCone) && !WriteFloats(file, floatParams, 8)) return false;
  if (bodyFlags & kBodyIntParams) {
    for (int32_t value : intParams) {
      if (!file.Write32(value)) return false;
    }
  }
  if (bodyFlags & kBodyTopLevel) {
    if (!WriteFloats(file, offset, 3) || !file.Write32(angle)) return false;
  }
  if (!writesChildren) return true;
  for (CPlanLayoutMesh* child : children_) {
    if (version >= kVersionChildTypes && !file.Write32(child->childType_)) return false;
    if (!child->WriteHeader(file, version, mode) || !child->WriteBody(file, version, mode)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- geometry

void CPlanLayoutMesh::SetGeometry(std::vector<uint32_t> indices, std::vector<float> normals,
                                  std::vector<float> positions) {
  normals_ = std::move(normals);
  positions_ = std::move(positions);
  // A vertex needs both a position and a normal, so the shorter array counts: 12 normal floats and
  // 9 position floats make 3 vertices.
  const uint32_t vertices = static_cast<uint32_t>(std::min(normals_.size(), positions_.size()) / 3);
  // An incomplete last triangle is cut off: 7 indices become 6.
  if (indices.size() % 3 != 0) {
    LogError("WARN: mesh %d: %zu indices, the last %zu dropped", id, indices.size(), indices.size() % 3);
    indices.resize(indices.size() - indices.size() % 3);
  }
  // The hit test, the outline and the ray cut index both arrays without a check.
  size_t kept = 0;
  size_t dropped = 0;
  // Packs the good triangles in place. The write position never passes the read position, so
  // nothing unread is overwritten: if the second of three triangles is bad, the third moves from
  // places 6 to 8 down to 3 to 5.
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    if (indices[t] >= vertices || indices[t + 1] >= vertices || indices[t + 2] >= vertices) {
      ++dropped;
      continue;
    }
    for (int k = 0; k < 3; ++k) indices[kept++] = indices[t + static_cast<size_t>(k)];
  }
  indices.resize(kept);
  if (dropped > 0) {
    LogError("WARN: mesh %d: %zu triangles with an index beyond the %u vertices dropped", id, dropped,
             vertices);
  }
  indices_ = std::move(indices);
  bounds_.valid = 0;
}

// Null switches the matrix off. GetVertex reads it by columns, with the translation in elements 12
// to 14. SetImportMatrix changes no vertices itself; FoldImportMatrix does that.
void CPlanLayoutMesh::SetImportMatrix(const float* matrix) {
  hasImport_ = matrix != nullptr;
  if (matrix != nullptr) std::copy(matrix, matrix + 16, import_.begin());
}

// Gives a vertex in plan coordinates whether or not an import matrix is pending. An index past
// either array reports an assertion and answers false with the outputs untouched, so callers test
// the result.
bool CPlanLayoutMesh::GetVertex(uint32_t i, float position[3], float normal[3]) const {
  if (size_t{i} * 3 + 3 > normals_.size() || size_t{i} * 3 + 3 > positions_.size()) {
    ReportAssertion("planlayout_mesh", kVertexAssertLine, 1);
    return false;
  }
  const float* p = &positions_[size_t{i} * 3];
  const float* n = &normals_[size_t{i} * 3];
  if (!hasImport_) {
    std::copy(p, p + 3, position);
    std::copy(n, n + 3, normal);
    return true;
  }
  const float* m = import_.data();
  for (int r = 0; r < 3; ++r) {
    position[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    // Normals are directions, so the translation is left out.
    normal[r] = m[r] * n[0] + m[4 + r] * n[1] + m[8 + r] * n[2];
  }
  ConvertFrame(position);
  ConvertFrame(normal);
  return true;
}

void CPlanLayoutMesh::FoldImportMatrix() {
  if (!hasImport_) return;
  const uint32_t vertices = static_cast<uint32_t>(std::min(normals_.size(), positions_.size()) / 3);
  // New arrays are needed because GetVertex still reads the old ones.
  std::vector<float> positions(positions_.size());
  std::vector<float> normals(normals_.size());
  for (uint32_t i = 0; i < vertices; ++i) GetVertex(i, &positions[i * 3], &normals[i * 3]);
  // Values past the shorter array have no vertex; they are kept as they are.
  for (size_t k = vertices * 3; k < positions.size(); ++k) positions[k] = positions_[k];
  for (size_t k = vertices * 3; k < normals.size(); ++k) normals[k] = normals_[k];
  positions_ = std::move(positions);
  normals_ = std::move(normals);
  // Cleared once the vertices are converted; otherwise GetVertex would apply the matrix a second
  // time.
  hasImport_ = false;
  bounds_.valid = 0;
}

// Kind 0 keeps the arrays it was given. For other kinds they are replaced by triangles made from
// the parameters, and a kind without a case ends up with empty arrays.
void CPlanLayoutMesh::BuildGeometry() {
  if (primitiveKind == 0) return;
  std::vector<float> pos;
  std::vector<float> nor;
  std::vector<uint32_t> idx;
  const float* p = floatParams;
  auto vertex = [&](float x, float y, float z, float nx, float ny, float nz) {
    pos.insert(pos.end(), {x, y, z});
    nor.insert(nor.end(), {nx, ny, nz});
  };
  // Joins pairs of vertices into a closed band, two triangles a side. The modulo leads the last
  // side back to the first pair: with 15 sides, side 14 uses vertices 28, 29, 0 and 1.
  auto quads = [&](uint32_t sides) {
    for (uint32_t i = 0; i < sides; ++i) {
      const uint32_t j = (i + 1) % sides;
      idx.insert(idx.end(), {2 * i, 2 * i + 1, 2 * j, 2 * i + 1, 2 * j + 1, 2 * j});
    }
  };
  switch (primitiveKind) {
    case 1: {
      // A box with edges p[0], p[1] and p[2] around the origin. Corners are not shared between
      // faces, giving 24 vertices, because each face needs its own normal.
      const float hx = p[0] / 2, hy = p[1] / 2, hz = p[2] / 2;
      // Faces -z, +z, -x, +x, +y, -y; corners (-,+), (+,+), (+,-), (-,-) of the free axes.
      const float sign[6] = {-1, 1, -1, 1, 1, -1};
      const float corner[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
      // The x faces list their corners as (+y, +z), (+y, -z), (-y, -z), (-y, +z).
      const float xCorner[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
      for (uint32_t q = 0; q < 6; ++q) {
        const float s = sign[q];
        for (int k = 0; k < 4; ++k) {
          const float* c = q == 2 || q == 3 ? xCorner[k] : corner[k];
          if (q < 2) vertex(c[0] * hx, c[1] * hy, s * hz, 0, 0, s);
          else if (q < 4) vertex(s * hx, c[0] * hy, c[1] * hz, s, 0, 0);
          else vertex(c[0] * hx, s * hy, c[1] * hz, 0, s, 0);
        }
        const uint32_t b = 4 * q;
        // The index order alternates with the sign pattern of the faces, so that each face winds
        // clockwise when seen from outside.
        if (q % 2 == 0) idx.insert(idx.end(), {b, b + 3, b + 1, b + 1, b + 3, b + 2});
        else idx.insert(idx.end(), {b, b + 1, b + 3, b + 1, b + 2, b + 3});
      }
      break;
    }
    case 2: {
      // A band between radius p[0] at height p[2] and radius p[1] at height p[3]. The normal is
      // perpendicular to the slanted side: radii 1 and 1 with heights 1 and 0 give (1, 0, 0),
      // pointing outwards. Swapping the heights turns it inwards.
      float n[3] = {p[2] - p[3], 0.0f, p[1] - p[0]};
      const float length = std::sqrt(n[0] * n[0] + n[2] * n[2]);
      // Both rims being equal leaves a zero normal rather than a division by zero.
      if (length > 0) {
        n[0] /= length;
        n[2] /= length;
      }
      for (int i = 0; i < 15; ++i) {
        const double a = 24.0 * i * kRadians;
        const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
        vertex(p[0] * c, p[0] * s, p[2], n[0] * c, n[0] * s, n[2]);
        vertex(p[1] * c, p[1] * s, p[3], n[0] * c, n[0] * s, n[2]);
      }
      quads(15);
      break;
    }
    case 4: {
      const int32_t blades = intParams[0];
      // A count outside 1 to 10 leaves the mesh without triangles.
      if (blades < 1 || blades > 10) break;
      // Half the blade width at the inner radius, scaled so that the long edges point at the
      // centre: radii 0.2 and 1.0 with width 0.3 give 0.03 inside and 0.15 outside.
      const float d = (p[2] / 2) * p[0] / p[1];
      for (int32_t i = 0; i < blades; ++i) {
        // Blades are spread evenly, three of them at 0, 120 and 240 degrees, and lie flat at z 0.
        const double a = i * 360.0 / blades;
        float corners[4][2] = {{p[0], d}, {p[1], p[2] / 2}, {p[1], -p[2] / 2}, {p[0], -d}};
        for (auto& c : corners) {
          RotateXY(a, &c[0], &c[1]);
          vertex(c[0], c[1], 0.0f, 0, 0, 1);
        }
        const uint32_t b = 4 * static_cast<uint32_t>(i);
        idx.insert(idx.end(), {b, b + 1, b + 3, b + 3, b + 1, b + 2});
      }
      break;
    }
    case 5: {
      for (int i = 0; i < 10; ++i) {
        for (float h : {p[2], p[3]}) {
          float v[3] = {p[0], 0.0f, h};
          float n[3] = {1.0f, 0.0f, 0.0f};
          // The order matters: first the step around the ring, then the tilt by p[1] degrees, so
          // that the ring tilts as one body, then a quarter turn about the vertical. Position and
          // normal take the same turns.
          for (float* w : {v, n}) {
            RotateXY(36.0 * i, &w[0], &w[1]);
            RotateXY(p[1], &w[1], &w[2]);  // about X: y, z turn
            RotateXY(-90.0, &w[0], &w[1]);
          }
          vertex(v[0], v[1], v[2], n[0], n[1], n[2]);
        }
      }
      quads(10);
      break;
    }
    default: break;
  }
  // Generated vertices contain the offset, the form that CollectBounds and MoveOffsetTo expect of
  // a top-level mesh.
  for (size_t k = 0; k < pos.size(); k += 3) {
    pos[k] += offset[0];
    pos[k + 1] += offset[1];
    pos[k + 2] += offset[2];
  }
  indices_ = std::move(idx);
  normals_ = std::move(nor);
  positions_ = std::move(pos);
  bounds_.valid = 0;
}

// Moves the vertices and leaves the offset as it is; MoveOffsetTo is the one that keeps both
// together.
void CPlanLayoutMesh::TranslateGeometry(float dx, float dy, float dz) {
  for (size_t k = 0; k + 2 < positions_.size(); k += 3) {
    positions_[k] += dx;
    positions_[k + 1] += dy;
    positions_[k + 2] += dz;
  }
  bounds_.valid = 0;
  flags |= kPlanFlagStaleBuffers;
}

void CPlanLayoutMesh::MoveOffsetTo(float x, float y, float z) {
  // A top-level mesh's own triangles carry its offset (they are drawn with the level's
  // matrix): they go along, so that they stay its geometry at its position.
  if (IsTopLevel() && !positions_.empty() &&
      (x != offset[0] || y != offset[1] || z != offset[2])) {
    // An offset going from x 1 to x 3 shifts the mesh's own triangles by 2. Children need no
    // change, as they lie in this mesh's frame.
    TranslateGeometry(x - offset[0], y - offset[1], z - offset[2]);
  }
  offset[0] = x;
  offset[1] = y;
  offset[2] = z;
  // The cached model matrix was made from the old offset.
  hasModel_ = false;
}

// A child has no placement that moves it in its parent's frame, so its vertices are shifted
// instead.
void CPlanLayoutMesh::Translate(float dx, float dy, float dz) {
  if (IsTopLevel()) {
    MoveOffsetTo(offset[0] + dx, offset[1] + dy, offset[2] + dz);
  } else {
    TranslateGeometry(dx, dy, dz);
  }
}

void CPlanLayoutMesh::Rotate(double degrees) {
  if (!IsTopLevel()) {
    // A child turns about the origin of its parent's frame. The normals turn too, or lighting and
    // the sibling test would use the old directions.
    for (size_t k = 0; k + 2 < positions_.size(); k += 3) RotateXY(degrees, &positions_[k], &positions_[k + 1]);
    for (size_t k = 0; k + 2 < normals_.size(); k += 3) RotateXY(degrees, &normals_[k], &normals_[k + 1]);
    bounds_.valid = 0;
    flags |= kPlanFlagStaleBuffers;
    return;
  }
  if (objectType != 0) {
    // The position circles the plan origin and the angle grows by the same amount: offset (2, 0)
    // with angle 10, turned by 90, becomes (0, 2) with angle 100.
    float turned[2] = {offset[0], offset[1]};
    RotateXY(degrees, &turned[0], &turned[1]);
    MoveOffsetTo(turned[0], turned[1], offset[2]);
    angle = static_cast<float>(angle + degrees);
  } else {
    for (CPlanLayoutMesh* child : children_) {
      child->Translate(child->offset[0], child->offset[1], 0.0f);
      child->Rotate(degrees);
    }
    MoveOffsetTo(0.0f, 0.0f, offset[2]);
  }
  hasModel_ = false;
  bounds_.valid = 0;
}

// ---------------------------------------------------------------- bounds

const PlanBounds& CPlanLayoutMesh::GetBoundsCache() {
  // Collected when first asked for after a change, with flag 0 so that the box is in the mesh's
  // own frame. A mesh without vertices never gets a valid box and is collected again on each call.
  if (!bounds_.valid) {
    PlanBounds box;
    CollectBounds(&box, kAllLayers, 0);
    bounds_ = box;
  }
  return bounds_;
}

// Extends the caller's box and does not reset it. Flag 1, used by the level, wants plan
// coordinates; flag 0 gives the mesh's own frame.
void CPlanLayoutMesh::CollectBounds(PlanBounds* box, uint32_t mask, int flag) {
  if (box == nullptr || !IsInMask(mask)) return;
  if (!IsTopLevel() || flag != 1) {
    for (CPlanLayoutMesh* child : children_) child->CollectBounds(box, mask, flag);
    const uint32_t vertices = static_cast<uint32_t>(std::min(normals_.size(), positions_.size()) / 3);
    // The own box leaves the position out (the model matrix carries it): a top-level mesh's
    // own triangles hold it, a child's are in its parent's frame.
    const float* shift = IsTopLevel() ? offset : kNoShift;
    float p[3], n[3];
    for (uint32_t i = 0; i < vertices; ++i) {
      if (GetVertex(i, p, n)) ExtendBounds(box, p[0] - shift[0], p[1] - shift[1], p[2] - shift[2]);
    }
    return;
  }
  // The children's box is gathered in this mesh's frame and then moved by the offset: x from -1 to
  // 1 with an offset of 5 becomes 4 to 6.
  PlanBounds children;
  for (CPlanLayoutMesh* child : children_) child->CollectBounds(&children, mask, flag);
  if (!children.valid) return;
  ExtendBounds(box, children.minX + offset[0], children.minY + offset[1], children.minZ + offset[2]);
  ExtendBounds(box, children.maxX + offset[0], children.maxY + offset[1], children.maxZ + offset[2]);
}

void CPlanLayoutMesh::CollectScreenBounds(PlanBounds* box, uint32_t mask, const float* matrix,
                                          int width, int height) {
  for (CPlanLayoutMesh* child : children_) child->CollectScreenBounds(box, mask, matrix, width, height);
  if (box == nullptr || matrix == nullptr || !IsInMask(mask)) return;
  // A child's vertices need the parent's model matrix; a top-level mesh's triangles already
  // contain the offset and take the level's matrix directly.
  const float* m = parent_ != nullptr ? parent_->GetModelMatrix(matrix) : matrix;
  for (size_t k = 0; k + 2 < positions_.size(); k += 3) {
    const PlanProjected p =
        ProjectVertex(positions_[k], positions_[k + 1], positions_[k + 2], m, 0, 0, width, height);
    // A single infinite or NaN projection would spoil the whole box, so it is left out.
    if (std::isfinite(p.x) && std::isfinite(p.y)) ExtendBounds(box, p.x, p.y, p.z);
  }
}

// A missing or invalid box counts as overlapping and so do boxes that just touch: false is a
// definite answer, true means that a closer look is needed.
bool CPlanLayoutMesh::BoxesOverlap(const PlanBounds* a, const PlanBounds* b) {
  if (a == nullptr || b == nullptr || !a->valid || !b->valid) return true;
  return a->minX <= b->maxX && b->minX <= a->maxX && a->minY <= b->maxY && b->minY <= a->maxY &&
         a->minZ <= b->maxZ && b->minZ <= a->maxZ;
}

// Pulls back vertices of this mesh that lie on a side face of a sibling pointing the same way, so
// that the two faces no longer share a plane. Answers 1 if a vertex was moved.
int CPlanLayoutMesh::CheckSiblingOverlap() {
  if (IsTopLevel()) return 0;
  bool moved = false;
  const size_t vertices = std::min(normals_.size(), positions_.size()) / 3;
  for (CPlanLayoutMesh* sibling : parent_->children_) {
    if (sibling == this) continue;
    // Used as indices below without a check; SetGeometry has dropped triangles that point past the
    // arrays.
    const std::vector<uint32_t>& tri = sibling->indices_;
    const std::vector<float>& sp = sibling->positions_;
    const std::vector<float>& sn = sibling->normals_;
    for (size_t i = 0; i < vertices; ++i) {
      float* p = &positions_[i * 3];
      const float* n = &normals_[i * 3];
      // Only upright faces take part; a normal leaning up or down by 0.1 or more is passed over.
      if (std::fabs(n[2]) >= 0.1f) continue;
      for (size_t t = 0; t + 2 < tri.size(); t += 3) {
        bool facing = true;
        for (int k = 0; k < 3 && facing; ++k) {
          const float* m = &sn[size_t{tri[t + static_cast<size_t>(k)]} * 3];
          // For unit normals 0.995 allows about 5.7 degrees between the directions, and the three
          // corners of the triangle must pass.
          facing = n[0] * m[0] + n[1] * m[1] + n[2] * m[2] >= 0.995f;
        }
        if (!facing) continue;
        const float* a = &sp[size_t{tri[t]} * 3];
        const float* b = &sp[size_t{tri[t + 1]} * 3];
        // The test works in plan view, where an upright edge shrinks to a point; the third corner
        // then supplies the line.
        if (std::fabs(a[0] - b[0]) < 0.005f && std::fabs(a[1] - b[1]) < 0.005f) b = &sp[size_t{tri[t + 2]} * 3];
        const float ex = b[0] - a[0], ey = b[1] - a[1];
        const float length2 = ex * ex + ey * ey;
        if (length2 <= 0.0f) continue;
        // Position along the edge, 0 at a and 1 at b. With a (0, 0), b (4, 0) and a vertex (1,
        // 0.003) it is 0.25 and the distance 0.003, so with normal (0, 1, 0) the vertex moves to y
        // -0.007.
        const float along = ((p[0] - a[0]) * ex + (p[1] - a[1]) * ey) / length2;
        if (along < 0.0f || along > 1.0f) continue;
        const float distance = std::fabs((p[0] - a[0]) * ey - (p[1] - a[1]) * ex) / std::sqrt(length2);
        if (distance > 0.005f) continue;
        for (int k = 0; k < 3; ++k) p[k] -= 0.01f * n[k];
        moved = true;
        // One match is enough for this sibling; without the break, each further triangle of the
        // same face could move the vertex again.
        break;
      }
    }
  }
  if (moved) {
    bounds_.valid = 0;
    flags |= kPlanFlagStaleBuffers;
  }
  return moved ? 1 : 0;
}

// ---------------------------------------------------------------- controller exchange

void CPlanLayoutMesh::ExchangeGeometry(CKTMSG& message, int direction) {
  // Directions 0 and 1 read and write the placement of a mesh with a list of children; 2 and 3
  // read and write one child and are called from 0 and 1.
  switch (direction) {
    case 0: {
      float values[4];
      for (float& v : values) v = message.ReadFloat();
      int32_t count = 0;
      if (message.HasError() || !message.ReadI32(count)) {
        LogError("WARN: mesh %d geometry message too short", id);
        return;
      }
      // The placement is applied before the children are read, so it stays even if a child entry
      // is bad.
      MoveOffsetTo(values[0], values[1], values[2]);
      angle = values[3];
      bounds_.valid = 0;
      for (int32_t i = 0; i < count; ++i) {
        int32_t childId = 0;
        if (!message.ReadI32(childId)) return;
        // The mesh's own id is refused because FindById would answer with this mesh, and the child
        // values would land in its parameters.
        CPlanLayoutEntity* child = childId == id ? nullptr : FindById(childId);
        if (child == nullptr) {
          LogError("WARN: mesh %d geometry message names no child %d", id, childId);
          return;
        }
        child->ExchangeGeometry(message, 2);
        if (message.HasError()) return;
      }
      break;
    }
    case 1: {
      for (float v : offset) message.WriteFloat(v);
      message.WriteFloat(angle);
      int32_t count = 0;
      // The count must use the same test as the loop below, since the receiver reads exactly that
      // many entries.
      for (CPlanLayoutMesh* child : children_) count += (child->selection & 0x78) ? 1 : 0;
      message.WriteI32(count);
      for (CPlanLayoutMesh* child : children_) {
        if (child->selection & 0x78) child->ExchangeGeometry(message, 3);
      }
      break;
    }
    case 2: {
      // Bits 0x08, 0x10 and 0x20 say which of the first three parameters follow: 0x28 brings the
      // first and the third, and the second keeps its value.
      const uint32_t bits = message.ReadU32();
      float values[3] = {floatParams[0], floatParams[1], floatParams[2]};
      for (int k = 0; k < 3; ++k) {
        if (bits & (0x08u << k)) values[k] = message.ReadFloat();
      }
      if (message.HasError()) {
        LogError("WARN: mesh %d child geometry too short", id);
        return;
      }
      std::copy(values, values + 3, floatParams);
      if (bits & 0x38) flags |= kPlanFlagStaleBuffers;
      bounds_.valid = 0;
      break;
    }
    case 3: {
      // The id is read by direction 0 to find the child; direction 2 then begins with the word of
      // bits.
      message.WriteI32(id);
      message.WriteI32(static_cast<int32_t>(selection));
      for (int k = 0; k < 3; ++k) {
        if (selection & (0x08u << k)) message.WriteFloat(floatParams[k]);
      }
      // The three change marks are cleared once their values are written. Bit 0x40 stays, so a
      // child carrying it is listed again next time.
      selection &= ~0x38u;
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------- factory

namespace {
CPlanLayoutEntity* NewMesh(CPlanLayout* owner) { return new CPlanLayoutMesh(owner); }
}  // namespace

// Only top-level meshes are made through the table; children come from AddChild, which chooses
// between plain mesh and grid.
void RegisterPlanMeshClass() { RegisterPlanEntityClass(kPlanKindMesh, NewMesh); }
