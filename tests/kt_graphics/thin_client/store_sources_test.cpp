// The configurator's store items keep the data they came from and decode it again after
// a lost GL context; scaled copies decode from it; damaged sources leave the item empty.
// The viewer keeps no sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "dibdc.h"
#include "dibdc32.h"
#include "gl_test_env.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "qcf.h"
#include "resource_cache.h"
#include "store_test_messages.h"
#include "test_support.h"
#include "variant_scope.h"

namespace {

using namespace storetest;

std::vector<uint32_t> Pixels(CKTDibDC* dib) {
  std::vector<uint32_t> out;
  if (dib == nullptr) return out;
  for (int y = 0; y < dib->GetHeight(); ++y) {
    for (int x = 0; x < dib->GetWidth(); ++x) {
      out.push_back(dib->GetPixels()[static_cast<int64_t>(y) * dib->GetRowPitch() + x]);
    }
  }
  return out;
}

class StoreSourceTest : public kttest::GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    store.SetResourceManager(&cache);
  }
  void Handle(CKTMSG msg) {
    CKTMSG copy(msg);
    store.HandleMessage(&copy);
  }
  // One item of every source kind: PNG (1), GIF (2), QCF (3), skin instance (4), a digest
  // of a cached GIF (5) and of a cached PNG (6).
  void PushEveryKind() {
    const Bytes png = BuiltinPNG(121);
    Handle(AddMessage(1, 2, png));
    Handle(AddMessage(2, 1, PillowGIF(dir, 40, 30)));
    Handle(AddMessage(3, 10, QCF(6, 5, [](int x, int y) { return 0xFF000000u | (x * 40 + y); })));
    Handle(TemplateMessage(0x55));
    Bytes instance;
    for (uint32_t field : {0x55u, 0xFF0000FFu, 0xFF00FF00u, 255u, 12u}) PutLE32(&instance, field);
    Handle(AddMessage(4, 11, instance));
    Handle(AddMessage(5, 1, PillowGIF(dir, 9, 7), kGifDigest));
    Handle(LoadMessage(5, kGifDigest));
    Handle(AddMessage(6, 2, png, kPngDigest));
    Handle(LoadMessage(6, kPngDigest));
  }

  kttest::TempDir dir;
  kttest::TempDir cacheDir;
  CResourceManager cache{cacheDir.Path()};
  CGraphicStore store;
};

// The context-loss sequence on the store: every pushed item comes back from its source,
// decoded as it first was; an evicted digest and a FindItemByHash item stay empty.
TEST_F(StoreSourceTest, TheConfiguratorsItemsDecodeAgainAfterAContextLoss) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  PushEveryKind();
  ASSERT_EQ(store.GetItemCount(), 6);
  const Bytes png = BuiltinPNG(121);
  ASSERT_TRUE(cache.Store(kFoundDigest, CResourceManager::kKindPNG, png.data(),
                          static_cast<int>(png.size())));
  CDIBDC32* found = store.FindItemByHash(kFoundDigest);
  ASSERT_NE(found, nullptr);
  EXPECT_FALSE(found->HasSource()) << "items found by hash keep no source";

  struct Expect {
    uint32_t id;
    int kind;
  } expects[] = {{1, CDIBDC32::kSourcePNG},  {2, CDIBDC32::kSourceGIF},
                 {3, CDIBDC32::kSourceQCF},  {4, CDIBDC32::kSourceSkin},
                 {5, CDIBDC32::kSourceDigest}, {6, CDIBDC32::kSourceDigest}};
  std::vector<std::vector<uint32_t>> first;
  for (const Expect& e : expects) {
    CDIBDC32* item = store.GetItem(e.id, 0);
    ASSERT_NE(item, nullptr) << e.id;
    EXPECT_TRUE(item->HasSource()) << e.id;
    EXPECT_EQ(item->GetSourceKind(), e.kind) << e.id;
    first.push_back(Pixels(item->GetDIB()));
    ASSERT_FALSE(first.back().empty()) << e.id;
    ASSERT_NE(item->GetGLDIB(), nullptr) << e.id;
    EXPECT_FALSE(item->HasPixels()) << e.id << ": the upload frees the pixels";
  }
  EXPECT_EQ(store.GetItem(1, 0)->GetSource(), png);
  EXPECT_EQ(store.GetItem(5, 0)->GetSource(), Bytes(kGifDigest, kGifDigest + 16));
  ASSERT_NE(found->GetGLDIB(), nullptr);
  cache.Delete(kPngDigest);

  store.OnGLContextLost();
  store.OnGLContextRestore();
  for (size_t i = 0; i < std::size(expects); ++i) {
    CDIBDC32* item = store.GetItem(expects[i].id, 0);
    if (expects[i].id == 6) {
      EXPECT_FALSE(item->HasPixels()) << "the digest left the cache: the item stays empty";
      EXPECT_EQ(item->GetGLDIB(), nullptr);
      continue;
    }
    EXPECT_EQ(Pixels(item->GetDIB()), first[i]) << "item " << expects[i].id;
    EXPECT_NE(item->GetGLDIB(), nullptr) << expects[i].id;
  }
  EXPECT_FALSE(found->HasPixels());
  EXPECT_EQ(found->GetGLDIB(), nullptr);
  // A second loss (a context that could not be made at once) finds the same sources.
  store.OnGLContextLost();
  store.OnGLContextRestore();
  EXPECT_TRUE(store.GetItem(2, 0)->HasPixels());
}

TEST_F(StoreSourceTest, TheViewerKeepsNoSourceAndItsItemsStayEmptyAfterALoss) {
  PushEveryKind();
  ASSERT_EQ(store.GetItemCount(), 6);
  for (uint32_t id = 1; id <= 6; ++id) {
    CDIBDC32* item = store.GetItem(id, 0);
    EXPECT_FALSE(item->HasSource()) << id;
    ASSERT_NE(item->GetGLDIB(), nullptr);
  }
  store.OnGLContextLost();
  store.OnGLContextRestore();
  for (uint32_t id = 1; id <= 6; ++id) EXPECT_FALSE(store.GetItem(id, 0)->HasPixels()) << id;
  EXPECT_EQ(store.GetItem(1, 20), store.GetItem(1, 0)) << "no scaled copy after the upload";
}

// After the upload a scaled copy decodes the source again (PNG, GIF, digests; not QCF or
// skin instances) and carries the same source.
TEST_F(StoreSourceTest, ScaledCopiesDecodeFromTheSourceAfterTheUpload) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  PushEveryKind();
  for (uint32_t id : {1u, 2u, 3u, 4u, 5u}) ASSERT_NE(store.GetItem(id, 0)->GetGLDIB(), nullptr);
  struct Case {
    uint32_t id;
    bool scaled;
  } cases[] = {{1, true}, {2, true}, {3, false}, {4, false}, {5, true}};
  for (const Case& c : cases) {
    CDIBDC32* item = store.GetItem(c.id, 0);
    CDIBDC32* copy = store.GetItem(c.id, 4);
    ASSERT_NE(copy, nullptr) << c.id;
    EXPECT_EQ(copy != item, c.scaled) << c.id;
    if (!c.scaled) continue;
    EXPECT_TRUE(copy->HasSizeKey(4));
    EXPECT_EQ(std::max(copy->GetWidth(), copy->GetHeight()), 4) << c.id;
    EXPECT_EQ(copy->GetSource(), item->GetSource()) << c.id;
    EXPECT_EQ(copy->GetSourceKind(), item->GetSourceKind()) << c.id;
  }
}

// Damaged sources of every kind leave the item empty, reading nothing past their bytes
// (the sanitizer watches); a digest that is not 16 bytes is reported and not decoded.
TEST_F(StoreSourceTest, DamagedSourcesLeaveTheItemEmpty) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  Handle(TemplateMessage(0x55));
  const Bytes png = BuiltinPNG(121);
  const Bytes gif = PillowGIF(dir, 8, 8);
  const Bytes qcf = QCF(6, 5, [](int, int) { return 0xFF00FF00u; });
  Bytes skin;
  for (uint32_t field : {0x55u, 1u, 2u, 3u, 12u}) PutLE32(&skin, field);
  struct Case {
    const char* why;
    Bytes bytes;
    int kind;
    int reports;
  } cases[] = {
      {"a PNG cut in half", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)),
       CDIBDC32::kSourcePNG, 0},
      {"GIF bytes as a PNG", gif, CDIBDC32::kSourcePNG, 0},
      {"a GIF cut after its header", Bytes(gif.begin(), gif.begin() + 13), CDIBDC32::kSourceGIF, 0},
      {"a QCF cut short", Bytes(qcf.begin(), qcf.begin() + 6), CDIBDC32::kSourceQCF, 0},
      {"a skin instance of 19 bytes", Bytes(skin.begin(), skin.begin() + 19), CDIBDC32::kSourceSkin, 0},
      {"a skin instance of a missing template", [] { Bytes b(20, 0); b[0] = 0x77; return b; }(),
       CDIBDC32::kSourceSkin, 0},
      {"a digest of 15 bytes", Bytes(kGifDigest, kGifDigest + 15), CDIBDC32::kSourceDigest, 1},
      {"a digest of 17 bytes", Bytes(17, 1), CDIBDC32::kSourceDigest, 1},
      {"a digest the cache does not hold", Bytes(kFoundDigest, kFoundDigest + 16),
       CDIBDC32::kSourceDigest, 0},
      {"an unknown kind", png, 9, 0},
  };
  for (const Case& c : cases) {
    kttest::ReportRecorder reports;
    CDIBDC32* item = new CDIBDC32(nullptr);
    item->SetSource(c.bytes.data(), static_cast<int>(c.bytes.size()), c.kind);
    item->LoadDeferred();
    EXPECT_FALSE(item->HasPixels()) << c.why;
    EXPECT_EQ(item->CreateResized(2), nullptr) << c.why;
    EXPECT_EQ(reports.AssertionCount(), c.reports) << c.why;
    item->Release();
  }
  // The same item with a sound source decodes.
  CDIBDC32* item = new CDIBDC32(nullptr);
  item->SetSource(skin.data(), static_cast<int>(skin.size()), CDIBDC32::kSourceSkin);
  item->LoadDeferred();
  EXPECT_TRUE(item->HasPixels());
  EXPECT_EQ(item->GetWidth(), 30);
  item->Release();
}

}  // namespace
