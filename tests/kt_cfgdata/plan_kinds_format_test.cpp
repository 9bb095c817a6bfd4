// The records of images, arcs, points, texts, stairs, sensor fields and ortho walls against
// the independent Python encoder and decoder (tools/peers/controller), at the versions that
// change them and in every mode, and the bad-input table through the readers.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <tuple>

#include "draw_list.h"
#include "ktmemoryfile.h"
#include "ktmsg.h"
#include "plan_arc.h"
#include "plan_image.h"
#include "plan_marks.h"
#include "plan_ortho_wall.h"
#include "plan_sensor_field.h"
#include "plan_stairs.h"
#include "plan_test_util.h"
#include "report_capture.h"
#include "test_support.h"

using namespace plantest;

namespace {

// Neighbouring pairs straddle a format step: the stored bytes are in the record from 1207 and
// device reference B from 1210, so taking out one of a pair would leave one side of that step
// untested.
const int kVersions[] = {1200, 1201, 1206, 1207, 1209, 1210, 1322, 1620, 1744};

// The arguments run in the order of the six numbers in the spec's "samples" arrays, so a call and
// its JSON can be compared place by place. The sample's screen fields are not set: drawing fills
// them in, and the 24 bytes of a stored sample are used up by these six.
PlanSensorSample Sample(int32_t tag, int32_t u, int32_t v, int32_t value, int32_t size, uint32_t colour) {
  PlanSensorSample s;
  s.tag = tag, s.u = u, s.v = v, s.value = value, s.size = size, s.colour = colour;
  return s;
}

// Builds the part of an entity that is common to the kinds. The numbers derive from the id, so two
// swapped fields or entities show up as different bytes: id 51 gives refA 151 and refB 251.
EntitySpec Spec(int32_t kind, int32_t id, const std::string& body) {
  EntitySpec e;
  e.kind = kind;
  e.id = id;
  e.refA = 100 + id;
  e.refB = 200 + id;
  e.flags = 0x20000004u;
  e.colour1 = 0x80112233u;
  e.objectType = kind == kPlanKindArc ? 12 : 0;
  // 3 and 4 differ from the constructor's 0 and 255, which lets the reader test tell a byte that
  // was read from one that was left alone.
  e.stored[0] = 3;
  e.stored[1] = 4;
  e.values = {id, 7};
  // A list of JSON members without the surrounding braces, to be placed inside the entity's own
  // object.
  e.bodyJson = body;
  return e;
}

// One of each kind; the C++ side gets the same body fields from FillBodies.
LevelSpec KindsLevel() {
  LevelSpec level;
  // The order is a contract: FillBodies and the reader test fetch entities by index and cast
  // without a check, from 0 for the text to 6 for the sensor field. Put a new kind at the end, or
  // change the indices there too.
  level.entities = {
      Spec(kPlanKindText, 51, "\"text\":\"hall label\",\"position\":[3,-4],\"numbers\":[5,6]"),
      Spec(kPlanKindOrthoWall, 52, "\"start\":[0,0],\"steps\":[[100,0],[50,1],[-20,0]]"),
      Spec(kPlanKindPoint, 53, "\"position\":\"0102030405060708\",\"numbers\":[1,-2,3,4]"),
      Spec(kPlanKindArc, 54, "\"arc\":[10,-20,500,30,-45]"),
      Spec(kPlanKindImage, 55, "\"corners\":[1,2,300,400],\"hash\":\"00112233445566778899aabbccddeeff\""),
      Spec(kPlanKindStairs, 56, "\"rect\":[5,6,30,40]"),
      Spec(kPlanKindSensorField, 57,
           "\"corners\":[[0,0],[200,0],[220,100],[-10,90]],"
           "\"samples\":[[9,500,250,7,20,4278190335],[10,0,1000,-1,6,2164260864]]"),
  };
  // For stairs, reference B packs the step bytes from the lowest up: count 7, first step 2, last
  // step 10, which makes 0x5A0A0207 with the top byte. No getter is checked for 0x5A, but the byte
  // comparison after writing back covers it. The last step lies beyond the count on purpose of the
  // check that it is returned as stored.
  level.entities[5].refB = 7 | (2 << 8) | (10 << 16) | (0x5A << 24);
  level.layoutId = 3;
  level.levelId = 7;
  return level;
}

// Needs a layout already filled by Build from KindsLevel, since it fetches existing entities by
// index. Whatever it leaves alone has to match the spec through the constructor's value, such as
// the wall's start at 0,0.
void FillBodies(CPlanLayout* layout) {
  auto* text = static_cast<CPlanLayoutText*>(layout->GetEntity(0));
  text->text = CKTString("hall label");
  text->x = 3, text->y = -4, text->values[0] = 5, text->values[1] = 6;
  auto* wall = static_cast<CPlanLayoutOrthoWall*>(layout->GetEntity(1));
  wall->AddStep(100, 0);
  wall->AddStep(50, 1);
  wall->AddStep(-20, 0);
  auto* point = static_cast<CPlanLayoutPoint*>(layout->GetEntity(2));
  // Gives the bytes 01 to 08, the same as the hex string "0102030405060708" in the spec.
  for (int i = 0; i < 8; ++i) point->position[i] = static_cast<uint8_t>(i + 1);
  point->values[0] = 1, point->values[1] = -2, point->values[2] = 3, point->values[3] = 4;
  auto* arc = static_cast<CPlanLayoutArc*>(layout->GetEntity(3));
  arc->centreX = 10, arc->centreY = -20, arc->radius = 500, arc->startAngle = 30, arc->endAngle = -45;
  auto* image = static_cast<CPlanLayoutImage*>(layout->GetEntity(4));
  image->x1 = 1, image->y1 = 2, image->x2 = 300, image->y2 = 400;
  image->SetHashText(CKTString("00112233445566778899aabbccddeeff"));
  auto* stairs = static_cast<CPlanLayoutStairs*>(layout->GetEntity(5));
  stairs->rect = CKTRect(5, 6, 30, 40);
  auto* field = static_cast<CPlanLayoutSensorField*>(layout->GetEntity(6));
  // Corner 0 is not set because the spec has it at 0,0, where the constructor leaves it.
  field->SetCorner(1, 200, 0);
  field->SetCorner(2, 220, 100);
  field->SetCorner(3, -10, 90);
  // The spec writes the colours in decimal: 0xFF0000FF is 4278190335 and 0x81000000 is 2164260864.
  // Change both places together.
  const PlanSensorSample a = Sample(9, 500, 250, 7, 20, 0xFF0000FFu);
  const PlanSensorSample b = Sample(10, 0, 1000, -1, 6, 0x81000000u);
  field->AddSample(&a);
  field->AddSample(&b);
}

std::string Hex(const std::vector<uint8_t>& bytes) { return kttest::ToHex(bytes.data(), bytes.size()); }

// One case for the level tool. "check" cases carry the C++ bytes in hex to be judged against the
// level; "encode" cases leave hex empty, and the member is then omitted.
std::string CaseJson(bool message, int version, int mode, const std::string& levelJson,
                     const std::string& hex = std::string()) {
  std::ostringstream out;
  out << "{\"form\":\"" << (message ? "message" : "file") << "\",\"version\":" << version
      << ",\"mode\":" << mode << ",\"level\":" << levelJson;
  if (!hex.empty()) out << ",\"hex\":\"" << hex << "\"";
  out << "}";
  return out.str();
}

// The body of one record at 1744 mode 0 as the encoder makes it (the level's frame cut off).
std::vector<uint8_t> EncodedRecord(const EntitySpec& entity) {
  LevelSpec level;
  level.entities = {entity};
  const auto lines = RunLevelTool("encode", "[" + CaseJson(false, 1744, 0, ToJson(level)) + "]");
  EXPECT_EQ(lines.size(), 1u);
  // ASSERT macros return void and cannot be used in a function with a result, so a failed run is
  // recorded by EXPECT and an empty record goes back instead of indexing lines[0].
  if (lines.empty()) return {};
  auto bytes = kttest::FromHex(lines[0]);
  // i32 count and i32 kind before, two zeros, the level id and the reference line after.
  return std::vector<uint8_t>(bytes.begin() + 8, bytes.end() - 28);
}

// Reads a single record straight through the entity, without the level's count and kind around it.
// The defaults match the version and mode that EncodedRecord asks for.
bool ReadRecord(CPlanLayoutEntity* entity, const std::vector<uint8_t>& bytes, int version = 1744, int mode = 0) {
  CMemoryFile file(static_cast<uint32_t>(bytes.size()), 1024, static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) file.Write(bytes.data(), static_cast<int>(bytes.size()));
  // Writing leaves the position at the end; without going back to the start the read would find no
  // bytes.
  file.Seek(0, CKTFile::kSeekBegin);
  return entity->ReadFile(file, version, mode);
}

std::vector<uint8_t> WriteRecord(CPlanLayoutEntity* entity, int version, int mode) {
  CMemoryFile file(1024, 1024, 0);
  EXPECT_TRUE(entity->WriteFile(file, version, mode));
  // Copies the bytes out, since the buffer belongs to the local file and goes away with it.
  return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

}  // namespace

// Writes one level in both forms, at nine versions and in three modes, which is 54 cases, and lets
// the Python side judge them all in a single run. Answers are matched to cases by position, so
// labels and cases must grow together.
TEST(PlanKindsFormat, WritersMatchTheIndependentEncoder) {
  const LevelSpec spec = KindsLevel();
  CPlanLayout layout;
  Build(spec, &layout);
  FillBodies(&layout);
  const std::string json = ToJson(spec);
  std::string cases = "[";
  std::vector<std::string> labels;
  for (bool message : {true, false}) {
    for (int version : kVersions) {
      for (int mode = 0; mode <= 2; ++mode) {
        const auto bytes = message ? MessageBytes(layout, version, mode) : FileBytes(layout, version, mode);
        // The empty label list marks the first case, which takes no comma, so the label has to be
        // added after this line.
        cases += (labels.empty() ? "" : ",") + CaseJson(message, version, mode, json, Hex(bytes));
        // The whole answer expected from the tool, for example "message 1200 0: OK". Any other
        // text appears in the failure message.
        labels.push_back(std::string(message ? "message " : "file ") + std::to_string(version) + " " +
                         std::to_string(mode) + ": OK");
      }
    }
  }
  const auto answers = RunLevelTool("check", cases + "]");
  // The loop below indexes the answers by label, so a different count has to stop the test here.
  ASSERT_EQ(answers.size(), labels.size());
  for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(answers[i], labels[i]);
}

// The opposite direction: Python encodes, C++ reads, and writing back must give the same bytes.
// The field checks after that catch what a round trip cannot, namely a reader and writer that swap
// two fields in the same way.
TEST(PlanKindsFormat, ReadersTakeTheEncodersBytesAndWriteThemBack) {
  const std::string json = ToJson(KindsLevel());
  std::string cases = "[";
  std::vector<std::tuple<bool, int, int>> keys;
  for (bool message : {true, false}) {
    for (int version : kVersions) {
      for (int mode = 0; mode <= 2; ++mode) {
        cases += (keys.empty() ? "" : ",") + CaseJson(message, version, mode, json);
        keys.emplace_back(message, version, mode);
      }
    }
  }
  const auto hexes = RunLevelTool("encode", cases + "]");
  ASSERT_EQ(hexes.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto [message, version, mode] = keys[i];
    SCOPED_TRACE((message ? "message " : "file ") + std::to_string(version) + " mode " + std::to_string(mode));
    const auto bytes = kttest::FromHex(hexes[i]);
    CPlanLayout layout;
    ASSERT_TRUE(message ? ReadMessageBytes(layout, bytes, version, mode) : ReadFileBytes(layout, bytes, version, mode));
    ASSERT_EQ(layout.GetEntityCount(), 7);
    // Compares hex text, so the encoder and ToHex have to agree on the case of the letters as well
    // as on the bytes.
    EXPECT_EQ(Hex(message ? MessageBytes(layout, version, mode) : FileBytes(layout, version, mode)), hexes[i]);
    auto* text = static_cast<CPlanLayoutText*>(layout.GetEntity(0));
    EXPECT_EQ(text->y, -4);
    EXPECT_EQ(text->values[1], 6);
    auto* wall = static_cast<CPlanLayoutOrthoWall*>(layout.GetEntity(1));
    ASSERT_EQ(wall->GetStepCount(), 3);
    EXPECT_EQ(wall->GetStep(2).value, -20);
    EXPECT_EQ(wall->GetStep(1).axis, 1);
    auto* arc = static_cast<CPlanLayoutArc*>(layout.GetEntity(3));
    EXPECT_EQ(arc->GetEndAngle(), -45);
    EXPECT_EQ(arc->radius, 500);
    auto* image = static_cast<CPlanLayoutImage*>(layout.GetEntity(4));
    EXPECT_EQ(image->y2, 400);
    EXPECT_EQ(image->GetPicture(), nullptr);  // no store, no picture; the read succeeds
    auto* stairs = static_cast<CPlanLayoutStairs*>(layout.GetEntity(5));
    EXPECT_EQ(stairs->rect.height, 40);
    // Below 1210 the record has no device reference B: the constructor's step bytes stay.
    EXPECT_EQ(stairs->GetStepCount(), version >= 1210 ? 7 : 15);
    EXPECT_EQ(stairs->GetFirstStep(), version >= 1210 ? 2 : 1);
    EXPECT_EQ(stairs->GetLastStep(), version >= 1210 ? 10 : 15);
    // Below 1207 the stored bytes are not in the record and the constructor's 0 and 255 remain.
    EXPECT_EQ(stairs->storedBytes[0], version >= 1207 ? 3 : 0);
    EXPECT_EQ(stairs->storedBytes[1], version >= 1207 ? 4 : 255);
    auto* field = static_cast<CPlanLayoutSensorField*>(layout.GetEntity(6));
    EXPECT_EQ(field->GetCorner(3).x, -10);
    // Clones (modes 1 and 2) carry the corners but no samples.
    ASSERT_EQ(field->GetSampleCount(), mode == 0 ? 2 : 0);
    if (mode == 0) {
      // Index 1 is v, 250 in the first sample. Index 6 is the top byte of the colour, so
      // 0x81000000 gives 0x81.
      EXPECT_EQ(field->GetSampleValue(0, 1), 250);
      EXPECT_EQ(field->GetSampleValue(1, 6), 0x81);
      EXPECT_EQ(static_cast<const PlanSensorSample*>(field->GetSample(1))->tag, 10);
    }
  }
}

// A point of version 1200 is its body only; a cloned sensor field keeps no samples.
TEST(PlanKindsFormat, OldPointsAndClonedSensorFields) {
  CPlanLayout layout;
  auto* point = static_cast<CPlanLayoutPoint*>(layout.CreateEntity(kPlanKindPoint));
  point->values[3] = 9;
  // 8 position bytes and four 4-byte values make 24, which leaves no room for an id, flags or any
  // other header field.
  EXPECT_EQ(WriteRecord(point, 1200, 0).size(), 24u);
  auto* field = static_cast<CPlanLayoutSensorField*>(layout.CreateEntity(kPlanKindSensorField));
  field->SetCorner(2, 55, 66);
  const PlanSensorSample s = Sample(1, 2, 3, 4, 5, 0xFF000000u);
  field->AddSample(&s);
  auto* copy = static_cast<CPlanLayoutSensorField*>(layout.CloneEntity(field));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetCorner(2).y, 66);
  EXPECT_EQ(copy->GetSampleCount(), 0);
  // Cloning must leave the original's samples in place; they are absent from the copy, not moved
  // to it.
  EXPECT_EQ(field->GetSampleCount(), 1);
  // A level of points and texts draws nothing but still finds and counts them.
  CPlanLayout marks;
  marks.CreateEntity(kPlanKindPoint)->id = 5;
  CPlanLayoutEntity* text = marks.CreateEntity(kPlanKindText);
  text->id = 6;
  text->objectType = 9;
  EXPECT_EQ(marks.GetDrawList()->GetCount(), 0);
  EXPECT_EQ(marks.FindEntityById(6), text);
  EXPECT_EQ(marks.CountEntitiesOfType(9), 1);
}

// Sensor fields around the old 16-sample growth step and at the size of a full message
// (100,000 samples, 2.4 MB) come back whole through the level's message reader.
TEST(PlanKindsFormat, SensorFieldsOfEverySizeReadWhole) {
  for (int count : {0, 1, 16, 17, 100000}) {
    SCOPED_TRACE(count);
    CPlanLayout source;
    auto* field = static_cast<CPlanLayoutSensorField*>(source.CreateEntity(kPlanKindSensorField));
    for (int i = 0; i < count; ++i) {
      // Each field follows from the index, so a shifted or lost sample is noticed. Sample 17 has u
      // 17, v 982, value -17, size 12 and colour 0x80000011. The largest index, 99,999, fits in 17
      // bits and never reaches the colour's top byte.
      const PlanSensorSample s = Sample(i, i % 1000, 999 - i % 1000, -i, 4 + i % 9, 0x80000000u | static_cast<uint32_t>(i));
      field->AddSample(&s);
    }
    const std::vector<uint8_t> bytes = MessageBytes(source, 1744, 0);
    CPlanLayout layout;
    ASSERT_TRUE(ReadMessageBytes(layout, bytes, 1744, 0));
    ASSERT_EQ(layout.GetEntityCount(), 1);
    CPlanLayoutEntity* read = layout.GetEntity(0);
    ASSERT_EQ(read->GetSampleCount(), count);
    for (int i : {0, 15, 16, count / 2, count - 1}) {
      // Small fields lack some of the probed indices: with a count of 0 the last one is -1 and the
      // middle one is 0, and both are skipped.
      if (i < 0 || i >= count) continue;
      const auto* s = static_cast<const PlanSensorSample*>(read->GetSample(i));
      EXPECT_EQ(s->tag, i);
      EXPECT_EQ(s->v, 999 - i % 1000);
      EXPECT_EQ(s->value, -i);
      EXPECT_EQ(s->colour, 0x80000000u | static_cast<uint32_t>(i));
    }
    // Covers the samples between the probed ones, since a change in any of them would alter the
    // bytes.
    EXPECT_EQ(MessageBytes(layout, 1744, 0), bytes) << "written back unchanged";
  }
}

// Every body cut short fails its record; counts out of range fail before anything is sized
// by them; odd values read and stay harmless.
TEST(PlanKindsFormat, BadRecordsFailOrStayHarmless) {
  const LevelSpec level = KindsLevel();
  for (const EntitySpec& spec : level.entities) {
    SCOPED_TRACE("kind " + std::to_string(spec.kind));
    const auto record = EncodedRecord(spec);
    CPlanLayout layout;
    CPlanLayoutEntity* whole = layout.CreateEntity(spec.kind);
    // The uncut record has to read first; otherwise the failures below could come from a bad
    // record and not from the cut.
    ASSERT_TRUE(ReadRecord(whole, record));
    // The header at 1744 in mode 0 (no value set) is 44 bytes; every cut in the body fails.
    for (size_t cut = 44; cut < record.size(); ++cut) {
      // A new entity for each length, so that nothing read by an earlier, longer-lived attempt can
      // affect the result.
      CPlanLayoutEntity* entity = layout.CreateEntity(spec.kind);
      EXPECT_FALSE(ReadRecord(entity, std::vector<uint8_t>(record.begin(), record.begin() + cut))) << cut;
    }
    // The level's file reader fails with it.
    std::vector<uint8_t> file;
    // Puts back the count and kind that EncodedRecord cut off, then gives the record without its
    // last byte, so the level's reader runs out of data inside the record.
    PutI32(&file, 1);
    PutI32(&file, spec.kind);
    file.insert(file.end(), record.begin(), record.end() - 1);
    CPlanLayout cut;
    kttest::ReportCapture reports;
    EXPECT_FALSE(ReadFileBytes(cut, file, 1744, 0));
  }

  struct CountCase {
    const char* what;
    int32_t kind;
    // The number claimed in the record, while payloadItems is the number of items that follow it.
    // The wall with 2048 steps has all its bytes and still fails, so that is a limit on the count
    // itself. For samples the bytes present decide: INT32_MAX × 24 would wrap to -24 in 32-bit
    // arithmetic, and a size check done that way would let the count through.
    int32_t count;
    int payloadItems;
    bool reads;
  } counts[] = {
      {"wall -1", kPlanKindOrthoWall, -1, 0, false},
      {"wall 2047", kPlanKindOrthoWall, 2047, 2047, true},
      {"wall 2048", kPlanKindOrthoWall, 2048, 2048, false},
      {"samples -1", kPlanKindSensorField, -1, 0, false},
      {"samples 2^31-1", kPlanKindSensorField, INT32_MAX, 1, false},
      {"samples one more than the bytes hold", kPlanKindSensorField, 3, 2, false},
      {"samples as many as the bytes hold", kPlanKindSensorField, 2, 2, true},
      {"16 samples claimed, 17 there", kPlanKindSensorField, 16, 17, true},
      {"17 samples claimed, 16 there", kPlanKindSensorField, 17, 16, false},
      {"100,000 samples claimed, 99,999 there", kPlanKindSensorField, 100000, 99999, false},
  };
  for (const CountCase& c : counts) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> body;
    // A wall step is a value and an axis, 8 bytes; a sample is six 4-byte fields, 24 bytes.
    const int itemBytes = c.kind == kPlanKindOrthoWall ? 8 : 24;
    if (c.kind == kPlanKindOrthoWall) {
      // What precedes the count: the wall's start point, or for a sensor field its four corners as
      // eight numbers.
      PutI32(&body, 0), PutI32(&body, 0);
    } else {
      for (int i = 0; i < 8; ++i) PutI32(&body, i);
    }
    PutI32(&body, c.count);
    // Zeros stand for the items. Three samples claimed with two there gives 32 + 4 + 48 = 84 bytes
    // where 108 are needed.
    body.resize(body.size() + static_cast<size_t>(c.payloadItems) * itemBytes, 0);
    CPlanLayout layout;
    CPlanLayoutEntity* entity = layout.CreateEntity(c.kind);
    kttest::ReportCapture reports;
    // At version 1200 these records have no header before the body, so the hand-built body is the
    // complete input. Bytes left over after the claimed items are no error, as with 16 claimed and
    // 17 there.
    EXPECT_EQ(ReadRecord(entity, body, 1200, 0), c.reads);
    if (c.kind == kPlanKindSensorField) {
      // A failed read keeps no partial list: 17 claimed with 16 there leaves 0 samples, not 16.
      EXPECT_EQ(entity->GetSampleCount(), c.reads ? c.count : 0);
    } else {
      EXPECT_EQ(static_cast<CPlanLayoutOrthoWall*>(entity)->GetStepCount(), c.reads ? c.count : 0);
    }
  }

  // Arcs of radius 0 or below are dropped by the level's message reader; huge radii,
  // angles and centres read and build a bounded rim.
  struct ArcCase {
    // The extremes aim at integer overflow: INT32_MAX - INT32_MIN does not fit in 32 bits, nor
    // does a centre at INT32_MAX - 10 plus a radius of 1000.
    int32_t cx, cy, radius, start, end;
    bool kept;
  } arcs[] = {
      {0, 0, 0, 0, 90, false},
      {0, 0, -1, 0, 90, false},
      {0, 0, INT32_MAX, 0, 90, true},
      {0, 0, 50, INT32_MIN, INT32_MAX, true},
      {0, 0, 50, INT32_MAX, INT32_MIN, true},
      {INT32_MAX - 10, INT32_MIN + 10, 1000, 0, 360, true},
  };
  for (const ArcCase& c : arcs) {
    SCOPED_TRACE(std::to_string(c.radius) + " " + std::to_string(c.start) + " " + std::to_string(c.end));
    LevelSpec spec;
    spec.entities = {Spec(kPlanKindArc, 60, "\"arc\":[" + std::to_string(c.cx) + "," + std::to_string(c.cy) + "," +
                                                std::to_string(c.radius) + "," + std::to_string(c.start) + "," +
                                                std::to_string(c.end) + "]")};
    const auto lines = RunLevelTool("encode", "[" + CaseJson(true, 1744, 0, ToJson(spec)) + "]");
    ASSERT_EQ(lines.size(), 1u);
    CPlanLayout layout;
    // The message reads successfully even when its arc is dropped; one bad arc does not cost the
    // rest of the level.
    ASSERT_TRUE(ReadMessageBytes(layout, kttest::FromHex(lines[0]), 1744, 0));
    ASSERT_EQ(layout.GetEntityCount(), c.kept ? 1 : 0);
    if (!c.kept) continue;
    auto* arc = static_cast<CPlanLayoutArc*>(layout.GetEntity(0));
    // Spec makes every arc type 12, so the type is set back to 0 to build the points of a plain
    // arc.
    arc->objectType = 0;
    arc->BuildPoints();
    EXPECT_GE(arc->points().size(), 2u);
    // The upper bound must hold whatever the stored angles are; a loop over the raw span from
    // INT32_MIN to INT32_MAX would make billions of points.
    EXPECT_LE(arc->points().size(), 363u);
    EXPECT_EQ(arc->GetStartAngle(), c.start);  // stored angles stay as read
  }

  // Stairs that show nothing still read, keep and write their bytes.
  CPlanLayout stairsLevel;
  auto* stairs = static_cast<CPlanLayoutStairs*>(stairsLevel.CreateEntity(kPlanKindStairs));
  // One past the last step, which the constructor sets to 15, so the shown range is empty.
  stairs->SetFirstStep(16);
  EXPECT_EQ(stairs->GetRenderClass(), kRenderNone);
  // Back to a valid first step, so that the step count of 0 is the sole reason for drawing
  // nothing.
  stairs->SetFirstStep(1);
  stairs->SetStepCount(0);
  EXPECT_EQ(stairs->GetRenderClass(), kRenderNone);
  // Setting the count to 0 does not pull the last step down with it; the stored byte stays 15.
  EXPECT_EQ(stairs->GetLastStep(), 15);
}
