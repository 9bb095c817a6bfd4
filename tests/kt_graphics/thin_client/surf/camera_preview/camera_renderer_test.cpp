// The camera renderer's conversion of packed 4:2:2 frames (against a plain model of the
// even-row rule), its refused records, and the preview as a client of a real media server:
// attached while visible through each alpha path, fed by the server's pushes, never making
// the encoder work.
#include <gtest/gtest.h>

#include <vector>

#include "camera_renderer.h"
#include "fake_wave_backend.h"
#include "rtsp_server.h"
#include "surf_animation.h"

namespace {

// The exclusive-or with i >> 9 breaks the pattern's period of 256 bytes. Without it each 640-pixel
// row (1280 bytes, five whole periods) would hold the same bytes, and a conversion reading the
// wrong row would still match the model.
std::vector<uint8_t> Packed(int width, int height, int seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 37 + seed) ^ (i >> 9));
  return bytes;
}

// The record only points into `bytes`, so the vector must outlive every use of the record. U and V
// are left at their defaults, because a packed frame carries all its samples behind `y`.
CameraFrameRecord PackedRecord(const std::vector<uint8_t>& bytes, int width, int height) {
  CameraFrameRecord frame;
  frame.width = width;
  frame.height = height;
  frame.mode = CameraFrameRecord::kModeCapture;
  frame.format = CameraFrameRecord::kFormatPacked422;
  frame.y = bytes.data();
  return frame;
}

// Every Y sample of every row; U and V of even rows only.
void Model(const std::vector<uint8_t>& in, int w, int h, std::vector<uint8_t>* y, std::vector<uint8_t>* u,
           std::vector<uint8_t>* v) {
  y->clear();
  u->clear();
  v->clear();
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) y->push_back(in[(r * w + x) * 2]);
    if (r % 2 != 0) continue;
    // Two pixels share four bytes: Y, U, Y, V. At r = 0 and p = 1 the pair starts at byte 4, so U
    // is byte 5 and V is byte 7. Chroma of odd rows is dropped, not averaged with the row above.
    for (int p = 0; p < w / 2; ++p) {
      u->push_back(in[(r * w + 2 * p) * 2 + 1]);
      v->push_back(in[(r * w + 2 * p) * 2 + 3]);
    }
  }
}

// Counts the calls to Encode without encoding anything. The server builds it through Make, so the
// test never receives the object directly and reaches the newest one through `last`.
class EncoderProbe : public CVideoEncoder {
 public:
  int Encode(const CameraFrameRecord&) override { return ++encodes, 1; }
  void SetBitrate(uint32_t) override {}
  static CVideoEncoder* Make(CRTSPServer*, uint32_t) { return last = new EncoderProbe(); }
  static EncoderProbe* last;
  int encodes = 0;
};
EncoderProbe* EncoderProbe::last = nullptr;

}  // namespace

TEST(CameraRenderer, PackedFramesBecomePlanarByTheEvenRowRule) {
  CCameraRenderer renderer(nullptr, CKTRect(0, 0, 320, 240), CKTRect(0, 0, 320, 240));
  EXPECT_EQ(renderer.GetId(), -1);
  EXPECT_FALSE(renderer.HasPicture());
  struct Size { int w, h; };
  // One renderer takes all the sizes in turn, growing, shrinking to the smallest even frame (four
  // Y samples, one U, one V) and growing again, so a size or buffer kept from the previous frame
  // would show up as a mismatch.
  for (const Size s : {Size{640, 480}, Size{1280, 720}, Size{2, 2}, Size{640, 480}}) {
    const std::vector<uint8_t> packed = Packed(s.w, s.h, s.w);
    ASSERT_TRUE(renderer.PutFrame(PackedRecord(packed, s.w, s.h)));
    const CameraFrameRecord& out = renderer.GetPlanarFrame();
    EXPECT_EQ(out.width, s.w);
    EXPECT_EQ(out.height, s.h);
    EXPECT_EQ(out.mode, 3);
    EXPECT_EQ(out.format, 4);
    EXPECT_EQ(out.lineSize[0], s.w);
    EXPECT_EQ(out.lineSize[1], s.w / 2);
    EXPECT_EQ(out.planeHeight[2], s.h / 2);
    std::vector<uint8_t> y, u, v;
    Model(packed, s.w, s.h, &y, &u, &v);
    ASSERT_EQ(y.size(), static_cast<size_t>(s.w) * s.h);  // 307,200 at 640 x 480
    ASSERT_EQ(u.size(), y.size() / 4);                     // 76,800
    // The comparison runs straight through the plane, so it holds only if rows follow each other
    // without padding, which agrees with the line sizes checked above.
    EXPECT_TRUE(std::equal(y.begin(), y.end(), out.y)) << s.w;
    EXPECT_TRUE(std::equal(u.begin(), u.end(), out.u)) << s.w;
    EXPECT_TRUE(std::equal(v.begin(), v.end(), out.v)) << s.w;
  }
  EXPECT_TRUE(renderer.HasPicture());

  // Refused records leave the last frame as it was.
  const std::vector<uint8_t> big = Packed(4100, 4, 0);
  // Keeping the address lets the checks after the loop tell whether a refused record made the
  // renderer swap its output buffer.
  const uint8_t* before = renderer.GetPlanarFrame().y;
  struct Bad { int w, h; bool nullBytes; };
  // The cases are zero and negative sides, an odd width, an odd height, a side too large in each
  // direction, and null bytes. `big` has 32,800 bytes: enough for 4098 x 2 (16,392) and 2 x 2502
  // (10,008), but not for 641 x 480 or 640 x 479, which must be refused before any sample is read.
  for (const Bad b : {Bad{0, 480, false}, Bad{640, 0, false}, Bad{-640, 480, false}, Bad{641, 480, false},
                      Bad{640, 479, false}, Bad{4098, 2, false}, Bad{2, 2502, false}, Bad{640, 480, true}}) {
    CameraFrameRecord frame = PackedRecord(big, b.w, b.h);
    if (b.nullBytes) frame.y = nullptr;
    EXPECT_FALSE(renderer.PutFrame(frame)) << b.w << "x" << b.h;
  }
  EXPECT_EQ(renderer.GetPlanarFrame().y, before);
  EXPECT_EQ(renderer.GetPlanarFrame().width, 640);

  // A planar frame is taken as it is (no conversion, the packed output stays).
  CCameraRenderer planar(nullptr, CKTRect(0, 0, 64, 48), CKTRect(0, 0, 64, 48));
  // 64 x 48 in 4:2:0 takes 4608 bytes: 3072 of Y, then 768 each of U and V, which is where the
  // pointers below are set.
  std::vector<uint8_t> planes(64 * 48 * 3 / 2, 99);
  CameraFrameRecord frame;
  frame.width = 64;
  frame.height = 48;
  frame.y = planes.data();
  frame.u = planes.data() + 64 * 48;
  frame.v = frame.u + 64 * 48 / 4;
  EXPECT_TRUE(planar.PutFrame(frame));
  EXPECT_TRUE(planar.HasPicture());
  // GetPlanarFrame gives the output of the packed conversion, which this renderer never ran.
  // HasPicture being true therefore does not mean that this pointer is set.
  EXPECT_EQ(planar.GetPlanarFrame().y, nullptr);
  // One missing chroma plane is enough for a refusal, even with Y and V in place.
  frame.u = nullptr;
  EXPECT_FALSE(planar.PutFrame(frame));
}

// Walks one preview through SetAlpha, SetAlphaDirect, SetProperty and ApplyAnimation, reading the
// server's client count as the measure of being attached. The preview lives in an inner block so
// that its destructor runs while the server still exists and can be asked for its count.
TEST(CameraPreview, AttachedWhileVisibleThroughEachAlphaPath) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  server.SetVideoEncoderMaker(EncoderProbe::Make);
  {
    CSurfCameraPreview preview(nullptr, 5, CKTRect(0, 0, 320, 240), CKTRect(0, 0, 320, 240), 320, 240);
    EXPECT_EQ(preview.GetTypeCode(), 39);
    EXPECT_FALSE(preview.IsAttached());
    preview.SetAlpha(255, 1);
    EXPECT_TRUE(preview.IsAttached());
    // Going from one visible alpha to another must not attach again, whichever setter is used; a
    // second attach would raise the count to 2.
    preview.SetAlpha(200, 1);
    preview.SetAlphaDirect(100);
    preview.SetProperty(1, 50, 0);
    EXPECT_EQ(server.GetClientCount(), 1) << "attached once";
    preview.SetAlphaDirect(0);
    EXPECT_FALSE(preview.IsAttached());
    EXPECT_EQ(server.GetClientCount(), 0);
    preview.SetProperty(1, 255, 0);
    EXPECT_TRUE(preview.IsAttached());
    preview.SetProperty(1, 0, 0);
    EXPECT_FALSE(preview.IsAttached());
    CSurfAnimation fadeIn(0, 7, 0, 255, 0, 0, 0);
    fadeIn.Step(0);
    // An animation still at 0 would rightly leave the preview hidden, so this makes sure that the
    // attach expected below has a cause.
    ASSERT_GT(fadeIn.GetCurrent(), 0);
    preview.ApplyAnimation(&fadeIn);
    EXPECT_TRUE(preview.IsAttached());
    EXPECT_EQ(server.GetClientCount(), 1);

    // The server pushes the planar frames to it; the encoder is not asked for the preview.
    std::vector<uint8_t> planes(64 * 48 * 3 / 2, 128);
    CameraFrameRecord frame;
    frame.width = 64;
    frame.height = 48;
    frame.y = planes.data();
    frame.u = planes.data() + 64 * 48;
    frame.v = frame.u + 64 * 48 / 4;
    EXPECT_TRUE(server.AnyClientWantsFrame()) << "the preview wants frames";
    EXPECT_TRUE(server.PushVideoFrame(frame));
    EXPECT_TRUE(preview.HasPicture());
    // Without a probe the zero count on the next line would mean nothing, and reading it would go
    // through a null pointer.
    ASSERT_NE(EncoderProbe::last, nullptr);
    EXPECT_EQ(EncoderProbe::last->encodes, 0) << "no receiver: nothing encoded";
    EXPECT_FALSE(server.AnyVideoClientIdle());
  }
  EXPECT_EQ(server.GetClientCount(), 0) << "the destructor detaches";
}

// Fills the server to its client limit, has one more preview refused, then frees a place and shows
// that preview again. The refusal must leave it able to attach later.
TEST(CameraPreview, ARefusedAttachIsTriedAgainAtTheNextShow) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  server.SetVideoEncoderMaker(EncoderProbe::Make);
  // Declared after the server, so these previews are destroyed before it and can still detach from
  // it, even when a check ends the test early.
  std::vector<std::unique_ptr<CSurfCameraPreview>> full;
  for (int i = 0; i < CRTSPServer::kMaxClients; ++i) {
    full.push_back(std::make_unique<CSurfCameraPreview>(nullptr, i, CKTRect(0, 0, 8, 8), CKTRect(0, 0, 8, 8), 320,
                                                        240));
    full.back()->SetAlpha(255, 1);
  }
  EXPECT_EQ(server.GetClientCount(), CRTSPServer::kMaxClients);
  CSurfCameraPreview extra(nullptr, 99, CKTRect(0, 0, 8, 8), CKTRect(0, 0, 8, 8), 320, 240);
  extra.SetAlpha(255, 1);
  EXPECT_FALSE(extra.IsAttached()) << "the 17th client is refused";
  // Destroying a preview detaches it, which frees the one place that `extra` needs.
  full.pop_back();
  extra.SetAlpha(0, 1);
  extra.SetAlpha(255, 1);
  EXPECT_TRUE(extra.IsAttached());
  full.clear();
}
