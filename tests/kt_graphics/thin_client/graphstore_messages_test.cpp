// The graphic store's messages as the controller sends them: frames built by the scripted
// controller's store encoder (tools/controller/store_messages.py) from pictures of three
// independent encoders (Pillow, ImageMagick, cjpeg), written at the far end of a loopback
// session, pumped and dispatched by the main window; what the viewer answers is read back
// at the far end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dibdc.h"
#include "dibdc32.h"
#include "dibprimitive.h"
#include "glsl_prog.h"
#include "qcf.h"
#include "resource_cache.h"
#include "surf/surface_message_fixture.h"
#include "ui_thread.h"

namespace {

using surfmsgtest::Frame;

// A child surface that counts its ReloadGraphics calls, to show that clearing the store reaches
// the surfaces of the window.
class ReloadProbe : public CSurf {
 public:
  explicit ReloadProbe(CSurf* parent) : CSurf(parent, 500, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0) {}
  void ReloadGraphics() override { ++reloads; }
  int reloads = 0;
};

std::string Hex(const std::vector<uint8_t>& bytes) { return kttest::ToHex(bytes.data(), bytes.size()); }

// Builds a QCF picture by asking `pixel` for the value at each (x, y), row by row from the top,
// and encoding the result with a row length equal to the width.
std::vector<uint8_t> QCFBytes(int width, int height, const std::function<uint32_t(int, int)>& pixel) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = pixel(x, y);
  }
  std::vector<uint8_t> out;
  // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot stand in a
  // function that returns one.
  EXPECT_TRUE(QCFEncode(pixels.data(), width, height, width, 0, &out));
  return out;
}

// lstat also finds a link whose target is missing, so false means that there is no entry of this
// name at all.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The pictures in `fixtures` are made once and shared by the tests of the suite, while the store,
// the session and the cache folder are new for each test. A test may therefore change the cache
// but must leave the pictures alone.
class StoreMessageTest : public surfmsgtest::SurfaceMessageTest {
 protected:
  static void SetUpTestSuite() {
    fixtures = new kttest::TempDir();
    bool ok = false;
    kttest::RunPython("tools/fixtures/image_fixtures.py", {"--store", fixtures->Path()}, &ok);
    ASSERT_TRUE(ok) << "tools/fixtures/image_fixtures.py --store failed (needs python3-pil, "
                       "imagemagick, libjpeg-turbo-progs)";
  }
  static void TearDownTestSuite() {
    delete fixtures;
    fixtures = nullptr;
  }
  void SetUp() override {
    SurfaceMessageTest::SetUp();
    // Marks the test's thread as the UI thread, since the tests look items up and flush the
    // store's queue from it.
    SetUIThread();
    store.SetResourceManager(&cache);
  }
  void TearDown() override {
    // Frees what is still queued while this thread counts as the UI thread, so the flush has to
    // come before the mark is cleared.
    store.FlushDeferredDeletes();
    ClearUIThread();
  }

  static std::string Fixture(const std::string& name) { return fixtures->File(name); }

  // Store frames of a JSON list, written at the far end and pumped until all were handled.
  void Push(const std::string& json) {
    bool ok = false;
    // The script turns the JSON list into frames and prints each as one line of hex digits, in the
    // order of the list.
    const std::string out =
        kttest::RunPythonScriptServed("tools/peers/controller/store_messages.py", {}, json, &ok);
    // A failed ASSERT leaves only Push, not the test that called it; the test goes on with the
    // store as it is.
    ASSERT_TRUE(ok) << json;
    std::vector<Frame> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty()) frames.push_back(kttest::FromHex(line));
    }
    // Counts on from the messages handled so far, so a test can push several times.
    const int target = sink.handled + static_cast<int>(frames.size());
    for (const Frame& frame : frames) ASSERT_TRUE(pair.PeerSend(frame));
    // The limit of 200 rounds keeps a lost message from hanging the test; the check below then
    // fails with the JSON that was sent.
    for (int i = 0; i < 200 && sink.handled < target; ++i) session.server.Pump(20);
    ASSERT_EQ(sink.handled, target) << json;
  }

  // Lists ids in table order. An id can occur more than once, because a resized variant is an
  // entry of its own with the id of its original.
  std::vector<uint32_t> ItemIds() {
    std::vector<uint32_t> ids;
    for (int i = 0; i < store.GetItemCount(); ++i) ids.push_back(store.GetItemAt(i)->GetId());
    return ids;
  }

  static kttest::TempDir* fixtures;
  kttest::TempDir cacheDir;
  // Members are built in the order they are declared, so cacheDir has to stay above this one: its
  // path is needed here.
  CResourceManager cache{cacheDir.Path()};
};

kttest::TempDir* StoreMessageTest::fixtures = nullptr;

TEST_F(StoreMessageTest, ImagesOfEachTypeBecomeItemsWithBoundsSlicesAndSpans) {
  // Alpha is in the top byte and red in the lowest: the left three columns are opaque red, the
  // right three clear. The clear half makes it visible that the bounds of a QCF picture are not
  // trimmed.
  const std::vector<uint8_t> qcf = QCFBytes(6, 5, [](int x, int) { return x < 3 ? 0xFF0000FFu : 0u; });
  Push(R"([
    {"code": 20110, "id": 1, "flags": 5, "slices": [7, 9], "type": 2, "file": ")" + Fixture("store_bounds.png") + R"("},
    {"code": 20110, "id": 2, "flags": 0, "type": 1, "file": ")" + Fixture("store_mark.gif") + R"("},
    {"code": 20110, "id": 3, "flags": 0, "type": 10, "hex": ")" + Hex(qcf) + R"("},
    {"code": 20110, "id": 4, "flags": 0, "type": 77, "file": ")" + Fixture("store_wide.png") + R"("}
  ])");
  ASSERT_EQ(ItemIds(), (std::vector<uint32_t>{1, 2, 3, 4}));
  struct Case {
    uint32_t id;
    int width, height;
    CKTRect bounds;
  } cases[] = {
      {1, 40, 30, CKTRect(5, 4, 20, 16)},  // Pillow RGBA: alpha 8 and 1 stay outside
      {2, 20, 10, CKTRect(3, 2, 10, 6)},   // ImageMagick GIF with a transparent index
      {3, 6, 5, CKTRect(0, 0, 6, 5)},      // QCF keeps the whole picture
      {4, 200, 50, CKTRect(0, 0, 200, 50)},  // any other type is PNG
  };
  for (const Case& c : cases) {
    // A second argument of 0 asks for the stored item itself; other values can add a resized
    // variant to the table.
    CDIBDC32* item = store.GetItem(c.id, 0);
    ASSERT_NE(item, nullptr) << c.id;
    EXPECT_EQ(item->GetWidth(), c.width) << c.id;
    EXPECT_EQ(item->GetHeight(), c.height) << c.id;
    const CKTRect& b = item->GetBounds();
    EXPECT_TRUE(b.x == c.bounds.x && b.y == c.bounds.y && b.width == c.bounds.width &&
                b.height == c.bounds.height)
        << c.id << ": " << b.x << "," << b.y << " " << b.width << "x" << b.height;
  }
  // Flags 5 is 4 + 1, and the 4 gives this item row spans. HitTest then goes by the pixels of the
  // row.
  CDIBDC32* spans = store.GetItem(1, 0);
  EXPECT_EQ(spans->GetFlags(), 5u);
  EXPECT_EQ(spans->GetSliceX(), 7);
  EXPECT_EQ(spans->GetSliceY(), 9);
  // Row 28 lies below the bounds, which cover x 5 to 24 and y 4 to 19. The spans therefore accept
  // fainter pixels than the bounds do, and neither can be worked out from the other.
  EXPECT_TRUE(spans->HitTest(2, 28)) << "alpha 1 counts for the spans";
  EXPECT_FALSE(spans->HitTest(3, 28));
  // x = 4 and x = 5 are the two sides of the left edge in row 10, so a span that is off by one
  // fails one of the two checks.
  EXPECT_FALSE(spans->HitTest(4, 10));
  EXPECT_TRUE(spans->HitTest(5, 10));
  EXPECT_TRUE(store.GetItem(2, 0)->HitTest(0, 0)) << "no spans without flag 4";
  // QCF premultiplied (c x a / 256): red 255 at alpha 255 becomes 254.
  EXPECT_EQ(store.GetItem(3, 0)->GetDIB()->GetPixels()[0], 0xFF0000FEu);
}

TEST_F(StoreMessageTest, ANewPictureReplacesTheIdAndLengthZeroOnlyRemoves) {
  const std::string png = Fixture("store_square.png");
  Push(R"([{"code": 20110, "id": 8, "type": 2, "file": ")" + png + R"("},
           {"code": 20110, "id": 9, "type": 2, "file": ")" + png + R"("},
           {"code": 20110, "id": 8, "type": 2, "file": ")" + Fixture("store_tall.png") + R"("}])");
  // The old entry is taken out and the new one added at the end, so id 8 moves behind id 9 instead
  // of keeping its place.
  EXPECT_EQ(ItemIds(), (std::vector<uint32_t>{9, 8}));
  EXPECT_EQ(store.GetItem(8, 0)->GetHeight(), 200);
  Push(R"([{"code": 20110, "id": 8, "type": 2, "hex": ""}])");
  EXPECT_EQ(ItemIds(), (std::vector<uint32_t>{9}));
  EXPECT_EQ(store.GetQueuedItemCount(), 2) << "both pictures of id 8 wait for the UI thread";
  // Pictures that leave the table are only queued, so a pointer the UI thread got earlier stays
  // usable until this call; afterwards it must not be used.
  store.FlushDeferredDeletes();
  EXPECT_EQ(store.GetQueuedItemCount(), 0);
}

TEST_F(StoreMessageTest, BadImageMessagesAreRefusedWithoutSideEffectsBeyondTheDelete) {
  const std::string png = Fixture("store_square.png");
  // `desc` holds the JSON fields that follow the id, and `log` a text the report must contain;
  // null means that no text is checked.
  struct Case {
    const char* why;
    std::string desc;
    const char* log;
  } cases[] = {
      {"a length beyond the body", R"("type": 2, "hex": "0102", "length": 100000)", "announces 100000 bytes"},
      {"a length of 4 GB", R"("type": 2, "hex": "0102", "length": -1)", nullptr},
      {"JPEG bytes under the PNG type", R"("type": 2, "file": ")" + Fixture("store_photo.jpg") + "\"",
       "Load PNG failed"},
      {"an undecodable GIF", R"("type": 1, "hex": "4749463839610100")", "Load PNG failed"},
      {"a QCF cut short", R"("type": 10, "hex": "0400040001000100")", "Error in LoadQCF1"},
      {"a skin instance shorter than 20 bytes", R"("type": 11, "hex": "0100000002000000")",
       "Error in LoadQCF2"},
      {"a body cut inside the header", R"("type": 2, "hex": "", "cut": 6)", "ends inside its header"},
  };
  for (const Case& c : cases) {
    // Each row needs a good picture under id 12 first, since the message under test is expected to
    // remove it before its own picture is refused.
    Push(R"([{"code": 20110, "id": 12, "type": 2, "file": ")" + png + R"("}])");
    ASSERT_EQ(ItemIds(), std::vector<uint32_t>{12});
    // Opened after the good picture was pushed, so that the captured lines come from the message
    // under test.
    surftest::ReportCapture log;
    Push("[{\"code\": 20110, \"id\": 12, " + c.desc + "}]");
    EXPECT_TRUE(ItemIds().empty()) << c.why << ": the old item of the id is gone";
    if (c.log != nullptr) {
      EXPECT_TRUE(log.LogContains(c.log)) << c.why;
    }
  }
}

TEST_F(StoreMessageTest, FullTableIgnoresNewPicturesEvenForAnIdItHolds) {
  const std::string png = Fixture("store_square.png");
  std::string json = "[";
  // Distinct ids are needed to fill the table, because a repeated id would replace an entry
  // instead of adding one.
  for (int id = 1; id <= CGraphicStore::kMaxItems; ++id) {
    json += std::string(id > 1 ? "," : "") + R"({"code": 20110, "id": )" + std::to_string(id) +
            R"(, "type": 2, "file": ")" + png + "\"}";
  }
  Push(json + "]");
  ASSERT_EQ(store.GetItemCount(), CGraphicStore::kMaxItems);
  CDIBDC32* before = store.GetItem(7, 0);
  surftest::ReportCapture log;
  Push(R"([{"code": 20110, "id": 7, "type": 2, "file": ")" + Fixture("store_tall.png") + R"("},
           {"code": 20166, "id": 7, "hash": "00000000000000000000000000000007"}])");
  // The check for a full table has to come before the removal of the old item. The other way
  // round, id 7 would lose its picture and get no new one.
  EXPECT_EQ(store.GetItem(7, 0), before);
  EXPECT_TRUE(log.LogContains("GraphicStore is FULL!"));
  sessiontest::PeerPacket packet;
  // The hash is not in the cache, which is answered with a failure report when the table has room.
  // Here the full table must end the handling before the cache is asked, so the wait of 300 has to
  // run out.
  EXPECT_FALSE(NextSent(kCodeResourceLoadFailed, &packet, 300)) << "20166 is ignored quietly";
}

TEST_F(StoreMessageTest, HashedPushesAreCachedAndLoadedBack) {
  Push(R"([
    {"code": 20167, "id": 20, "type": 1, "hash": "aa000000000000000000000000000001", "file": ")" + Fixture("store_mark.gif") + R"("},
    {"code": 20167, "id": 21, "type": 2, "hash": "aa000000000000000000000000000002", "file": ")" + Fixture("store_bounds.png") + R"("}
  ])");
  bool ok = false;
  // The file is read by a separate Python reader, not by the viewer's own cache code, so a format
  // error made alike in writing and reading cannot hide. The file name is the hash in capitals.
  const std::string gifRecord = kttest::RunPython(
      "tools/fixtures/cache_files.py", {"--read", cacheDir.File("AA000000000000000000000000000001.res")}, &ok);
  ASSERT_TRUE(ok);
  // The record starts with the kind and the length, here 63 bytes, followed by the content.
  EXPECT_EQ(gifRecord.substr(0, 5), "4 63 ") << "kind 4 for GIF";
  const std::string pngRecord = kttest::RunPython(
      "tools/fixtures/cache_files.py", {"--read", cacheDir.File("AA000000000000000000000000000002.res")}, &ok);
  EXPECT_EQ(pngRecord.substr(0, 2), "2 ") << "kind 2 for the others";
  EXPECT_TRUE(store.GetItem(20, 0)->HasHash(std::vector<uint8_t>(16, 0).data())) << "the item keeps no hash";

  // A later session names the hashes only: the pictures come from the cache, with bounds,
  // but without row spans whatever the flags say.
  Push(R"([
    {"code": 20166, "id": 30, "flags": 5, "slices": [1, 2], "hash": "aa000000000000000000000000000002"},
    {"code": 20166, "id": 31, "hash": "aa000000000000000000000000000001"}
  ])");
  CDIBDC32* fromPng = store.GetItem(30, 0);
  ASSERT_NE(fromPng, nullptr);
  EXPECT_EQ(fromPng->GetBounds().x, 5);
  EXPECT_EQ(fromPng->GetBounds().width, 20);
  EXPECT_EQ(fromPng->GetSliceY(), 2);
  // Flags 5 asks for spans, as it does for a picture sent directly, but one loaded from the cache
  // gets none. The point (0, 0) therefore hits below, although the bounds start at x = 5.
  EXPECT_FALSE(fromPng->HasRowSpans());
  EXPECT_TRUE(fromPng->HitTest(0, 0));
  CDIBDC32* fromGif = store.GetItem(31, 0);
  ASSERT_NE(fromGif, nullptr);
  EXPECT_EQ(fromGif->GetBounds().x, 3);
}

TEST_F(StoreMessageTest, MissingOrBrokenCacheEntryIsReportedAndKeepsTheOlderItem) {
  Push(R"([{"code": 20110, "id": 40, "type": 2, "file": ")" + Fixture("store_square.png") + R"("}])");
  bool ok = false;
  // Plants an entry for the second hash with the PNG signature and one more byte: it is found and
  // read, but cannot be decoded.
  kttest::RunPythonWithInput("tools/fixtures/cache_files.py", {cacheDir.Path()},
                             R"([{"hash": "bb000000000000000000000000000002", "kind": 2, "hex": "89504e470d0a1a0a00"}])", &ok);
  ASSERT_TRUE(ok);
  // The first hash has no entry at all and the second has the broken one; both must lead to the
  // same two answers.
  const char* hashes[] = {"bb000000000000000000000000000001", "bb000000000000000000000000000002"};
  for (const char* hash : hashes) {
    Push(std::string(R"([{"code": 20166, "id": 40, "hash": ")") + hash + "\"}]");
    sessiontest::PeerPacket failed;
    ASSERT_TRUE(NextSent(kCodeResourceLoadFailed, &failed)) << hash;
    // The body is four zero bytes followed by the 16 bytes of the hash.
    ASSERT_EQ(failed.body.size(), 20u);
    EXPECT_EQ(kttest::ToHex(failed.body.data(), 4), "00000000");
    EXPECT_EQ(kttest::ToHex(failed.body.data() + 4, 16), hash);
    // Reads the very next packet instead of searching for a code, which fixes the order of the two
    // answers.
    sessiontest::PeerPacket missing;
    ASSERT_TRUE(sessiontest::PeerReadPacket(pair.peer, &missing));
    EXPECT_EQ(missing.code, kCodeGraphicLoadFailed) << "20270 right after 20243";
    // The id 40 is 0x28, sent with the low byte first.
    EXPECT_EQ(kttest::ToHex(missing.body.data(), missing.body.size()), "28000000");
    // Unlike a picture sent directly, a failed load by hash must not remove the old item: it is
    // taken out only once the new picture is there.
    EXPECT_EQ(store.GetItem(40, 0)->GetWidth(), 80) << "the older item stays";
  }
  EXPECT_FALSE(Exists(cacheDir.File("BB000000000000000000000000000002.res")))
      << "an entry that does not decode is deleted";
}

TEST_F(StoreMessageTest, DeleteAndClearTakeItemsUnderTheTreeLockAndKeepTemplates) {
  ReloadProbe* probe = new ReloadProbe(&wnd);
  wnd.AddChild(probe);
  const std::string png = Fixture("store_wide.png");
  Push(R"([{"code": 20110, "id": 50, "type": 2, "file": ")" + png + R"("},
           {"code": 20110, "id": 51, "type": 2, "file": ")" + png + R"("},
           {"code": 20173, "id": 60, "type": 10, "width": 12, "height": 6},
           {"code": 21143, "id": "0102030405060708090a0b0c0d0e0f10", "text": "void main(){}"}])");
  // The lookup itself changes the table: it appends the variant under the same id 50, behind 51.
  ASSERT_NE(store.GetItem(50, 100), nullptr);  // a resized variant of id 50
  EXPECT_EQ(ItemIds(), (std::vector<uint32_t>{50, 51, 50}));
  Push(R"([{"code": 20111, "id": 50}])");
  // The delete has to take out every entry of the id, the original and its variant, or a lookup
  // could still find the old picture in its resized form.
  EXPECT_EQ(ItemIds(), std::vector<uint32_t>{51});
  EXPECT_EQ(store.GetQueuedItemCount(), 2);
  Push(R"([{"code": 20112}])");
  EXPECT_TRUE(ItemIds().empty());
  EXPECT_EQ(store.GetProgramCount(), 0);
  EXPECT_EQ(store.GetTemplateCount(), 1) << "templates stay";
  EXPECT_EQ(probe->reloads, 1);
  // The first number of the skin is the id of its template, 60, and the last is the height. A
  // height of 0 takes the template's own, which gives 12 x 6.
  Push(R"([{"code": 20110, "id": 52, "type": 11, "skin": [60, 255, 65280, 255, 0]}])");
  ASSERT_NE(store.GetItem(52, 0), nullptr) << "a skin still finds its template";
  EXPECT_EQ(store.GetItem(52, 0)->GetWidth(), 12);
  EXPECT_EQ(store.GetItem(52, 0)->GetHeight(), 6);
}

TEST_F(StoreMessageTest, TemplatesAddReplaceDeleteClearAndStayWithinTheTable) {
  // Only x 1 to 8 and y 1 to 6 get a value, which leaves a border of zeros one pixel wide around
  // the picture.
  const std::vector<uint8_t> base = QCFBytes(10, 8, [](int x, int y) {
    return x >= 1 && y >= 1 && x < 9 && y < 7 ? 0x008000FFu : 0u;
  });
  const std::string baseHex = Hex(base);
  surftest::ReportCapture log;
  // Four templates, then three skins. Template 70 is complete, 71 has another type, 72 and 73
  // announce more bytes than they carry. Skins 80 and 81 use template 70 with heights 0 and 20,
  // and skin 82 names a template 99 that does not exist.
  Push(R"([{"code": 20173, "id": 70, "flags": 1, "xy": [3, 4], "type": 10, "base": ")" + baseHex +
       R"(", "width": 14, "height": 10, "shading": {"x": 2, "y": 1, "flags": 0}},
           {"code": 20173, "id": 71, "type": 9, "width": 5, "height": 5},
           {"code": 20173, "id": 72, "type": 10, "base": ")" + baseHex + R"(", "l1": 100000, "width": 5, "height": 5},
           {"code": 20173, "id": 73, "type": 10, "base": ")" + baseHex + R"(", "length": 999999, "width": 5, "height": 5},
           {"code": 20110, "id": 80, "type": 11, "skin": [70, 255, 16711680, 255, 0]},
           {"code": 20110, "id": 81, "type": 11, "skin": [70, 255, 16711680, 255, 20]},
           {"code": 20110, "id": 82, "type": 11, "skin": [99, 255, 16711680, 255, 0]}])");
  EXPECT_EQ(store.GetTemplateCount(), 2) << "70 and 71 (a wrong type is reported, not refused)";
  EXPECT_EQ(log.AssertionCount(), 1);
  EXPECT_TRUE(log.LogContains("Error in LoadPrimitive"));
  EXPECT_TRUE(log.LogContains("announces 999999 bytes"));
  EXPECT_TRUE(log.LogContains("Error in LoadQCF2:1"));
  ASSERT_NE(store.GetItem(80, 0), nullptr);
  EXPECT_EQ(store.GetItem(80, 0)->GetWidth(), 14);
  EXPECT_EQ(store.GetItem(80, 0)->GetHeight(), 10) << "height 0 takes the default";
  // A height other than 0 replaces the template's 10, so two skins of one template can differ in
  // size.
  EXPECT_EQ(store.GetItem(81, 0)->GetHeight(), 20);
  EXPECT_EQ(store.GetItem(82, 0), nullptr);
  const uint32_t* pixels = store.GetItem(80, 0)->GetDIB()->GetPixels();
  EXPECT_EQ(pixels[0], 0u) << "uncovered pixels stay transparent";
  // The index is row 4, column 6. Less the offset (2, 1), that is (4, 3) in the base picture,
  // inside its filled part. The row pitch is used because a row in memory may be longer than the
  // picture is wide.
  EXPECT_NE(store.GetItem(80, 0)->GetDIB()->GetPixels()[4 * store.GetItem(80, 0)->GetDIB()->GetRowPitch() + 6], 0u)
      << "the base picture, offset by (2, 1), covers the middle";

  Push(R"([{"code": 20174, "id": 70}])");
  EXPECT_EQ(store.GetTemplateCount(), 1);
  EXPECT_EQ(store.FindPrimitive(70), nullptr);
  Push(R"([{"code": 20175}])");
  EXPECT_EQ(store.GetTemplateCount(), 0);

  std::string json = "[";
  // One id more than the table holds, all different, so that no message replaces an earlier
  // template.
  for (int id = 1; id <= CGraphicStore::kMaxTemplates + 1; ++id) {
    json += std::string(id > 1 ? "," : "") + R"({"code": 20173, "id": )" + std::to_string(id) +
            R"(, "type": 10, "width": 4, "height": 4})";
  }
  Push(json + "]");
  EXPECT_EQ(store.GetTemplateCount(), CGraphicStore::kMaxTemplates) << "a 513th is refused";
}

TEST_F(StoreMessageTest, PushedResourcesGoToTheCacheByKindAndOverlongOnesAllocateNothing) {
  // The last two announce -1 and 2147483647 bytes but carry two. The length has to be checked
  // against the body before any memory is reserved for it.
  Push(R"([
    {"code": 20186, "kind": 2, "hash": "cc000000000000000000000000000001", "hex": "ffd8ffe0"},
    {"code": 20186, "kind": 5, "hash": "cc000000000000000000000000000002", "hex": "89504e47"},
    {"code": 20186, "kind": 7, "hash": "cc000000000000000000000000000003", "hex": "01020304050607"},
    {"code": 20186, "kind": 2, "hash": "cc000000000000000000000000000004", "hex": "0102", "length": -1},
    {"code": 20186, "kind": 2, "hash": "cc000000000000000000000000000005", "hex": "0102", "length": 2147483647}
  ])");
  // The kind in the message is not the kind in the file: 2 is stored as 3, 5 as 2 and 7 as 0. Each
  // record reads as kind, length and bytes.
  const struct {
    const char* file;
    const char* record;
  } expect[] = {{"CC000000000000000000000000000001.res", "3 4 ffd8ffe0"},
                {"CC000000000000000000000000000002.res", "2 4 89504e47"},
                {"CC000000000000000000000000000003.res", "0 7 01020304050607"}};
  for (const auto& e : expect) {
    bool ok = false;
    std::string record = kttest::RunPython("tools/fixtures/cache_files.py", {"--read", cacheDir.File(e.file)}, &ok);
    ASSERT_TRUE(ok) << e.file;
    EXPECT_EQ(record.substr(0, record.find('\n')), e.record);
  }
  EXPECT_FALSE(Exists(cacheDir.File("CC000000000000000000000000000004.res")));
  EXPECT_FALSE(Exists(cacheDir.File("CC000000000000000000000000000005.res")));
  EXPECT_TRUE(ItemIds().empty()) << "a pushed resource makes no item";
}

TEST_F(StoreMessageTest, GLSLProgramsReplaceByIdAtTheTailAndBadRecordsKeepTheOldOne) {
  const std::string longName(40, 'n');
  // The third record replaces the first. The last four all name id 2 and must be refused: 257
  // parameters, a text of 256001 bytes, a text of 200000 bytes with one present, and 3 parameters
  // with one present.
  Push(R"([
    {"code": 21143, "id": "01000000000000000000000000000000", "params": [["speed", "12"], [")" + longName + R"(", "abcdefghijklmnopqrstuvwxyz0123456789"]], "text": "void main() {}"},
    {"code": 21143, "id": "02000000000000000000000000000000", "params": [], "text": ""},
    {"code": 21143, "id": "01000000000000000000000000000000", "params": [["speed", "-7"]], "text": "void main() { gl_FragColor = vec4(1.0); }"},
    {"code": 21143, "id": "02000000000000000000000000000000", "params": [], "count": 257, "text": "x"},
    {"code": 21143, "id": "02000000000000000000000000000000", "params": [], "text": "x", "text_length": 256001},
    {"code": 21143, "id": "02000000000000000000000000000000", "params": [], "text": "x", "text_length": 200000},
    {"code": 21143, "id": "02000000000000000000000000000000", "params": [["a", "1"]], "count": 3, "text": "x"}
  ])");
  ASSERT_EQ(store.GetProgramCount(), 2);
  uint8_t id1[16] = {1};
  uint8_t id2[16] = {2};
  // Id 1 was stored first but moved behind id 2 when it was replaced, which leaves id 2 at index
  // 0.
  EXPECT_EQ(store.GetProgramAt(0), store.FindGLSLProgram(id2)) << "the older record of id 2 stays";
  const CGLSLProgRef newer = store.GetProgramAt(1);
  ASSERT_EQ(newer, store.FindGLSLProgram(id1)) << "the replacement goes to the tail";
  EXPECT_STREQ(newer->GetText(), "void main() { gl_FragColor = vec4(1.0); }");
  EXPECT_EQ(newer->GetParamInt("speed"), -7);
  // A missing parameter and one with the value 0 both read as 0; only FindParam, which gives null,
  // tells them apart.
  EXPECT_EQ(newer->GetParamInt("missing"), 0);
  EXPECT_EQ(newer->FindParam("missing"), nullptr);

  Push(R"([{"code": 21143, "id": "03000000000000000000000000000000", "params": [[")" + longName +
       R"(", "abcdefghijklmnopqrstuvwxyz0123456789"]], "text": "t"}])");
  uint8_t id3[16] = {3};
  const CGLSLProgRef cut = store.FindGLSLProgram(id3);
  ASSERT_NE(cut, nullptr);
  // Names and values are both cut to 31 characters: the name from 40, the value from 36, which
  // ends it at "01234". A lookup has to use the cut name.
  EXPECT_EQ(std::string(cut->GetParamName(0)), std::string(31, 'n'));
  EXPECT_STREQ(cut->FindParam(std::string(31, 'n').c_str()), "abcdefghijklmnopqrstuvwxyz01234");
}

}  // namespace
