// The FFmpeg functions the program calls (the sound module's MP3 clips and mixer, the camera
// views' H.264/H.265 decoder, the media files' decoder), each forwarded to the library of the
// major version the headers name, loaded on first call. A failed load answers as FFmpeg does
// when it has no decoder, no stream or no memory.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdio>

#include "on_demand_library.h"

namespace {

// Builds the file name from adjacent string literals: name is stringized as written, while major
// goes through a second macro so that it is expanded first. With avcodec and a major of 59 the
// pieces join into "libavcodec.so.59".
#define KT_SONAME(name, major) "lib" #name ".so." KT_SONAME_MAJOR(major)
// The # operator takes its argument unexpanded, so this step must stay separate. Applied directly
// in KT_SONAME it would yield the text "LIBAVCODEC_VERSION_MAJOR" instead of the number.
#define KT_SONAME_MAJOR(major) #major
// The entry point for the definitions below: neither parameter meets # here, so a version macro is
// already replaced by its number when KT_SONAME receives it. The major must expand to a plain
// number, because an expression would be pasted into the file name as it is spelled.
#define KT_SONAME_OF(name, major) KT_SONAME(name, major)

// These objects only hold a name and an empty handle until a forwarder first asks for a symbol.
// Each variable's name is the first argument of the forwarders below, so the two must stay in
// step. The class keeps the pointer without copying the text, which works because the names are
// string literals. Each library loads on its own, so one that is missing leaves the forwarders of
// the others working, unless they depend on it.
platform::OnDemandLibrary avcodec(KT_SONAME_OF(avcodec, LIBAVCODEC_VERSION_MAJOR));
// The other FFmpeg libraries depend on this one, and the loader reuses a library already loaded
// under the same soname. A log level or callback set through this object therefore also governs
// messages from the decoders, and frames allocated here can be handed to them.
platform::OnDemandLibrary avutil(KT_SONAME_OF(avutil, LIBAVUTIL_VERSION_MAJOR));
// Without this library the int functions answer AVERROR(ENOSYS), which is -38 on x86 Linux, so a
// caller that tests for a negative result sees an ordinary conversion error. That includes
// swr_get_out_samples: its answer must be checked before it is used as a buffer size.
platform::OnDemandLibrary swresample(KT_SONAME_OF(swresample, LIBSWRESAMPLE_VERSION_MAJOR));
// Loading this one brings in libavcodec as its own dependency. Packets filled by av_read_frame are
// still allocated and released through the avcodec forwarders, so both must come from the same
// FFmpeg build.
platform::OnDemandLibrary avformat(KT_SONAME_OF(avformat, LIBAVFORMAT_VERSION_MAJOR));
// When it cannot be loaded, sws_getContext answers null and sws_scale a negative code;
// sws_freeContext then does nothing.
platform::OnDemandLibrary swscale(KT_SONAME_OF(swscale, LIBSWSCALE_VERSION_MAJOR));

}  // namespace

// libavcodec
KT_ON_DEMAND(avcodec, nullptr, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
KT_ON_DEMAND(avcodec, nullptr, const AVCodec*, avcodec_find_decoder_by_name, (const char* name), (name))
KT_ON_DEMAND(avcodec, nullptr, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
KT_ON_DEMAND(avcodec, AVERROR(ENOSYS), int, avcodec_open2,
             (AVCodecContext* context, const AVCodec* codec, AVDictionary** options),
             (context, codec, options))
KT_ON_DEMAND_VOID(avcodec, avcodec_free_context, (AVCodecContext** context), (context))
KT_ON_DEMAND_VOID(avcodec, avcodec_flush_buffers, (AVCodecContext* context), (context))
KT_ON_DEMAND(avcodec, AVERROR(ENOSYS), int, avcodec_send_packet,
             (AVCodecContext* context, const AVPacket* packet), (context, packet))
KT_ON_DEMAND(avcodec, AVERROR(ENOSYS), int, avcodec_receive_frame,
             (AVCodecContext* context, AVFrame* frame), (context, frame))
KT_ON_DEMAND(avcodec, nullptr, AVCodecParserContext*, av_parser_init, (int codecId), (codecId))
KT_ON_DEMAND(avcodec, AVERROR(ENOSYS), int, av_parser_parse2,
             (AVCodecParserContext* parser, AVCodecContext* context, uint8_t** out, int* outSize,
              const uint8_t* in, int inSize, int64_t pts, int64_t dts, int64_t pos),
             (parser, context, out, outSize, in, inSize, pts, dts, pos))
KT_ON_DEMAND_VOID(avcodec, av_parser_close, (AVCodecParserContext* parser), (parser))
KT_ON_DEMAND(avcodec, nullptr, AVPacket*, av_packet_alloc, (void), ())
KT_ON_DEMAND_VOID(avcodec, av_packet_free, (AVPacket** packet), (packet))
KT_ON_DEMAND_VOID(avcodec, av_packet_unref, (AVPacket* packet), (packet))
KT_ON_DEMAND(avcodec, nullptr, AVPacket*, av_packet_clone, (const AVPacket* packet), (packet))
KT_ON_DEMAND(avcodec, "unknown_codec", const char*, avcodec_get_name, (enum AVCodecID id), (id))
KT_ON_DEMAND(avcodec, AVERROR(ENOSYS), int, avcodec_parameters_to_context,
             (AVCodecContext* context, const AVCodecParameters* parameters), (context, parameters))

// libavutil
KT_ON_DEMAND(avutil, nullptr, AVFrame*, av_frame_alloc, (void), ())
KT_ON_DEMAND_VOID(avutil, av_frame_free, (AVFrame** frame), (frame))
KT_ON_DEMAND_VOID(avutil, av_frame_unref, (AVFrame* frame), (frame))
KT_ON_DEMAND(avutil, 0, int, av_get_bytes_per_sample, (enum AVSampleFormat format), (format))
KT_ON_DEMAND(avutil, 0, int, av_sample_fmt_is_planar, (enum AVSampleFormat format), (format))
KT_ON_DEMAND(avutil, AV_SAMPLE_FMT_NONE, enum AVSampleFormat, av_get_packed_sample_fmt,
             (enum AVSampleFormat format), (format))
KT_ON_DEMAND_VOID(avutil, av_channel_layout_default, (AVChannelLayout* layout, int channels),
                  (layout, channels))
KT_ON_DEMAND_VOID(avutil, av_channel_layout_uninit, (AVChannelLayout* layout), (layout))
KT_ON_DEMAND_VOID(avutil, av_frame_move_ref, (AVFrame* to, AVFrame* from), (to, from))
KT_ON_DEMAND(avutil, nullptr, void*, av_malloc, (size_t size), (size))
KT_ON_DEMAND(avutil, nullptr, void*, av_mallocz, (size_t size), (size))
KT_ON_DEMAND_VOID(avutil, av_free, (void* block), (block))
KT_ON_DEMAND(avutil, nullptr, const char*, av_get_pix_fmt_name, (enum AVPixelFormat format), (format))
KT_ON_DEMAND(avutil, AV_LOG_QUIET, int, av_log_get_level, (void), ())
KT_ON_DEMAND_VOID(avutil, av_log_set_level, (int level), (level))
KT_ON_DEMAND_VOID(avutil, av_log_set_callback,
                  (void (*callback)(void* object, int level, const char* format, va_list list)),
                  (callback))
KT_ON_DEMAND(avutil, AVERROR(ENOSYS), int, av_dict_set,
             (AVDictionary** dictionary, const char* key, const char* value, int flags),
             (dictionary, key, value, flags))
KT_ON_DEMAND_VOID(avutil, av_dict_free, (AVDictionary** dictionary), (dictionary))

// Callers print the text whatever the answer, so it is written even when FFmpeg is missing,
// in FFmpeg's own words for an unknown code.
extern "C" int av_strerror(int code, char* text, size_t size) {
  using Function = int (*)(int, char*, size_t);
  // Written out by hand because KT_ON_DEMAND can only return a fixed value on failure, and here
  // the buffer must be filled too. The static is initialized once, even with several threads
  // arriving together, and keeps a null result as well: a failed lookup is neither repeated nor
  // reported again. The signature in Function must match FFmpeg's declaration, since the cast from
  // void* checks nothing.
  static Function const function = reinterpret_cast<Function>(avutil.Symbol("av_strerror"));
  if (function != nullptr) return function(code, text, size);
  // snprintf cuts the text to size and always ends it with a zero, so a 10-byte buffer receives
  // "Error num". The forwarders' own failure code comes out as "Error number -38 occurred" where
  // ENOSYS is 38.
  if (text != nullptr && size > 0) std::snprintf(text, size, "Error number %d occurred", code);
  // Negative, as FFmpeg answers for a code it has no description of, although the buffer now holds
  // printable text.
  return -1;
}

// libavformat
KT_ON_DEMAND(avformat, nullptr, AVFormatContext*, avformat_alloc_context, (void), ())
KT_ON_DEMAND(avformat, AVERROR(ENOSYS), int, avformat_open_input,
             (AVFormatContext** context, const char* url, const AVInputFormat* format,
              AVDictionary** options),
             (context, url, format, options))
KT_ON_DEMAND(avformat, AVERROR(ENOSYS), int, avformat_find_stream_info,
             (AVFormatContext* context, AVDictionary** options), (context, options))
KT_ON_DEMAND(avformat, AVERROR(ENOSYS), int, av_read_frame, (AVFormatContext* context, AVPacket* packet),
             (context, packet))
KT_ON_DEMAND_VOID(avformat, avformat_close_input, (AVFormatContext** context), (context))

// libswresample
KT_ON_DEMAND(swresample, AVERROR(ENOSYS), int, swr_alloc_set_opts2,
             (SwrContext** context, AVChannelLayout* outLayout, enum AVSampleFormat outFormat,
              int outRate, AVChannelLayout* inLayout, enum AVSampleFormat inFormat, int inRate,
              int logOffset, void* logContext),
             (context, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset, logContext))
KT_ON_DEMAND(swresample, AVERROR(ENOSYS), int, swr_init, (SwrContext* context), (context))
KT_ON_DEMAND_VOID(swresample, swr_free, (SwrContext** context), (context))
KT_ON_DEMAND(swresample, AVERROR(ENOSYS), int, swr_convert,
             (SwrContext* context, uint8_t** out, int outCount, const uint8_t** in, int inCount),
             (context, out, outCount, in, inCount))
KT_ON_DEMAND(swresample, AVERROR(ENOSYS), int, swr_get_out_samples, (SwrContext* context, int inCount),
             (context, inCount))

// libswscale
KT_ON_DEMAND(swscale, nullptr, struct SwsContext*, sws_getContext,
             (int fromWidth, int fromHeight, enum AVPixelFormat fromFormat, int toWidth,
              int toHeight, enum AVPixelFormat toFormat, int flags, SwsFilter* fromFilter,
              SwsFilter* toFilter, const double* parameters),
             (fromWidth, fromHeight, fromFormat, toWidth, toHeight, toFormat, flags, fromFilter,
              toFilter, parameters))
KT_ON_DEMAND(swscale, AVERROR(ENOSYS), int, sws_scale,
             (struct SwsContext* context, const uint8_t* const from[], const int fromStride[],
              int sliceY, int sliceHeight, uint8_t* const to[], const int toStride[]),
             (context, from, fromStride, sliceY, sliceHeight, to, toStride))
KT_ON_DEMAND_VOID(swscale, sws_freeContext, (struct SwsContext* context), (context))
