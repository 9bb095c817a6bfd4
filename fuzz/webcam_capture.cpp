// A scripted V4L2 camera built from the input: its formats and frame sizes (discrete or
// stepwise), what S_FMT answers, the line size and the bytes each buffer reports. The
// enumeration with input bounds, then a short capture whose frames are read in full.
#include <linux/videodev2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "scripted_v4l2.h"
#include "webcam.h"

namespace {

// Past the end each read gives 0 rather than failing, so a short or empty input still scripts a
// complete camera and run.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t U16() { return U8() | U8() << 8; }
  bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

const uint32_t kFourccs[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_NV12};

uint32_t g_sum = 0;
int Accept(void*) { return 1; }
// Takes two bytes per pixel: 640 x 480 gives n = 614400. It samples every 61st byte, then index
// 614399, so a buffer that ends early is touched even where the stride would skip its end. Both
// sides must be above zero, or n - 1 wraps.
void Frame(void*, const uint8_t* bytes, int width, int height, int) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
  for (size_t i = 0; i < n; i += 61) g_sum += bytes[i];
  g_sum += bytes[n - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (unsetenv("KT_WEBCAM_FILE"), true);
  (void)once;
  Input in(data, size);
  kttest::ScriptedV4L2 device;
  device.captureNode = static_cast<int>(in.U8() % 4);
  const uint32_t formats = in.U8() % 4;
  for (uint32_t f = 0; f < formats; ++f) {
    kttest::ScriptedV4L2::Format format;
    format.fourcc = kFourccs[in.U8() % 4];
    format.stepwise = (in.U8() & 1) != 0;
    if (format.stepwise) {
      // Braces fix the reading order left to right. The values go in unreduced, so zeros and
      // ranges that run backwards reach the enumeration.
      format.range = {in.U16(), in.U16(), in.U8(), in.U16(), in.U16(), in.U8()};
    } else {
      const uint32_t sizes = in.U8() % 6;
      for (uint32_t s = 0; s < sizes; ++s) format.sizes.emplace_back(in.U16() % 1400, in.U16() % 1100);
    }
    device.formats.push_back(format);
  }
  if ((in.U8() & 1) != 0) device.answerWidth = in.U16() % 1400;
  if ((in.U8() & 1) != 0) device.answerHeight = in.U16() % 1100;
  // A spent input reads 0 and so takes this branch, answering with the first entry, YUYV.
  if ((in.U8() & 3) == 0) device.answerFourcc = kFourccs[in.U8() % 4];
  device.bytesPerLine = in.U16() % 3000;
  device.shortBy = (in.U8() & 3) == 0 ? in.U16() : 0;
  device.buffersGiven = in.U8() % 6;
  for (uint32_t e = in.U8() % 4; e > 0; --e) {
    static const int kErrors[] = {EAGAIN, EINTR, EIO, ENODEV};
    device.dqbufErrors.push_back(kErrors[in.U8() % 4]);
  }
  device.frames.assign(in.U16() % 4096, static_cast<uint8_t>(in.U8()));
  platform::SetV4L2Calls(&device);

  CaptureFormatRecord records[32];
  // Each minimum runs from -100 to 65435, so negative bounds are tried too.
  const int minW = static_cast<int>(in.U16()) - 100, minH = static_cast<int>(in.U16()) - 100;
  // The limit is 0 to 32, never more than the array holds.
  const int count = EnumCaptureFormats(records, static_cast<int>(in.U8() % 33), minW, minH,
                                       static_cast<int>(in.U16()), static_cast<int>(in.U16()));
  if (count < 0 || count > 32) std::abort();
  for (int i = 0; i < count; ++i) {
    if (records[i].width <= 0 || records[i].height <= 0 || (records[i].width & 1) != 0) std::abort();
  }
  // The index runs from -1 to 6, so a negative one is tried as well.
  if (StartCapture(static_cast<int>(in.U8() % 8) - 1, nullptr, Accept, Frame)) {
    // Waits for three taken buffers, but gives up after 20 short sleeps because a scripted camera
    // may never deliver.
    for (int i = 0; i < 20 && device.taken < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    StopCapture();
    // Compared only after the stop, since a running capture still holds its device and mappings.
    if (device.opens != device.closes || device.maps != device.unmaps) std::abort();
  }
  // The device is a local, so its pointer must be withdrawn before returning.
  platform::SetV4L2Calls(nullptr);
  return 0;
}
