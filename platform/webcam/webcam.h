#pragma once
// The webcam capture: the capture formats of the first video input device, one running
// capture whose thread hands every frame to two callbacks, and stopping it. The device is
// the lowest /dev/videoN that captures and streams, or a file of raw YUYV frames when
// KT_WEBCAM_FILE names one (KT_WEBCAM_FORMAT "WIDTHxHEIGHT@RATE", 640x480@30 by default).
#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A capture format record: capability index, a zero word, width, height.
struct CaptureFormatRecord {
  int32_t index = 0;
  int32_t zero = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Answers non-zero to take the next frame.
using CaptureAcceptCallback = int (*)(void* user);
// Packed 4:2:2 bytes (Y0 U Y1 V, width x 2 bytes a row, width x height x 2 in all), valid
// only during the call; the last argument is 0.
using CaptureFrameCallback = void (*)(void* user, const uint8_t* bytes, int width, int height, int zero);

// Records of the YUYV sizes within the bounds, the first capability index of each size;
// the number written.
int EnumCaptureFormats(CaptureFormatRecord* records, int maximum, int minWidth, int minHeight, int maxWidth,
                       int maxHeight);
// Starts the capability; true when frames flow. False while a capture runs.
bool StartCapture(int index, void* user, CaptureAcceptCallback accept, CaptureFrameCallback frame);
// Stops the running capture: returns after its last callback. Nothing when none runs.
void StopCapture();
bool IsCaptureRunning();

namespace platform {

// A size the camera delivers with its capability index.
struct CameraFormat {
  int index = 0;
  int width = 0;
  int height = 0;
};

// One camera interface: lists its sizes, runs one of them on a thread of its own.
class CameraSource {
 public:
  virtual ~CameraSource() = default;
  // Every YUYV size in enumeration order with its capability index; empty without a device.
  virtual std::vector<CameraFormat> ListFormats() = 0;
  virtual bool Start(int index, void* user, CaptureAcceptCallback accept, CaptureFrameCallback frame) = 0;
  // Wakes and joins the thread; returns after the last callback.
  virtual void Stop() = 0;
};

// The file source when KT_WEBCAM_FILE is set, V4L2 otherwise.
std::unique_ptr<CameraSource> MakeCameraSource();
std::unique_ptr<CameraSource> MakeV4L2Source();
// Raw YUYV frames of one size, looping, paced by the tick clock.
std::unique_ptr<CameraSource> MakeFileSource(const char* path, int width, int height, int rate);

// The device calls of V4L2, so that tests can script a device.
class V4L2Calls {
 public:
  virtual ~V4L2Calls() = default;
  virtual int Open(const char* path, int flags) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) = 0;
  virtual int Munmap(void* address, size_t length) = 0;
  virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
  virtual int Close(int fd) = 0;
};
// Installs the calls (nullptr restores the system's); the calls must outlive any capture.
void SetV4L2Calls(V4L2Calls* calls);

// The sizes tried within a stepwise or continuous frame-size range.
extern const CameraFormat kSteppedSizes[];
extern const int kSteppedSizeCount;
// Largest frame the layer takes.
constexpr int kMaxCaptureWidth = 4096;
constexpr int kMaxCaptureHeight = 2500;

}  // namespace platform
