#pragma once
// A scripted V4L2 camera written from the V4L2 API: the test machines have no kernel video
// support, so the webcam layer's device calls reach this instead. It lists formats and
// frame sizes (discrete or stepwise), answers S_FMT (optionally with another size or
// fourcc), hands out buffers in its own memory and fills them from YUYV frames, and can
// answer DQBUF with EAGAIN, EINTR or ENODEV.
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "webcam.h"

namespace kttest {

class ScriptedV4L2 : public platform::V4L2Calls {
 public:
  struct Format {
    uint32_t fourcc = V4L2_PIX_FMT_YUYV;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;  // discrete sizes
    bool stepwise = false;
    v4l2_frmsize_stepwise range{};
  };

  // Script (set before use).
  int captureNode = 0;                // /dev/videoN that captures; -1 for none
  std::vector<int> metadataNodes;     // nodes that exist but do not capture
  std::vector<Format> formats;
  uint32_t answerWidth = 0, answerHeight = 0, answerFourcc = 0;  // S_FMT answers (0 = as asked)
  uint32_t bytesPerLine = 0;          // 0 = width x 2
  uint32_t shortBy = 0;               // bytesused this much below the frame
  std::vector<uint8_t> frames;        // packed YUYV frames of the answered size, looping
  std::deque<int> dqbufErrors;        // errno answers before the next frames
  int enodevAfter = -1;               // ENODEV once this many frames were taken
  uint32_t buffersGiven = 4;

  // What happened.
  int opens = 0, closes = 0, streamOns = 0, streamOffs = 0, maps = 0, unmaps = 0, taken = 0;
  std::vector<std::string> opened;

  int Open(const char* path, int flags) override {
    std::lock_guard<std::mutex> lock(m_lock);
    int n = -1;
    if (std::sscanf(path, "/dev/video%d", &n) != 1) return Fail(ENOENT);
    const bool metadata = std::find(metadataNodes.begin(), metadataNodes.end(), n) != metadataNodes.end();
    if (n != captureNode && !metadata) return Fail(ENOENT);
    ++opens;
    opened.push_back(path);
    return kFdBase + n;
  }

  int Close(int fd) override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++closes;
    return fd >= kFdBase ? 0 : Fail(EBADF);
  }

  void* Mmap(size_t length, int, int, int, off_t offset) override {
    std::lock_guard<std::mutex> lock(m_lock);
    const size_t index = static_cast<size_t>(offset) / kOffsetStep;
    if (index >= m_buffers.size() || length != m_buffers[index].size()) {
      errno = EINVAL;
      return MAP_FAILED;
    }
    ++maps;
    return m_buffers[index].data();
  }

  int Munmap(void*, size_t) override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++unmaps;
    return 0;
  }

  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    bool ready;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ready = m_streaming && !m_queued.empty();
    }
    // The other descriptors (the layer's wake-up pipe) are real.
    const int others = ::poll(fds + 1, count - 1, ready ? 0 : std::min(timeoutMs, 5));
    fds[0].revents = ready ? POLLIN : 0;
    return (ready ? 1 : 0) + std::max(others, 0);
  }

  int Ioctl(int fd, unsigned long request, void* argument) override {
    std::lock_guard<std::mutex> lock(m_lock);
    const int node = fd - kFdBase;
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(argument);
        std::memset(caps, 0, sizeof *caps);
        caps->capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
        caps->device_caps = node == captureNode ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING
                                                : V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(argument);
        if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= formats.size()) return Fail(EINVAL);
        d->pixelformat = formats[d->index].fourcc;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(argument);
        const Format* f = Find(s->pixel_format);
        if (f == nullptr) return Fail(EINVAL);
        if (f->stepwise) {
          if (s->index != 0) return Fail(EINVAL);
          s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          s->stepwise = f->range;
          return 0;
        }
        if (s->index >= f->sizes.size()) return Fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = f->sizes[s->index].first;
        s->discrete.height = f->sizes[s->index].second;
        return 0;
      }
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(argument);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
        if (answerWidth != 0) f->fmt.pix.width = answerWidth;
        if (answerHeight != 0) f->fmt.pix.height = answerHeight;
        if (answerFourcc != 0) f->fmt.pix.pixelformat = answerFourcc;
        m_width = f->fmt.pix.width;
        m_height = f->fmt.pix.height;
        m_stride = bytesPerLine != 0 ? bytesPerLine : m_width * 2;
        f->fmt.pix.bytesperline = m_stride;
        f->fmt.pix.sizeimage = m_stride * m_height;
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(argument);
        if (r->memory != V4L2_MEMORY_MMAP) return Fail(EINVAL);
        r->count = std::min(r->count, buffersGiven);
        m_buffers.assign(r->count, std::vector<uint8_t>(static_cast<size_t>(m_stride) * m_height));
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        if (b->index >= m_buffers.size()) return Fail(EINVAL);
        b->length = static_cast<uint32_t>(m_buffers[b->index].size());
        b->m.offset = b->index * kOffsetStep;
        return 0;
      }
      case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        if (b->index >= m_buffers.size()) return Fail(EINVAL);
        m_queued.push_back(b->index);
        return 0;
      }
      case VIDIOC_DQBUF: {
        if (!dqbufErrors.empty()) {
          const int error = dqbufErrors.front();
          dqbufErrors.pop_front();
          return Fail(error);
        }
        if (enodevAfter >= 0 && taken >= enodevAfter) return Fail(ENODEV);
        if (m_queued.empty()) return Fail(EAGAIN);
        auto* b = static_cast<v4l2_buffer*>(argument);
        b->index = m_queued.front();
        m_queued.pop_front();
        Fill(m_buffers[b->index]);
        b->bytesused = m_stride * m_height - std::min(shortBy, m_stride * m_height);
        ++taken;
        return 0;
      }
      case VIDIOC_STREAMON:
        ++streamOns;
        m_streaming = true;
        return 0;
      case VIDIOC_STREAMOFF:
        ++streamOffs;
        m_streaming = false;
        m_queued.clear();
        return 0;
      default:
        return Fail(ENOTTY);
    }
  }

 private:
  static constexpr int kFdBase = 1000;
  static constexpr uint32_t kOffsetStep = 1u << 24;

  static int Fail(int error) {
    errno = error;
    return -1;
  }
  const Format* Find(uint32_t fourcc) const {
    for (const Format& f : formats) {
      if (f.fourcc == fourcc) return &f;
    }
    return nullptr;
  }
  // The next frame of the script, rows at the answered line size (padding filled with 0xEE).
  void Fill(std::vector<uint8_t>& buffer) {
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    const size_t row = static_cast<size_t>(m_width) * 2;
    const size_t frameBytes = row * m_height;
    if (frames.size() < frameBytes) return;
    const size_t count = frames.size() / frameBytes;
    const uint8_t* from = frames.data() + (m_next++ % count) * frameBytes;
    // A driver answering a line size below the row (a broken one) gets the row cut.
    const size_t copy = std::min<size_t>(row, m_stride);
    for (uint32_t y = 0; y < m_height; ++y) std::memcpy(buffer.data() + y * m_stride, from + y * row, copy);
  }

  std::mutex m_lock;
  uint32_t m_width = 0, m_height = 0, m_stride = 0;
  std::vector<std::vector<uint8_t>> m_buffers;
  std::deque<uint32_t> m_queued;
  bool m_streaming = false;
  size_t m_next = 0;
};

}  // namespace kttest
