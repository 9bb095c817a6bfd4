#pragma once
// CH264Decoder: the software video decoder for H.264 (codec kind 2) and H.265 (kind 9) on
// FFmpeg. It takes Annex-B NAL units and hands out 8-bit 4:2:0 pictures, optionally shrunk
// by 2 or 4 in each direction (H.264 only). Pictures stay valid until the next call.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "video_decoder.h"
#include "yuv.h"

struct AVCodec;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
class CRTSPProfile;

class CH264Decoder : public CVideoDecoder {
 public:
  // Kind 9 decodes H.265, any other kind H.264. Factor 0 counts as 1; H.265 keeps 1. The
  // extra data (the stream's parameter sets, Annex-B or avcC) may be empty.
  CH264Decoder(const uint8_t* extraData, size_t extraLength, int kind, int factor);
  // The extra data is the profile's configuration blob (the profile may be null).
  CH264Decoder(const CRTSPProfile* profile, int kind, int factor);
  ~CH264Decoder() override;

  const char* GetName() override { return "SFT"; }
  // 2 when a picture came out (described in `frame`), 6 when a key frame was fed and none
  // came out yet, 0 otherwise. Split 1: the buffer may hold several NAL units, fed one by
  // one (H.265 through FFmpeg's parser); split 0: the buffer is one whole access unit and
  // goes to FFmpeg as one packet for both kinds, so that its picture comes out at once
  // (the parser would hold it until the next one starts) and a lost last slice is
  // concealed.
  int Decode(const uint8_t* bytes, size_t length, uint32_t timestamp, CVideoFrameInfo* frame,
             int split, CRenderObjectOwner* owner, int reserved) override;

  bool HasContext() const { return m_context != nullptr; }
  int GetFactor() const { return m_factor; }
  int GetKind() const { return m_kind; }

 private:
  int FeedUnit(const uint8_t* bytes, size_t length, CVideoFrameInfo* frame);
  int FeedWhole(const uint8_t* bytes, size_t length, CVideoFrameInfo* frame);
  int FeedParser(const uint8_t* bytes, size_t length, CVideoFrameInfo* frame);
  int SendPacket(AVPacket* packet, CVideoFrameInfo* frame);
  // Takes every frame the decoder has; 2 when one was described.
  int ReceiveFrames(CVideoFrameInfo* frame);
  // Describes the held frame (converting or shrinking into the decoder's own buffer where
  // needed); false when its format cannot be shown.
  bool DescribeHeld(CVideoFrameInfo* frame);
  // Room for `length` bytes and FFmpeg's read-ahead padding.
  uint8_t* PaddedCopy(const uint8_t* bytes, size_t length);

  const AVCodec* m_codec = nullptr;
  AVCodecContext* m_context = nullptr;
  AVCodecParserContext* m_parser = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_scratch = nullptr;  // receives; the last (failing) receive unreferences it
  AVFrame* m_held = nullptr;     // the picture handed out
  int m_factor = 1;
  int m_kind = 2;
  uint8_t* m_input = nullptr;
  size_t m_inputCapacity = 0;
  CYUVBuffer m_converted;  // shrunk or converted pictures
  int m_loggedFormat = -1;
};
