// The level and entity records in both forms against the independent Python encoder and
// decoder, at every version threshold and in every mode, and the bad-input table through
// both readers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "ktmemoryfile.h"
#include "ktmsg.h"
#include "matrix.h"
#include "plan_binding.h"
#include "plan_polygon.h"
#include "plan_region.h"
#include "plan_test_util.h"
#include "report_capture.h"
#include "test_support.h"

using namespace plantest;

namespace {

// The loops below cross these 17 versions with 3 modes and 2 forms, 102 cases in a test. The ends
// are the edges of the format: a file of version 1199 is refused, and 1745 is read as a version
// newer than the format.
const int kThresholds[] = {1200, 1201, 1202, 1203, 1205, 1206, 1207, 1208, 1210, 1322,
                           1372, 1373, 1620, 1630, 1631, 1715, 1744};

// Builds one entity of each kind in the fixed order polygon, image, region; tests fetch them by
// index and cast by that order. Most polygon header values differ from what a fresh entity holds,
// so a field that is skipped or read from the wrong place shows up. The flags are a parameter
// because the bits 0xC0 do not survive reading at old versions: 0x200000C4 comes back as
// 0x20000004 at 1372.
LevelSpec SampleLevel(uint32_t polygonFlags = 0x200000C4u) {
  LevelSpec level;
  EntitySpec polygon;
  polygon.kind = kPlanKindPolygon;
  polygon.refA = 12;
  polygon.refB = 3;
  polygon.flags = polygonFlags;
  polygon.colour1 = 0x80112233u;
  polygon.colour2 = 0xFF445566u;
  // The top bit is set, so the signed word is negative and has to pass through the JSON and both
  // encoders with its sign intact.
  polygon.layerWord = static_cast<int32_t>(0x80000010u);
  polygon.objectType = 47;
  polygon.alphaA = 200;
  polygon.alphaB = 100;
  polygon.highlight1 = 7;
  polygon.highlight2 = 9;
  polygon.stored[0] = 1;
  polygon.stored[1] = 2;
  // Three values, so a reader that takes the value set reports a count of 3 and one in mode 0
  // reports 0.
  polygon.values = {5, 9, 1000};
  polygon.id = 41;
  polygon.name = "hall";
  // Coordinates such as 3.25 and 0.5 are exact in binary, which lets the tests compare floats with
  // EXPECT_EQ.
  polygon.points = {{0.0f, 0.0f, 0.5f}, {4.0f, 0.0f, 0.5f}, {4.0f, 3.25f, 0.5f}, {0.0f, 3.25f, 0.5f}};
  EntitySpec image;
  image.kind = kPlanKindPolygonImage;
  image.id = 42;
  image.colour1 = 0xFF0000FFu;
  image.name = "rug";
  image.points = {{1.0f, 1.0f, 0.0f}, {2.0f, 1.0f, 0.0f}, {2.0f, 2.0f, 0.0f}};
  image.hash = "00112233445566778899aabbccddeeff";
  EntitySpec region;
  region.kind = kPlanKindRegion;
  region.objectType = 51;
  region.refA = 8;
  region.id = 43;
  region.stored[0] = 0;
  region.name = "zone";
  // Region points have two coordinates, where polygon and image points have three.
  region.points = {{-1.0f, -1.0f}, {1.5f, -1.0f}, {1.5f, 2.0f}, {-1.0f, 2.0f}};
  level.entities = {polygon, image, region};
  level.layoutId = 3;
  level.levelId = 7;
  // These values must stay different from the line a fresh layout holds, which starts at -5 and
  // has 0 in its last element; otherwise the tests could not tell a line that was read from one
  // that was left alone.
  level.referenceLine[0] = -2.5f;
  level.referenceLine[2] = 2.5f;
  level.referenceLine[3] = 1.0f;
  return level;
}

std::string Hex(const std::vector<uint8_t>& bytes) { return kttest::ToHex(bytes.data(), bytes.size()); }

// Makes one request object for the level tool. The level text goes in unquoted because it is
// already JSON. The hex key is written only when bytes are given: the check command gets them to
// compare, the encode command has to produce them.
std::string CaseJson(const char* form, int version, int mode, const std::string& levelJson,
                     const std::string& hex = std::string()) {
  std::ostringstream out;
  out << "{\"form\":\"" << form << "\",\"version\":" << version << ",\"mode\":" << mode
      << ",\"level\":" << levelJson;
  if (!hex.empty()) out << ",\"hex\":\"" << hex << "\"";
  out << "}";
  return out.str();
}

}  // namespace

// Our writers give the Python encoder's bytes, and its decoder reads every field back.
TEST(PlanFormat, WritersMatchTheIndependentEncoderAtEveryThreshold) {
  const LevelSpec spec = SampleLevel();
  CPlanLayout layout;
  Build(spec, &layout);
  const std::string json = ToJson(spec);
  // The cases are gathered into one JSON array so that the tool is started once for the whole test
  // and not once per case.
  std::string cases = "[";
  std::vector<std::string> labels;
  for (const char* form : {"message", "file"}) {
    for (int version : kThresholds) {
      for (int mode = 0; mode <= 2; ++mode) {
        const bool message = std::string(form) == "message";
        const auto bytes = message ? MessageBytes(layout, version, mode) : FileBytes(layout, version, mode);
        // The label is added after this line, so labels is empty only for the first case and the
        // comma goes between elements, never before the first.
        cases += (labels.empty() ? "" : ",") + CaseJson(form, version, mode, json, Hex(bytes));
        // The answer expected from the tool for this case, for example "message 1200 0: OK".
        // Labels and cases must be added in the same order, since answers are matched by index.
        labels.push_back(std::string(form) + " " + std::to_string(version) + " " + std::to_string(mode) + ": OK");
      }
    }
  }
  const auto answers = RunLevelTool("check", cases + "]");
  // This has to stop the test on a mismatch, because the loop after it indexes answers by the
  // number of labels.
  ASSERT_EQ(answers.size(), labels.size());
  for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(answers[i], labels[i]);
}

// The encoder's bytes read into the level and are written back unchanged (the stored byte
// pair included). Flags 0xC0, which old versions clear on reading, are left out here.
TEST(PlanFormat, ReadersTakeTheIndependentEncodersBytesAndWriteThemBack) {
  const LevelSpec spec = SampleLevel(0x20000004u);
  const std::string json = ToJson(spec);
  std::string cases = "[";
  std::vector<std::tuple<bool, int, int>> keys;
  for (bool message : {true, false}) {
    for (int version : kThresholds) {
      for (int mode = 0; mode <= 2; ++mode) {
        cases += (keys.empty() ? "" : ",") + CaseJson(message ? "message" : "file", version, mode, json);
        // Keeps the settings behind each request, so that the answer at the same index can be read
        // with the same form, version and mode.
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
    // A new layout for each case: values left over from an earlier version would hide a field that
    // this version does not carry.
    CPlanLayout layout;
    ASSERT_TRUE(message ? ReadMessageBytes(layout, bytes, version, mode) : ReadFileBytes(layout, bytes, version, mode));
    ASSERT_EQ(layout.GetEntityCount(), 3);
    // Writing the level again and comparing the text catches a field that was read past but not
    // stored, even where no check names that field.
    EXPECT_EQ(Hex(message ? MessageBytes(layout, version, mode) : FileBytes(layout, version, mode)), hexes[i]);
    if (message) {
      EXPECT_EQ(layout.layoutId, 3);
    }
    // The conditional operator binds more loosely than ||, so this reads as (version >= 1208 ||
    // message) ? 7 : -1. A message carries the level id at every version, a file from 1208; a file
    // of 1207 leaves -1.
    EXPECT_EQ(layout.levelId, version >= 1208 || message ? 7 : -1);
    // Only files carry the reference line, and only from 1631. A message of 1744 leaves the last
    // element at 0 although the level was given 1.
    EXPECT_EQ(layout.referenceLine[3], version >= 1631 && !message ? 1.0f : 0.0f);
  }
}

// Pins which header fields arrive at which version, by reading the encoder's bytes and comparing
// with a table. A field that the version lacks must show the constructor's value. Two neighbouring
// rows bracket a change without naming its exact version: refB is still 0 at 1207 and is 3 at
// 1322.
TEST(PlanFormat, HeaderFieldsFollowTheVersionAndMode) {
  const LevelSpec spec = SampleLevel();
  const std::string json = ToJson(spec);
  // One row gives the version and mode to read with and the polygon fields expected afterwards.
  // The values column is the expected count of values, not their contents: 3 for 1372 in mode 2,
  // but 0 for 1620 in mode 0.
  struct Case {
    int version, mode;
    uint32_t flags;
    int32_t refB, objectType, alphaA, id, values;
    uint8_t stored0;
    uint32_t colour2;
  } cases[] = {
      // No header at all: everything keeps the constructor's values.
      {1200, 1, 0, 0, 0, 255, 0x7fff, 0, 255, 0x00FFFFFF},
      {1201, 1, 0x20000004, 0, 0, 255, 0x7fff, 0, 255, 0x00FFFFFF},
      {1203, 1, 0x20000004, 0, 47, 255, 0x7fff, 0, 255, 0xFF445566},
      {1207, 1, 0x20000004, 0, 47, 200, 0x7fff, 0, 1, 0xFF445566},
      {1322, 0, 0x20000004, 3, 47, 200, 0x7fff, 0, 1, 0xFF445566},
      {1372, 2, 0x20000004, 3, 47, 200, 0x7fff, 3, 1, 0xFF445566},
      {1373, 1, 0x200000C4, 3, 47, 200, 0x7fff, 3, 1, 0xFF445566},
      {1620, 0, 0x200000C4, 3, 47, 200, 41, 0, 1, 0xFF445566},
      {1744, 2, 0x200000C4, 3, 47, 200, 41, 3, 1, 0xFF445566},
  };
  std::string request = "[";
  // The request starts as a single bracket, so a size above 1 means that a case is already there
  // and a comma is due.
  for (const Case& c : cases) request += (request.size() > 1 ? "," : "") + CaseJson("message", c.version, c.mode, json);
  const auto hexes = RunLevelTool("encode", request + "]");
  ASSERT_EQ(hexes.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("version " + std::to_string(c.version) + " mode " + std::to_string(c.mode));
    CPlanLayout layout;
    ASSERT_TRUE(ReadMessageBytes(layout, kttest::FromHex(hexes[i]), c.version, c.mode));
    ASSERT_EQ(layout.GetEntityCount(), 3);
    // Entity 0 is the polygon and entity 1 the image, by the order in SampleLevel; the casts below
    // rely on it.
    CPlanLayoutEntity* polygon = layout.GetEntity(0);
    EXPECT_EQ(polygon->flags, c.flags);
    EXPECT_EQ(polygon->deviceRefB, c.refB);
    EXPECT_EQ(polygon->objectType, c.objectType);
    EXPECT_EQ(polygon->alphaA, c.alphaA);
    EXPECT_EQ(polygon->id, c.id);
    EXPECT_EQ(polygon->GetValueCount(), c.values);
    EXPECT_EQ(polygon->storedBytes[0], c.stored0);
    EXPECT_EQ(polygon->colour2, c.colour2);
    // The first colour is worked out here and not kept in the table: it arrives from 1201 on,
    // while the second colour still has its default at 1201 and is read at 1203.
    EXPECT_EQ(polygon->colour1, c.version >= 1201 ? 0x80112233u : 0x00FFFFFFu);
    // The points come after the header and the name, so a header read with the wrong length would
    // shift them and fail here.
    EXPECT_EQ(static_cast<CPlanLayoutPolygon*>(polygon)->GetPoint(2).y, 3.25f);
    CKTString hash(static_cast<CPlanLayoutPolygonImage*>(layout.GetEntity(1))->GetImageHash());
    EXPECT_EQ(std::string(hash.GetNarrow()), "00112233445566778899aabbccddeeff");
  }
}

// Measures the trailer by differences in file size. The same level is written at two versions, so
// what the entities have in common cancels out and only the added words remain: 8 bytes for two
// words, 4 for the level id and 16 for the four floats of the line.
TEST(PlanFormat, FileTrailerFollowsTheVersion) {
  const LevelSpec spec = SampleLevel();
  CPlanLayout layout;
  Build(spec, &layout);
  const size_t at1204 = FileBytes(layout, 1204, 0).size();
  EXPECT_EQ(FileBytes(layout, 1205, 0).size() - at1204, 8u);
  EXPECT_EQ(FileBytes(layout, 1208, 0).size() - FileBytes(layout, 1207, 0).size(), 4u);
  // 1630 carries the level id but not the line; 1631 carries all three.
  const auto at1630 = FileBytes(layout, 1630, 0);
  // The bytes are kept and not just measured, because they are also read back below.
  const auto at1631 = FileBytes(layout, 1631, 0);
  EXPECT_EQ(at1631.size() - at1630.size(), 16u);
  CPlanLayout read;
  ASSERT_TRUE(ReadFileBytes(read, at1630, 1630, 0));
  EXPECT_EQ(read.levelId, 7);
  // Nothing in a 1630 file sets the line, so the layout still has its own starting value of -5.
  // The level was given -2.5, which is what the 1631 file then brings.
  EXPECT_EQ(read.referenceLine[0], -5.0f);
  ASSERT_TRUE(ReadFileBytes(read, at1631, 1631, 0));
  EXPECT_EQ(read.referenceLine[0], -2.5f);
  // A file older than the format's first version is refused.
  EXPECT_FALSE(ReadFileBytes(read, at1631, 1199, 0));
}

// An entity that comes out invalid is not kept; an empty level still reads its ids.
TEST(PlanFormat, InvalidEntitiesAreDroppedAndEmptyLevelsKeepTheirIds) {
  LevelSpec spec;
  EntitySpec two;
  // Two points do not make a valid polygon. The writer still writes the entity, and it is the
  // reader that drops it.
  two.points = {{0, 0, 0}, {1, 0, 0}};
  EntitySpec three;
  three.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  spec.entities = {two, three};
  spec.layoutId = 9;
  spec.levelId = 2;
  CPlanLayout written;
  Build(spec, &written);
  CPlanLayout layout;
  // Dropping an entity does not count as a failed read, so the result is still true while one of
  // the two entities is gone.
  ASSERT_TRUE(ReadMessageBytes(layout, MessageBytes(written, 1715, 0), 1715, 0));
  ASSERT_EQ(layout.GetEntityCount(), 1);
  EXPECT_EQ(layout.GetEntity(0)->GetRenderClass(), kRenderOpaque);
  // An empty level written by hand: an entity count of 0, the layout id 11, a zero word and the
  // level id 4.
  std::vector<uint8_t> empty;
  PutI32(&empty, 0);
  PutI32(&empty, 11);
  PutI32(&empty, 0);
  PutI32(&empty, 4);
  // The layout still holds the entity from the read before, so the count of 0 also shows that a
  // read replaces the earlier contents.
  ASSERT_TRUE(ReadMessageBytes(layout, empty, 1715, 0));
  EXPECT_EQ(layout.GetEntityCount(), 0);
  EXPECT_EQ(layout.layoutId, 11);
  EXPECT_EQ(layout.levelId, 4);
}

namespace {

// One polygon record at 1744 mode 0 (header of 12 words, no value set) with a body given.
std::vector<uint8_t> PolygonRecord(int32_t pointCount, int pointsGiven, const std::string& name = "p",
                                   float fill = 1.0f) {
  std::vector<uint8_t> record;
  PutI32(&record, 0);            // device reference A
  PutI32(&record, 0);            // device reference B
  PutI32(&record, 0);            // flags
  PutI32(&record, 0x00FFFFFF);   // colour 1
  PutI32(&record, 0x00FFFFFF);   // colour 2
  PutI32(&record, 0);            // layer word
  PutI32(&record, 0);            // object type
  PutI32(&record, 255);          // alpha A
  PutI32(&record, 255);          // alpha B
  // One word of -1 sets all four bytes to 0xFF.
  PutI32(&record, -1);           // highlight targets and stored pair
  PutI32(&record, 77);           // id
  PutString(&record, name);
  // The claimed count is written as given and need not match the points that follow.
  // PolygonRecord(40, 3) claims 40 points and carries 3, and PolygonRecord(-1, 0) claims a
  // negative number.
  PutI32(&record, pointCount);
  for (int i = 0; i < pointsGiven; ++i) {
    // Point 1 gets fill as its x and point 2 gets it as its y; the others stay at the origin. With
    // fill 1 the first three points are (0,0,0), (1,0,0) and (0,1,0), a valid triangle. A NaN or
    // infinity as fill spoils one coordinate in each of two points.
    PutF32(&record, i == 1 ? fill : 0.0f);
    PutF32(&record, i == 2 ? fill : 0.0f);
    PutF32(&record, 0.0f);
  }
  return record;
}

// One entity for the hand-made levels. Kind and declared length are free of the record, so a test
// can pair a good record with an unknown kind or a false length.
struct LevelPart {
  int32_t kind;
  std::vector<uint8_t> record;
  // The marker is -2 so that other negative lengths, such as -8, can be written as they are.
  int32_t declaredLength = -2;  // -2: the record's own length
};

// Frames the parts as a message: the entity count, then kind, length and padded record for each
// part, then the trailer. A count of 0 or more replaces the real number of parts, so 0x7fffffff
// can be claimed for a single one.
std::vector<uint8_t> LevelMessage(const std::vector<LevelPart>& parts, int32_t count = -1) {
  std::vector<uint8_t> body;
  PutI32(&body, count >= 0 ? count : static_cast<int32_t>(parts.size()));
  for (const LevelPart& part : parts) {
    PutI32(&body, part.kind);
    PutI32(&body, part.declaredLength == -2 ? static_cast<int32_t>(part.record.size()) : part.declaredLength);
    // The declared length does not include the zeros that follow. A record of 6 bytes is declared
    // as 6 and takes 8, and the reader must round up to find the next kind.
    body.insert(body.end(), part.record.begin(), part.record.end());
    while (body.size() % 4) body.push_back(0);
  }
  PutI32(&body, 21);  // layout id
  PutI32(&body, 0);
  PutI32(&body, 6);   // level id
  return body;
}

// Frames the same parts as a file, with neither lengths nor padding. A file reader therefore can't
// step over a record it does not understand, which is why an unknown kind fails the file but costs
// a message only that entity. The declared lengths in the parts are ignored here.
std::vector<uint8_t> LevelFile(const std::vector<LevelPart>& parts) {
  std::vector<uint8_t> bytes;
  PutI32(&bytes, static_cast<int32_t>(parts.size()));
  for (const LevelPart& part : parts) {
    PutI32(&bytes, part.kind);
    bytes.insert(bytes.end(), part.record.begin(), part.record.end());
  }
  PutI32(&bytes, 0);
  PutI32(&bytes, 0);
  PutI32(&bytes, 6);
  // These are the starting values of a fresh layout's line, at the size a 1744 file needs.
  for (float v : {-5.0f, 0.0f, 5.0f, 0.0f}) PutF32(&bytes, v);
  return bytes;
}

}  // namespace

// Bad input through both readers: a clear log line, the bad entity dropped, no crash, and
// in a message the rest of the level still read from its own fields where the bytes allow.
TEST(PlanFormat, BadInputTableThroughBothReaders) {
  const auto good = PolygonRecord(3, 3);
  struct Case {
    const char* reason;
    std::vector<LevelPart> parts;
    int32_t count;
    int messageEntities;       // kept after ReadMessage
    bool messageReadsIds;      // the layout and level ids arrive
    bool fileReads;            // ReadFile succeeds
    const char* logText;
  };
  // One byte over the limit of 25,000.
  const std::string longName(25001, 'x');
  // A count of -1 lets LevelMessage write the real number of parts. The point rows sit on both
  // sides of the limit: 2047 is read, while 2048 is refused although all its bytes are present. A
  // record refused in a message costs only itself, because its length leads to the next; a bad
  // length or entity count leaves no way to find the ids.
  std::vector<Case> cases = {
      {"kind 5 between two polygons is skipped by its length", {{0, good}, {5, good}, {0, good}}, -1, 2, true, false, "unknown kind 5"},
      {"kind 9", {{9, good}, {0, good}}, -1, 1, true, false, "unknown kind 9"},
      {"kind 13", {{13, good}, {0, good}}, -1, 1, true, false, "unknown kind 13"},
      {"kind -1", {{-1, good}, {0, good}}, -1, 1, true, false, "unknown kind -1"},
      {"negative length ends the level", {{0, good}, {0, good, -8}}, -1, 1, false, true, "claims -8 bytes"},
      {"length past the body ends the level", {{0, good}, {0, good, 100000}}, -1, 1, false, true, "claims 100000 bytes"},
      {"count of 2^31-1 on a short body", {{0, good}}, 0x7fffffff, 0, false, false, "entities in"},
      {"2047 points read", {{0, PolygonRecord(2047, 2047)}}, -1, 1, true, true, nullptr},
      {"2048 points fail the record", {{0, PolygonRecord(2048, 2048)}}, -1, 0, true, false, "2048 points refused"},
      {"negative point count fails the record", {{0, PolygonRecord(-1, 0)}}, -1, 0, true, false, "-1 points refused"},
      {"more points than bytes", {{0, PolygonRecord(40, 3)}}, -1, 0, true, false, nullptr},
      {"string over 25,000 bytes", {{0, PolygonRecord(3, 3, longName)}}, -1, 0, true, false, "25001 bytes"},
  };
  // Value counts only exist in modes 1 and 2: checked in ValueCountsOutsideTheLimitFail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The capture is made anew for each row and before the read, so a log line from an earlier row
    // can't satisfy this one.
    kttest::ReportCapture reports;
    CPlanLayout layout;
    const bool whole = ReadMessageBytes(layout, LevelMessage(c.parts, c.count), 1744, 0);
    EXPECT_EQ(layout.GetEntityCount(), c.messageEntities);
    // One column serves both checks: the read returns true exactly in the rows where the ids are
    // expected to arrive.
    EXPECT_EQ(whole, c.messageReadsIds);
    EXPECT_EQ(layout.layoutId, c.messageReadsIds ? 21 : kPlanNoId);
    for (int i = 0; i < layout.GetEntityCount(); ++i) EXPECT_TRUE(layout.GetEntity(i)->IsValid());
    if (c.logText != nullptr) {
      EXPECT_TRUE(reports.LogContains(c.logText));
    }
    // Rows with a false count or length are not tried as files, since LevelFile writes neither;
    // their fileReads value is not used.
    if (c.count < 0 && c.parts.back().declaredLength == -2) {
      CPlanLayout fromFile;
      EXPECT_EQ(ReadFileBytes(fromFile, LevelFile(c.parts), 1744, 0), c.fileReads);
    }
  }
}

// Cuts a good record short and expects it to vanish without harm to the one after it. The 11
// header words take 44 bytes and the limit of 48 goes four bytes beyond them. A step of 2 cuts
// both between words and in the middle of them, from an empty record up to 46 bytes.
TEST(PlanFormat, RecordsCutInEveryHeaderFieldAreDropped) {
  const auto record = PolygonRecord(3, 3);
  for (size_t cut = 0; cut < 11 * 4 + 4; cut += 2) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::vector<uint8_t> part(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(cut));
    CPlanLayout layout;
    // The cut record is declared with its own short length, so the reader can still find the whole
    // record behind it and the ids; hence the true result and the one entity.
    EXPECT_TRUE(ReadMessageBytes(layout, LevelMessage({{0, part}, {0, record}}), 1744, 0));
    EXPECT_EQ(layout.GetEntityCount(), 1);
    // A file has no lengths: it is cut there as a whole.
    auto file = LevelFile({{0, record}});
    // The first 8 bytes are the entity count and the kind, so the file ends cut bytes into the
    // record, and nothing follows it to read on from.
    file.resize(8 + cut);
    CPlanLayout fromFile;
    EXPECT_FALSE(ReadFileBytes(fromFile, file, 1744, 0));
    EXPECT_EQ(fromFile.GetEntityCount(), 0);
  }
}

// Feeds a record whose only defect is its value count. 1025 is refused even though all 1025 values
// are present, and -1 is refused with none.
TEST(PlanFormat, ValueCountsOutsideTheLimitFail) {
  for (int32_t count : {1025, -1}) {
    std::vector<uint8_t> record;
    // The ten header words before the count: colours at 3 and 4, alphas at 7 and 8, zero for the
    // rest.
    for (int i = 0; i < 10; ++i) PutI32(&record, i == 3 || i == 4 ? 0x00FFFFFF : (i >= 7 && i <= 8 ? 255 : 0));
    PutI32(&record, count);
    for (int i = 0; i < 1025 && count > 0; ++i) PutI32(&record, i);
    // With a value set the id comes after the values, so the count has to be understood before the
    // id can be found.
    PutI32(&record, 5);
    PutString(&record, "v");
    PutI32(&record, 3);
    // Nine floats make three points; the ones at 3 and 7 are the x of the second and the y of the
    // third, a valid triangle.
    for (int i = 0; i < 9; ++i) PutF32(&record, i == 3 || i == 7 ? 1.0f : 0.0f);
    kttest::ReportCapture reports;
    CPlanLayout layout;
    ReadMessageBytes(layout, LevelMessage({{0, record}}), 1744, 1);
    EXPECT_EQ(layout.GetEntityCount(), 0) << count;
    EXPECT_TRUE(reports.LogContains("value count " + std::to_string(count)));
    // In mode 0 the same bytes carry no count: the header ends before it.
    CPlanLayout file;
    EXPECT_FALSE(ReadFileBytes(file, LevelFile({{0, record}}), 1744, 1));
  }
}

// Below the format's first version the entities are skipped by their lengths and the ids
// read; above the newest, the newest fields are read and each record is bounded by its length.
TEST(PlanFormat, VersionsOutsideTheFormat) {
  auto longer = PolygonRecord(3, 3);
  for (int i = 0; i < 5; ++i) PutI32(&longer, 0x5A5A5A5A);  // fields of a later version
  // Only the first record has the 20 extra bytes, so the second is found only if the reader moves
  // on by the declared length and not by what it has consumed.
  const auto body = LevelMessage({{0, longer}, {0, PolygonRecord(3, 3)}});
  CPlanLayout old;
  EXPECT_TRUE(ReadMessageBytes(old, body, 1199, 0));
  EXPECT_EQ(old.GetEntityCount(), 0);
  EXPECT_EQ(old.layoutId, 21);
  EXPECT_EQ(old.levelId, 6);
  CPlanLayout newer;
  EXPECT_TRUE(ReadMessageBytes(newer, body, 1745, 0));
  ASSERT_EQ(newer.GetEntityCount(), 2);
  EXPECT_EQ(newer.GetEntity(0)->id, 77);
  // The same id in the second entity shows that the extra words were stepped over and not taken as
  // the next record.
  EXPECT_EQ(newer.GetEntity(1)->id, 77);
  EXPECT_EQ(newer.levelId, 6);
}

// A NaN or infinite coordinate does not fail the read. The polygon is kept with its three points,
// and the later steps have to cope with it: no triangles, no hit.
TEST(PlanFormat, NonFiniteCoordinatesGiveNoFillAndNoHit) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    CPlanLayout layout;
    ASSERT_TRUE(ReadMessageBytes(layout, LevelMessage({{0, PolygonRecord(3, 3, "n", bad)}}), 1744, 0));
    ASSERT_EQ(layout.GetEntityCount(), 1);
    std::vector<uint32_t> triangles;
    auto* polygon = static_cast<CPlanLayoutPolygon*>(layout.GetEntity(0));
    EXPECT_FALSE(TriangulatePlanPoints(polygon->GetPoints(), &triangles));
    Matrix4 identity;
    MatrixLoadIdentity(identity);
    float depth = 0.0f;
    EXPECT_EQ(polygon->HitTest(50, 50, identity, 0, 0, 100, 100, &depth), 0);
    PlanBounds box;
    // Nothing is checked afterwards; the call only has to return with such points.
    polygon->CollectBounds(&box, 0x40000000u, 1);
  }
}
