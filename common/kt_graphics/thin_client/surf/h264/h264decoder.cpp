/*
 * Decodes H.264 or H.265 through FFmpeg and hands pictures out as 4:2:0 planes. Decode sends the
 * buffer as one packet or cuts it at start codes, and H.265 units pass through a parser that
 * reassembles access units. Both ways end in SendPacket, which drains the ready frames and keeps
 * the newest in a held frame; DescribeHeld exposes its planes directly or converts them into the
 * decoder's own buffer. The planes therefore stay the decoder's and last only until a later call
 * replaces them. Packet, frames and input buffer are reused between calls, so calls on one decoder
 * must not overlap.
 */
#include "h264decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "h264_sps.h"
#include "ktreport.h"
#include "rtsp_profile.h"

namespace {

// FFmpeg's own messages go to the debugger channel, as the rest of the program's traces.
void FFmpegLog(void* /*object*/, int level, const char* format, va_list arguments) {
  // A custom callback has to filter by itself, as only FFmpeg's default one applies the level.
  // Higher numbers are more verbose.
  if (level > av_log_get_level()) return;
  char text[2048];
  std::vsnprintf(text, sizeof(text), format, arguments);
  char16_t wide[2048];
  size_t i = 0;
  for (; text[i] != '\0' && i + 1 < sizeof(wide) / sizeof(wide[0]); ++i) {
    // Going through unsigned char keeps bytes above 127 from being sign-extended into unrelated
    // characters.
    wide[i] = static_cast<unsigned char>(text[i]);
  }
  wide[i] = 0;
  DebugOutput(wide);
}

// The access-unit delimiter fed after an H.265 key frame in mode 1: it makes the parser
// release the access unit it holds back.
const uint8_t kHevcAUD[6] = {0x00, 0x00, 0x01, 0x46, 0x01, 0x50};

// x and y are right shifts from luma to chroma size: {1, 0} means half the width and full height.
// Grey pictures have no chroma planes.
struct ChromaShift {
  int x;
  int y;
  bool grey;
};

// 8-bit planar formats the decoder can show, with their chroma subsampling.
bool ShiftOf(int format, ChromaShift* shift) {
  switch (format) {
    // The J formats share the plane layout of their plain partners and differ only in value range,
    // so they take the same shifts.
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: *shift = {1, 1, false}; return true;
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P: *shift = {1, 0, false}; return true;
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P: *shift = {0, 0, false}; return true;
    case AV_PIX_FMT_YUV440P: case AV_PIX_FMT_YUVJ440P: *shift = {0, 1, false}; return true;
    case AV_PIX_FMT_YUV411P: *shift = {2, 0, false}; return true;
    case AV_PIX_FMT_GRAY8: *shift = {0, 0, true}; return true;
    default: return false;
  }
}

}  // namespace

// Factors other than 2 and 4 become 1, and any kind other than 9 is treated as H.264. Construction
// does not report failure to the caller: without a context, Decode answers kNoPicture.
CH264Decoder::CH264Decoder(const uint8_t* extraData, size_t extraLength, int kind, int factor)
    : m_factor(factor == 2 || factor == 4 ? factor : 1), m_kind(kind == 9 ? 9 : 2) {
  if (m_kind == 9) m_factor = 1;  // H.265 pictures are never shrunk
  // Level and callback are global to FFmpeg, so creating a decoder changes logging for every other
  // user of the library in the process.
  av_log_set_level(AV_LOG_DEBUG);
  av_log_set_callback(FFmpegLog);
  m_codec = avcodec_find_decoder(m_kind == 9 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (m_codec == nullptr) {
    LogError("Error Codec not found");
    return;
  }
  // The parser's presence decides the route in FeedUnit. H.264 has none, because Decode groups its
  // units into packets itself.
  if (m_kind == 9) m_parser = av_parser_init(m_codec->id);
  m_packet = av_packet_alloc();
  LogInfo("Codec found OK");
  m_context = avcodec_alloc_context3(m_codec);
  m_scratch = av_frame_alloc();
  m_held = av_frame_alloc();
  if (m_context != nullptr) {
    // No frame threading: it holds pictures back, which live video cannot afford.
    m_context->thread_count = 1;
    if (extraData != nullptr && extraLength > 0 && extraLength < INT_MAX / 2) {
      // Extradata must come from FFmpeg's allocator, since the context frees it, and needs zeroed
      // padding because bit readers may run past the end. It has to be in place before
      // avcodec_open2.
      m_context->extradata =
          static_cast<uint8_t*>(av_mallocz(extraLength + AV_INPUT_BUFFER_PADDING_SIZE));
      if (m_context->extradata != nullptr) {
        std::memcpy(m_context->extradata, extraData, extraLength);
        m_context->extradata_size = static_cast<int>(extraLength);
      }
    }
    // Freeing also nulls the pointer, so a failed open is caught by the check below.
    if (avcodec_open2(m_context, m_codec, nullptr) < 0) avcodec_free_context(&m_context);
  }
  if (m_context == nullptr || m_packet == nullptr || m_scratch == nullptr || m_held == nullptr) {
    avcodec_free_context(&m_context);
    ReportAssertion(__FILE__, __LINE__, 1);
  }
}

// A missing profile or a blob length of zero or less passes length 0, so the decoder opens without
// extradata. Testing the sign first keeps a negative length from becoming a huge size_t.
CH264Decoder::CH264Decoder(const CRTSPProfile* profile, int kind, int factor)
    : CH264Decoder(profile != nullptr ? profile->GetBlob() : nullptr,
                   profile != nullptr && profile->GetBlobLength() > 0
                       ? static_cast<size_t>(profile->GetBlobLength())
                       : 0,
                   kind, factor) {}

CH264Decoder::~CH264Decoder() {
  avcodec_free_context(&m_context);
  if (m_parser != nullptr) av_parser_close(m_parser);
  av_frame_free(&m_scratch);
  av_frame_free(&m_held);
  av_packet_free(&m_packet);
  // The packet merely borrowed this buffer, so freeing the packet did not release it.
  av_free(m_input);
}

// Copies the input into a reusable buffer that only grows, followed by the zeroed padding FFmpeg
// requires. The result is valid until the next call.
uint8_t* CH264Decoder::PaddedCopy(const uint8_t* bytes, size_t length) {
  const size_t needed = length + AV_INPUT_BUFFER_PADDING_SIZE;
  if (needed > m_inputCapacity) {
    av_free(m_input);
    m_input = static_cast<uint8_t*>(av_malloc(needed));
    // Capacity falls to 0 on failure, so the next call allocates again instead of copying to a
    // null pointer.
    m_inputCapacity = m_input != nullptr ? needed : 0;
    if (m_input == nullptr) return nullptr;
  }
  std::memcpy(m_input, bytes, length);
  std::memset(m_input + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  return m_input;
}

int CH264Decoder::Decode(const uint8_t* bytes, size_t length, uint32_t /*timestamp*/,
                         CVideoFrameInfo* frame, int split, CRenderObjectOwner* /*owner*/,
                         int /*reserved*/) {
  if (m_context == nullptr || bytes == nullptr || length == 0 || frame == nullptr) return kNoPicture;
  // This route skips the start code scan and the parser, so it never answers kKeyFrameFed.
  if (split == 0) return FeedWhole(bytes, length, frame);
  bool picture = false;
  bool keyFrame = false;
  size_t position = 0;
  // H.264 units that are not slices (parameter sets, SEI, delimiters) wait to go to FFmpeg
  // in one packet with the slice after them: alone, each would be refused as a packet
  // without a picture. Every packet still holds at most one slice.
  size_t group = 0;
  while (position < length) {
    const size_t rest = length - position - 1;
    // Searching one byte in avoids finding the unit's own start code again. With position 0 and
    // the next code at 20, the search returns 19 and next is 20; with no further code it returns
    // rest, and next is length.
    const size_t next = position + 1 + FindStartCode(bytes + position + 1, rest);
    // Input opening with 00 00 00 01 first yields a one-byte unit, because the three-byte code
    // begins at 1. Its type is -1, and in H.264 that zero simply waits in the group with the unit
    // after it.
    const size_t unitLength = next - position;
    // The type byte follows a three-byte start code; shorter units carry none.
    const int type = unitLength >= 4 ? NalTypeOf(bytes[position + 3], m_kind) : -1;
    if (IsKeyFrame(type, m_kind)) keyFrame = true;
    position = next;
    // Slices are types 1 to 5 in H.264 and 0 to 31 in H.265; the explicit lower bound keeps -1
    // out.
    const bool slice = m_kind == 9 ? type >= 0 && type < 32 : type >= 1 && type <= 5;
    // With a parser nothing waits. Without one, the last unit is sent even if it is no slice, so
    // trailing units are not lost.
    if (m_parser == nullptr && !slice && next < length) continue;
    const int result = FeedUnit(bytes + group, next - group, frame);
    group = next;
    if (result == kPicture) picture = true;
    if (result == kFailed) return kFailed;
  }
  if (m_mode == 1 && m_kind == 9 && keyFrame) {
    const int result = FeedUnit(kHevcAUD, sizeof(kHevcAUD), frame);
    if (result == kPicture) picture = true;
    if (result == kFailed) return kFailed;
  }
  if (picture) return kPicture;
  // A finished picture takes precedence; kKeyFrameFed says that a key frame went in but no picture
  // has come out yet.
  return keyFrame ? kKeyFrameFed : kNoPicture;
}

int CH264Decoder::FeedUnit(const uint8_t* bytes, size_t length, CVideoFrameInfo* frame) {
  // FeedParser narrows the length to int without a check of its own and relies on this one.
  if (length > static_cast<size_t>(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return kNoPicture;
  if (m_parser != nullptr) return FeedParser(bytes, length, frame);
  return FeedWhole(bytes, length, frame);
}

int CH264Decoder::FeedWhole(const uint8_t* bytes, size_t length, CVideoFrameInfo* frame) {
  if (length > static_cast<size_t>(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return kNoPicture;
  uint8_t* copy = PaddedCopy(bytes, length);
  if (copy == nullptr) return kNoPicture;
  // Clears the fields left from the previous packet. The new data has no buffer reference, so
  // FFmpeg copies what it wants to keep.
  av_packet_unref(m_packet);
  m_packet->data = copy;
  m_packet->size = static_cast<int>(length);
  return SendPacket(m_packet, frame);
}

int CH264Decoder::FeedParser(const uint8_t* bytes, size_t length, CVideoFrameInfo* frame) {
  uint8_t* copy = PaddedCopy(bytes, length);
  if (copy == nullptr) return kNoPicture;
  int result = kNoPicture;
  int left = static_cast<int>(length);
  const uint8_t* data = copy;
  while (left > 0) {
    uint8_t* out = nullptr;
    int outSize = 0;
    // The parser may take input without giving output, holding a partial access unit until a later
    // call. Its output is sent at once because the next parse may overwrite it.
    const int used = av_parser_parse2(m_parser, m_context, &out, &outSize, data, left,
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) {
      std::fprintf(stderr, "Error while parsing\n");
      return kNoPicture;
    }
    if (outSize > 0) {
      av_packet_unref(m_packet);
      m_packet->data = out;
      m_packet->size = outSize;
      // Only success is recorded, so a later packet without a picture does not hide an earlier
      // one.
      if (SendPacket(m_packet, frame) == kPicture) result = kPicture;
    }
    // A parser that takes nothing and gives nothing would never end the loop.
    if (used == 0 && outSize == 0) break;
    data += used;
    left -= used;
  }
  return result;
}

int CH264Decoder::SendPacket(AVPacket* packet, CVideoFrameInfo* frame) {
  const int sent = avcodec_send_packet(m_context, packet);
  if (sent != 0) {
    char text[256];
    av_strerror(sent, text, sizeof(text));
    std::printf("Error: %s\n", text);
  }
  // Frames are drained even after a refused packet, since FFmpeg may refuse input while output is
  // waiting.
  const int received = ReceiveFrames(frame);
  return sent != 0 ? kNoPicture : received;
}

int CH264Decoder::ReceiveFrames(CVideoFrameInfo* frame) {
  int result = kNoPicture;
  // Each good receive moves its reference into the held frame; the final receive, which
  // fails, unreferences only the scratch frame, so the planes handed out stay alive.
  while (avcodec_receive_frame(m_context, m_scratch) == 0) {
    // av_frame_move_ref overwrites its target without releasing it, so the old reference must go
    // first.
    av_frame_unref(m_held);
    av_frame_move_ref(m_held, m_scratch);
    if (DescribeHeld(frame)) result = kPicture;
  }
  return result;
}

bool CH264Decoder::DescribeHeld(CVideoFrameInfo* frame) {
  const int format = m_held->format;
  ChromaShift shift{};
  if (!ShiftOf(format, &shift)) {
    // Logs once per change of format; otherwise an unsupported stream would log every picture.
    if (format != m_loggedFormat) {
      const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
      LogError("H264 decoder: pictures in format %s dropped", name != nullptr ? name : "?");
      m_loggedFormat = format;
    }
    return false;
  }
  const int width = m_held->width;
  const int height = m_held->height;
  const int factor = m_factor;
  if (width < 1 || height < 1) return false;
  *frame = CVideoFrameInfo();
  const bool is420 = shift.x == 1 && shift.y == 1 && !shift.grey;
  if (is420 && factor == 1) {
    // No copy is made here: the planes point into the held frame and last until the next frame is
    // received.
    for (int i = 0; i < 3; ++i) {
      frame->planes[i] = m_held->data[i];
      frame->strides[i] = m_held->linesize[i];
    }
    frame->width = width;
    frame->height = height;
    return true;
  }
  // Shrinking and conversion write into the decoder's own buffer: FFmpeg's planes are
  // reference pictures of the frames still to come.
  const int outWidth = width / factor;
  const int outHeight = height / factor;
  // A picture smaller than the factor shrinks to nothing: 3 / 4 is 0.
  if (outWidth < 1 || outHeight < 1) return false;
  // An odd width of 5 is allocated as 6, while the frame still reports 5.
  if (!m_converted.Allocate((outWidth + 1) & ~1, outHeight)) return false;
  CVideoFrameInfo& out = m_converted.Frame();
  const int chromaOutWidth = (outWidth + 1) / 2;
  const int chromaOutHeight = (outHeight + 1) / 2;
  for (int y = 0; y < outHeight; ++y) {
    // The signed offset matters because FFmpeg line sizes can be negative for pictures stored
    // bottom-up.
    const uint8_t* source = m_held->data[0] + static_cast<ptrdiff_t>(y) * factor * m_held->linesize[0];
    uint8_t* row = out.planes[0] + static_cast<size_t>(y) * out.strides[0];
    if (factor == 1) {
      std::memcpy(row, source, static_cast<size_t>(outWidth));
    } else {
      // Shrinking picks every factor-th pixel and does not average.
      for (int x = 0; x < outWidth; ++x) row[x] = source[x * factor];
    }
  }
  if (is420) {
    // Chroma is stepped by the same factor as luma: at 1920 wide and factor 2, 960 luma samples
    // come from 1920 and 480 chroma samples from 960. Odd sizes round up.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    for (int plane = 1; plane < 3; ++plane) {
      for (int y = 0; y < chromaOutHeight; ++y) {
        int sy = y * factor;
        if (sy >= chromaHeight) sy = chromaHeight - 1;
        const uint8_t* source = m_held->data[plane] + static_cast<ptrdiff_t>(sy) * m_held->linesize[plane];
        uint8_t* row = out.planes[plane] + static_cast<size_t>(y) * out.strides[plane];
        for (int x = 0; x < chromaOutWidth; ++x) {
          int sx = x * factor;
          if (sx >= chromaWidth) sx = chromaWidth - 1;
          row[x] = source[sx];
        }
      }
    }
  } else {
    // Other samplings: chroma averaged down to 4:2:0 at full size, then sampled like luma.
    for (int plane = 1; plane < 3; ++plane) {
      const uint8_t* source = shift.grey ? nullptr : m_held->data[plane];
      if (factor == 1) {
        ReduceChromaTo420(source, m_held->linesize[plane], shift.x, shift.y, width, height,
                          out.planes[plane], out.strides[plane]);
        continue;
      }
      // The reduction works at full size, so shrinking needs this intermediate 4:2:0 plane; at
      // factor 1 the result goes straight to the output.
      std::vector<uint8_t> full(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2));
      const int fullStride = (width + 1) / 2;
      ReduceChromaTo420(source, m_held->linesize[plane], shift.x, shift.y, width, height,
                        full.data(), fullStride);
      const int fullHeight = (height + 1) / 2;
      for (int y = 0; y < chromaOutHeight; ++y) {
        int sy = y * factor;
        if (sy >= fullHeight) sy = fullHeight - 1;
        uint8_t* row = out.planes[plane] + static_cast<size_t>(y) * out.strides[plane];
        for (int x = 0; x < chromaOutWidth; ++x) {
          int sx = x * factor;
          if (sx >= fullStride) sx = fullStride - 1;
          row[x] = full[static_cast<size_t>(sy) * fullStride + sx];
        }
      }
    }
  }
  // Only pointers are handed over; m_converted keeps the memory and reuses it for later pictures.
  for (int i = 0; i < 3; ++i) {
    frame->planes[i] = out.planes[i];
    frame->strides[i] = out.strides[i];
  }
  frame->width = outWidth;
  frame->height = outHeight;
  return true;
}
