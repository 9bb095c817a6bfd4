#pragma once
// CFFmpegDecoder: opens a media file (or anything FFmpeg opens by name), reads its packets
// one at a time, decodes the first video stream into a CYUVDIB that it draws itself and the
// first audio stream into frames for its caller. The caller paces and plays them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ktlock.h"
#include "ktrect.h"
#include "video_decoder.h"

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct CRenderPass;
class CYUVDIB;

// The receiver of what ReadPacket finds: undecoded video packets and decoded audio frames.
class CAVReceiver {
 public:
  virtual ~CAVReceiver() = default;
  virtual void OnVideoPacket(AVPacket* packet) = 0;
  virtual void OnAudioFrame(AVFrame* frame) = 0;
};

class CFFmpegDecoder : public CVideoDecoderSink {
 public:
  // Protocols a source may use: local files only, or the network sources as well.
  static constexpr const char* kLocalProtocols = "file";
  static constexpr const char* kNetworkProtocols = "file,http,https,tcp,tls,rtsp,rtp,udp";

  CFFmpegDecoder();
  ~CFFmpegDecoder() override;
  CFFmpegDecoder(const CFFmpegDecoder&) = delete;
  CFFmpegDecoder& operator=(const CFFmpegDecoder&) = delete;

  void OnVideoFrame(CVideoFrameInfo* frame) override;
  // True when the input opened and at least one of its first video and audio streams has
  // a decoder. `protocols` limits what the name may reach (null: kNetworkProtocols).
  virtual bool Open(const char* source, const char* protocols = nullptr);
  virtual bool Close();

  // Blocking reads end (and Open fails) once *stop is true; null: nothing interrupts.
  void SetInterruptFlag(const std::atomic<bool>* stop) { m_stop = stop; }

  // 1 after a packet was handed on or skipped; 0 at the end, on a read error, without a
  // video stream, receiver or open input.
  int ReadPacket(CAVReceiver* receiver);
  void DecodeAudio(AVPacket* packet, CAVReceiver* receiver);
  // 2 with a picture (described in `frame` and handed to the render object), 0 otherwise.
  int Decode(const uint8_t* bytes, size_t size, int64_t pts, CVideoFrameInfo* frame);
  // UI thread: the newest picture fitted into `target`; 0 without a picture.
  int Draw(int alpha, const CKTRect& target, const CRenderPass* pass, const float* matrix);

  int GetDuration();
  bool HasVideo() const { return m_videoContext != nullptr; }
  bool HasAudio() const { return m_audioContext != nullptr; }
  bool IsOpen() const { return m_open; }
  double GetFrameRate() const { return m_frameRate; }
  int GetVideoWidth() const { return m_width; }
  int GetVideoHeight() const { return m_height; }
  int GetVideoStreamIndex() const { return m_videoIndex; }
  int GetAudioStreamIndex() const { return m_audioIndex; }
  const char* GetLastError() const { return m_errorText; }

  double VideoTimeToSeconds(int64_t time) const;
  double AudioTimeToSeconds(int64_t time) const;
  int64_t SecondsToVideoTime(double seconds) const;
  int64_t SecondsToAudioTime(double seconds) const;
  int64_t VideoTimeToAudioTime(int64_t time) const { return SecondsToAudioTime(VideoTimeToSeconds(time)); }

  // The render object (null before the first picture); tests read its pictures.
  CYUVDIB* GetRenderObject() const { return m_renderObject; }
  // Presentation time of the last picture Decode gave (pictures leave in display order).
  int64_t GetPictureTime() const { return m_pictureTime; }
  bool HasNewPicture() const { return (m_flags.load() & kNewPicture) != 0; }

 private:
  static constexpr uint32_t kNewPicture = 0x20;

  bool OpenStream(int index, AVCodecContext** context, const AVCodec** codec);
  void CloseStream(AVCodecContext** context);
  void DropRenderObject();
  // Describes the held frame, converting it to 8-bit 4:2:0 with libswscale when needed.
  bool DescribeFrame(CVideoFrameInfo* frame);
  static int InterruptCallback(void* self);

  AVFormatContext* m_format = nullptr;
  AVCodecContext* m_videoContext = nullptr;
  const AVCodec* m_videoCodec = nullptr;
  AVCodecContext* m_audioContext = nullptr;
  const AVCodec* m_audioCodec = nullptr;
  int m_videoIndex = -1;
  int m_audioIndex = -1;
  bool m_open = false;
  double m_frameRate = 0;
  int m_videoTimeBase[2] = {0, 1};
  int m_audioTimeBase[2] = {0, 1};
  int m_width = 0;
  int m_height = 0;
  AVFrame* m_videoFrame = nullptr;
  AVFrame* m_audioFrame = nullptr;
  AVPacket* m_packet = nullptr;
  // The render object is swapped in by the decoding thread and drawn by the UI thread.
  CKTCritical m_renderLock;
  CYUVDIB* m_renderObject = nullptr;
  std::atomic<uint32_t> m_flags{0};
  const std::atomic<bool>* m_stop = nullptr;
  // Packet bytes with FFmpeg's read-ahead padding.
  std::vector<uint8_t> m_input;
  // Pictures converted to 4:2:0.
  SwsContext* m_scaler = nullptr;
  int m_scalerKey[3] = {-1, 0, 0};
  std::vector<uint8_t> m_converted;
  char m_errorText[256] = {};
  int64_t m_pictureTime = 0;
};
