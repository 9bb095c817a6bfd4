// Libraries loaded on first use: FFmpeg through the sound module's forwarders is not loaded
// before the first call and works after it; a library or function that cannot be found
// answers null instead of ending the program.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "on_demand_library.h"
#include "rerun_self.h"

namespace {

bool Loaded(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// A library once loaded stays for the process's life, so the check runs in a process of its
// own: it holds after a repeat or after another case of this program called FFmpeg.
constexpr const char* kFreshProcessVariable = "KT_ON_DEMAND_FRESH_PROCESS";

TEST(OnDemandLibrary, FFmpegLoadsAtTheFirstCallAndWorks) {
  if (std::getenv(kFreshProcessVariable) == nullptr) {
    std::string output;
    EXPECT_TRUE(kttest::RunThisProgramAgain(std::string(kFreshProcessVariable) + "=1",
                                            "OnDemandLibrary.FFmpegLoadsAtTheFirstCallAndWorks", &output))
        << output;
    return;
  }
  const std::string avcodec = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
  const std::string swresample = "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR);
  EXPECT_FALSE(Loaded(avcodec.c_str())) << "loaded before any call";
  EXPECT_FALSE(Loaded(swresample.c_str()));
  const AVCodec* mp3 = avcodec_find_decoder_by_name("mp3");
  ASSERT_NE(mp3, nullptr);
  EXPECT_EQ(mp3->id, AV_CODEC_ID_MP3);
  EXPECT_TRUE(Loaded(avcodec.c_str()));
  AVCodecContext* context = avcodec_alloc_context3(mp3);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(avcodec_open2(context, mp3, nullptr), 0);
  avcodec_free_context(&context);
  EXPECT_EQ(context, nullptr);

  // 8 kHz mono to 16 kHz: 100 samples in give about 200 out.
  AVChannelLayout mono;
  av_channel_layout_default(&mono, 1);
  SwrContext* resampler = nullptr;
  ASSERT_EQ(swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_S16, 16000, &mono,
                                AV_SAMPLE_FMT_S16, 8000, 0, nullptr), 0);
  ASSERT_EQ(swr_init(resampler), 0);
  int16_t in[100] = {};
  int16_t out[400] = {};
  const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(in)};
  uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out)};
  const int produced = swr_convert(resampler, outPlanes, 400, inPlanes, 100) +
                       swr_convert(resampler, outPlanes, 400, nullptr, 0);
  EXPECT_GE(produced, 190);
  EXPECT_LE(produced, 210);
  swr_free(&resampler);
  EXPECT_EQ(resampler, nullptr);
  EXPECT_TRUE(Loaded(swresample.c_str()));
}

TEST(OnDemandLibrary, AMissingLibraryAnswersNull) {
  platform::OnDemandLibrary missing("libkt-no-such-library.so.1");
  EXPECT_EQ(missing.Symbol("anything"), nullptr);
  EXPECT_EQ(missing.Symbol("anything"), nullptr) << "asked again: still null, no crash";
  platform::OnDemandLibrary libc("libc.so.6");
  EXPECT_NE(libc.Symbol("strlen"), nullptr);
  EXPECT_EQ(libc.Symbol("kt_no_such_function"), nullptr);
}

}  // namespace
