// The file-fed camera: raw YUYV frames of one size read in a loop, one every 1000 / rate
// milliseconds of the tick clock, so tests and the demo run the whole camera path without
// a device.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ktreport.h"
#include "tick_clock.h"
#include "webcam.h"

namespace platform {

namespace {

// Plays a file of raw frames as if it were a camera: a thread reads one frame at each due time,
// asks the accept callback, and passes the bytes on if it agrees. Start opens the file and sizes
// the single frame buffer before the thread exists; from then on the thread alone uses both until
// Stop has joined it. A run that ends by itself after a failed read still needs Stop before the
// next Start, because its thread stays joinable.
class FileSource : public CameraSource {
 public:
  FileSource(const char* path, int width, int height, int rate)
      : m_path(path), m_width(width), m_height(height), m_rate(rate) {}
  ~FileSource() override { Stop(); }

  std::vector<CameraFormat> ListFormats() override {
    if (!Usable()) return {};
    return {{0, m_width, m_height}};
  }

  bool Start(int index, void* user, CaptureAcceptCallback accept, CaptureFrameCallback frame) override {
    if (m_thread.joinable() || accept == nullptr || frame == nullptr || index != 0 || !Usable()) return false;
    m_file = std::fopen(m_path.c_str(), "rb");
    if (m_file == nullptr) return false;
    // YUYV takes two bytes a pixel, so 640 x 480 gives 614400 bytes, and one fread of that size is
    // one frame.
    m_frameBytes.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 2, 0);
    m_stop = false;
    m_thread = std::thread([this, user, accept, frame] { Run(user, accept, frame); });
    return true;
  }

  void Stop() override {
    if (m_thread.joinable()) {
      m_stop = true;
      m_thread.join();
    }
    // Closed after the join, since the thread may be inside fread until then.
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
  }

 private:
  // Needs at least one whole frame in the file; without it the rewind in ReadFrame could not
  // produce one.
  bool Usable() const {
    if (m_width <= 0 || m_height <= 0 || (m_width & 1) != 0 || (m_height & 1) != 0 || m_width > kMaxCaptureWidth ||
        m_height > kMaxCaptureHeight || m_rate <= 0 || m_rate > 120) {
      return false;
    }
    FILE* file = std::fopen(m_path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size >= static_cast<long>(m_width) * m_height * 2;
  }

  bool ReadFrame() {
    if (std::fread(m_frameBytes.data(), 1, m_frameBytes.size(), m_file) == m_frameBytes.size()) return true;
    std::rewind(m_file);  // loops; a short tail is not a frame
    return std::fread(m_frameBytes.data(), 1, m_frameBytes.size(), m_file) == m_frameBytes.size();
  }

  void Run(void* user, CaptureAcceptCallback accept, CaptureFrameCallback frame) {
    const uint32_t start = GetTickCount32();
    for (uint64_t n = 0; !m_stop; ++n) {
      // Counted from the start rather than from the last frame, so rounding and late wake-ups do
      // not add up: at rate 30 the frames fall due at 33, 66 and 100 ms.
      const uint32_t due = start + static_cast<uint32_t>(n * 1000 / static_cast<uint64_t>(m_rate));
      // Short sleeps so that a stop is seen soon.
      while (!m_stop && static_cast<int32_t>(due - GetTickCount32()) > 0) {
        // The clock may pass `due` after the loop test; the difference then wraps to a huge value,
        // which the cap of 5 absorbs.
        const uint32_t left = due - GetTickCount32();
        SleepMs(left < 5 ? left : 5);
      }
      if (m_stop) break;
      if (!ReadFrame()) {
        LogError("ERROR: webcam file %s unreadable; capture ends", m_path.c_str());
        break;
      }
      // A refused frame has already been read, so the file moves on in step with the clock.
      if (accept(user) != 0) frame(user, m_frameBytes.data(), m_width, m_height, 0);
    }
  }

  std::string m_path;
  int m_width, m_height, m_rate;
  FILE* m_file = nullptr;
  std::vector<uint8_t> m_frameBytes;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<CameraSource> MakeFileSource(const char* path, int width, int height, int rate) {
  return std::make_unique<FileSource>(path, width, height, rate);
}

}  // namespace platform
