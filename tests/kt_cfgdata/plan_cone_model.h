#pragma once
// The plan meshes' light cones against the cone model of tools/oracles/mesh_oracle.py: the
// level's holders and a cone's record as the model's JSON, and a built cone compared with
// the model's answer.
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "plan_downlight.h"
#include "plan_mesh.h"

namespace plantest {

// Floats as a JSON list's members, precise enough to read back the same float.
std::string Floats(const float* values, size_t count);
std::vector<std::string> Words(const std::string& line);

// "holders":[...]: top-level meshes with their offset, angle and their children's triangles.
std::string HoldersJson(const std::vector<CPlanLayoutMesh*>& holders);
// "cone":{...}: a record given directly; the source, when not negative, names holder and child.
std::string ConeJson(const PlanLightConeParams& cone, int sourceHolder, int sourceChild);
// "grid":{...}: cone `index` of child `child` (a lamp) of holder `holder` (a grid fixture).
std::string GridJson(const CPlanLayoutMesh& fixture, int holder, int child, int index);

// Reads one cone answer of the model ("none", or the count, a line a ray and the band's
// vertex order) and compares `cone` with it; answers how many rays the model decided.
int ExpectConeAsModelled(std::istream& lines, const CRenderDownlight* cone);

}  // namespace plantest
