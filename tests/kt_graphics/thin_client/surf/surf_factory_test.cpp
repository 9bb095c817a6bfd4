#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "graphstore.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_factory.h"
#include "surf_id_index.h"
#include "surf_test_util.h"
#include "test_support.h"
#include "ui_thread.h"

using surftest::ChildIds;
using surftest::ReportCapture;

namespace {

// Type codes no class of the viewer uses, for the test classes below.
constexpr int kTaggedCode = 250;
constexpr int kAutoPositionCode = 76;

// Reads one i32 of configuration, as a widget reads its own fields.
class TaggedSurf : public CSurf {
 public:
  using CSurf::CSurf;
  void ReadConfig(CKTMSG* msg, int flagNibble) override {
    tag = msg->ReadI32();
    nibble = flagNibble;
  }
  int tag = 0;
  int nibble = -1;
};

CSurf* ConstructPlain(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new CSurf(parent, id, r0, r1, code);
}

CSurf* ConstructTagged(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new TaggedSurf(parent, id, r0, r1, code);
}

// Builds what the parent's own CreateChild offers for code 11.
class ItemContainer : public CSurf {
 public:
  using CSurf::CSurf;
  CSurf* CreateChild(int code, int id, const CKTRect& r0, const CKTRect& r1) override {
    return code == 11 ? new CSurf(this, id, r0, r1, 11) : nullptr;
  }
};

struct Registration {
  Registration(int code, SurfConstructor constructor) : code(code) {
    RegisterSurfClass(code, constructor);
  }
  ~Registration() { UnregisterSurfClass(code); }
  int code;
};

std::string RunEncoder(const std::string& mode, const std::string& json) {
  bool ok = false;
  std::string out = kttest::RunPythonWithInput("tools/peers/controller/surface_tree.py", {mode},
                                               json, &ok);
  EXPECT_TRUE(ok) << mode << " failed for " << json;
  return out;
}

std::vector<unsigned char> EncodeBody(const std::string& json) {
  std::string hex = RunEncoder("encode", json);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return kttest::FromHex(hex);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::unique_ptr<CKTMSG> MessageWithBody(const std::vector<unsigned char>& body,
                                        size_t length) {
  auto msg = std::make_unique<CKTMSG>(0, 20114, 0, 0);
  msg->Reserve(static_cast<int>(length) + 8);
  if (length > 0) msg->WriteBytes(body.data(), static_cast<int>(length));
  msg->Rewind();
  return msg;
}

void DumpSurf(CSurf* surf, int depth, std::vector<std::string>* lines) {
  std::ostringstream line;
  auto rect = [](const CKTRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) +
           "," + std::to_string(r.height);
  };
  const CKTRect& zoom = surf->GetZoomRect();
  line << depth << " " << surf->GetId() << " " << surf->GetTypeCode() << " "
       << surf->GetAlpha() << " " << surf->GetStyle() << " " << rect(surf->GetRect(0)) << " "
       << rect(surf->GetRect(1)) << " " << surf->GetRotation(0) << "," << surf->GetRotation(1)
       << "," << surf->GetRotation(2) << " " << rect(zoom);
  lines->push_back(line.str());
  for (CSurf* c = surf->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    DumpSurf(c, depth + 1, lines);
  }
}

// The new surfaces under `root`, as the encoder's "expect" lines (depth from the root's
// children).
std::vector<std::string> DumpChildren(CSurf* root) {
  std::vector<std::string> lines;
  for (CSurf* c = root->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    DumpSurf(c, 0, &lines);
  }
  return lines;
}

class SurfFactory : public ::testing::Test {
 protected:
  CMainWndCore main{CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0};
  Registration tagged{kTaggedCode, ConstructTagged};
};

// Plain surfaces with every optional field, a mixed-width tree and both child-count forms.
const char kTreeJson[] = R"([
 {"parent": 0, "surface": {"id": 10, "alpha": 200, "style": 2147483656,
   "rect0": [1, -2, 300, 65535], "rect1": [32767, -32768, 4, 5],
   "rotation": [90, -45, 720], "zoom": [-5, 65535, 1500, 2000],
   "children": [
     {"id": 11, "wide": true, "rect0": [70000, -70000, 2147483647, -1],
      "rect1": [1, 2, 3, 4], "alpha": 0},
     {"id": 12, "escape": true, "children": [{"id": 121}, {"id": 122, "alpha": 1}]},
     {"id": 13, "nibble": 14, "style": 1024}
   ]}},
 {"parent": 0, "surface": {"id": 20, "rect0": [9, 9, 9, 9], "rect1": [8, 8, 8, 8]}}
])";

}  // namespace

TEST_F(SurfFactory, BuildsTheTreeTheEncoderDescribes) {
  const std::vector<unsigned char> body = EncodeBody(kTreeJson);
  auto msg = MessageWithBody(body, body.size());
  EXPECT_EQ(BuildSurfaceEntries(&main, msg.get(), 0, 2), 7);
  EXPECT_FALSE(msg->HasError());
  EXPECT_EQ(msg->GetCursor(), static_cast<int>(body.size()));
  EXPECT_EQ(DumpChildren(&main), SplitLines(RunEncoder("expect", kTreeJson)));
  // A zoom flag sets the zoom state through SetZoomRect.
  EXPECT_NE(main.FindSurfById(10)->GetStateFlags() & SurfState::kZoomed, 0u);
  EXPECT_EQ(main.FindSurfById(11)->GetStateFlags() & SurfState::kZoomRectChanged, 0u);
}

TEST_F(SurfFactory, ChildCountEscapeCarriesLargeCounts) {
  // 1023 children cannot be announced in the ten bits.
  std::string json = R"([{"parent": 0, "surface": {"id": 1, "children": [)";
  for (int i = 0; i < 1023; ++i) json += (i ? "," : "") + std::string("{\"id\": ") +
                                         std::to_string(1000 + i) + "}";
  json += "]}}]";
  const std::vector<unsigned char> body = EncodeBody(json);
  auto msg = MessageWithBody(body, body.size());
  EXPECT_EQ(BuildSurfaceEntries(&main, msg.get(), 0, 1), 1024);
  EXPECT_EQ(main.FindSurfById(1)->GetChildCount(), 1023);
  EXPECT_EQ(main.FindSurfById(1)->GetLastChild()->GetId(), 2022);
}

TEST_F(SurfFactory, PrependPutsTheNewSurfaceFirstAndItsChildrenInOrder) {
  main.AddChild(new CSurf(&main, 5, CKTRect(), CKTRect(), 0));
  const std::vector<unsigned char> body = EncodeBody(
      R"([{"parent": 0, "surface": {"id": 6, "children": [{"id": 61}, {"id": 62}]}},
          {"parent": 0, "surface": {"id": 7}}])");
  auto msg = MessageWithBody(body, body.size());
  BuildSurfaceEntries(&main, msg.get(), 1, 2);
  EXPECT_EQ(ChildIds(&main), (std::vector<int>{7, 6, 5}));
  EXPECT_EQ(ChildIds(main.FindSurfById(6)), (std::vector<int>{61, 62}));
}

TEST_F(SurfFactory, ClassesConfigurationAndGroupRoots) {
  const std::string json = R"([{"parent": 0, "surface": {"id": 1, "style": 8, "children": [
      {"id": 2, "code": 250, "nibble": 6, "config": "2a000000",
       "children": [{"id": 3}]},
      {"id": 4, "code": 76}]}}])";
  Registration autoPosition{kAutoPositionCode, ConstructPlain};
  const std::vector<unsigned char> body = EncodeBody(json);
  auto msg = MessageWithBody(body, body.size());
  EXPECT_EQ(BuildSurfaceEntries(&main, msg.get(), 0, 1), 4);
  auto* tagged = static_cast<TaggedSurf*>(main.FindSurfById(2));
  EXPECT_EQ(tagged->GetTypeCode(), kTaggedCode);
  EXPECT_EQ(tagged->tag, 42);
  EXPECT_EQ(tagged->nibble, 6);
  CSurf* group = main.FindSurfById(1);
  EXPECT_EQ(group->GetGroupRoot(), group);
  EXPECT_EQ(main.FindSurfById(3)->GetGroupRoot(), group) << "inherited through levels";
  EXPECT_NE(group->GetNodeFlags() & SurfNode::kPassRectToChildren, 0u) << "code 76";
  EXPECT_EQ(main.GetGroupRoot(), nullptr);
}

TEST_F(SurfFactory, UnknownCodeStopsItsLevelOnly) {
  // Code 11 under a plain parent stops that level: 3 is never read; the outer level
  // goes on reading from wherever the message stands, here the next entry.
  const std::string json = R"([
      {"parent": 0, "surface": {"id": 1, "children": [{"id": 2}, {"id": 9, "code": 11},
                                                     {"id": 3}]}},
      {"parent": 0, "surface": {"id": 4}}])";
  const std::vector<unsigned char> body = EncodeBody(json);
  auto msg = MessageWithBody(body, body.size());
  BuildSurfaceEntries(&main, msg.get(), 0, 1);
  EXPECT_EQ(ChildIds(main.FindSurfById(1)), (std::vector<int>{2}));
  EXPECT_EQ(main.FindSurfById(9), nullptr);
  EXPECT_EQ(main.FindSurfById(3), nullptr);

  // A parent that creates code 11 itself builds it, and so does a registered class.
  auto* container = new ItemContainer(&main, 50, CKTRect(), CKTRect(), 0);
  main.AddChild(container);
  const std::vector<unsigned char> items = EncodeBody(
      R"([{"parent": 50, "surface": {"id": 51, "code": 11}},
          {"parent": 50, "surface": {"id": 52, "code": 250, "config": "01000000"}}])");
  auto itemMsg = MessageWithBody(items, items.size());
  EXPECT_EQ(BuildSurfaceEntries(&main, itemMsg.get(), 0, 2), 2);
  EXPECT_EQ(ChildIds(container), (std::vector<int>{51, 52}));
  EXPECT_EQ(GetSurfClass(11), nullptr);
  EXPECT_NE(GetSurfClass(0), nullptr);
  EXPECT_FALSE(RegisterSurfClass(256, ConstructTagged));
  EXPECT_FALSE(RegisterSurfClass(3, nullptr));
}

TEST_F(SurfFactory, DuplicateIdReportsAndStillBuilds) {
  ReportCapture reports;
  const std::vector<unsigned char> body = EncodeBody(
      R"([{"parent": 0, "surface": {"id": 3}}, {"parent": 0, "surface": {"id": 3,
          "alpha": 7}}, {"parent": 0, "surface": {"id": 0}}])");
  auto msg = MessageWithBody(body, body.size());
  EXPECT_EQ(BuildSurfaceEntries(&main, msg.get(), 0, 3), 3);
  EXPECT_EQ(reports.AssertionCount(), 2) << "the second 3, and 0 (the main window's id)";
  EXPECT_EQ(main.GetChildCount(), 3);
  EXPECT_EQ(main.FindSurfById(3)->GetAlpha(), 255) << "lookups find the first";
}

TEST_F(SurfFactory, EveryTruncationBuildsExactlyTheCompleteRecords) {
  // For each cut of the body, the surfaces whose own fields lie wholly before the cut
  // are built (a prefix of the pre-order), and nothing from zero-filled reads.
  const std::string json = R"([
      {"parent": 0, "surface": {"id": 1, "rotation": [1, 2, 3], "children": [
        {"id": 2, "code": 250, "config": "05000000", "zoom": [1, 2, 3, 4]},
        {"id": 3, "wide": true, "escape": true, "children": [{"id": 4}]}]}},
      {"parent": 1, "surface": {"id": 5}}])";
  const std::vector<unsigned char> body = EncodeBody(json);
  const std::vector<std::string> expected = SplitLines(RunEncoder("expect", json));
  std::vector<size_t> ends;
  for (const std::string& line : SplitLines(RunEncoder("ends", json))) {
    ends.push_back(std::stoul(line));
  }
  ASSERT_EQ(ends.size(), 5u);
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    ReportCapture reports;
    CMainWndCore* previous = g_pMainWnd;
    CSurf root(nullptr, 0, CKTRect(), CKTRect(), 0);
    auto msg = MessageWithBody(body, cut);
    const int created = BuildSurfaceEntries(&root, msg.get(), 0, 2);
    size_t complete = 0;
    while (complete < ends.size() && ends[complete] <= cut) ++complete;
    EXPECT_EQ(created, static_cast<int>(complete)) << "cut " << cut;
    std::vector<std::string> got = DumpChildren(&root);
    // The second entry hangs under surface 1: compare the whole pre-order of the first.
    std::vector<std::string> want(expected.begin(), expected.begin() + std::min<size_t>(
                                                                             complete, 4));
    if (complete < 5) {
      EXPECT_EQ(got, want) << "cut " << cut;
    }
    if (cut < body.size()) {
      EXPECT_TRUE(reports.LogContains("surface message")) << "cut " << cut;
    }
    EXPECT_EQ(g_pMainWnd, previous);
  }
}

TEST_F(SurfFactory, HostileCountsAndDepthsAreRefused) {
  struct Case {
    const char* json;
    int entries;
    int created;
    const char* log;
    const char* why;
  };
  const Case cases[] = {
      {R"([{"parent": 0, "surface": {"id": 1, "child_count": 2147483647}}])", 1, 1,
       "ends inside record 0", "escaped count far beyond the body"},
      {R"([{"parent": 0, "surface": {"id": 1, "child_count": 1000}}])", 1, 1,
       "ends inside record 0", "ten-bit count beyond the body"},
      {R"([{"parent": 0, "surface": {"id": 1, "child_count": -5}}])", 1, 0, "announces",
       "negative escaped count"},
      {R"([{"parent": 77, "surface": {"id": 1}}])", 1, 0, "no parent 77",
       "missing parent ends the message"},
      {R"([{"parent": 0, "surface": {"id": 1}}])", 30000, 1, "ends inside entry 1",
       "entry count beyond the body"},
  };
  for (const Case& c : cases) {
    ReportCapture reports;
    CSurf root(nullptr, 0, CKTRect(), CKTRect(), 0);
    const std::vector<unsigned char> body = EncodeBody(c.json);
    auto msg = MessageWithBody(body, body.size());
    EXPECT_EQ(BuildSurfaceEntries(&root, msg.get(), 0, c.entries), c.created) << c.why;
    EXPECT_TRUE(reports.LogContains(c.log)) << c.why;
  }
}

TEST_F(SurfFactory, NestingIsCappedBeforeTheStackIs) {
  // 70 levels in one record: the levels past the cap end the message. Built in C++:
  // each record is the 28-byte plain form with one child.
  ReportCapture reports;
  auto msg = std::make_unique<CKTMSG>(0, 20114, 0, 0);
  msg->WriteI32(0);
  const int levels = 70;
  for (int level = 0; level < levels; ++level) {
    msg->WriteI32(1000 + level);
    msg->WriteI32((255 << 20) | ((level + 1 < levels ? 1 : 0) << 8));
    msg->WriteRect16(CKTRect(0, 0, 1, 1));
    msg->WriteRect16(CKTRect(0, 0, 1, 1));
    msg->WriteI32(0);
  }
  msg->Rewind();
  EXPECT_EQ(BuildSurfaceEntries(&main, msg.get(), 0, 1), kMaxSurfNesting);
  EXPECT_TRUE(reports.LogContains("nested deeper"));
  int depth = 0;
  for (CSurf* s = main.GetFirstChild(); s != nullptr; s = s->GetFirstChild()) ++depth;
  EXPECT_EQ(depth, kMaxSurfNesting);
}

TEST_F(SurfFactory, SurfacesPerMessageAreCapped) {
  ReportCapture reports;
  auto msg = std::make_unique<CKTMSG>(0, 20114, 0, 0);
  const int count = kMaxSurfsPerMessage + 5;
  msg->Reserve(count * 32 + 64);
  msg->WriteI32(0);
  msg->WriteI32(1);
  msg->WriteI32((255 << 20) | (0x3FF << 8));
  msg->WriteI32(count - 1);
  msg->WriteRect16(CKTRect());
  msg->WriteRect16(CKTRect());
  msg->WriteI32(0);
  for (int i = 0; i < count - 1; ++i) {
    msg->WriteI32(10 + i);
    msg->WriteI32(255 << 20);
    msg->WriteRect16(CKTRect());
    msg->WriteRect16(CKTRect());
    msg->WriteI32(0);
  }
  msg->Rewind();
  EXPECT_EQ(BuildSurfaceEntries(&main, msg.get(), 0, 1), kMaxSurfsPerMessage);
  EXPECT_TRUE(reports.LogContains("more than"));
  EXPECT_EQ(main.FindSurfById(1)->GetChildCount(), kMaxSurfsPerMessage - 1);
}

TEST_F(SurfFactory, BuildFromMessageReadsRecordsUnderItsSurface) {
  CSurf* host = new CSurf(&main, 40, CKTRect(), CKTRect(), 0);
  main.AddChild(host);
  // Two records without the entry's parent id: strip it from an encoded entry pair.
  const std::vector<unsigned char> one = EncodeBody(R"([{"parent": 0, "surface": {"id": 41}}])");
  const std::vector<unsigned char> two = EncodeBody(R"([{"parent": 0, "surface": {"id": 42}}])");
  std::vector<unsigned char> records(one.begin() + 4, one.end());
  records.insert(records.end(), two.begin() + 4, two.end());
  auto msg = MessageWithBody(records, records.size());
  host->BuildFromMessage(msg.get(), 1, 2);
  EXPECT_EQ(ChildIds(host), (std::vector<int>{42, 41}));
}

// ---------------------------------------------------------------- pages built apart

namespace {

// Reads an i32 tag; a tag other than 0 reports an assertion with the tag as its line, so
// that the order of reports shows the order in which records were configured.
constexpr int kReportingCode = 251;

class ReportingSurf : public CSurf {
 public:
  using CSurf::CSurf;
  void ReadConfig(CKTMSG* msg, int /*flagNibble*/) override {
    const int tag = msg->ReadI32();
    if (tag != 0) ReportAssertion("reporting", tag, 1);
  }
};

CSurf* ConstructReporting(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new ReportingSurf(parent, id, r0, r1, code);
}

// One record of a reporting surface with `children` records to follow.
void WriteReportingRecord(CKTMSG* msg, int id, int children, int tag) {
  msg->WriteI32(id);
  msg->WriteI32(static_cast<int32_t>(255u << 20 | 0x3FFu << 8 | kReportingCode));
  msg->WriteI32(children);
  msg->WriteRect16(CKTRect(id % 100, id / 100, 10, 10));
  msg->WriteRect16(CKTRect(id % 100, id / 100, 10, 10));
  msg->WriteI32(0);
  msg->WriteI32(tag);
}

// A page under `parentId`: surface 2 with `count` children 100, 101, ...; every 50th child
// repeats its predecessor's id (a duplicate report), every 70th reports its own tag, and
// every 90th has two children of its own. Answers the message (its header counting
// `entries`, the rest written by the caller) and, in `expected`, the reports in record order.
std::unique_ptr<CKTMSG> ReportingPage(uint16_t code, int parentId, int count,
                                      std::vector<std::string>* expected,
                                      std::vector<int>* childIds, int entries = 1) {
  auto msg = std::make_unique<CKTMSG>(static_cast<uint16_t>(entries - 1), code, 0, 0);
  msg->WriteI32(parentId);
  WriteReportingRecord(msg.get(), 2, count, 0);
  const auto report = [&](const std::string& file, int line) {
    expected->push_back(file + "(line " + std::to_string(line));
  };
  int next = 100;
  for (int i = 0; i < count; ++i) {
    const bool duplicate = i % 50 == 49;
    const int id = duplicate ? next - 1 : next++;
    const int tag = i % 70 == 69 ? 1000 + i : 0;
    const int grandchildren = i % 90 == 89 ? 2 : 0;
    if (duplicate) report("surf_factory.cpp", -1);
    if (tag != 0) report("reporting", tag);
    childIds->push_back(id);
    WriteReportingRecord(msg.get(), id, grandchildren, tag);
    for (int g = 0; g < grandchildren; ++g) {
      WriteReportingRecord(msg.get(), 500000 + i * 2 + g, 0, 2000000 + i * 2 + g);
      report("reporting", 2000000 + i * 2 + g);
    }
  }
  return msg;
}

// The factory's duplicate reports (their line left out, which the expectation cannot know)
// and the reporting class's, in arrival order.
std::vector<std::string> ReportHeads(const ReportCapture& reports) {
  std::vector<std::string> heads;
  for (const std::string& text : reports.AssertionTexts()) {
    if (text.find("surf_factory.cpp(line ") != std::string::npos) {
      heads.push_back("surf_factory.cpp(line -1");
    } else if (text.compare(0, 10, "reporting(") == 0) {
      heads.push_back(text.substr(0, text.find(':')));
    }
  }
  return heads;
}

class SurfPageApart : public SurfFactory {
 protected:
  SurfPageApart() {
    main.AddChild(new CSurf(&main, 1, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0));
    CSurf* sibling = new CSurf(&main, 7, CKTRect(), CKTRect(), 0);
    main.FindSurfById(1)->AddChild(sibling);
  }
  ~SurfPageApart() override { SetSurfaceBuildHookForTests(nullptr, nullptr); }
  CGraphicStore store;
  Registration reporting{kReportingCode, ConstructReporting};
};

// Small pages are built under the tree lock throughout, large ones apart: both give the
// same children in record order, reports in record order, and 20113 puts the page first.
TEST_F(SurfPageApart, ChildrenAndReportsKeepRecordOrderWhateverTheSize) {
  for (const int count : {100, 3000}) {
    for (const uint16_t code : {uint16_t{20114}, uint16_t{20113}}) {
      SCOPED_TRACE("children " + std::to_string(count) + ", code " + std::to_string(code));
      std::vector<std::string> expected;
      std::vector<int> childIds;
      auto msg = ReportingPage(code, 1, count, &expected, &childIds);
      msg->Rewind();
      ASSERT_EQ(count > 100, msg->GetLength() > kSurfBuildOutsideLockBytes);
      ReportCapture reports;
      main.HandleControllerMessage(msg.get());
      EXPECT_EQ(ReportHeads(reports), expected);
      CSurf* parent = main.FindSurfById(1);
      CSurf* page = code == 20113 ? parent->GetFirstChild() : parent->GetLastChild();
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->GetId(), 2);
      EXPECT_EQ(page->GetParent(), parent);
      EXPECT_EQ(ChildIds(page), childIds);
      ASSERT_NE(main.FindSurfById(childIds[count / 2]), nullptr);
      EXPECT_EQ(main.FindSurfById(childIds[count / 2])->GetParent(), page);
      EXPECT_NE(main.FindSurfById(500000 + 89 * 2 + 1), nullptr) << "a grandchild";
      EXPECT_EQ(page->GetGroupRoot(), parent->GetGroupRoot());
      EXPECT_EQ(page->GetFirstChild()->GetGroupRoot(), parent->GetGroupRoot());
      CKTLock treeLock(main.GetTreeLock());
      parent->RemoveAllChildren();
      parent->AddChild(new CSurf(parent, 7, CKTRect(), CKTRect(), 0));
    }
  }
}

struct ApartProbe {
  CMainWndCore* main = nullptr;
  bool lockFree = false;
  bool pageFound = true;
  bool childFound = true;
  bool deleteParent = false;
};

// While a large page's children are built: another thread takes the tree lock at once,
// and no look-up finds the page or a child of it.
TEST_F(SurfPageApart, ALargePageIsBuiltOutsideTheTreeLockAndUnseenUntilLinked) {
  std::vector<std::string> expected;
  std::vector<int> childIds;
  auto msg = ReportingPage(20114, 1, 3000, &expected, &childIds);
  msg->Rewind();
  ApartProbe probe;
  probe.main = &main;
  SetSurfaceBuildHookForTests(
      [](void* context) {
        auto* p = static_cast<ApartProbe*>(context);
        std::thread other([p] {
          p->lockFree = p->main->GetTreeLock()->TryEnter();
          if (p->lockFree) p->main->GetTreeLock()->Leave();
        });
        other.join();
        p->pageFound = p->main->FindSurfById(2) != nullptr;
        p->childFound = p->main->FindSurfById(150) != nullptr;
      },
      &probe);
  main.HandleControllerMessage(msg.get());
  EXPECT_TRUE(probe.lockFree);
  EXPECT_FALSE(probe.pageFound);
  EXPECT_FALSE(probe.childFound);
  EXPECT_NE(main.FindSurfById(2), nullptr);
  EXPECT_NE(main.FindSurfById(150), nullptr);
}

// The parent goes (as a 20115 or the UI would take it) while the page is built: what was
// built is dropped with a log line, no id of it stays in the index, and the next entry of
// the same message still builds.
TEST_F(SurfPageApart, AParentDeletedWhileItsPageIsBuiltDropsThePage) {
  std::vector<std::string> expected;
  std::vector<int> childIds;
  auto msg = ReportingPage(20114, 1, 3000, &expected, &childIds, 2);
  msg->WriteI32(0);
  WriteReportingRecord(msg.get(), 9, 0, 0);
  msg->Rewind();
  ApartProbe probe;
  probe.main = &main;
  SetSurfaceBuildHookForTests(
      [](void* context) {
        auto* p = static_cast<ApartProbe*>(context);
        if (p->deleteParent) return;
        p->deleteParent = true;
        CKTLock treeLock(p->main->GetTreeLock());
        g_pGraphicStore->QueueDeleteSurf(p->main->UnlinkChildById(1));
      },
      &probe);
  ReportCapture reports;
  main.HandleControllerMessage(msg.get());
  EXPECT_TRUE(probe.deleteParent);
  EXPECT_TRUE(reports.LogContains("went away")) << "one log line for the dropped page";
  EXPECT_EQ(main.FindSurfById(1), nullptr);
  EXPECT_EQ(main.FindSurfById(2), nullptr);
  for (const int id : {100, 150, 3000, 500000 + 89 * 2}) {
    EXPECT_EQ(CSurfIdIndex::CountForTests(id), 0u) << id;
  }
  ASSERT_NE(main.FindSurfById(9), nullptr) << "the next entry";
  EXPECT_EQ(main.FindSurfById(9)->GetParent(), &main);
  EXPECT_EQ(store.GetQueuedSurfCount(), 2) << "the parent, and the page freed by the UI thread";
  store.FlushDeferredDeletes();
}

}  // namespace
