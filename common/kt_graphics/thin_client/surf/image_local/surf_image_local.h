#pragma once
// CSurfImageLocal: pictures and video that the controller pushes itself (type 3 over the
// controller session, type 43 over a relayed stream): GIF, JPEG and PNG pictures, whole or
// in chunks, H.264 and H.265 units, vector primitive lists. It draws the picture fitted,
// cropped and zoomed in its rectangle with the analytics overlay over it, reports the
// native size (20221) and keeps a statistics line.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "surf.h"
#include "turn_stream.h"
#include "video_decoder.h"

class CAudioDecoder;
class CGraphicEncoder;
class CKTDibDC;
class CKTMSG;
class CSurfText;
class CVideoMetaData;
class CRenderDelegate;

// The audio of a local image surface: frames decoded to 16 kHz mono and handed to the
// media server's playback in blocks of more than 639 samples.
class CImageLocalAudioPlayer {
 public:
  static constexpr int kBufferSamples = 32000;
  static constexpr int kPieceSamples = 2048;
  static constexpr int kPlayAbove = 639;

  CImageLocalAudioPlayer();
  ~CImageLocalAudioPlayer();
  CImageLocalAudioPlayer(const CImageLocalAudioPlayer&) = delete;
  CImageLocalAudioPlayer& operator=(const CImageLocalAudioPlayer&) = delete;

  // False when no decoder exists for the code's kind (the frame is dropped).
  bool Decode(int code, const uint8_t* bytes, int length);
  void Stop();
  bool IsPlaying() const { return m_playing; }
  int GetKind() const { return m_kind; }

 private:
  void DecodePiece(const uint8_t* bytes, int length);

  std::unique_ptr<CAudioDecoder> m_decoder;
  int m_kind = 0;
  std::vector<int16_t> m_samples;
  int m_count = 0;
  bool m_playing = false;
  uint32_t m_created;
};

namespace ImageLocalStyle {
constexpr uint32_t kScaleToLayout = 0x10000;
constexpr uint32_t kFitAspect = 0x20000;
constexpr uint32_t kPlanarJPEG = 0x800000;
constexpr uint32_t kOrientation2 = 0x1000000;
constexpr uint32_t kNoHardware = 0x2000000;
constexpr uint32_t kGlobalAlpha = 0x8000000;
constexpr uint32_t kDecoderMode1 = 0x20000000;
constexpr uint32_t kOrientation3 = 0x40000000;
constexpr uint32_t kOrientation4 = 0x80000000;
}  // namespace ImageLocalStyle

class CSurfImageLocal : public CSurf,
                        public CRenderObjectOwner,
                        public CTURNStreamReceiver,
                        public CVideoDecoderSink {
 public:
  static constexpr int kTypeController = 3;
  static constexpr int kTypeRelayed = 43;
  static constexpr int kStatisticsRing = 75;
  static constexpr int kMinJPEGBytes = 1024;
  static constexpr int kMaxChunkTotal = 32 * 1024 * 1024;
  static constexpr int kKindFill = 27;
  static constexpr int kKindSourceRect = 62;
  static constexpr uint32_t kStatePaused = 0x8000;
  static constexpr uint32_t kFlagNewPicture = 0x20;
  static constexpr uint32_t kFlagDrawSuspended = 0x800;

  CSurfImageLocal(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                  int typeCode);
  ~CSurfImageLocal() override;

  // CSurf
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void UpdateContent(int flags, CKTMSG* msg) override;
  void OnStreamData(CKTMSG* msg) override;
  void OnCommand(CKTMSG* msg) override;
  void SetContentZoom(int kind, int layout, const CKTRect& rect, int durationMs) override;
  CKTRect GetAnimationRect(int kind, int layout) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  void SetZoom(int zoom, int centreX, int centreY, int panX, int panY, int layout) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int GetHeight(int layout, int width) override;
  CKTRect GetScreenRect(int layout, int extra) override;
  CSurf* CreateChild(int typeCode, int id, const CKTRect& rect0, const CKTRect& rect1) override;
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void PostDraw() override;
  // The configurator drops the picture with the lost context and decodes its kept frame
  // again once a new context is there; the viewer leaves both to the base.
  int OnGLContextLost() override;
  void OnGLContextRestored() override;
  void ReleaseVideoFrame() override;
  CRenderObject* GetRenderObject() override;
  void* GetVideoSource() override;
  void SetVideoSource(void* source) override;
  void* QueryAncestor(int key, intptr_t value) override { return CSurf::QueryAncestor(key, value); }

  // CRenderObjectOwner
  void ReleaseRenderObject(CRenderObject* object) override;
  void SetRenderObject(CRenderObject* object) override;
  void CreateRenderObject() override;
  int GetRenderKind() override { return m_pStream != nullptr ? 3 : 2; }

  // CTURNStreamReceiver: frames of the relayed stream (its thread).
  void OnFrame(CKTMSG* message) override;
  // CVideoDecoderSink
  void OnVideoFrame(CVideoFrameInfo* frame) override;

  // Decodes a JPEG unless paused (state 0x8000), then redraws.
  virtual void FeedJPEG(const uint8_t* bytes, int length);

  // For the tests and the floor plan.
  int GetEncoderMode() const { return m_encoderMode; }
  int GetOrientation() const { return m_orientation; }
  int GetFillFactor() const { return m_fillFactor; }
  int GetMaxFrameRate() const { return m_maxFrameRate; }
  int GetMirrorSource() const { return m_mirrorSource; }
  CKTRect GetSourceRect(int layout) const { return m_sourceRect[layout & 1]; }
  int GetNativeWidth() const { return m_nativeWidth; }
  int GetNativeHeight() const { return m_nativeHeight; }
  int GetPictureWidth() const { return m_pictureWidth; }
  int GetPictureHeight() const { return m_pictureHeight; }
  bool IsAudioEnabled() const { return m_audioEnabled != 0; }
  bool IsAudioPlaying();
  int GetDecoderKind();
  int GetDecoderFactor();
  std::string GetStatisticsText();
  std::vector<uint8_t> GetLastJPEG();
  CVideoMetaData* GetMetaData() const { return m_metaData.get(); }
  CTURNStream* GetStream() const { return m_pStream; }
  bool HasPrimitives();
  // Pictures decoded into the YUV render object (video and planar JPEG).
  int GetVideoPictures() const { return m_videoPictures.load(); }
  // The secondary button's save or copy of the picture (the touch flags decide which);
  // false when nothing was written.
  bool SavePicture(int keyFlags);

 private:
  void OnStreamMessage(int word, CKTMSG* msg, uint32_t timestamp, int reserved);
  // False when the frame was dropped (no redraw).
  bool OnStreamFrame(int word, CKTMSG* msg, uint32_t timestamp, int reserved);
  void SetEncoderMode(int code);
  bool DecodeJPEGFrame(const uint8_t* bytes, int length);
  bool DecodeJPEGPlanar(const uint8_t* bytes, int length);
  // Under m_lock: the JPEG decoder leaves the surface. A planar decoder's pool worker calls
  // back into the surface under m_lock, and deleting the decoder waits for that worker, so
  // the deletion happens later in DeleteRetiredJPEGDecoders, where m_lock is not held.
  void RetireJPEGDecoder();
  void DeleteRetiredJPEGDecoders();
  bool DecodePNGFrame(const uint8_t* bytes, int length);
  bool DecodeGIFFrame(const uint8_t* bytes, int length);
  // A decoded RGB picture (owned from here on) becomes the next one drawn; null is a frame
  // that did not decode (`kind` names it in the log line).
  bool TakeDecodedPicture(CKTDibDC* image, const char* kind);
  bool DecodeVideoFrame(const uint8_t* bytes, int length, int code, uint32_t timestamp,
                        int reserved);
  void KeepPrimitiveMessage(CKTMSG* msg);
  void PlayAudioFrame(int code, const uint8_t* bytes, int length);
  void SetNativeSize(int width, int height);
  void UpdateStatistics(int bytes);
  void UpdateOrientation();
  void ReleaseCurrentObject();
  void DropVideoDecoder();
  void Redraw();
  bool DrawPicture(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass);
  void ReadRelayedConfig(CKTMSG* msg);
  void AttachDelegate(int key);

  int m_encoderMode = -1;
  int m_mirrorSource = 0;
  uint8_t m_reserved4[4] = {};
  uint8_t m_reserved2[2] = {};
  std::vector<uint8_t> m_assembly;
  int m_assemblyTotal = 0;
  CRenderDelegate* m_pDelegate = nullptr;
  CRenderObject* m_pRenderObject = nullptr;
  CRenderObject* m_pPrevious = nullptr;
  uint32_t m_flags = 0;
  int m_orientation = 0;
  CVideoDecoder* m_pVideoDecoder = nullptr;
  int m_videoKind = 0;
  int m_videoFactor = 0;
  CVideoDecoder* m_pJPEGDecoder = nullptr;
  std::vector<CVideoDecoder*> m_retiredJPEG;  // under m_lock
  std::unique_ptr<CKTMSG> m_primitiveMessage;
  std::unique_ptr<CGraphicEncoder> m_primitives;
  int m_pictureWidth = 0;
  int m_pictureHeight = 0;
  int m_panX = 0;
  int m_panY = 0;
  int m_fillFactor = 0;
  CSurfText* m_pStatistics = nullptr;
  struct RingEntry {
    uint32_t tick = 0;
    int bytes = 0;
  };
  RingEntry m_ring[kStatisticsRing];
  int m_ringPosition = 0;
  std::string m_statisticsText;
  int m_nativeWidth = 0;
  int m_nativeHeight = 0;
  int m_maxFrameRate = 0;
  uint32_t m_lastFrameTick = 0;
  CTURNStream* m_pStream = nullptr;
  CKTRect m_sourceRect[kLayoutCount];
  std::unique_ptr<CVideoMetaData> m_metaData;
  int m_audioEnabled = 1;
  std::mutex m_audioLock;
  std::unique_ptr<CImageLocalAudioPlayer> m_audio;
  std::vector<uint8_t> m_lastJPEG;
  // One lock around the picture, the decoders and the primitive list: frames arrive on the
  // pump thread or the stream's thread while the UI thread draws them. Recursive, since a
  // decoder gives its render object back through ReleaseRenderObject inside Decode.
  std::recursive_mutex m_lock;
  std::atomic<int> m_videoPictures{0};
  // The configurator's last frame (from its payload length on) and its word, replayed after
  // a context loss.
  std::unique_ptr<CKTMSG> m_keptFrame;
  int m_keptWord = 0;
};

// Registers types 3 and 43; the viewer's entry calls it beside the other classes.
void RegisterImageLocalSurfClasses();
