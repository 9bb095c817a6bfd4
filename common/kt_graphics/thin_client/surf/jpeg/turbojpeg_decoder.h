#pragma once
// CTurboJPEGDecoder: the video decoder for JPEG pictures (MJPEG cameras, JPEG frames of a
// local image surface). It decodes either to planar 4:2:0, into the caller's render object
// or its own buffer, or to an RGB buffer shrunk inside the DCT to fit a target. A decoder
// with a sink hands its pictures to the pool of three "JPEGDecoder" workers shared by all
// JPEG decoders, which call the sink on the worker. JPEGGetSize reads a JPEG's size from
// its start-of-frame segment without decoding.
#include <cstddef>
#include <cstdint>

#include "video_decoder.h"

class CYUVBuffer;
class CJPEGThreadPool;

class CTurboJPEGDecoder : public CVideoDecoder {
 public:
  static constexpr size_t kMaxJobBytes = 512000;
  static constexpr int kMaxSide = 8192;

  // 1: planar YUV through Decode; 0: RGB through DecodeToRGB.
  explicit CTurboJPEGDecoder(int yuvMode);
  // Leaves the pool's queue and waits for a job of its own that a worker is running.
  ~CTurboJPEGDecoder() override;

  const char* GetName() override { return "TJPEG"; }
  int IsReady() override { return m_yuvMode; }
  int IsAsync() override { return 1; }
  int QuerySecond() override { return 0; }
  void ReleaseGL() override {}
  // Without a sink: DecodeYUV at once. With a sink: queued to the pool, answer 0.
  int Decode(const uint8_t* bytes, size_t length, uint32_t timestamp, CVideoFrameInfo* frame,
             int split, CRenderObjectOwner* owner, int reserved) override;
  CRGBBuf* DecodeToRGB(const uint8_t* bytes, size_t length, int ignored, int targetWidth,
                       int targetHeight) override;

  // 3 after a decoded picture, 0 after an error (logged). The frame info gets the width,
  // the height rounded up to 16 with the difference as its bottom crop, and the planes.
  int DecodeYUV(const uint8_t* bytes, size_t length, CVideoFrameInfo* frame, int split,
                CRenderObjectOwner* owner, int reserved);
  // Copies the picture for the pool (pictures above 512,000 bytes are dropped with an
  // assertion report).
  void QueueDecode(const uint8_t* bytes, size_t length, CVideoFrameInfo* frame, int split,
                   CRenderObjectOwner* owner, int reserved);

 private:
  friend class CJPEGThreadPool;

  int m_yuvMode;
  CYUVBuffer* m_own = nullptr;
  void* m_turbo = nullptr;  // TurboJPEG handle, made on first decode
  uint8_t* m_scratch = nullptr;  // planes at the source's sampling before 4:2:0
  size_t m_scratchSize = 0;
  // Pool state, guarded by the pool's lock: the newest picture waits in the pending buffer
  // while a worker decodes the working one.
  uint8_t* m_pending = nullptr;
  size_t m_pendingLength = 0;
  CRenderObjectOwner* m_pendingOwner = nullptr;
  uint8_t* m_working = nullptr;
  size_t m_workingLength = 0;
  CRenderObjectOwner* m_workingOwner = nullptr;
  bool m_queued = false;
  bool m_busy = false;
};

// Not ready, decodes nothing.
class CMacJPEGDecoder : public CVideoDecoder {
 public:
  CMacJPEGDecoder() { m_ready = 0; }
  const char* GetName() override { return "APLJ"; }
};

// 1 and the size when a baseline or extended sequential start of frame is found with both
// sides in 1..8192, else 0. Never reads past `length`.
int JPEGGetSize(const uint8_t* bytes, size_t length, int* width, int* height);

// For tests: decoders waiting in the pool's queue (0 before the pool exists).
int JPEGPoolQueuedCount();
