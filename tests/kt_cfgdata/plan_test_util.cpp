/*
 * Turns one level spec into two forms, JSON text for the Python plan tool and a populated
 * CPlanLayout, which tests can then serialise. The byte helpers run a layout through its message
 * or file format and back, while the Put functions append single fields for byte streams built by
 * hand. A recording delegate logs the callbacks it gets, and a matrix helper maps pixels to clip
 * space.
 */
#include "plan_test_util.h"

#include <cstring>
#include <sstream>

#include "ktmemoryfile.h"
#include "ktmsg.h"
#include "matrix.h"
#include "plan_binding.h"
#include "plan_polygon.h"
#include "plan_region.h"
#include "test_support.h"

namespace plantest {

// Names, hashes and bodyJson go in unescaped, so a quote or backslash in a name would break the
// JSON. bodyJson must be ready-made members without a leading comma, such as "x":1.
std::string ToJson(const LevelSpec& level) {
  std::ostringstream out;
  // Nine significant digits bring any 32-bit float back exactly; the default six would round some.
  out.precision(9);
  out << "{\"layout_id\":" << level.layoutId << ",\"level_id\":" << level.levelId
      << ",\"reference_line\":[" << level.referenceLine[0] << "," << level.referenceLine[1] << ","
      << level.referenceLine[2] << "," << level.referenceLine[3] << "],\"entities\":[";
  for (size_t i = 0; i < level.entities.size(); ++i) {
    const EntitySpec& e = level.entities[i];
    // int{} makes the stream print numbers: a character-sized field holding 65 would otherwise
    // appear as the letter A.
    out << (i ? "," : "") << "{\"kind\":" << e.kind << ",\"ref_a\":" << e.refA << ",\"ref_b\":" << e.refB
        << ",\"flags\":" << e.flags << ",\"colour1\":" << e.colour1 << ",\"colour2\":" << e.colour2
        << ",\"layer_word\":" << e.layerWord << ",\"object_type\":" << e.objectType
        << ",\"alpha_a\":" << e.alphaA << ",\"alpha_b\":" << e.alphaB
        << ",\"highlight1\":" << int{e.highlight1} << ",\"highlight2\":" << int{e.highlight2}
        << ",\"stored\":[" << int{e.stored[0]} << "," << int{e.stored[1]} << "],\"values\":[";
    for (size_t v = 0; v < e.values.size(); ++v) out << (v ? "," : "") << e.values[v];
    out << "],\"id\":" << e.id << ",\"name\":\"" << e.name << "\",\"points\":[";
    for (size_t p = 0; p < e.points.size(); ++p) {
      out << (p ? "," : "") << "[";
      for (size_t c = 0; c < e.points[p].size(); ++c) out << (c ? "," : "") << e.points[p][c];
      out << "]";
    }
    out << "]";
    if (e.kind == kPlanKindPolygonImage) out << ",\"hash\":\"" << e.hash << "\"";
    if (!e.bodyJson.empty()) out << "," << e.bodyJson;
    out << "}";
  }
  out << "]}";
  return out.str();
}

// bodyJson is not applied here, so a caller using it must set the matching state itself. ASSERT_NE
// returns from this function only: after a failed CreateEntity the caller carries on with a partly
// filled layout whose ids and reference line were not set.
void Build(const LevelSpec& spec, CPlanLayout* layout) {
  for (const EntitySpec& e : spec.entities) {
    CPlanLayoutEntity* entity = layout->CreateEntity(e.kind);
    ASSERT_NE(entity, nullptr) << "kind " << e.kind;
    entity->deviceRefA = e.refA;
    entity->deviceRefB = e.refB;
    entity->flags = e.flags;
    entity->colour1 = e.colour1;
    entity->colour2 = e.colour2;
    entity->layerWord = e.layerWord;
    entity->objectType = e.objectType;
    entity->alphaA = e.alphaA;
    entity->alphaB = e.alphaB;
    entity->highlightTarget1 = e.highlight1;
    entity->highlightTarget2 = e.highlight2;
    entity->storedBytes[0] = e.stored[0];
    entity->storedBytes[1] = e.stored[1];
    for (int32_t value : e.values) entity->AddValue(value);
    entity->id = e.id;
    // Polygon points need three coordinates and region points two, as the indexing is unchecked.
    // For other kinds the name and points are dropped, although ToJson still prints them.
    if (auto* polygon = dynamic_cast<CPlanLayoutPolygon*>(entity)) {
      polygon->SetName(CKTString(e.name.c_str()));
      for (const auto& p : e.points) polygon->AddPoint(p[0], p[1], p[2]);
      if (auto* image = dynamic_cast<CPlanLayoutPolygonImage*>(entity)) {
        image->SetImageHash(CKTString(e.hash.c_str()));
      }
    } else if (auto* region = dynamic_cast<CPlanLayoutRegion*>(entity)) {
      region->SetName(CKTString(e.name.c_str()));
      for (const auto& p : e.points) region->AddPoint(p[0], p[1]);
    }
  }
  layout->layoutId = spec.layoutId;
  layout->levelId = spec.levelId;
  std::memcpy(layout->referenceLine, spec.referenceLine, sizeof spec.referenceLine);
}

std::vector<uint8_t> MessageBytes(CPlanLayout& layout, int version, int mode) {
  CKTMSG message(0, 0, 256, 0);
  // Messages take mode before version, the reverse of WriteFile and of this helper's parameters.
  // Both are ints, so a swap would compile. A failed write is reported but the bytes are still
  // returned.
  EXPECT_TRUE(layout.WriteMessage(message, mode, version));
  const unsigned char* body = message.GetBody();
  return std::vector<uint8_t>(body, body + message.GetLength());
}

std::vector<uint8_t> FileBytes(CPlanLayout& layout, int version, int mode) {
  CMemoryFile file(1024, 1024, 0);
  EXPECT_TRUE(layout.WriteFile(file, version, mode));
  return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

// Returns the layout's result without asserting, so a test can also feed bytes it expects to be
// rejected.
bool ReadMessageBytes(CPlanLayout& layout, const std::vector<uint8_t>& body, int version, int mode) {
  CKTMSG message(0, 0, static_cast<int>(body.size()) + 8, 0);
  if (!body.empty()) message.WriteBytes(body.data(), static_cast<int>(body.size()));
  // Writing leaves the position at the end; reading has to start from the first byte.
  message.Rewind();
  return layout.ReadMessage(message, mode, version);
}

bool ReadFileBytes(CPlanLayout& layout, const std::vector<uint8_t>& bytes, int version, int mode) {
  CMemoryFile file(static_cast<uint32_t>(bytes.size()), 1024, static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) file.Write(bytes.data(), static_cast<int>(bytes.size()));
  file.Seek(0, CKTFile::kSeekBegin);
  return layout.ReadFile(file, version, mode);
}

// Least significant byte first on any host: 258 becomes 02 01 00 00, and -2 becomes FE FF FF FF.
void PutI32(std::vector<uint8_t>* out, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Stores the bit pattern, not a rounded integer: 1.0f is 0x3F800000, giving 00 00 80 3F.
void PutF32(std::vector<uint8_t>* out, float value) {
  int32_t bits;
  std::memcpy(&bits, &value, 4);
  PutI32(out, bits);
}

// The length counts bytes and no terminator follows: "ab" gives 02 00 00 00 61 62.
void PutString(std::vector<uint8_t>* out, const std::string& text) {
  PutI32(out, static_cast<int32_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}

std::vector<std::string> RunLevelTool(const std::string& command, const std::string& casesJson) {
  bool ok = false;
  // In the process's script server: the format tests call it a dozen times or more.
  const std::string output = kttest::RunPythonScriptServed("tools/peers/controller/plan_level_tool.py",
                                                           {command}, casesJson, &ok);
  EXPECT_TRUE(ok) << output;
  std::vector<std::string> lines;
  std::istringstream in(output);
  // A final newline adds no extra entry, but blank lines in between are kept. Empty output gives
  // an empty vector, so check the size before indexing.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void RecordingDelegate::AnimateDeviceState(CPlanLayout*, PlanLayoutDeviceBinding* binding, int code,
                                           int target, int durationMs) {
  // A null binding is logged as serial -1.
  calls.push_back({"animate", binding ? binding->serial() : -1, code, target, durationMs, 0});
}

void RecordingDelegate::SendDeviceCommand(CPlanLayout*, PlanLayoutDeviceBinding* binding, int command,
                                          int x, int y) {
  calls.push_back({"send", binding ? binding->serial() : -1, command, x, y, 0});
}

int RecordingDelegate::GetViewParam(int id) {
  // find leaves params unchanged, where operator[] would insert a zero for an unknown id.
  auto found = params.find(id);
  return found != params.end() ? found->second : -1;
}

void RecordingDelegate::AnimateEntityValue(int32_t layoutId, int32_t entityId, int property, int from,
                                           int to) {
  // The entity id comes before the layout id here, the reverse of the parameter order.
  calls.push_back({"entity", entityId, layoutId, property, from, to});
}

// Maps x from 0..width and y from 0..height onto -1..1: at width 800, x = 400 gives 400 * 2/800 -
// 1 = 0. Both sizes must be non-zero.
void PixelPlanMatrix(float* m, int width, int height, float zScale) {
  MatrixLoadIdentity(m);
  m[0] = 2.0f / static_cast<float>(width);
  m[5] = 2.0f / static_cast<float>(height);
  m[10] = zScale;
  m[12] = -1.0f;
  m[13] = -1.0f;
}

}  // namespace plantest
