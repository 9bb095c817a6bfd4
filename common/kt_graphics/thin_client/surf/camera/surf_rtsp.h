#pragma once
// CSurfRTSP: the camera view (type 19). While configured, enabled and visible (or consumed)
// its "RTSP Playback" thread runs one RTSP session after another and decodes H.264, H.265
// (CH264Decoder, one call per access unit), MJPEG (CMJPEGFrames, CTurboJPEGDecoder) or the
// panel's VP8 fragments (CVPXBuffer, libvpx) into a CYUVDIB that the UI thread uploads and
// draws. It reports its activity, picture size and rates to the controller, and keeps a
// zoom and pan that the controller can animate.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ktthread.h"
#include "surf.h"
#include "video_decoder.h"

class CKTMSG;
class CRTSP;
class CRTSPProfile;
class CSurfText;
class CTURNStream;
class CVideoMetaData;
class CYUVDIB;

namespace RTSPFlag {
constexpr uint32_t kRun = 0x1;
constexpr uint32_t kPlaying = 0x2;
constexpr uint32_t kEnabled = 0x4;
constexpr uint32_t kActive = 0x8;
constexpr uint32_t kConfigured = 0x10;
constexpr uint32_t kNewPicture = 0x20;
constexpr uint32_t kFirstPicture = 0x40;
}  // namespace RTSPFlag

namespace RTSPStyle {
constexpr uint32_t kStun = 0x40000;
constexpr uint32_t kFixedPort = 0x80000;
constexpr uint32_t kRotation3 = 0x100000;
constexpr uint32_t kRotation2 = 0x10000;
constexpr uint32_t kRotation4 = 0x800000;
constexpr uint32_t kDecoderFailed = 0x200000;
constexpr uint32_t kKeyFramesOnly = 0x400000;
}  // namespace RTSPStyle

class CSurfRTSP : public CSurf, public CRenderObjectOwner, public CVideoDecoderSink {
 public:
  static constexpr int kTypeCode = 19;
  static constexpr int kBufferBytes = 256000;
  static constexpr int kStatisticsRing = 75;
  static constexpr uint32_t kSilenceMs = 5000;
  static constexpr uint32_t kVP8SilenceMs = 2000;
  static constexpr uint32_t kReportMs = 5000;
  static constexpr uint16_t kFixedPortBase = 9500;
  // Animation kinds of the zoom, the pans, the picture rotation and the draw parameter.
  static constexpr int kKindZoom = 86;
  static constexpr int kKindPanX = 87;
  static constexpr int kKindPanY = 88;
  static constexpr int kKindRotation = 89;
  static constexpr int kKindDrawParameter = 29;
  // A failing run is retried after a pause that starts here and doubles up to the limit
  // (reset by a picture); tests shorten both.
  static void SetRetryLimits(uint32_t firstMs, uint32_t maxMs);
  // The whole decode calls a run made and the pictures they gave (for the tests).
  struct Counters {
    std::atomic<int> decodeCalls{0};
    std::atomic<int> pictures{0};
    std::atomic<int> runs{0};
    std::atomic<int> uploads{0};
  };

  CSurfRTSP(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfRTSP() override;

  // CSurf
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void UpdateVisibleState() override;
  int SetAlpha(int alpha, int quiet) override;
  void OnActivate(int activity) override;
  void OnDisconnect() override;
  void Detach() override;
  void OnStreamAddress(CKTMSG* msg) override;
  void OnCommand(CKTMSG* msg) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  void SetRotation(int axis, int degrees) override;
  int GetRotation(int axis) override;
  void SetZoom(int zoom, int centreXPerMille, int centreYPerMille, int panX, int panY,
               int layout) override;
  CSurf* CreateChild(int typeCode, int id, const CKTRect& rect0, const CKTRect& rect1) override;
  CRenderObject* GetRenderObject() override;
  void* GetVideoSource() override;
  void SetVideoSource(void* source) override;
  void ReleaseVideoFrame() override;
  void PostDraw() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  // Playback stops and the picture's GL objects are forgotten; the restore plays again.
  int OnGLContextLost() override;
  void OnGLContextRestored() override;

  // CRenderObjectOwner
  void ReleaseRenderObject(CRenderObject* object) override;
  void SetRenderObject(CRenderObject* object) override;
  void CreateRenderObject() override;
  int GetRenderKind() override { return 3; }

  // CVideoDecoderSink
  void OnVideoFrame(CVideoFrameInfo* frame) override;

  // The controller's zoom scale v and the internal one z: z = (v - 1000)^2 / 9000 + 1000
  // in unsigned 32 bits, v = isqrt(9000 z - 9,000,000) + 1000. A v whose square would not
  // fit 32 bits answers -1.
  static int64_t ZoomFromController(int v);
  static int ZoomToController(int z);

  uint32_t GetFlags() const { return m_flags.load(); }
  int GetZoom() const { return m_zoom; }
  int GetPanX() const { return m_panX; }
  int GetPanY() const { return m_panY; }
  int GetReportedWidth() const { return m_reportedWidth; }
  int GetReportedHeight() const { return m_reportedHeight; }
  const char* GetFormatName() const { return m_formatName.load(); }
  bool IsPlaybackRunning() { return m_playback.IsRunning(); }
  bool IsStunRunning();
  int GetSocket() const { return m_socket.load(); }
  const Counters& GetCounters() const { return m_counters; }
  CSurfText* GetStatisticsOverlay() const { return m_pStatistics; }
  std::string GetStatisticsText();
  int GetLastFrameRate() const { return m_lastFps.load(); }
  int GetLastBitRate() const { return m_lastKbps.load(); }
  void* GetVideoConsumer() const { return m_pConsumer; }

 private:
  static uint32_t PlaybackProc(void* self);
  void PlaybackLoop();
  void RunH264(uint32_t* retryMs);
  void RunMJPEG(uint32_t* retryMs);
  void RunVP8();
  // The "STUN Thread": a UDP socket with an address mapped by the relay servers, announced
  // to the controller with message 20300. It works on a shared record, not on the view,
  // which it reaches only under the record's lock while the view lives.
  struct StunRecord;
  void StartStunThread();
  static uint32_t StunProc(void* record);
  void OnMappedSocket(int socket, const uint8_t mapped[32]);
  // Common start: the RTSP steps; null (run ends) when one fails or the run was stopped.
  std::unique_ptr<CRTSP> StartSession();
  void DropSession(std::unique_ptr<CRTSP>* session, bool teardown);

  // Clears the run and playing bits, cancels the session and waits for the thread.
  void StopPlayback();
  // Sleeps up to `ms` unless the run bit is cleared meanwhile (true: still running).
  bool SleepWhileRunning(uint32_t ms);
  void SetFlag(uint32_t bits) { m_flags.fetch_or(bits); }
  void ClearFlag(uint32_t bits) { m_flags.fetch_and(~bits); }
  bool HasFlag(uint32_t bits) const { return (m_flags.load() & bits) != 0; }

  void SetActive(int active);
  void ReportSize(int width, int height);
  void CountBytes(int bytes);
  void UpdateStatisticsLine();
  void SetStatisticsText(const std::string& text);
  void HandPictureOver(CVideoFrameInfo* frame);
  void NotePicture();
  void Send(int code, std::initializer_list<int32_t> fields);
  void ApplyZoomPan();
  void ClampAndApplyZoomPan();
  void ReplaceRenderObject(CRenderObject* object);

  CRenderObject* m_pBorrowed = nullptr;
  std::unique_ptr<CRTSPProfile> m_profile;
  std::atomic<uint32_t> m_flags{RTSPFlag::kEnabled};
  std::atomic<int> m_pictureRotation{0};
  std::atomic<int> m_reportedWidth{320};
  std::atomic<int> m_reportedHeight{240};
  int m_zoom = 1000;
  int m_panX = 500;
  int m_panY = 500;
  int m_drawParameter = 0;
  int m_drawRotation = 0;
  int m_rotationAxis3 = 0;
  std::atomic<bool> m_decoderFailed{false};
  CVideoDecoder* m_pDecoder = nullptr;
  void* m_pConsumer = nullptr;
  // Guards the render object and decoder pointers between the playback thread and the UI
  // thread (the playback thread never waits on the tree lock, which a stop may hold).
  std::mutex m_objectLock;
  CRenderObject* m_pRenderObject = nullptr;
  CKTThread m_playback;
  std::shared_ptr<StunRecord> m_stun;
  CKTThread m_stunThread;
  std::atomic<int> m_runNumber{0};
  // The session a stop cancels.
  std::mutex m_sessionLock;
  CRTSP* m_pSession = nullptr;
  std::mutex m_sleepLock;
  std::condition_variable m_wake;
  // Statistics (playback thread, but for the frames counted at upload).
  std::atomic<int> m_framesCounted{0};
  std::atomic<uint32_t> m_framesStart{0};
  int64_t m_bytesCounted = 0;
  uint32_t m_bytesStart = 0;
  std::atomic<int> m_lastKbps{0};
  std::atomic<int> m_lastFps{0};
  std::atomic<int> m_socket{-1};
  uint8_t m_sourceAddress[32] = {};
  uint8_t m_mappedAddress[32] = {};
  int m_cropMin[4] = {0, 0, 0, 0};  // left, right, top, bottom
  CSurfText* m_pStatistics = nullptr;
  struct RingEntry {
    uint32_t tick = 0;
    int64_t bytes = 0;
  };
  RingEntry m_ring[kStatisticsRing];
  int m_ringPosition = 0;
  std::atomic<const char*> m_formatName{"UNKNOWN"};
  CTURNStream* m_pRelayed = nullptr;
  std::unique_ptr<CVideoMetaData> m_metaData;
  // The statistics text the playback thread made, handed to the overlay by the UI thread.
  std::mutex m_textLock;
  std::string m_pendingText;
  bool m_textPending = false;
  Counters m_counters;
};

// Registers type 19; the viewer's entry calls it beside RegisterBasicSurfClasses.
void RegisterCameraSurfClasses();
