/*
 * Makes JPEG fixtures by running command-line encoders over a generated picture, and supplies the
 * fake render object and owner that decoder tests watch. MakeJPEG gets its picture from SourcePPM,
 * builds an argument list from a Variant and reads back what the tool wrote. Tool failures are
 * recorded with EXPECT, so the helpers still return and the caller has to check for empty bytes.
 * The owner holds one reference to its current object and drops it on replacement, release or
 * destruction.
 */
#include "jpeg_test_util.h"

#include <cstring>

namespace jpegtest {

std::string SourcePPM(const kttest::TempDir& dir, int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string path = dir.File("src_" + size + ".ppm");
  // The size is part of the name, so a later call with the same folder and size reuses the file;
  // an empty leftover is made again.
  if (videotest::ReadFile(path).empty()) {
    EXPECT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
    // testsrc2 rounds odd sizes down to even ones; testsrc draws in RGB at any size.
    const char* source = (width | height) & 1 ? "testsrc=size=" : "testsrc2=size=";
    // The low bit of width | height is set when either is odd: 33 | 7 is 39, which picks testsrc.
    EXPECT_TRUE(videotest::RunOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  source + size, "-frames:v", "1", path}));
  }
  return path;
}

const std::vector<Variant>& Variants() {
  static const std::vector<Variant> variants = {
      {"cjpeg 2x2", "cjpeg", {"-sample", "2x2"}},
      {"cjpeg 2x1", "cjpeg", {"-sample", "2x1"}},
      {"cjpeg 1x1", "cjpeg", {"-sample", "1x1"}},
      {"cjpeg grey", "cjpeg", {"-grayscale"}},
      {"cjpeg progressive", "cjpeg", {"-progressive"}},
      {"convert 4:2:2", "convert", {"-quality", "75", "-sampling-factor", "4:2:2"}},
      {"convert 4:4:0", "convert", {"-quality", "75", "-sampling-factor", "4:4:0"}},
      {"ffmpeg yuvj422p", "ffmpeg", {"-pix_fmt", "yuvj422p"}},
  };
  return variants;
}

Bytes MakeJPEG(const kttest::TempDir& dir, int width, int height, const Variant& variant) {
  const std::string source = SourcePPM(dir, width, height);
  const std::string out = dir.File("out.jpg");
  std::vector<std::string> argv;
  if (variant.tool == "cjpeg") {
    EXPECT_TRUE(kttest::ProgramAvailable("cjpeg", "libjpeg-turbo-progs"));
    argv = {"cjpeg"};
    argv.insert(argv.end(), variant.options.begin(), variant.options.end());
    argv.insert(argv.end(), {"-outfile", out, source});
  } else if (variant.tool == "convert") {
    EXPECT_TRUE(kttest::ProgramAvailable("convert", "imagemagick"));
    argv = {"convert", source};
    argv.insert(argv.end(), variant.options.begin(), variant.options.end());
    argv.push_back(out);
  } else {
    argv = {"ffmpeg", "-v", "error", "-y", "-i", source};
    argv.insert(argv.end(), variant.options.begin(), variant.options.end());
    argv.insert(argv.end(), {"-frames:v", "1", out});
  }
  // Calls in one folder share out.jpg. Without the removal, a failed encoder would hand back the
  // previous variant's picture.
  std::remove(out.c_str());
  EXPECT_TRUE(videotest::RunOk(argv)) << variant.label;
  return videotest::ReadFile(out);
}

Bytes PackPlanes(const CVideoFrameInfo& frame, int height) {
  Bytes packed;
  const int width = frame.width;
  for (int p = 0; p < 3; ++p) {
    // Chroma rounds up, so 33x7 packs 33 * 7 luma bytes and twice 17 * 4 chroma bytes, 367 in all.
    // The height comes from the caller because frame.height may include padding rows.
    const int w = p == 0 ? width : (width + 1) / 2;
    const int h = p == 0 ? height : (height + 1) / 2;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = frame.planes[p] + static_cast<size_t>(y) * frame.strides[p];
      packed.insert(packed.end(), row, row + w);
    }
  }
  return packed;
}

LendingObject::LendingObject(int lumaStrideIn, int chromaStrideIn, int rows)
    : lumaStride(lumaStrideIn), chromaStride(chromaStrideIn) {
  planes[0].assign(static_cast<size_t>(lumaStride) * rows, 0);
  // The extra row covers an odd row count: 7 rows need 4 of chroma, and 7 / 2 + 1 is 4.
  planes[1].assign(static_cast<size_t>(chromaStride) * (rows / 2 + 1), 0);
  planes[2].assign(static_cast<size_t>(chromaStride) * (rows / 2 + 1), 0);
}

int LendingObject::GetDirectBuffer(CVideoFrameInfo* frame, int, int) {
  // The frame borrows these vectors, so its planes are valid only while this object lives. Strides
  // come from the public fields, which a test can change without resizing the planes.
  for (int i = 0; i < 3; ++i) frame->planes[i] = planes[i].data();
  frame->strides[0] = lumaStride;
  frame->strides[1] = chromaStride;
  frame->strides[2] = chromaStride;
  return 1;
}

FakeOwner::~FakeOwner() {
  if (current != nullptr) current->Release();
}

void FakeOwner::ReleaseRenderObject(CRenderObject* object) {
  ++released;
  // The call is counted for any object, but only the current one gives up its reference.
  if (object == current && current != nullptr) {
    current->Release();
    current = nullptr;
  }
}

void FakeOwner::SetRenderObject(CRenderObject* object) {
  // Setting the same object again must not release it, or current would point at an object whose
  // reference is gone.
  if (current != nullptr && current != object) current->Release();
  current = object;
}

void FakeOwner::CreateRenderObject() {
  if (current != nullptr) current->Release();
  current = new CYUVDIB(0);
  ++created;
}

}  // namespace jpegtest
