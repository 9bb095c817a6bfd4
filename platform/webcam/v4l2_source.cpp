// The V4L2 camera: the lowest /dev/videoN that captures and streams, YUYV only, memory-mapped
// buffers, a thread that waits on the device and a wake-up pipe.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "ktreport.h"
#include "webcam.h"

namespace platform {

// Captures YUYV frames from the first suitable video node and hands them to callbacks on a thread
// of its own. Listing and starting both open the node and enumerate its sizes anew, and a start
// picks by position in that list, then sets the format, maps and queues buffers, creates the wake
// pipe and turns streaming on. The thread then cycles buffers between driver and receiver until
// Stop wakes and joins it, after which everything is released. Device calls go through a
// replaceable set of functions. This table supplies the sizes offered for drivers that report a
// range.
const CameraFormat kSteppedSizes[] = {{0, 320, 240},  {0, 640, 480},   {0, 800, 600},
                                      {0, 1024, 768}, {0, 1280, 720},  {0, 1280, 960},
                                      {0, 1920, 1080}};
const int kSteppedSizeCount = static_cast<int>(sizeof kSteppedSizes / sizeof kSteppedSizes[0]);

namespace {

class SystemCalls : public V4L2Calls {
 public:
  int Open(const char* path, int flags) override { return ::open(path, flags); }
  int Ioctl(int fd, unsigned long request, void* argument) override { return ::ioctl(fd, request, argument); }
  void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) override {
    return ::mmap(nullptr, length, protection, flags, fd, offset);
  }
  int Munmap(void* address, size_t length) override { return ::munmap(address, length); }
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
  int Close(int fd) override { return ::close(fd); }
};

SystemCalls g_systemCalls;
// Null selects the real system calls, so nothing has to be installed for normal use.
std::atomic<V4L2Calls*> g_calls{nullptr};

V4L2Calls& Calls() {
  V4L2Calls* calls = g_calls.load();
  return calls != nullptr ? *calls : g_systemCalls;
}

constexpr int kMaxDevices = 64;
constexpr int kBufferCount = 4;

// An ioctl retried while a signal interrupts it.
int Xioctl(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = Calls().Ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Used on the sizes a driver lists and again on the size it finally answers. YUYV packs two pixels
// into four bytes, so an odd width would split a pair.
bool SizeUsable(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && (width & 1) == 0 && (height & 1) == 0 &&
         width <= static_cast<uint32_t>(kMaxCaptureWidth) && height <= static_cast<uint32_t>(kMaxCaptureHeight);
}

// Opens the lowest device node that captures video and streams; -1 when there is none.
int OpenFirstDevice() {
  for (int n = 0; n < kMaxDevices; ++n) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/video%d", n);
    // Non-blocking mode makes a dequeue with no frame ready fail with EAGAIN instead of holding
    // the capture thread where the wake pipe cannot reach it.
    const int fd = Calls().Open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Node numbers can have gaps, and a node may be busy or forbidden, so a failed open moves on
    // to the next number.
    if (fd < 0) continue;
    v4l2_capability capability{};
    if (Xioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
      // On a driver that fills `device_caps`, `capabilities` describes the whole physical device,
      // so the narrower field is needed to judge this one node.
      const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps
                                                                                 : capability.capabilities;
      // Metadata and output nodes of the same camera lack one of the two.
      if ((caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0) return fd;
    }
    Calls().Close(fd);
  }
  return -1;
}

// Indexes count just the usable sizes, in the order the driver lists them. Configure runs the same
// enumeration to turn an index back into a size, so a change to the filtering or order here
// changes what a caller's index means.
std::vector<CameraFormat> ListOpen(int fd) {
  std::vector<CameraFormat> formats;
  int index = 0;
  auto add = [&](uint32_t width, uint32_t height) {
    if (!SizeUsable(width, height)) {
      LogError("WARN: webcam size %u x %u not usable", width, height);
      return;
    }
    formats.push_back({index++, static_cast<int>(width), static_cast<int>(height)});
  };
  // The driver ends the list by failing the ioctl; the bound of 256 stops a driver that never
  // does.
  for (uint32_t f = 0; f < 256; ++f) {
    v4l2_fmtdesc description{};
    description.index = f;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) break;
    // The frame callback's receiver reads packed 4:2:2 only.
    if (description.pixelformat != V4L2_PIX_FMT_YUYV) continue;
    for (uint32_t s = 0; s < 256; ++s) {
      v4l2_frmsizeenum size{};
      size.index = s;
      size.pixel_format = V4L2_PIX_FMT_YUYV;
      if (Xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        add(size.discrete.width, size.discrete.height);
        continue;
      }
      const v4l2_frmsize_stepwise& range = size.stepwise;
      for (int i = 0; i < kSteppedSizeCount; ++i) {
        const auto w = static_cast<uint32_t>(kSteppedSizes[i].width);
        const auto h = static_cast<uint32_t>(kSteppedSizes[i].height);
        if (w < range.min_width || w > range.max_width || h < range.min_height || h > range.max_height) continue;
        // Steps count from the minimum, not from zero. With a minimum height of 120 and a step of
        // 16, 600 passes because 480 divides evenly, while 240 fails because 120 leaves 8. Testing
        // for a step above 1 also keeps a zero step out of the modulo.
        if (range.step_width > 1 && (w - range.min_width) % range.step_width != 0) continue;
        if (range.step_height > 1 && (h - range.min_height) % range.step_height != 0) continue;
        add(w, h);
      }
      break;  // a range is the only entry
    }
  }
  return formats;
}

class V4L2Source : public CameraSource {
 public:
  ~V4L2Source() override { Stop(); }

  std::vector<CameraFormat> ListFormats() override {
    const int fd = OpenFirstDevice();
    if (fd < 0) return {};
    std::vector<CameraFormat> formats = ListOpen(fd);
    Calls().Close(fd);
    return formats;
  }

  bool Start(int index, void* user, CaptureAcceptCallback accept, CaptureFrameCallback frame) override {
    // An open descriptor marks the source as started. It stays set when the capture thread ends on
    // an error, so Stop must come before another Start.
    if (m_fd >= 0 || accept == nullptr || frame == nullptr) return false;
    m_fd = OpenFirstDevice();
    if (m_fd < 0) {
      LogError("ERROR: no video capture device");
      return false;
    }
    // The steps run left to right and stop at the first failure. Release copes with any partial
    // result, because each resource has its own marker: the descriptor, the buffer count and the
    // two pipe ends.
    if (!Configure(index) || !MapBuffers() || pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      Release();
      return false;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(m_fd, VIDIOC_STREAMON, &type) != 0) {
      LogError("ERROR: webcam stream on failed (%d)", errno);
      Release();
      return false;
    }
    // Set once the stream is on, so that Release turns off just a stream that was started.
    m_streaming = true;
    m_user = user;
    m_accept = accept;
    m_frame = frame;
    m_stop = false;
    // Created last: the thread reads the callbacks, sizes and buffers without a lock, so they must
    // be in place before it begins.
    m_thread = std::thread([this] { Run(); });
    return true;
  }

  void Stop() override {
    if (m_thread.joinable()) {
      // The flag goes up before the byte is written, so the thread finds it set when the pipe
      // wakes it.
      m_stop = true;
      const char byte = 1;
      (void)!::write(m_wake[1], &byte, 1);
      m_thread.join();
    }
    // Comes after the join because it unmaps memory the thread may be reading. It also runs when
    // no thread exists, where it finds nothing to undo.
    Release();
  }

 private:
  bool Configure(int index) {
    const std::vector<CameraFormat> formats = ListOpen(m_fd);
    const CameraFormat* chosen = nullptr;
    for (const CameraFormat& f : formats) {
      if (f.index == index) chosen = &f;
    }
    if (chosen == nullptr) {
      LogError("ERROR: webcam has no format %d", index);
      return false;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(chosen->width);
    format.fmt.pix.height = static_cast<uint32_t>(chosen->height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // The driver writes what it really set back into `format`, so the checks and sizes below use
    // that answer and not the request.
    if (Xioctl(m_fd, VIDIOC_S_FMT, &format) != 0) {
      LogError("ERROR: webcam format %d x %d refused (%d)", chosen->width, chosen->height, errno);
      return false;
    }
    // The driver may answer another size (that one holds), but no other pixel layout.
    if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
      LogError("ERROR: webcam answered a pixel format other than YUYV");
      return false;
    }
    if (!SizeUsable(format.fmt.pix.width, format.fmt.pix.height)) {
      LogError("ERROR: webcam answered an unusable size %u x %u", format.fmt.pix.width, format.fmt.pix.height);
      return false;
    }
    m_width = static_cast<int>(format.fmt.pix.width);
    m_height = static_cast<int>(format.fmt.pix.height);
    m_stride = static_cast<int>(format.fmt.pix.bytesperline);
    // A driver may report a row length of 0 or one too short for the pixels; the packed length is
    // the least that makes sense.
    if (m_stride < m_width * 2) m_stride = m_width * 2;
    // At 640 x 480 a row length of 1280 has no padding, while 1344 carries 64 spare bytes a row
    // and calls for a packed copy of 1280 x 480 = 614400 bytes.
    if (m_stride > m_width * 2) m_packed.resize(static_cast<size_t>(m_width) * 2 * static_cast<size_t>(m_height));
    return true;
  }

  bool MapBuffers() {
    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(m_fd, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
      LogError("ERROR: webcam gave no buffers (%d)", errno);
      return false;
    }
    // The driver may grant fewer or more buffers than asked for, and `m_buffers` has room for
    // four.
    const uint32_t count = request.count < kBufferCount ? request.count : kBufferCount;
    for (uint32_t i = 0; i < count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (Xioctl(m_fd, VIDIOC_QUERYBUF, &buffer) != 0) {
        LogError("ERROR: webcam buffer %u not queryable (%d)", i, errno);
        return false;
      }
      // Length and offset come from the query just made; the offset is the driver's token for this
      // buffer, not a place in a file.
      void* at = Calls().Mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buffer.m.offset);
      if (at == MAP_FAILED) {
        LogError("ERROR: webcam buffer %u not mapped (%d)", i, errno);
        return false;
      }
      m_buffers[i] = {static_cast<uint8_t*>(at), buffer.length};
      // Counted before queueing, so that Release also unmaps this buffer if the queue call fails.
      ++m_bufferCount;
      if (Xioctl(m_fd, VIDIOC_QBUF, &buffer) != 0) {
        LogError("ERROR: webcam buffer %u not queued (%d)", i, errno);
        return false;
      }
    }
    return true;
  }

  // Streaming stops first so the driver no longer fills the buffers, then they are unmapped and
  // the descriptor is closed. Each marker returns to its idle value, which makes a second call
  // harmless and lets Start run again.
  void Release() {
    if (m_streaming) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      Xioctl(m_fd, VIDIOC_STREAMOFF, &type);
      m_streaming = false;
    }
    for (int i = 0; i < m_bufferCount; ++i) Calls().Munmap(m_buffers[i].start, m_buffers[i].length);
    m_bufferCount = 0;
    if (m_fd >= 0) Calls().Close(m_fd);
    m_fd = -1;
    for (int& end : m_wake) {
      // The pipe came straight from pipe2, so it is closed directly and not through the
      // replaceable calls.
      if (end >= 0) ::close(end);
      end = -1;
    }
  }

  // The capture thread: one buffer at a time, accepted, handed over, requeued.
  void Run() {
    // The last row needs no padding after it: 640 x 480 with a stride of 1344 needs 1344 x 479 +
    // 1280 = 645056 bytes, not the full 645120.
    const size_t needed = static_cast<size_t>(m_stride) * static_cast<size_t>(m_height - 1) +
                          static_cast<size_t>(m_width) * 2;
    while (!m_stop) {
      pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      const int ready = Calls().Poll(fds, 2, 1000);
      // Tested before anything else, so the wake byte is never read; the pipe is closed with the
      // rest.
      if (m_stop) break;
      if (ready < 0) {
        if (errno == EINTR) continue;
        LogError("ERROR: webcam wait failed (%d); capture ends", errno);
        break;
      }
      // An error state goes on to the dequeue, whose errno tells whether the device is lost. A
      // plain timeout just polls again.
      if (ready == 0 || (fds[0].revents & (POLLIN | POLLERR)) == 0) continue;
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (Xioctl(m_fd, VIDIOC_DQBUF, &buffer) != 0) {
        // The wait can end without a filled buffer to take, which is no reason to stop.
        if (errno == EAGAIN) continue;
        LogError("ERROR: webcam lost (%d); capture ends", errno);
        break;
      }
      // The index selects an array entry, so it has to lie within the buffers actually mapped.
      if (buffer.index >= static_cast<uint32_t>(m_bufferCount)) {
        LogError("ERROR: webcam returned unknown buffer %u", buffer.index);
        continue;
      }
      // Runs to its end before the requeue, because the driver may overwrite the buffer as soon as
      // it has it back.
      Deliver(m_buffers[buffer.index], buffer.bytesused, needed);
      if (Xioctl(m_fd, VIDIOC_QBUF, &buffer) != 0) {
        LogError("ERROR: webcam buffer not requeued (%d); capture ends", errno);
        break;
      }
    }
  }

  struct Mapped {
    uint8_t* start = nullptr;
    size_t length = 0;
  };

  // Asks the receiver first, so an unwanted frame costs no copying; Run requeues the buffer either
  // way. The bytes handed over lie in the mapping or in `m_packed`, both reused for later frames,
  // so the receiver must be done with them or have copied them when it returns.
  void Deliver(const Mapped& mapped, uint32_t bytesUsed, size_t needed) {
    if (m_accept(m_user) == 0) return;
    // `bytesUsed` is what the driver says it filled and `length` is what is mapped; a short value
    // in either would put the last rows outside the frame's data.
    if (bytesUsed < needed || mapped.length < needed) {
      LogError("WARN: webcam frame of %u bytes dropped (%zu needed)", bytesUsed, needed);
      return;
    }
    const uint8_t* bytes = mapped.start;
    if (!m_packed.empty()) {
      // Rows padded by the driver: repacked so the receiver reads width x 2 bytes a row.
      const size_t row = static_cast<size_t>(m_width) * 2;
      for (int y = 0; y < m_height; ++y) {
        std::memcpy(m_packed.data() + row * static_cast<size_t>(y),
                    mapped.start + static_cast<size_t>(m_stride) * static_cast<size_t>(y), row);
      }
      bytes = m_packed.data();
    }
    m_frame(m_user, bytes, m_width, m_height, 0);
  }

  int m_fd = -1;
  int m_wake[2] = {-1, -1};
  bool m_streaming = false;
  Mapped m_buffers[kBufferCount];
  // Entries of `m_buffers` below this count are mapped.
  int m_bufferCount = 0;
  int m_width = 0;
  int m_height = 0;
  int m_stride = 0;
  std::vector<uint8_t> m_packed;
  void* m_user = nullptr;
  CaptureAcceptCallback m_accept = nullptr;
  CaptureFrameCallback m_frame = nullptr;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace

// Takes effect at the next device call, since Calls() loads the pointer each time. Change it while
// no source is open, or descriptors and mappings from one set would be passed to the other. The
// object is not owned here and must outlive its use.
void SetV4L2Calls(V4L2Calls* calls) { g_calls = calls; }

std::unique_ptr<CameraSource> MakeV4L2Source() { return std::make_unique<V4L2Source>(); }

}  // namespace platform
