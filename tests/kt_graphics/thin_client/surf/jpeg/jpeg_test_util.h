#pragma once
// JPEG fixtures made at test time (cjpeg, ImageMagick's convert, ffmpeg) and the render
// objects and owners the decoder tests hand to CTurboJPEGDecoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_object.h"
#include "test_support.h"
#include "video_decoder.h"
#include "video_tools.h"
#include "yuv.h"

namespace jpegtest {

using videotest::Bytes;

// testsrc2 at the size as a PPM in the folder (made once per folder and size).
std::string SourcePPM(const kttest::TempDir& dir, int width, int height);

// One encoder run over the source: tool "cjpeg", "convert" or "ffmpeg" with its options.
struct Variant {
  std::string label;
  std::string tool;
  std::vector<std::string> options;
};
const std::vector<Variant>& Variants();
// Encodes the source with the variant; empty on failure (the test has failed then).
Bytes MakeJPEG(const kttest::TempDir& dir, int width, int height, const Variant& variant);

// Y then U, V of a 4:2:0 frame, packed without line padding (height rows of luma).
Bytes PackPlanes(const CVideoFrameInfo& frame, int height);

// A render object that lends its own planes when asked (and counts what the decoder did).
class LendingObject : public CRenderObject {
 public:
  LendingObject(int lumaStride, int chromaStride, int rows);
  void SetFrame(const CVideoFrameInfo*) override { ++frames; }
  void UpdateGL() override {}
  void GetSize(int* w, int* h) override { *w = *h = 0; }
  int Draw(const CRenderPass*, const Matrix4, int, int, int, int) override { return 0; }
  int DrawFitted(const CFitRecord*) override { return 0; }
  int AcceptsSize(int, int) override { return accepts; }
  int GetDirectBuffer(CVideoFrameInfo* frame, int width, int height) override;
  void NextBuffer() override { ++nextBuffers; }

  int accepts = 1;
  int frames = 0;
  int nextBuffers = 0;
  int lumaStride;
  int chromaStride;
  Bytes planes[3];
};

// A surface's side of the render object: the current object, created as a planar CYUVDIB.
class FakeOwner : public CRenderObjectOwner {
 public:
  ~FakeOwner() override;
  CRenderObject* GetRenderObject() override { return current; }
  void ReleaseRenderObject(CRenderObject* object) override;
  // Takes over the caller's reference; the old object is released.
  void SetRenderObject(CRenderObject* object) override;
  void CreateRenderObject() override;
  int GetRenderKind() override { return 0; }

  CRenderObject* current = nullptr;
  int created = 0;
  int released = 0;
};

}  // namespace jpegtest
