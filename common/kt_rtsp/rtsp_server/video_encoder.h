#pragma once
// The media server's video encoder seam: one encoder for all video clients. The VP8
// encoder derives from it; the server makes it through a replaceable maker.
#include <cstdint>

// A planar 4:2:0 camera frame.
struct CameraFrameRecord {
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* y = nullptr;  // width x height
  const uint8_t* u = nullptr;  // width x height / 4
  const uint8_t* v = nullptr;
  int32_t rotation = 0;  // degrees: 0, 90, 180 or 270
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
