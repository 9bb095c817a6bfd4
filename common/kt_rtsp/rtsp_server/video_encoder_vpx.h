#pragma once
// CVideoEncoderVPX: the media server's VP8 encoder. Each camera frame is encoded once for
// all video clients and cut into fragments of at most 1288 bytes, each one RTP datagram of
// payload type 110 with the panel's own 12-byte fragment header, sent through the server's
// SendVideoSequenced.
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstddef>
#include <cstdint>

#include "video_encoder.h"

class CRTSPServer;

class CVideoEncoderVPX : public CVideoEncoder {
 public:
  static constexpr int kFragmentBytes = 1288;
  static constexpr int kHeaderBytes = 24;  // RTP header and fragment header
  static constexpr int kPacketBytes = 2048;
  static constexpr uint8_t kPayloadType = 110;
  static constexpr uint32_t kSSRC = 0xFFFF0000u;
  // From this width on the stream runs at a fixed target with rare key frames.
  static constexpr int kWideWidth = 640;
  static constexpr uint32_t kWideKbps = 2000;
  static constexpr int kMaxWidth = 4096;
  static constexpr int kMaxHeight = 2500;

  CVideoEncoderVPX(CRTSPServer* server, uint32_t kbps);
  ~CVideoEncoderVPX() override;
  CVideoEncoderVPX(const CVideoEncoderVPX&) = delete;
  CVideoEncoderVPX& operator=(const CVideoEncoderVPX&) = delete;

  int Encode(const CameraFrameRecord& frame) override;
  // Only stored: the next Encode re-opens the encoder at the new rate.
  void SetBitrate(uint32_t kbps) override { m_requestedKbps = kbps; }

  // The media server's maker.
  static CVideoEncoder* Make(CRTSPServer* server, uint32_t kbps);

  // Cuts one compressed frame into fragments and sends them; the frame counter then grows.
  void SendFrame(const uint8_t* bytes, size_t length, uint32_t timestamp, int rotation);

  bool IsOpen() const { return m_open; }
  uint16_t GetFrameCounter() const { return m_frameCounter; }
  void SetFrameCounter(uint16_t counter) { m_frameCounter = counter; }
  uint32_t GetCurrentBitrate() const { return m_currentKbps; }
  uint32_t GetRequestedBitrate() const { return m_requestedKbps; }
  const vpx_codec_enc_cfg_t& GetConfig() const { return m_config; }
  int GetOpenWidth() const { return m_width; }
  int GetOpenHeight() const { return m_height; }

 protected:
  // libvpx's initialisation; tests make it fail.
  virtual vpx_codec_err_t InitCodec(vpx_codec_ctx_t* context, const vpx_codec_enc_cfg_t* config);

 private:
  bool Open(int width, int height);
  void Close();
  void CopyPlanes(const CameraFrameRecord& frame);

  CRTSPServer* m_server;
  int m_width = 0;
  int m_height = 0;
  uint16_t m_frameCounter = 0;
  uint32_t m_startTick = 0;
  uint32_t m_currentKbps = 0;
  uint32_t m_requestedKbps = 0;
  bool m_open = false;
  vpx_codec_ctx_t m_context{};
  vpx_codec_enc_cfg_t m_config{};
  vpx_image_t m_image{};
  uint8_t m_packet[kPacketBytes] = {};
};
