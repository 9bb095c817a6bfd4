/*
 * Opens a media source with libavformat, sorts its packets by stream and turns the video ones into
 * pictures on the screen. Open chooses the streams; ReadPacket then hands video packets on
 * undecoded and decodes audio at once. The caller brings the video bytes back through Decode,
 * which describes the picture, converts it if needed and passes it to the render object that Draw
 * shows. m_renderLock guards the pointer to that object, and an atomic flag tells Draw of a new
 * picture. The format and codec state has no lock, so Open and Close must not overlap the other
 * calls that use it.
 */
#include "ffmpeg_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>

#include "graphstore.h"
#include "ktreport.h"
#include "render_object.h"
#include "yuv.h"

CFFmpegDecoder::CFFmpegDecoder() = default;

// Close keeps the packet, the scaler and the render object, so that a later Open can go on using
// them or the last picture can still be drawn. They are therefore freed here.
CFFmpegDecoder::~CFFmpegDecoder() {
  LogInfo("FFmpeg dtor()1\n");
  Close();
  av_packet_free(&m_packet);
  sws_freeContext(m_scaler);
  m_scaler = nullptr;
  DropRenderObject();
  LogInfo("FFmpeg dtor()2\n");
}

// FFmpeg polls this while it blocks, and a non-zero answer makes the pending call fail. The flag
// is atomic, so another thread can set it without a lock.
int CFFmpegDecoder::InterruptCallback(void* self) {
  const auto* decoder = static_cast<const CFFmpegDecoder*>(self);
  return decoder->m_stop != nullptr && decoder->m_stop->load() ? 1 : 0;
}

// The pointer is taken out under the lock, so neither Draw nor OnVideoFrame can pick the object up
// afterwards; the object itself is given away after the lock is released.
void CFFmpegDecoder::DropRenderObject() {
  CYUVDIB* object = nullptr;
  {
    CKTLock lock(&m_renderLock);
    object = m_renderObject;
    m_renderObject = nullptr;
    m_flags.fetch_and(~kNewPicture);
  }
  if (object == nullptr) return;
  // Its textures belong to the UI thread: the store deletes it there.
  QueueOrReleaseRenderObject(object);
}

// The two outputs are written on success alone. After a failure the caller's context stays null,
// which is what Open, HasVideo and HasAudio test.
bool CFFmpegDecoder::OpenStream(int index, AVCodecContext** context, const AVCodec** codec) {
  AVStream* stream = m_format->streams[index];
  const AVCodec* found = avcodec_find_decoder(stream->codecpar->codec_id);
  if (found == nullptr) {
    LogError("FFmpeg: no decoder for stream %d (codec %s)", index,
             avcodec_get_name(stream->codecpar->codec_id));
    return false;
  }
  AVCodecContext* opened = avcodec_alloc_context3(found);
  if (opened == nullptr) return false;
  if (avcodec_parameters_to_context(opened, stream->codecpar) < 0 ||
      avcodec_open2(opened, found, nullptr) < 0) {
    LogError("FFmpeg: cannot open the %s decoder of stream %d", found->name, index);
    avcodec_free_context(&opened);
    return false;
  }
  opened->pkt_timebase = stream->time_base;
  *context = opened;
  *codec = found;
  return true;
}

// Accepts a null context and leaves the pointer null, so Close can run twice in a row.
void CFFmpegDecoder::CloseStream(AVCodecContext** context) { avcodec_free_context(context); }

// Closes the earlier input first, even when the new source is then refused. The later failures
// leave the decoder in the same state as Close does.
bool CFFmpegDecoder::Open(const char* source, const char* protocols) {
  Close();
  if (source == nullptr || source[0] == '\0') return false;
  m_format = avformat_alloc_context();
  if (m_format == nullptr) return false;
  // The context is allocated by hand so that the callback is in place before avformat_open_input,
  // which can itself block on a network source.
  m_format->interrupt_callback.callback = &CFFmpegDecoder::InterruptCallback;
  m_format->interrupt_callback.opaque = this;
  AVDictionary* options = nullptr;
  // The list must name the underlying layers too: https runs over tls and tcp, and the open fails
  // if one of them is absent.
  av_dict_set(&options, "protocol_whitelist", protocols != nullptr ? protocols : kNetworkProtocols,
              0);
  int result = avformat_open_input(&m_format, source, nullptr, &options);
  // FFmpeg leaves the options it did not use in the dictionary, so it is freed after success and
  // failure alike.
  av_dict_free(&options);
  if (result < 0) {
    av_strerror(result, m_errorText, sizeof(m_errorText));
    LogError("FFmpeg: cannot open the media: %s", m_errorText);
    m_format = nullptr;  // freed by the failed open
    Close();
    return false;
  }
  // Reads ahead in the input to find codec parameters that the container's header may lack; the
  // stream choice and picture size below depend on them.
  result = avformat_find_stream_info(m_format, nullptr);
  if (result < 0) {
    av_strerror(result, m_errorText, sizeof(m_errorText));
    LogError("FFmpeg: no stream information: %s", m_errorText);
    Close();
    return false;
  }
  int video = -1;
  int audio = -1;
  // The first stream of each type wins: for audio, video, audio this gives video 1 and audio 0. A
  // later stream is not tried if the chosen one has no decoder.
  for (unsigned i = 0; i < m_format->nb_streams; ++i) {
    const AVMediaType type = m_format->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && video < 0) video = static_cast<int>(i);
    if (type == AVMEDIA_TYPE_AUDIO && audio < 0) audio = static_cast<int>(i);
  }
  if (video >= 0) {
    DropRenderObject();  // the picture of an earlier file
    if (OpenStream(video, &m_videoContext, &m_videoCodec)) {
      m_videoIndex = video;
      m_width = m_videoContext->width;
      m_height = m_videoContext->height;
    }
  }
  if (audio >= 0 && OpenStream(audio, &m_audioContext, &m_audioCodec)) m_audioIndex = audio;
  // One failed decoder is tolerated as long as the other stream opened.
  if (m_videoContext == nullptr && m_audioContext == nullptr) {
    Close();
    return false;
  }
  m_open = true;
  if (m_videoContext != nullptr) {
    const AVStream* stream = m_format->streams[m_videoIndex];
    AVRational rate = stream->avg_frame_rate;
    // An unknown average rate is reported as 0/0, so the stream's base rate stands in. A rate of
    // 30000/1001 becomes about 29.97.
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    m_frameRate = rate.den > 0 ? static_cast<double>(rate.num) / rate.den : 0;
    m_videoTimeBase[0] = stream->time_base.num;
    m_videoTimeBase[1] = stream->time_base.den;
  }
  if (m_audioContext != nullptr) {
    const AVStream* stream = m_format->streams[m_audioIndex];
    m_audioTimeBase[0] = stream->time_base.num;
    m_audioTimeBase[1] = stream->time_base.den;
  }
  return true;
}

bool CFFmpegDecoder::Close() {
  m_open = false;
  CloseStream(&m_videoContext);
  CloseStream(&m_audioContext);
  m_videoCodec = nullptr;
  m_audioCodec = nullptr;
  m_videoIndex = -1;
  m_audioIndex = -1;
  if (m_format != nullptr) avformat_close_input(&m_format);
  av_frame_free(&m_videoFrame);
  av_frame_free(&m_audioFrame);
  m_frameRate = 0;
  // With the numerator at 0 and the denominator at 1, the time conversions answer 0 and cannot
  // divide by zero while nothing is open.
  m_videoTimeBase[0] = 0;
  m_videoTimeBase[1] = 1;
  m_audioTimeBase[0] = 0;
  m_audioTimeBase[1] = 1;
  m_width = 0;
  m_height = 0;
  return true;
}

int CFFmpegDecoder::ReadPacket(CAVReceiver* receiver) {
  if (m_videoContext == nullptr || receiver == nullptr || m_format == nullptr || !m_open) return 0;
  if (m_packet == nullptr) m_packet = av_packet_alloc();
  if (m_packet == nullptr) return 0;
  const int result = av_read_frame(m_format, m_packet);
  if (result < 0) {
    av_strerror(result, m_errorText, sizeof(m_errorText));
    return 0;
  }
  if (m_packet->stream_index == m_videoIndex) {
    // The packet is lent for the duration of the call: it is unreferenced below, so a receiver
    // that keeps it needs its own reference or copy.
    receiver->OnVideoPacket(m_packet);
  } else if (m_packet->stream_index == m_audioIndex && m_audioContext != nullptr &&
             (m_packet->size > 0 || m_packet->pts != AV_NOPTS_VALUE)) {
    DecodeAudio(m_packet, receiver);
  }
  // The one packet object serves all reads, so its data is released here, also for skipped
  // streams, before the next read fills it.
  av_packet_unref(m_packet);
  return 1;
}

// One packet may yield no frame, one or several. The loop empties the codec so that it can accept
// the next packet. The frame is unreferenced after each callback, so a receiver must copy or
// reference what it wants to keep.
void CFFmpegDecoder::DecodeAudio(AVPacket* packet, CAVReceiver* receiver) {
  if (m_audioContext == nullptr || receiver == nullptr) return;
  if (m_audioFrame == nullptr) m_audioFrame = av_frame_alloc();
  if (m_audioFrame == nullptr) return;
  if (avcodec_send_packet(m_audioContext, packet) < 0) return;
  while (avcodec_receive_frame(m_audioContext, m_audioFrame) >= 0) {
    receiver->OnAudioFrame(m_audioFrame);
    av_frame_unref(m_audioFrame);
  }
}

// Sends one packet and takes at most one picture. An answer of 0 can mean a failure, but also a
// codec that needs more packets before its first picture, as with reordered frames.
int CFFmpegDecoder::Decode(const uint8_t* bytes, size_t size, int64_t pts, CVideoFrameInfo* frame) {
  if (m_videoContext == nullptr || bytes == nullptr || size == 0 || frame == nullptr) return 0;
  // Both the padded size and the packet's int size field must hold the result.
  if (size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return 0;
  if (m_videoFrame == nullptr) m_videoFrame = av_frame_alloc();
  if (m_videoFrame == nullptr) return 0;
  // The decoder reads up to the padding past the end: a zeroed tail in our own copy.
  m_input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(m_input.data(), bytes, size);
  std::memset(m_input.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return 0;
  // The packet gets a plain pointer without a buffer reference, so freeing the packet below leaves
  // m_input alone.
  packet->data = m_input.data();
  packet->size = static_cast<int>(size);
  packet->pts = pts;
  const int sent = avcodec_send_packet(m_videoContext, packet);
  av_packet_free(&packet);
  if (sent < 0 && sent != AVERROR(EAGAIN)) return 0;
  // Only the first picture after a packet is taken; later ones wait in the codec.
  if (avcodec_receive_frame(m_videoContext, m_videoFrame) < 0) return 0;
  const int64_t shown = m_videoFrame->best_effort_timestamp;
  // The time is taken from the picture, not from the `pts` argument: with reordering, the picture
  // may belong to an earlier packet. It is in units of the video time base.
  m_pictureTime = shown != AV_NOPTS_VALUE ? shown : m_videoFrame->pts;
  const bool described = DescribeFrame(frame);
  if (described) OnVideoFrame(frame);
  return described ? 2 : 0;
}

// The planes are borrowed, not copied: they point into m_videoFrame or m_converted, and the next
// Decode or Close may overwrite or free them.
bool CFFmpegDecoder::DescribeFrame(CVideoFrameInfo* frame) {
  const int width = m_videoFrame->width;
  const int height = m_videoFrame->height;
  if (width < 1 || height < 1) return false;
  *frame = CVideoFrameInfo();
  frame->width = width;
  frame->height = height;
  const int format = m_videoFrame->format;
  // Both formats already have the 8-bit planar 4:2:0 layout, so their planes are passed on as they
  // are. The strides may be larger than the width.
  if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
    for (int i = 0; i < 3; ++i) {
      frame->planes[i] = m_videoFrame->data[i];
      frame->strides[i] = m_videoFrame->linesize[i];
    }
    return true;
  }
  // 10-bit, 4:2:2, 4:4:4, RGB, grey: converted to 8-bit 4:2:0 in our own buffer.
  if (m_scaler == nullptr || m_scalerKey[0] != format || m_scalerKey[1] != width ||
      m_scalerKey[2] != height) {
    // The scaler is kept between pictures and rebuilt when the format or size changes, which can
    // happen in the middle of a stream.
    sws_freeContext(m_scaler);
    m_scaler = sws_getContext(width, height, static_cast<AVPixelFormat>(format), width, height,
                              AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    m_scalerKey[0] = m_scaler != nullptr ? format : -1;
    m_scalerKey[1] = width;
    m_scalerKey[2] = height;
    if (m_scaler == nullptr) {
      LogError("FFmpeg: pictures of format %d cannot be converted", format);
      return false;
    }
  }
  // Strides are rounded up to 32 bytes, and chroma sizes up to whole samples so that an odd last
  // column or row keeps its colour. For 853 x 481: luma stride 864, chroma stride 448, chroma
  // height 241, together 864 * 481 + 2 * 448 * 241 = 631520 bytes.
  const int lumaStride = (width + 31) & ~31;
  const int chromaStride = ((width + 1) / 2 + 31) & ~31;
  const int chromaHeight = (height + 1) / 2;
  const size_t lumaBytes = static_cast<size_t>(lumaStride) * height;
  const size_t chromaBytes = static_cast<size_t>(chromaStride) * chromaHeight;
  m_converted.resize(lumaBytes + 2 * chromaBytes);
  // These pointers are taken after the resize, which may move the buffer.
  uint8_t* planes[4] = {m_converted.data(), m_converted.data() + lumaBytes,
                        m_converted.data() + lumaBytes + chromaBytes, nullptr};
  int strides[4] = {lumaStride, chromaStride, chromaStride, 0};
  // The result is the number of rows written; fewer than the full height counts as a failure.
  if (sws_scale(m_scaler, m_videoFrame->data, m_videoFrame->linesize, 0, height, planes,
                strides) != height) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    frame->planes[i] = planes[i];
    frame->strides[i] = strides[i];
  }
  return true;
}

// The lock covers only the lookup and the AddRef, so Draw is not held up while SetFrame runs. The
// extra reference keeps the object alive if DropRenderObject detaches it meanwhile.
void CFFmpegDecoder::OnVideoFrame(CVideoFrameInfo* frame) {
  CYUVDIB* object = nullptr;
  {
    CKTLock lock(&m_renderLock);
    if (m_renderObject == nullptr) m_renderObject = new CYUVDIB(0);
    object = m_renderObject;
    object->AddRef();
  }
  object->SetFrame(frame);
  // Set after SetFrame: if it came first, Draw could clear the flag too early and the new picture
  // would not be uploaded.
  m_flags.fetch_or(kNewPicture);
  // The last reference may be ours when the picture was dropped meanwhile.
  if (object->GetRefCount() <= 1 && g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteRenderObject(object);
  } else {
    object->Release();
  }
}

// The lock is held for the whole drawing, so DropRenderObject cannot give the object away in the
// middle of it.
int CFFmpegDecoder::Draw(int alpha, const CKTRect& target, const CRenderPass* pass,
                         const float* matrix) {
  CKTLock lock(&m_renderLock);
  if (m_renderObject == nullptr) return 0;
  // Testing and clearing are one atomic step. A picture that arrives during UpdateGL sets the flag
  // again and is uploaded by the next Draw.
  if ((m_flags.fetch_and(~kNewPicture) & kNewPicture) != 0) m_renderObject->UpdateGL();
  CFitViewOptions options;
  options.alpha = alpha;
  CFitRecord fit;
  fit.target = target;
  fit.mirror = 0;
  fit.pass = pass;
  fit.matrix = matrix;
  fit.options = &options;
  return m_renderObject->DrawFitted(&fit);
}

// Gives whole seconds, rounded to the nearest, preferring the audio stream; 0 means closed or
// unknown. A duration of 1345050 in units of 1/44100 is 30.5 seconds and gives 31.
int CFFmpegDecoder::GetDuration() {
  if (m_format == nullptr) return 0;
  int index = m_audioContext != nullptr ? m_audioIndex : m_videoIndex;
  if (index < 0) return 0;
  const AVStream* stream = m_format->streams[index];
  double seconds = 0;
  if (stream->duration != AV_NOPTS_VALUE && stream->time_base.den > 0) {
    seconds = static_cast<double>(stream->duration) * stream->time_base.num / stream->time_base.den;
  } else if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0) {
    // Containers such as Matroska give no stream duration, only the file's.
    seconds = static_cast<double>(m_format->duration) / AV_TIME_BASE;
  }
  return static_cast<int>(seconds + 0.5);
}

// With a time base of 1/90000, a time of 180000 gives 2.0 seconds.
double CFFmpegDecoder::VideoTimeToSeconds(int64_t time) const {
  if (m_videoTimeBase[1] <= 0) return 0;
  return static_cast<double>(time) * m_videoTimeBase[0] / m_videoTimeBase[1];
}

double CFFmpegDecoder::AudioTimeToSeconds(int64_t time) const {
  if (m_audioTimeBase[1] <= 0) return 0;
  return static_cast<double>(time) * m_audioTimeBase[0] / m_audioTimeBase[1];
}

// The inverse of VideoTimeToSeconds: 1.5 seconds at 1/90000 gives 135000. Rounding keeps a small
// floating-point error from losing a tick. The 0 given without a video stream looks the same as a
// real time of 0.
int64_t CFFmpegDecoder::SecondsToVideoTime(double seconds) const {
  if (m_videoContext == nullptr || m_videoTimeBase[0] <= 0) return 0;
  return static_cast<int64_t>(std::llround(seconds * m_videoTimeBase[1] / m_videoTimeBase[0]));
}

// Also the second half of VideoTimeToAudioTime: video time 180000 at 1/90000 is 2.0 seconds, which
// is 96000 at an audio time base of 1/48000.
int64_t CFFmpegDecoder::SecondsToAudioTime(double seconds) const {
  if (m_audioContext == nullptr || m_audioTimeBase[0] <= 0) return 0;
  return static_cast<int64_t>(std::llround(seconds * m_audioTimeBase[1] / m_audioTimeBase[0]));
}
