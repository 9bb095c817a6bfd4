// Store items (bounds, row spans, hit tests, resized variants), skin templates and the QCF
// loaders, the store's item lookups, built-in images and its item, render-object and
// decoder queues.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "alphadib.h"
#include "builtin_images.h"
#include "dibdc.h"
#include "dibdc32.h"
#include "dibprimitive.h"
#include "gl_es.h"
#include "gl_test_env.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "qcf.h"
#include "render_object.h"
#include "ui_thread.h"
#include "video_decoder.h"

namespace {

// Joins before it returns, so work may capture the caller's locals by reference, and the checks
// after the call see its finished effects.
void RunOffUIThread(const std::function<void()>& work) { std::thread(work).join(); }

CAlphaDIB* Picture(int width, int height, uint32_t fill = 0) {
  CAlphaDIB* dib = new CAlphaDIB(width, height);
  dib->FillPixels(fill);
  return dib;
}

// The row pitch counts pixels, not bytes, and may be larger than the width. The product is widened
// to 64 bits before the multiplication, so it cannot overflow an int.
void SetPixel(CKTDibDC* dib, int x, int y, uint32_t value) {
  dib->GetPixels()[static_cast<int64_t>(y) * dib->GetRowPitch() + x] = value;
}

// A new item starts with one reference, which belongs to the caller; one Release gives it up.
CDIBDC32* Item(CKTDibDC* pixels, uint32_t id = 1) {
  CDIBDC32* item = new CDIBDC32(pixels);
  item->SetId(id);
  return item;
}

// Items are counted, so the smart pointer gives up its reference instead of deleting; another
// holder can keep the item alive after the pointer is gone.
struct ItemDeleter {
  void operator()(CDIBDC32* item) const { item->Release(); }
};
using ItemPtr = std::unique_ptr<CDIBDC32, ItemDeleter>;

// A pixel counts as visible from alpha 16 on, and a picture without such a pixel keeps its full
// size. In the box case (2,1) and (7,4) count and (9,5) with alpha 15 does not, so the width is 7
// - 2 + 1 = 6 and the height 4 - 1 + 1 = 4.
TEST(StoreItem, OpaqueBoundsCountAlphaFromSixteen) {
  struct Case {
    const char* why;
    int width, height;
    std::vector<std::array<int, 3>> pixels;  // x, y, alpha
    CKTRect expect;
  } cases[] = {
      {"alpha 8 is not visible: the whole picture stays", 1, 1, {{0, 0, 8}}, CKTRect(0, 0, 1, 1)},
      {"alpha 16 is visible", 1, 1, {{0, 0, 16}}, CKTRect(0, 0, 1, 1)},
      {"nothing visible keeps the whole picture", 10, 6, {{3, 3, 15}}, CKTRect(0, 0, 10, 6)},
      {"the box of the visible pixels", 10, 6, {{2, 1, 255}, {7, 4, 16}, {9, 5, 15}},
       CKTRect(2, 1, 6, 4)},
      {"a single pixel in a corner", 8, 8, {{7, 7, 200}}, CKTRect(7, 7, 1, 1)},
  };
  for (const Case& c : cases) {
    CAlphaDIB* dib = Picture(c.width, c.height);
    // Alpha sits in the top byte of a pixel; the colour bits stay 0, so the bounds can come from
    // alpha alone.
    for (const auto& p : c.pixels) SetPixel(dib, p[0], p[1], static_cast<uint32_t>(p[2]) << 24);
    ItemPtr item(Item(dib));
    item->ComputeOpaqueBounds();
    const CKTRect& b = item->GetBounds();
    EXPECT_EQ(b.x, c.expect.x) << c.why;
    EXPECT_EQ(b.y, c.expect.y) << c.why;
    EXPECT_EQ(b.width, c.expect.width) << c.why;
    EXPECT_EQ(b.height, c.expect.height) << c.why;
  }
}

// Each row keeps one span from its first to its last covered pixel. Row 0 has only x = 5, row 1
// has nothing and never hits, and row 2 runs from 2 to 9, so the empty pixel at 6 hits as well.
// Rows above and below the picture miss.
TEST(StoreItem, RowSpansHitOnlyBetweenFirstAndLastCoveredPixel) {
  CAlphaDIB* dib = Picture(12, 3);
  SetPixel(dib, 5, 0, 0x01000000);  // alpha 1: below the bounds threshold, still a span
  SetPixel(dib, 2, 2, 0xFF000000);
  SetPixel(dib, 9, 2, 0x80000000);
  ItemPtr item(Item(dib));
  // Before the spans are built even a point far outside the 12 x 3 picture hits, so this check has
  // to come before BuildRowSpans.
  EXPECT_TRUE(item->HitTest(100, 100)) << "without spans every point hits";
  item->BuildRowSpans();
  ASSERT_TRUE(item->HasRowSpans());
  struct Case {
    int x, y;
    bool hit;
  } cases[] = {{5, 0, true}, {4, 0, false}, {6, 0, false}, {0, 1, false}, {11, 1, false},
               {2, 2, true}, {9, 2, true}, {6, 2, true}, {10, 2, false},
               {5, -1, false}, {5, 3, false}};
  for (const Case& c : cases) EXPECT_EQ(item->HitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
}

// The longer side becomes the size and the other side follows in proportion: 200 x 50 to 100 gives
// 50 * 100 / 200 = 25 for the height. There is no variant when the size is 0 or not below the
// longer side, so 80 x 80 to 80 makes none and nothing is ever enlarged.
TEST(StoreItem, ResizedVariantShrinksTheLongerSideToTheSize) {
  struct Case {
    int width, height, size;
    int expectWidth, expectHeight;  // 0: no variant
  } cases[] = {{200, 50, 100, 100, 25}, {50, 200, 100, 25, 100}, {80, 80, 100, 0, 0},
               {80, 80, 80, 0, 0}, {80, 80, 40, 40, 40}, {200, 50, 0, 0, 0}};
  for (const Case& c : cases) {
    ItemPtr item(Item(Picture(c.width, c.height, 0xFF102030), 7));
    ItemPtr variant(item->CreateResized(c.size));
    if (c.expectWidth == 0) {
      EXPECT_EQ(variant, nullptr) << c.width << "x" << c.height << " to " << c.size;
      continue;
    }
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(variant->GetWidth(), c.expectWidth);
    EXPECT_EQ(variant->GetHeight(), c.expectHeight);
    EXPECT_EQ(variant->GetId(), 7u);
    // The variant keeps the id of its item, so the size key is what tells the two apart in a
    // lookup.
    EXPECT_TRUE(variant->HasSizeKey(c.size));
    EXPECT_FALSE(item->HasSizeKey(c.size));
  }
}

// Each thread gives back every reference it takes, 40,000 pairs in all, so the count has to end at
// 1. A lost update would leave another number or release the item while threads still use it. The
// last Release returns 0, and the item must not be touched after it.
TEST(StoreItem, CountIsSharedSafelyAcrossThreads) {
  CDIBDC32* item = Item(Picture(2, 2));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([item] {
      for (int i = 0; i < 10000; ++i) {
        item->AddRef();
        item->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(item->GetRefCount(), 1);
  EXPECT_EQ(item->Release(), 0);
}

// ---- skin templates and the QCF loaders ----

std::vector<uint8_t> QCF(int width, int height, const std::function<uint32_t(int, int)>& pixel) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = pixel(x, y);
  }
  std::vector<uint8_t> out;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one. A failed encoding marks the test as failed and the helper still returns what
  // is in out.
  EXPECT_TRUE(QCFEncode(pixels.data(), width, height, width, 0, &out));
  return out;
}

// Builds a template blob: four 32-bit fields (length of the base, length of the overlay, width,
// height), then the two pictures. A negative l1 or l2 stands for the true length; the parameters
// are 64 bits wide so that a false length such as 0xFFFFFFF0 stays positive and is written as it
// is.
std::vector<uint8_t> Blob(const std::vector<uint8_t>& base, const std::vector<uint8_t>& overlay,
                          uint32_t width, uint32_t height, int64_t l1 = -1, int64_t l2 = -1) {
  std::vector<uint8_t> blob(16);
  const uint32_t fields[4] = {static_cast<uint32_t>(l1 < 0 ? base.size() : l1),
                              static_cast<uint32_t>(l2 < 0 ? overlay.size() : l2), width, height};
  for (int i = 0; i < 4; ++i) {
    // The low byte goes first, whatever the machine's own order: a width of 30 becomes 1E 00 00
    // 00.
    for (int b = 0; b < 4; ++b) blob[static_cast<size_t>(4 * i + b)] = static_cast<uint8_t>(fields[i] >> (8 * b));
  }
  blob.insert(blob.end(), base.begin(), base.end());
  blob.insert(blob.end(), overlay.begin(), overlay.end());
  return blob;
}

// A shading template: covered (coverage 255) inside a 2-pixel margin, highlight weight in
// bits 16-23.
uint32_t TemplatePixel(int x, int y, int width, int height) {
  // For 8 x 8 this covers x and y from 2 to 5, 16 pixels; a picture of 4 pixels or fewer in either
  // direction has no covered area.
  const bool inside = x >= 2 && y >= 2 && x < width - 2 && y < height - 2;
  return inside ? 0x00800000u | 0xFFu : 0u;
}

// The fields have to be written in the order and widths ReadShading takes them: three 16-bit
// values, the 32-bit flags, five more 16-bit values. Everything except the flags is 0, and the
// message is rewound so that reading starts at the first field.
CKTMSG ShadingBlock(uint32_t flags) {
  CKTMSG msg(0, 0, 0, 0);
  msg.WriteU16(0);
  msg.WriteU16(0);
  msg.WriteU16(0);
  msg.WriteI32(static_cast<int32_t>(flags));
  for (int i = 0; i < 5; ++i) msg.WriteU16(0);
  msg.Rewind();
  return msg;
}

// Copies only the visible pixels, row after row, and leaves out any padding at the row ends, so
// two pictures can be compared as plain vectors and element 0 is the top left pixel.
std::vector<uint32_t> Pixels(CKTDibDC* dib) {
  std::vector<uint32_t> out;
  for (int y = 0; y < dib->GetHeight(); ++y) {
    for (int x = 0; x < dib->GetWidth(); ++x) {
      out.push_back(dib->GetPixels()[static_cast<int64_t>(y) * dib->GetRowPitch() + x]);
    }
  }
  return out;
}

bool AllZero(const std::vector<uint32_t>& pixels) {
  for (uint32_t p : pixels) {
    if (p != 0) return false;
  }
  return true;
}

// Both picture lengths are 0, which is a valid template: only its size is used. A height of 0 or
// below means the template's own height of 12, a positive one replaces it, and the width stays 30
// in each case.
TEST(SkinTemplate, BlobWithoutPicturesGivesTransparentInstancesOfTheTemplateWidth) {
  CDIBPrimitive primitive;
  const std::vector<uint8_t> blob = Blob({}, {}, 30, 12);
  ASSERT_TRUE(primitive.Load(blob.data(), blob.size()));
  CKTMSG shading = ShadingBlock(0);
  primitive.ReadShading(&shading);
  struct Case {
    int height, expectHeight;
  } cases[] = {{0, 12}, {-5, 12}, {7, 7}};
  for (const Case& c : cases) {
    std::unique_ptr<CAlphaDIB> instance(primitive.Instantiate(0xFF0000, 0x00FF00, 255, c.height));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetWidth(), 30);
    EXPECT_EQ(instance->GetHeight(), c.expectHeight) << "height " << c.height;
    EXPECT_TRUE(AllZero(Pixels(instance.get())));
  }
}

TEST(SkinTemplate, PicturesPastTheBlobAreRefused) {
  const std::vector<uint8_t> base = QCF(8, 8, [](int x, int y) { return TemplatePixel(x, y, 8, 8); });
  // A one-pixel picture whose header announces 4096 x 4096: its end code comes at once,
  // and 64 MB would be taken for what its bytes cannot paint.
  std::vector<uint8_t> huge = QCF(1, 1, [](int, int) { return 0xFF000000u; });
  // The picture's first four bytes are its width and height, 16 bits each with the low byte first,
  // so 00 10 reads as 0x1000 = 4096.
  huge[0] = 0x00;
  huge[1] = 0x10;
  huge[2] = 0x00;
  huge[3] = 0x10;
  // The large lengths are chosen to pass a check made in 32 bits: 0x80000000 twice adds up to 0,
  // and 0xFFFFFFF0 plus the 16 header bytes is 0 as well. The sums have to be made in a wider
  // type, or subtracted from the blob's length.
  struct Case {
    const char* why;
    std::vector<uint8_t> blob;
    bool ok;
  } cases[] = {
      {"exact lengths", Blob(base, base, 8, 8), true},
      {"L1 one past the blob", Blob(base, {}, 8, 8, static_cast<int64_t>(base.size()) + 1), false},
      {"L2 past the blob", Blob(base, {}, 8, 8, -1, 4), false},
      {"L1 near 4 GB", Blob(base, {}, 8, 8, 0xFFFFFFF0), false},
      {"L1 + L2 wrap 32 bits", Blob(base, base, 8, 8, 0x80000000, 0x80000000), false},
      {"a header cut short", std::vector<uint8_t>(12, 0), false},
      {"a picture that does not decode", Blob({1, 2, 3, 4, 5, 6, 7, 8}, {}, 8, 8), false},
      {"4096 x 4096 announced by a few bytes", Blob(huge, {}, 8, 8), false},
  };
  for (const Case& c : cases) {
    CDIBPrimitive primitive;
    EXPECT_EQ(primitive.Load(c.blob.data(), c.blob.size()), c.ok) << c.why;
  }
}

TEST(SkinTemplate, SolidFlagIgnoresTheColoursAndShadingUsesThem) {
  const std::vector<uint8_t> base = QCF(16, 10, [](int x, int y) { return TemplatePixel(x, y, 16, 10); });
  const std::vector<uint8_t> blob = Blob(base, {}, 16, 10);
  // The same blob is drawn with and without the solid flag, and each time two instances are made
  // that differ only in their colours. Whether the pictures differ then shows whether the colours
  // were used.
  for (uint32_t flags : {0u, CDIBPrimitive::kShadeSolid}) {
    CDIBPrimitive primitive;
    ASSERT_TRUE(primitive.Load(blob.data(), blob.size()));
    CKTMSG shading = ShadingBlock(flags);
    primitive.ReadShading(&shading);
    std::unique_ptr<CAlphaDIB> red(primitive.Instantiate(0x0000FF, 0x000080, 255, 0));
    std::unique_ptr<CAlphaDIB> blue(primitive.Instantiate(0xFF0000, 0x800000, 255, 0));
    ASSERT_NE(red, nullptr);
    ASSERT_NE(blue, nullptr);
    const std::vector<uint32_t> a = Pixels(red.get());
    EXPECT_FALSE(AllZero(a)) << "the base picture paints the covered area";
    // Pixel 0 lies in the 2-pixel margin, where the template has coverage 0.
    EXPECT_EQ(a[0], 0u) << "outside the template stays transparent";
    if (flags == 0) {
      EXPECT_NE(a, Pixels(blue.get())) << "shading takes colour 1 and colour 2";
    } else {
      EXPECT_EQ(a, Pixels(blue.get())) << "the one-colour drawing uses neither colour";
    }
  }
}

// Load accepts an overlay without a base and keeps it, but Instantiate draws nothing from it: the
// result has the template's size and is fully transparent.
TEST(SkinTemplate, OverlayWithoutBasePictureIsNotCopied) {
  const std::vector<uint8_t> overlay = QCF(8, 8, [](int, int) { return 0xFF00FF00u; });
  const std::vector<uint8_t> blob = Blob({}, overlay, 8, 8);
  CDIBPrimitive primitive;
  ASSERT_TRUE(primitive.Load(blob.data(), blob.size()));
  EXPECT_FALSE(primitive.HasBase());
  EXPECT_TRUE(primitive.HasOverlay());
  std::unique_ptr<CAlphaDIB> instance(primitive.Instantiate(1, 2, 255, 0));
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(AllZero(Pixels(instance.get())));
}

TEST(SkinTemplate, OverlayCopiesBits16To23AsGrey) {
  // Base covers nothing; the overlay's copy shows through unshaded.
  const std::vector<uint8_t> base = QCF(6, 4, [](int, int) { return 0u; });
  // Bits 16 to 23 hold 0x5A, and that byte is what all three colours receive. The 0x33 in the low
  // byte must not show up, and the alpha is 0xFF, so the result is 0xFF5A5A5A.
  const std::vector<uint8_t> overlay = QCF(6, 4, [](int, int) { return 0xFF5A0033u; });
  const std::vector<uint8_t> blob = Blob(base, overlay, 6, 4);
  CDIBPrimitive primitive;
  ASSERT_TRUE(primitive.Load(blob.data(), blob.size()));
  CKTMSG shading = ShadingBlock(0);
  primitive.ReadShading(&shading);
  std::unique_ptr<CAlphaDIB> instance(primitive.Instantiate(1, 2, 255, 0));
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(Pixels(instance.get())[0], 0xFF5A5A5Au);
}

TEST(QCFItems, TypeTenPremultipliesAndBadDataIsRefused) {
  // The first column is half transparent, with alpha 0x80 = 128. Its low colour byte 0x32 = 50
  // becomes 50 * 128 / 256 = 25 once it is multiplied, while alpha itself stays as it was.
  const std::vector<uint8_t> qcf = QCF(4, 3, [](int x, int) { return x == 0 ? 0x80C86432u : 0xFF000000u; });
  ItemPtr item(LoadQCF1(qcf.data(), qcf.size()));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetWidth(), 4);
  EXPECT_EQ(item->GetHeight(), 3);
  const uint32_t pixel = item->GetDIB()->GetPixels()[0];
  EXPECT_EQ(pixel >> 24, 0x80u);
  EXPECT_EQ(pixel & 0xFF, 0x32u * 0x80 / 256) << "colour bytes multiplied by alpha";
  std::vector<uint8_t> cut(qcf.begin(), qcf.begin() + static_cast<std::ptrdiff_t>(qcf.size() / 2));
  // Set up before the first bad picture, so that the reports of all the refusals below are caught.
  kttest::ReportRecorder reports;
  EXPECT_EQ(LoadQCF1(cut.data(), cut.size()), nullptr);
  // Three bytes cannot even hold the width and the height, so the length has to be checked before
  // the header is read.
  EXPECT_EQ(LoadQCF1(qcf.data(), 3), nullptr);
  // 4096 x 4096 announced: far more than the bytes can paint.
  std::vector<uint8_t> huge = qcf;
  huge[0] = 0x00;
  huge[1] = 0x10;
  huge[2] = 0x00;
  huge[3] = 0x10;
  EXPECT_EQ(LoadQCF1(huge.data(), huge.size()), nullptr);
  EXPECT_TRUE(reports.LogContains("Error in LoadQCF1"));
}

// An instance is five 32-bit values, 20 bytes. With the full 20 bytes the load fails because the
// store is empty and holds no template; with 19 it fails because the last value is incomplete.
TEST(QCFItems, SkinInstanceFindsItsTemplateAndShortInstancesAreRefused) {
  CGraphicStore store;
  kttest::ReportRecorder reports;
  uint8_t instance[20] = {};
  const uint32_t fields[5] = {0x55, 0xFF, 0xFF00, 255, 0};
  for (int i = 0; i < 5; ++i) {
    for (int b = 0; b < 4; ++b) instance[4 * i + b] = static_cast<uint8_t>(fields[i] >> (8 * b));
  }
  EXPECT_EQ(LoadQCF2(&store, instance, sizeof(instance)), nullptr);
  EXPECT_TRUE(reports.LogContains("Error in LoadQCF2:1"));
  EXPECT_EQ(LoadQCF2(&store, instance, 19), nullptr);
}

// ---- the store's lookups and built-in images ----

// An AddGraphicStore message of a PNG, as the table is filled in the program.
CKTMSG AddMessage(uint32_t id, const std::vector<uint8_t>& png) {
  CKTMSG msg(0, kCodeAddGraphicStore, 0, 0);
  msg.WriteI32(static_cast<int32_t>(id));
  msg.WriteI32(0);
  msg.WriteI32(2);
  msg.WriteI32(static_cast<int32_t>(png.size()));
  msg.WriteBytesPadded(png.data(), static_cast<int>(png.size()));
  return msg;
}

// The number has to be one the built-in table holds, as the entry found is used at once.
std::vector<uint8_t> BuiltinPNG(int resource) {
  const BuiltinResource* r = FindBuiltinResource(resource);
  return std::vector<uint8_t>(r->data, r->data + r->length);
}

TEST(StoreLookup, GetItemReturnsOlderItemThenVariantsBeforeMakingNew) {
  CGraphicStore store;
  const std::vector<uint8_t> wide = BuiltinPNG(108);  // 320 x 693
  CKTMSG first = AddMessage(9, wide);
  store.HandleMessage(&first);
  ASSERT_EQ(store.GetItemCount(), 1);
  CDIBDC32* original = store.GetItem(9, 0);
  ASSERT_NE(original, nullptr);
  // The first request for size 100 makes a variant and adds it to the table as a second entry
  // under the same id. The height is the longer side, so it becomes 100 and the width 320 * 100 /
  // 693 = 46.
  CDIBDC32* variant = store.GetItem(9, 100);
  ASSERT_NE(variant, nullptr);
  EXPECT_NE(variant, original);
  EXPECT_EQ(variant->GetHeight(), 100);
  EXPECT_EQ(variant->GetWidth(), 320 * 100 / 693);
  EXPECT_EQ(store.GetItemCount(), 2);
  // Asking again must not add a third entry; the count stays at 2.
  EXPECT_EQ(store.GetItem(9, 100), variant) << "an existing variant is found first";
  EXPECT_EQ(store.GetItemCount(), 2);
  EXPECT_EQ(store.GetItem(9, 0), original) << "size 0 gives the older item";
  // 5000 is above both 320 and 693, so there is nothing to shrink and the original comes back, not
  // the variant of size 100.
  EXPECT_EQ(store.GetItem(9, 5000), original) << "a size not below both sides";
  kttest::ReportRecorder reports;
  EXPECT_EQ(store.GetItem(77, 0), nullptr);
  EXPECT_TRUE(reports.LogContains("Error no item ID (0x0000004D)"));
}

TEST(StoreLookup, FullTableGivesTheItemItselfForAResizedRequest) {
  CGraphicStore store;
  const std::vector<uint8_t> png = BuiltinPNG(121);  // 50 x 50
  // Fills the table to its last place with items of different ids.
  for (uint32_t id = 1; id <= CGraphicStore::kMaxItems; ++id) {
    CKTMSG msg = AddMessage(id, png);
    store.HandleMessage(&msg);
  }
  ASSERT_EQ(store.GetItemCount(), CGraphicStore::kMaxItems);
  // With a free place this would make a 20 x 20 variant of the 50 x 50 picture. The table has none
  // left, so the caller gets the item in full size instead of null, and the count does not grow.
  CDIBDC32* item = store.GetItem(3, 20);
  EXPECT_EQ(item, store.GetItem(3, 0));
  EXPECT_EQ(store.GetItemCount(), CGraphicStore::kMaxItems);
}

TEST(StoreLookup, BuiltinImagesHaveTheirSizesAndSlotEightStaysEmpty) {
  CGraphicStore store;
  const struct {
    int slot, width, height;
  } sizes[] = {{4, 400, 400}, {5, 80, 64},  {7, 64, 64},   {9, 320, 693}, {12, 96, 100},
               {15, 110, 110}, {16, 56, 42}, {17, 64, 79}, {19, 50, 50},  {25, 73, 64},
               {27, 128, 128}, {28, 44, 44}, {32, 64, 64}};
  // A maximum of 0 switches scaling off, so each picture keeps the size it was stored with.
  for (const BuiltinSlot& slot : kBuiltinSlotResources) {
    store.LoadBuiltinImage(slot.slot, slot.resource, 0, 0);
  }
  EXPECT_EQ(store.GetBuiltinImage(8), nullptr);
  EXPECT_EQ(store.GetBuiltinImage(0), nullptr);
  for (const auto& s : sizes) {
    CDIBDC32* item = store.GetBuiltinImage(s.slot);
    ASSERT_NE(item, nullptr) << s.slot;
    EXPECT_EQ(item->GetWidth(), s.width) << s.slot;
    EXPECT_EQ(item->GetHeight(), s.height) << s.slot;
    EXPECT_EQ(item->GetId(), static_cast<uint32_t>(s.slot));
  }
  // Slots 0 and 8 are valid numbers without a picture and simply give null. 64 and -1 lie outside
  // the range: they give null too, but each one also raises an assertion.
  kttest::ReportRecorder reports;
  EXPECT_EQ(store.GetBuiltinImage(64), nullptr);
  EXPECT_EQ(store.GetBuiltinImage(-1), nullptr);
  EXPECT_EQ(reports.AssertionCount(), 2);
}

// Each side is taken as a percentage of its maximum, and the picture shrinks only if that is above
// 125, led by the side with the larger value. For 320 x 693 within 200 x 200 that is the height:
// 200, with a width of 320 * 200 / 693 = 92. 110 x 110 within 100 x 100 stays as it is, although
// it is larger than asked for.
TEST(StoreLookup, BuiltinShrinkRuleAbove125Percent) {
  CGraphicStore store;
  struct Case {
    int resource, maxWidth, maxHeight, width, height;
  } cases[] = {
      {108, 200, 200, 92, 200},   // 320 x 693: ry 346 > rx 160: to the maximum height
      {116, 40, 60, 40, 32},      // 80 x 64: rx 200 > ry 106: to the maximum width
      {117, 100, 100, 110, 110},  // 110 %: kept
      {128, 0, 300, 400, 400},    // one maximum 0: never scaled
  };
  for (const Case& c : cases) {
    // Every round loads into slot 1 again, and the new picture has to replace the one before it.
    store.LoadBuiltinImage(1, c.resource, c.maxWidth, c.maxHeight);
    CDIBDC32* item = store.GetBuiltinImage(1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetWidth(), c.width) << c.resource;
    EXPECT_EQ(item->GetHeight(), c.height) << c.resource;
  }
  // Resource 104 gives no picture, and the slot then stays empty.
  store.LoadBuiltinImage(2, 104, 0, 0);
  EXPECT_EQ(store.GetBuiltinImage(2), nullptr);
}

// ---- queues ----

class CountingRenderObject : public CRenderObject {
 public:
  // The counter belongs to the test and has to outlive the object, because the destructor writes
  // to it.
  explicit CountingRenderObject(std::atomic<int>* deleted) : m_deleted(deleted) {}
  void SetFrame(const CVideoFrameInfo*) override {}
  void UpdateGL() override {}
  void GetSize(int* w, int* h) override { *w = *h = 0; }
  int Draw(const CRenderPass*, const Matrix4, int, int, int, int) override { return 0; }
  int DrawFitted(const CFitRecord*) override { return 0; }

 protected:
  // Protected, so a test cannot delete the object itself and has to hand it to the store. The
  // count shows when the store really lets go of it.
  ~CountingRenderObject() override { ++*m_deleted; }

 private:
  std::atomic<int>* m_deleted;
};

class CountingDecoder : public CVideoDecoder {
 public:
  // Counts like the render object above, but its destructor is public, and a test may delete it
  // directly.
  explicit CountingDecoder(std::atomic<int>* deleted) : m_deleted(deleted) {}
  ~CountingDecoder() override { ++*m_deleted; }
  const char* GetName() override { return "TEST"; }

 private:
  std::atomic<int>* m_deleted;
};

// The test class overrides only the name, so the values checked here come from CVideoDecoder.
// Decode answers 0 and leaves the frame as it was, with width 0.
TEST(VideoDecoderBase, AnswersTheBaseValues) {
  std::atomic<int> deleted{0};
  CVideoDecoder* decoder = new CountingDecoder(&deleted);
  CVideoFrameInfo frame;
  EXPECT_EQ(decoder->IsReady(), 1);
  EXPECT_EQ(decoder->IsAccelerated(), 0);
  EXPECT_EQ(decoder->IsAsync(), 0);
  EXPECT_EQ(decoder->QueryFirst() + decoder->QuerySecond(), 0);
  EXPECT_EQ(decoder->DecodeToRGB(nullptr, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(decoder->Decode(nullptr, 0, 0, &frame, 0, nullptr, 0), 0);
  EXPECT_EQ(frame.width, 0);
  decoder->SetMode(1);
  EXPECT_EQ(decoder->GetMode(), 1);
  delete decoder;
  EXPECT_EQ(deleted.load(), 1);
}

class StoreQueueTest : public kttest::GLTest {
 protected:
  CGraphicStore store;
};

TEST_F(StoreQueueTest, FlushReleasesItemsRenderObjectsAndDecodersInOrder) {
  std::atomic<int> objectsDeleted{0};
  std::atomic<int> decodersDeleted{0};
  CDIBDC32* item = Item(Picture(4, 4));
  item->AddRef();  // a surface still holds it
  // Queued from another thread, where nothing may be released yet. The null pointers must be
  // ignored, as the counts of 1 show; a stored null would make them 2.
  RunOffUIThread([&] {
    store.QueueReleaseItem(item);
    store.QueueReleaseItem(nullptr);
    store.QueueDeleteRenderObject(new CountingRenderObject(&objectsDeleted));
    store.QueueDeleteRenderObject(nullptr);
    store.QueueDeleteVideoDecoder(new CountingDecoder(&decodersDeleted));
    store.QueueDeleteVideoDecoder(nullptr);
  });
  EXPECT_EQ(store.GetQueuedItemCount(), 1);
  EXPECT_EQ(store.GetQueuedRenderObjectCount(), 1);
  EXPECT_EQ(store.GetQueuedDecoderCount(), 1);
  EXPECT_EQ(objectsDeleted.load() + decodersDeleted.load(), 0) << "nothing goes off the UI thread";
  store.FlushDeferredDeletes();
  // The item had two references, its first one and the one taken above. The queue gives up one of
  // them, so the item lives on until the Release at the end of the test.
  EXPECT_EQ(item->GetRefCount(), 1);
  EXPECT_EQ(objectsDeleted.load(), 1);
  EXPECT_EQ(decodersDeleted.load(), 1);
  EXPECT_EQ(store.GetQueuedItemCount() + store.GetQueuedRenderObjectCount() +
                store.GetQueuedDecoderCount(),
            0);
  item->Release();
}

TEST_F(StoreQueueTest, AtCapacityOffUIThreadAppendsAndOnUIThreadReleasesAtOnce) {
  kttest::ReportRecorder reports;
  std::atomic<int> deleted{0};
  RunOffUIThread([&] {
    // One object more than the capacity: the last one finds the queue full, raises the single
    // assertion and is still appended, since it can neither be released on this thread nor be
    // dropped.
    for (int i = 0; i <= CGraphicStore::kRenderObjectQueueCapacity; ++i) {
      store.QueueDeleteRenderObject(new CountingRenderObject(&deleted));
    }
  });
  EXPECT_EQ(store.GetQueuedRenderObjectCount(), CGraphicStore::kRenderObjectQueueCapacity + 1);
  EXPECT_EQ(deleted.load(), 0);
  EXPECT_EQ(reports.AssertionCount(), 1);
  // The queue is still full, so this call raises the second assertion. Only the new object is
  // released here; the queued ones wait for the flush, which brings the total to the capacity plus
  // 2.
  store.QueueDeleteRenderObject(new CountingRenderObject(&deleted));
  EXPECT_EQ(deleted.load(), 1) << "the UI thread releases at once";
  EXPECT_EQ(reports.AssertionCount(), 2);
  store.FlushDeferredDeletes();
  EXPECT_EQ(deleted.load(), CGraphicStore::kRenderObjectQueueCapacity + 2);
}

TEST_F(StoreQueueTest, ContextLossForgetsItemTexturesAndResizingStopsAfterUpload) {
  CKTMSG msg = AddMessage(4, BuiltinPNG(121));
  store.HandleMessage(&msg);
  CDIBDC32* item = store.GetItem(4, 0);
  ASSERT_NE(item, nullptr);
  // Has to come before GetGLDIB: the upload gives up the pixels, and a variant can only be made
  // from pixels.
  ItemPtr before(item->CreateResized(20));
  EXPECT_NE(before, nullptr) << "pixels still held: a variant can be made";
  CGLDIB* texture = item->GetGLDIB();
  ASSERT_NE(texture, nullptr);
  // The name is copied now, because the item no longer hands out its texture after the context
  // loss.
  const int name = texture->GetTexture();
  EXPECT_EQ(item->GetDIB(), nullptr) << "the pixels go with the upload";
  EXPECT_EQ(item->CreateResized(20), nullptr);
  // A smaller size is asked for, but without pixels no variant can be made, so the item itself is
  // returned.
  EXPECT_EQ(store.GetItem(4, 20), item) << "no variant once uploaded";
  // Only the store is told of a loss; the test's context is still alive. That is why glIsTexture
  // can show that no delete call was made, and why the test has to delete the texture itself.
  store.OnGLContextLost();
  EXPECT_EQ(item->GetGLDIB(), nullptr) << "no pixels and no texture";
  GLuint glName = static_cast<GLuint>(name);
  EXPECT_TRUE(glIsTexture(glName)) << "the name was forgotten, not deleted";
  glDeleteTextures(1, &glName);
}

}  // namespace
