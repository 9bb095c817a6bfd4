// The FFmpeg functions the sound module calls (MP3 clips and the mixer's resampler), each
// forwarded to the library of the major version the headers name, loaded on first call.
// A failed load answers as FFmpeg does when it has no decoder or no memory.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "on_demand_library.h"

namespace {

#define KT_SONAME(name, major) "lib" #name ".so." KT_SONAME_MAJOR(major)
#define KT_SONAME_MAJOR(major) #major
#define KT_SONAME_OF(name, major) KT_SONAME(name, major)

platform::OnDemandLibrary avcodec(KT_SONAME_OF(avcodec, LIBAVCODEC_VERSION_MAJOR));
platform::OnDemandLibrary avutil(KT_SONAME_OF(avutil, LIBAVUTIL_VERSION_MAJOR));
platform::OnDemandLibrary swresample(KT_SONAME_OF(swresample, LIBSWRESAMPLE_VERSION_MAJOR));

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
