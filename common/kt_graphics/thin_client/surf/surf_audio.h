#pragma once
// Surfaces that show sound: CSurfSegMeter, a bar of rounded segments lit by a level in per
// cent; CSurfAudioFX, an oscilloscope line of the audio the media server hands it; and
// CSurfAudioFFT, LED bars of the band levels a sender on the network streams to its own
// thread "FFT RX".
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio_processor.h"
#include "ktthread.h"
#include "sockpair.h"
#include "surf.h"

class CRoundRectVBO;

class CSurfSegMeter : public CSurf {
 public:
  static constexpr int kTypeCode = 73;

  CSurfSegMeter(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode)
      : CSurf(parent, id, rect0, rect1, typeCode) {}
  ~CSurfSegMeter() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  int OnGLContextLost() override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;

  // 1 when the level changed.
  int SetLevel(int level);
  int GetLevel() const { return m_level; }
  // Segments that fit `width` and how many of them the level lights (0 when a segment and
  // its gap take no room).
  static void CountSegments(int width, int segmentWidth, int gap, int level, int* segments,
                            int* lit);

 private:
  uint32_t m_color = 0x00FF00;
  int m_radius = 2;
  int m_segmentWidth = 2;
  int m_gap = 1;
  int m_level = 0;
  CRoundRectVBO* m_pShape = nullptr;
};

class CSurfAudioFX : public CSurf, public CAudioProcessor {
 public:
  static constexpr int kTypeCode = 21;
  static constexpr uint32_t kStyleCapture = 0x1;
  static constexpr uint32_t kStylePlayback = 0x2;
  static constexpr int kMaxPoints = 4096;
  static constexpr int kTaskIntervalMs = 30;

  CSurfAudioFX(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfAudioFX() override;
  void SetStyle(uint32_t style) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  int OnGLContextLost() override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void ProcessAudio(const int16_t* samples, int sampleCount, int sampleRate,
                    int bitsPerSample) override;

  // The sample value drawn at the top or bottom edge (8000; the launcher's test page 32000).
  void SetFullScale(int value) { m_fullScale.store(value > 0 ? value : 1); }
  int GetPointCount() const { return m_pointCount; }
  // The points as Draw last uploaded them (x, y, 0 per point), and the buffer drawn.
  const std::vector<float>& GetUploadedPoints() const { return m_uploaded; }
  int GetCurrentBufferIndex() const { return m_current; }
  int GetBuffer(int index) const { return m_buffers[index]; }
  bool HasNewData() const { return m_newData.load(std::memory_order_acquire); }
  // UI side of the hand-over: copies the points of a new block (to what GetUploadedPoints
  // answers) and clears the mark; false when no new block waits.
  bool TakeNewPoints();

 private:
  void PublishSize();

  uint32_t m_color = 0x0FFFFFFF;
  // Configured count (UI thread); the audio side reads the published one.
  int m_pointCount = 200;
  std::atomic<int> m_publishedCount{200};
  std::atomic<int> m_publishedWidth{0};
  std::atomic<int> m_publishedHeight{0};
  std::atomic<int> m_fullScale{8000};
  // Owned by the audio side while the mark is clear, by Draw while it is set.
  std::vector<float> m_points;
  std::atomic<bool> m_newData{false};
  std::vector<float> m_uploaded;
  int m_buffers[2] = {-1, -1};
  int m_current = 0;
  // Held for the length of each ProcessAudio: the destructor waits out a running call.
  std::mutex m_processLock;
  bool m_closing = false;
  uint32_t m_registered = 0;
};

class CSurfAudioFFT : public CSurf {
 public:
  static constexpr int kTypeCode = 66;
  static constexpr int kRows = 64;
  static constexpr int kMaxBins = 64;
  static constexpr int kMaxLevel = 3500;
  static constexpr int kStackSize = 128000;
  static constexpr int kResubscribeMs = 5000;
  static constexpr int kWaitMs = 1000;

  CSurfAudioFFT(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfAudioFFT() override;
  void SetStyle(uint32_t style) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void UpdateVisibleState() override;
  void OnCommand(CKTMSG* msg) override;

  int GetBinCount() const { return m_binCount.load(std::memory_order_relaxed); }
  int GetWriteRow() const { return m_writeRow.load(std::memory_order_acquire); }
  int GetRingEntry(int index) const { return m_ring[index].load(std::memory_order_relaxed); }
  int GetShownLevel(int bin) const { return m_levels[bin]; }
  int GetDelay() const { return m_delay; }
  int GetDepth() const { return m_depth; }
  int GetExtensionLeft() const { return m_extensionLeft; }
  int GetExtensionRight() const { return m_extensionRight; }
  bool IsReceiving() const { return m_receiving.load(); }
  bool IsThreadRunning() { return m_thread.IsRunning(); }
  // Frames taken and frames dropped by the thread (bad size or stranger).
  int GetFramesTaken() const { return m_framesTaken.load(); }
  int GetFramesDropped() const { return m_framesDropped.load(); }

  // One received datagram into the ring (the thread's step e-f); false when dropped.
  bool StoreFrame(const uint8_t* data, int length);
  // Levels shown for this frame (Draw's step 6) from the ring, without drawing.
  void UpdateShownLevels();

 private:
  static uint32_t ThreadProc(void* parameter);
  void ReceiveLoop();
  // A socket that has sent the subscription to the configured sender (whose address goes
  // to `to`); -1 when the configured address is not IPv4.
  int OpenSocket(sockaddr_in* to);
  static void Subscribe(int socket, const sockaddr_in& to);
  void ComputeExtensions(const Matrix4 modelView, int width, int height, int barWidth,
                         int screenWidth, int screenHeight);

  std::atomic<int> m_binCount{42};
  std::atomic<int> m_ring[kRows * kRows];
  std::atomic<int> m_writeRow{0};
  int m_levels[kMaxBins] = {};
  int m_lastRow = -1;
  int m_staleFrames = 0;
  // The configured source; the thread reads it under the lock.
  std::mutex m_addressLock;
  uint8_t m_sourceBytes[16] = {};
  std::atomic<bool> m_addressChanged{false};
  int m_delay = 12;
  int m_depth = 4;
  uint32_t m_colorLow = 0x00326432;
  uint32_t m_colorHigh = 0x00326432;
  int m_backgroundAlpha = 128;
  int m_ledAlpha = 128;
  int m_extensionLeft = 0;
  int m_extensionRight = 0;
  Matrix4 m_cachedModelView = {};
  bool m_haveCachedModelView = false;
  std::atomic<bool> m_receiving{false};
  std::atomic<bool> m_threadLeaving{false};
  std::atomic<int> m_framesTaken{0};
  std::atomic<int> m_framesDropped{0};
  uint32_t m_lastDropLog = 0;
  bool m_familyLogged = false;
  CKTThread m_thread;
  CSockPair m_wake;
};

void RegisterAudioSurfClasses();
