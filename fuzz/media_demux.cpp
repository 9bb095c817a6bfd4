// Arbitrary bytes as a media file the media playback surface plays: the surface's decoder
// opens it by name with local files only, reads its packets, decodes its audio as it reads
// and each video packet into a picture, as the surface's threads do. The bytes are held in
// memory (a memfd named through /proc/self/fd), never in a file on disk.
// Invariants: a picture's planes cover its size; a closed decoder reads nothing.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "ffmpeg_decoder.h"
#include "fuzz_quiet.h"
#include "video_decoder.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Packets and pictures one input may cost: a short clip's worth.
constexpr int kMaxPackets = 256;
constexpr int kMaxPictures = 32;

class Receiver : public CAVReceiver {
 public:
  explicit Receiver(CFFmpegDecoder* decoder) : decoder_(decoder) {}
  void OnVideoPacket(AVPacket* packet) override {
    if (packet->size <= 0 || pictures_ >= kMaxPictures) return;
    CVideoFrameInfo frame;
    if (decoder_->Decode(packet->data, static_cast<size_t>(packet->size), packet->pts, &frame) == 2) {
      ++pictures_;
      Check(frame.width > 0 && frame.height > 0);
      for (int i = 0; i < 3; ++i) Check(frame.planes[i] != nullptr && frame.strides[i] >= (i == 0 ? frame.width : (frame.width + 1) / 2));
    }
  }
  void OnAudioFrame(AVFrame* frame) override { Check(frame->nb_samples >= 0); }

 private:
  CFFmpegDecoder* decoder_;
  int pictures_ = 0;
};

int MemoryFile() {
  const int fd = memfd_create("media_demux", 0);
  if (fd < 0) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = [] {
    fuzzsupport::SilenceLogAndReports();
    av_log_set_level(AV_LOG_QUIET);
    return MemoryFile();
  }();
  static char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  CFFmpegDecoder decoder;
  if (!decoder.Open(path, CFFmpegDecoder::kLocalProtocols)) {
    Check(!decoder.IsOpen());
    return 0;
  }
  Check(decoder.HasVideo() || decoder.HasAudio());
  decoder.GetDuration();
  Receiver receiver(&decoder);
  for (int i = 0; i < kMaxPackets && decoder.ReadPacket(&receiver) == 1; ++i) {
  }
  decoder.Close();
  Check(decoder.ReadPacket(&receiver) == 0);
  return 0;
}
