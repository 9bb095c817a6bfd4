/*
 * Writes plan meshes and cone parameters as JSON fragments for an external cone model and checks a
 * built cone against the text the model answers. The JSON writers return bare "key":value members
 * without outer braces, so the caller joins them into one object. The check consumes its answer
 * line by line from a shared stream, so several answers can be read in turn as long as each call
 * takes exactly its own lines.
 */
#include "plan_cone_model.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

namespace plantest {

// Adds no brackets: the values 1, 0.5 and 2 give 1,0.5,2, and a count of 0 gives an empty string,
// so a caller's own brackets still form a valid list.
std::string Floats(const float* values, size_t count) {
  std::ostringstream out;
  out.precision(9);
  for (size_t i = 0; i < count; ++i) out << (i ? "," : "") << values[i];
  return out.str();
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::string HoldersJson(const std::vector<CPlanLayoutMesh*>& holders) {
  std::ostringstream out;
  // Only the angle depends on this setting; Floats formats the other values on its own stream.
  out.precision(9);
  out << "\"holders\":[";
  for (size_t h = 0; h < holders.size(); ++h) {
    CPlanLayoutMesh* holder = holders[h];
    out << (h ? "," : "") << "{\"offset\":[" << Floats(holder->offset, 3) << "],\"angle\":" << holder->angle
        << ",\"children\":[";
    for (int c = 0; c < holder->GetChildCount(); ++c) {
      // The cast is unchecked: each child of a holder must itself be a CPlanLayoutMesh.
      const auto* child = static_cast<CPlanLayoutMesh*>(holder->GetChild(c));
      out << (c ? "," : "") << "{\"positions\":[" << Floats(child->positions().data(), child->positions().size())
          << "],\"indices\":[";
      for (size_t i = 0; i < child->indices().size(); ++i) out << (i ? "," : "") << child->indices()[i];
      out << "]}";
    }
    out << "]}";
  }
  out << "]";
  return out.str();
}

int ExpectConeAsModelled(std::istream& lines, const CRenderDownlight* cone) {
  std::string line;
  if (!std::getline(lines, line)) {
    ADD_FAILURE() << "the model answered nothing";
    return 0;
  }
  if (line == "none") {
    EXPECT_EQ(cone, nullptr);
    return 0;
  }
  // A missing cone is a failure but does not return yet: the ray lines and the band line are still
  // read, so the stream ends up at the next answer.
  EXPECT_NE(cone, nullptr);
  const uint32_t n = static_cast<uint32_t>(std::stoul(line));
  if (cone != nullptr) {
    EXPECT_EQ(cone->GetCount(), n);
  }
  int decided = 0;
  std::vector<bool> known(n, false);
  for (uint32_t i = 0; i < n; ++i) {
    std::getline(lines, line);
    const std::vector<std::string> words = Words(line);
    // The model leaves this ray undecided, so it is neither compared nor counted.
    if (words.size() == 1 && words[0] == "?") continue;
    if (words.size() != 8 || cone == nullptr || i >= cone->GetCount()) {
      ADD_FAILURE() << "ray " << i << ": " << line;
      continue;
    }
    const PlanRaySample& s = cone->GetSample(static_cast<int>(i));
    const float got[8] = {s.start[0], s.start[1], s.start[2], s.startFade, s.end[0], s.end[1], s.end[2], s.endFade};
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(got[k], std::stod(words[k]), 2e-4) << "ray " << i << " value " << k;
    known[i] = true;
    ++decided;
  }
  // The band: six vertices a ray gap, each the start or end of the ray the model names.
  std::getline(lines, line);
  const std::vector<std::string> order = Words(line);
  if (cone == nullptr) return decided;
  const std::vector<float> band = cone->MakeBand();
  EXPECT_EQ(band.size(), order.size() * 4);
  // The second condition keeps the reads inside a band shorter than the model's order.
  for (size_t v = 0; v < order.size() && v * 4 + 3 < band.size(); ++v) {
    // A name is a letter and a ray index: s12 is the start of ray 12, and a letter other than s
    // means the end.
    const PlanRaySample& s = cone->GetSample(std::stoi(order[v].substr(1)));
    const float* p = order[v][0] == 's' ? s.start : s.end;
    const float fade = order[v][0] == 's' ? s.startFade : s.endFade;
    // Compared exactly, since the expected values are the cone's own samples and not the model's
    // printed numbers.
    EXPECT_EQ(std::vector<float>(band.begin() + v * 4, band.begin() + v * 4 + 4),
              (std::vector<float>{p[0], p[1], p[2], fade}))
        << "band vertex " << v << " (" << order[v] << ")";
  }
  return decided;
}

std::string ConeJson(const PlanLightConeParams& c, int sourceHolder, int sourceChild) {
  std::ostringstream out;
  out.precision(9);
  out << "\"cone\":{\"x\":" << c.x << ",\"y\":" << c.y << ",\"z\":" << c.z << ",\"sourceRadius\":" << c.sourceRadius
      << ",\"halfAngle\":" << c.halfAngle << ",\"rays\":" << c.rays << ",\"reach\":" << c.reach
      << ",\"startFade\":" << c.startFade << ",\"endFade\":" << c.endFade;
  if (sourceHolder >= 0) out << ",\"source\":[" << sourceHolder << "," << sourceChild << "]";
  out << "}";
  return out.str();
}

std::string GridJson(const CPlanLayoutMesh& fixture, int holder, int child, int index) {
  std::ostringstream out;
  out.precision(9);
  out << "\"grid\":{\"holder\":" << holder << ",\"child\":" << child << ",\"q\":[" << fixture.intParams[0] << ","
      << fixture.intParams[1] << "],\"p\":[" << Floats(fixture.floatParams, 7) << "],\"cone\":" << index << "}";
  return out.str();
}

}  // namespace plantest
