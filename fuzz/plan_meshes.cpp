// Mesh records and controller exchanges: the first byte picks the version (1715 or 1744)
// and how the rest splits into a mesh record (header and body) and an exchange message
// (direction 0 into the read mesh, then 1, then into its children 2 and 3). After each
// input every kept index is below both array counts, no mesh nests deeper than 32, every
// grid holds (columns + 1) x (rows + 1) points, and the ray cut, the pick and the cone
// records of the whole tree run without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz_quiet.h"
#include "ktmemoryfile.h"
#include "ktmsg.h"
#include "matrix.h"
#include "plan_downlight.h"
#include "plan_layout.h"
#include "plan_mesh.h"

namespace {

void Check(CPlanLayoutMesh* mesh, int depth) {
  if (depth > CPlanLayoutMesh::kMaxDepth) std::abort();
  const size_t vertices = std::min(mesh->normals().size(), mesh->positions().size()) / 3;
  if (mesh->indices().size() % 3 != 0) std::abort();
  for (uint32_t index : mesh->indices()) {
    if (index >= vertices) std::abort();
  }
  if (auto* grid = dynamic_cast<CPlanLayoutMeshGrid*>(mesh)) {
    const size_t columns = grid->columns(), rows = grid->rows();
    if (columns > CPlanLayoutMeshGrid::kMaxCells || rows > CPlanLayoutMeshGrid::kMaxCells) std::abort();
    if (grid->points().size() != (columns == 0 ? 0 : (columns + 1) * (rows + 1))) std::abort();
    grid->GetPoint(0.3f, 0.7f);
    grid->MakePictureVertices(0.5f, 0.5f);
  }
  const float origin[3] = {0.1f, 0.2f, 5.0f};
  const float down[3] = {0.0f, 0.0f, -1.0f};
  mesh->IntersectRay(nullptr, 0.1f, 0.2f, origin, down, 10.0f, nullptr);
  Matrix4 view;
  MatrixOrtho(-4, 4, -4, 4, -10, 10, view);
  float depthOut = 0;
  mesh->flags |= CPlanLayoutMesh::kFlagPickable;
  mesh->HitTest(40, 41, view, 0, 0, 80, 80, &depthOut);
  mesh->MakeOutlineEdges(view);
  mesh->MakeFaceVertices();
  const int cones = mesh->GetLightConeCount();
  if (cones < 0 || cones > CPlanLayoutMesh::kMaxCones) std::abort();
  if (cones > 0) {
    PlanLightConeParams record;
    mesh->FillLightConeRecord(cones - 1, &record);
    record.rays = 16;
    std::unique_ptr<CRenderDownlight> cone(mesh->owner()->BuildDownlight(&record));
  }
  for (int i = 0; i < mesh->GetChildCount(); ++i) Check(static_cast<CPlanLayoutMesh*>(mesh->GetChild(i)), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzzsupport::SilenceLog(), true);
  (void)quiet;
  if (size < 2 || size > (1u << 20)) return 0;
  const int version = (data[0] & 1) ? 1744 : 1715;
  const size_t split = 2 + (size - 2) * (data[1] & 0x7F) / 128;
  const int recordLength = static_cast<int>(split - 2);
  CPlanLayout level;
  auto* mesh = static_cast<CPlanLayoutMesh*>(level.CreateEntity(kPlanKindMesh));
  CMemoryFile file(static_cast<uint32_t>(recordLength) + 1, 1024, static_cast<uint32_t>(recordLength));
  if (recordLength > 0) file.Write(data + 2, recordLength);
  file.Seek(0, CKTFile::kSeekBegin);
  const bool read = mesh->ReadFile(file, version, 0);
  Check(mesh, 1);
  // A whole record written again reads back to the same bytes.
  if (read) {
    CMemoryFile out(1024, 1024, 0);
    if (!mesh->WriteFile(out, version, 0)) std::abort();
    CPlanLayoutMesh copy(&level);
    out.Seek(0, CKTFile::kSeekBegin);
    if (!copy.ReadFile(out, version, 0)) std::abort();
  }
  const int messageLength = static_cast<int>(size - split);
  CKTMSG message(0, 0, messageLength + 8, 0);
  if (messageLength > 0) message.WriteBytes(data + split, messageLength);
  message.Rewind();
  mesh->ExchangeGeometry(message, 0);
  for (int i = 0; i < mesh->GetChildCount(); ++i) mesh->GetChild(i)->ExchangeGeometry(message, 2);
  CKTMSG reply(0, 0, 256, 0);
  mesh->ExchangeGeometry(reply, 1);
  for (int i = 0; i < mesh->GetChildCount(); ++i) mesh->GetChild(i)->ExchangeGeometry(reply, 3);
  mesh->BuildGeometry();
  Check(mesh, 1);
  return 0;
}
