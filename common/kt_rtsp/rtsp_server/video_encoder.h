#pragma once
// The media server's video encoder seam: one encoder for all video clients. The VP8
// encoder derives from it; the server makes it through a replaceable maker.
#include <cstdint>

// The camera frame description passed between the main window, the camera renderer and
// the media server: packed 4:2:2 from the capture (format 2, mode 1) or the renderer's
// planar 4:2:0 output (format 4, mode 3).
struct CameraFrameRecord {
  enum Format { kFormatPacked422 = 2, kFormatPlanar420 = 4 };
  enum Mode { kModeCapture = 1, kModePlanar = 3 };

  int32_t width = 0;
  int32_t height = 0;
  int32_t mode = 0;
  const uint8_t* y = nullptr;  // packed bytes (format 2: Y0 U Y1 V) or the Y plane
  const uint8_t* u = nullptr;  // width x height / 4
  const uint8_t* v = nullptr;
  // Line sizes and plane heights of Y, U, V; 0 reads as the packed planar layout
  // (width, width / 2; height, height / 2).
  int32_t lineSize[3] = {};
  int32_t planeHeight[3] = {};
  int32_t rotation = 0;  // degrees: 0, 90, 180 or 270
  int32_t format = kFormatPlanar420;
};

class CVideoEncoder {
 public:
  virtual ~CVideoEncoder() = default;
  virtual int ReservedA(int, int, int, int, int, int) { return 0; }
  virtual int ReservedB(int, int, int, int, int, int, int) { return 0; }
  virtual int ReservedC(int, int) { return 0; }
  // 1 when the frame was encoded and its fragments sent, 0 on failure.
  virtual int Encode(const CameraFrameRecord& frame) {
    (void)frame;
    return 0;
  }
  virtual void SetBitrate(uint32_t kbps) = 0;
};
