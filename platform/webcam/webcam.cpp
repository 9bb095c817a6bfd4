/*
 * Picks the source of webcam frames and guards the single running capture. Listing and starting
 * each make a fresh source, a file when the environment names one and V4L2 otherwise, so a listing
 * leaves the running capture's object alone. A source that started moves into a global pointer
 * that doubles as the running flag; stopping clears it. One mutex covers the four capture
 * functions, and stopping joins the capture thread while holding it, so a frame callback must not
 * call any of them.
 */
#include "webcam.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ktreport.h"

namespace platform {

std::unique_ptr<CameraSource> MakeCameraSource() {
  const char* file = std::getenv("KT_WEBCAM_FILE");
  if (file == nullptr || *file == '\0') return MakeV4L2Source();
  int width = 640, height = 480, rate = 30;
  const char* format = std::getenv("KT_WEBCAM_FORMAT");
  if (format != nullptr && std::sscanf(format, "%dx%d@%d", &width, &height, &rate) != 3) {
    LogError("WARN: KT_WEBCAM_FORMAT \"%s\" is not WIDTHxHEIGHT@RATE", format);
    // A partial match such as "800x600" has already overwritten width and height, so all three
    // values return to their defaults together.
    width = 640, height = 480, rate = 30;
  }
  return MakeFileSource(file, width, height, rate);
}

}  // namespace platform

namespace {
// One capture at a time; Start and Stop hold it for their whole run.
std::mutex g_captureLock;
std::unique_ptr<platform::CameraSource> g_capture;
}  // namespace

int EnumCaptureFormats(CaptureFormatRecord* records, int maximum, int minWidth, int minHeight, int maxWidth,
                       int maxHeight) {
  if (records == nullptr || maximum <= 0) return 0;
  std::lock_guard<std::mutex> lock(g_captureLock);
  const std::vector<platform::CameraFormat> formats = platform::MakeCameraSource()->ListFormats();
  int count = 0;
  for (const platform::CameraFormat& f : formats) {
    if (count >= maximum) break;
    if (f.width < minWidth || f.width > maxWidth || f.height < minHeight || f.height > maxHeight) continue;
    bool seen = false;
    for (int i = 0; i < count; ++i) seen = seen || (records[i].width == f.width && records[i].height == f.height);
    if (seen) continue;
    records[count++] = {f.index, 0, f.width, f.height};
  }
  return count;
}

bool StartCapture(int index, void* user, CaptureAcceptCallback accept, CaptureFrameCallback frame) {
  std::lock_guard<std::mutex> lock(g_captureLock);
  if (g_capture != nullptr || accept == nullptr || frame == nullptr) return false;
  std::unique_ptr<platform::CameraSource> source = platform::MakeCameraSource();
  if (!source->Start(index, user, accept, frame)) {
    // The local source is destroyed on this return and g_capture stays null, so another start can
    // be tried.
    LogError("ERROR: webcam capture %d did not start", index);
    return false;
  }
  g_capture = std::move(source);
  return true;
}

void StopCapture() {
  std::lock_guard<std::mutex> lock(g_captureLock);
  if (g_capture == nullptr) return;
  g_capture->Stop();
  g_capture.reset();
}

bool IsCaptureRunning() {
  std::lock_guard<std::mutex> lock(g_captureLock);
  return g_capture != nullptr;
}
