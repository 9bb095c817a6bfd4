// RTP payload reassembly against plain copies in the same run:
//  - H.264: a 1920x1080 x264 stream at 8 Mbit/s from rtph264pay, through AddPacket and
//    GetPacket, beside two memcpy per packet (into a jitter slot, then into the unit
//    buffer: the copies the depacketizer makes); with the real-time factor (seconds of
//    video per second) and allocations per unit.
//  - MJPEG: 1280x720 rtpjpegpay frames through CMJPEGFrames beside one memcpy per payload.
//  - VP8: IVF frames of vp8enc cut into the media server's fragments, through CVPXBuffer
//    beside one memcpy per fragment.
// The streams are made by GStreamer at start (rtpstreampay framing into a file) and kept
// in memory. Compare each pair's items per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "h264depacketizer.h"
#include "mjpegframes.h"
#include "rtpbytes.h"
#include "vpxbuffer.h"

namespace {

// Constant-initialized, so allocations made by other static constructors before main can already
// count here.
std::atomic<long> g_allocations{0};

using Packet = std::vector<unsigned char>;

// The process id keeps two runs at the same time apart, and the name keeps the streams of one run
// apart.
std::string TempPath(const char* name) {
  return std::string("/tmp/kt_bench_rtp_") + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty vector, and a read error looks like the end of the
// file. The file is deleted either way, so each path can be read once.
std::vector<unsigned char> ReadAll(const std::string& path) {
  std::vector<unsigned char> data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
  }
  std::remove(path.c_str());
  return data;
}

// Runs a gst-launch pipeline ending in "rtpstreampay ! filesink"; answers the RTP packets.
std::vector<Packet> GstPackets(const std::string& pipeline, const char* name) {
  const std::string path = TempPath(name);
  const std::string command = "gst-launch-1.0 -q " + pipeline + " ! rtpstreampay ! filesink location=" + path;
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "gst-launch-1.0 failed: install gstreamer1.0-tools and the plugins packages\n");
    // Ends the whole program, so no row is reported for a stream that could not be made.
    std::exit(1);
  }
  const auto data = ReadAll(path);
  std::vector<Packet> packets;
  // Each record is a 2-byte big-endian length and then the packet: 0x05 0x78 announces 1400 bytes,
  // and the next record starts 1402 bytes on. A record cut off at the end of the file is dropped.
  for (size_t at = 0; at + 2 <= data.size();) {
    const size_t length = (data[at] << 8) | data[at + 1];
    if (at + 2 + length > data.size()) break;
    packets.emplace_back(data.begin() + at + 2, data.begin() + at + 2 + length);
    at += 2 + length;
  }
  return packets;
}

// Together with kH264Rate this fixes the length of the clip, 60 / 30 = 2 seconds, which the
// real-time and bit-rate counters divide by.
constexpr int kH264Frames = 60;
constexpr int kH264Rate = 30;

// The pipeline runs on the first call only. The library may call a benchmark several times to
// settle its iteration count, and later calls reuse the packets. Callers that renumber take a
// copy, since this one is shared.
const std::vector<Packet>& H264Stream() {
  static const auto packets = GstPackets(
      "videotestsrc num-buffers=" + std::to_string(kH264Frames) + " pattern=snow ! video/x-raw,width=1920,height=1080,framerate=" +
          std::to_string(kH264Rate) + "/1 ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=8000 vbv-buf-capacity=1000 ! rtph264pay",
      "h264");
  return packets;
}

const std::vector<Packet>& JpegStream() {
  static const auto packets = GstPackets(
      "videotestsrc num-buffers=30 pattern=smpte ! video/x-raw,format=I420,width=1280,height=720 ! jpegenc ! rtpjpegpay",
      "jpeg");
  return packets;
}

// The IVF frames of vp8enc cut into datagrams of the media server's fragment format.
const std::vector<Packet>& Vp8Stream() {
  static const auto datagrams = [] {
    const std::string path = TempPath("vp8.ivf");
    const std::string command = "gst-launch-1.0 -q videotestsrc num-buffers=30 pattern=snow ! "
                                "video/x-raw,width=1280,height=720 ! vp8enc target-bitrate=4000000 ! avmux_ivf ! filesink location=" + path;
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "gst-launch-1.0 failed: install gstreamer1.0-plugins-good and gstreamer1.0-libav\n");
      std::exit(1);
    }
    const auto ivf = ReadAll(path);
    std::vector<Packet> out;
    uint16_t frameId = 0;
    // Bytes 6 and 7 of an IVF file hold its header length, little-endian, and the frames start
    // there. Each has a 12-byte header, the size and then a timestamp. A file of 8 bytes or fewer
    // starts at its end and yields nothing.
    for (size_t at = ivf.size() > 8 ? (ivf[6] | (ivf[7] << 8)) : ivf.size(); at + 12 <= ivf.size(); ++frameId) {
      // The top byte is widened first, because shifting a value of 128 or more by 24 would not fit
      // a signed int.
      const uint32_t size = ivf[at] | (ivf[at + 1] << 8) | (ivf[at + 2] << 16) | (static_cast<uint32_t>(ivf[at + 3]) << 24);
      const unsigned char* frame = ivf.data() + at + 12;
      // A frame of 3000 bytes becomes fragments at offsets 0, 1288 and 2576 with lengths 1288,
      // 1288 and 424; only the last one gets the end flag in byte 20.
      for (uint32_t offset = 0; offset < size; offset += 1288) {
        const uint32_t length = size - offset < 1288 ? size - offset : 1288;
        // The zero fill matters: the sequence number, the timestamp and the other header bytes not
        // set below stay 0.
        Packet d(24 + length, 0);
        d[0] = 0x80;
        d[1] = 110;
        // From byte 12 on the fields are little-endian, unlike the big-endian RTP header before
        // them.
        d[12] = static_cast<unsigned char>(frameId);
        d[13] = static_cast<unsigned char>(frameId >> 8);
        d[14] = static_cast<unsigned char>(length);
        d[15] = static_cast<unsigned char>(length >> 8);
        // Offset 1288 is 0x0508, so bytes 16 to 19 become 08 05 00 00.
        for (int s = 0; s < 4; ++s) d[16 + s] = static_cast<unsigned char>(offset >> (8 * s));
        d[20] = offset + length >= size ? 1 : 0;
        std::memcpy(d.data() + 24, frame + offset, length);
        out.push_back(std::move(d));
      }
      at += 12 + size;
    }
    return out;
  }();
  return datagrams;
}

// Renumbers a replayed stream so every pass continues the sequence (both sides pay it).
void Renumber(std::vector<Packet>& packets, uint16_t base) {
  // The sequence number sits in bytes 2 and 3 of the RTP header. The cast wraps it as RTP does:
  // base 65530 with i = 10 gives 4.
  for (size_t i = 0; i < packets.size(); ++i) PutU16BE(packets[i].data() + 2, static_cast<uint16_t>(base + i));
}

void BM_H264_Depacketizer(benchmark::State& state) {
  // A copy, because Renumber writes into the packets.
  auto packets = H264Stream();
  CH264Depacketizer depacketizer(-1, kVideoCodecH264);
  uint16_t base = 0;
  long units = 0;
  // Taken after the stream copy and the depacketizer's construction, so their allocations stay out
  // of the figure.
  const long allocationsBefore = g_allocations.load();
  for (auto _ : state) {
    Renumber(packets, base);
    base = static_cast<uint16_t>(base + packets.size());
    for (const auto& packet : packets) {
      depacketizer.AddPacket(packet.data(), static_cast<int>(packet.size()));
      // Drained after every packet, since one packet may complete more than one unit. The caller
      // owns each unit and has to delete it.
      while (CDataPacket* unit = depacketizer.GetPacket()) {
        benchmark::DoNotOptimize(unit->bytes);
        ++units;
        delete unit;
      }
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["packets/s"] = benchmark::Counter(iterations * packets.size(), benchmark::Counter::kIsRate);
  // Each iteration replays 2 seconds of video, so 500 iterations in one second of measured time
  // read as 1000.
  state.counters["realtime_x"] =
      benchmark::Counter(iterations * kH264Frames / kH264Rate, benchmark::Counter::kIsRate);
  state.counters["allocs/unit"] = units ? double(g_allocations.load() - allocationsBefore) / units : 0;
  state.counters["errors"] = depacketizer.IsInErrorState();
  // Describes the stream, not the speed: 2,000,000 bytes over 2 seconds give 8 Mbit/s. RTP headers
  // are included.
  state.counters["Mbit/s"] = [&] {
    double bytes = 0;
    for (const auto& packet : packets) bytes += packet.size();
    return bytes * 8 / (double(kH264Frames) / kH264Rate) / 1e6;
  }();
}

void BM_H264_TwoMemcpyBaseline(benchmark::State& state) {
  auto packets = H264Stream();
  // Both buffers are allocated once, outside the loop, so the baseline times copies and no
  // allocation.
  std::unique_ptr<unsigned char[]> slot(new unsigned char[CH264Depacketizer::kMaxPacketBytes]);
  std::unique_ptr<unsigned char[]> unit(new unsigned char[CH264Depacketizer::kSingleUnitBytes]);
  uint16_t base = 0;
  for (auto _ : state) {
    Renumber(packets, base);
    base = static_cast<uint16_t>(base + packets.size());
    for (const auto& packet : packets) {
      std::memcpy(slot.get(), packet.data(), packet.size());
      // Skips the fixed 12-byte RTP header; a packet must be at least that long or the length
      // would wrap. Each payload lands at the start of the buffer, as only the cost of the copy
      // counts here.
      std::memcpy(unit.get(), slot.get() + 12, packet.size() - 12);
      benchmark::DoNotOptimize(unit.get());
    }
  }
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * packets.size(), benchmark::Counter::kIsRate);
}

void BM_MJPEG_Frames(benchmark::State& state) {
  auto packets = JpegStream();
  long frames = 0;
  // The callback holds a reference to frames, which is declared before the builder and so outlives
  // it.
  CMJPEGFrames builder([&](const unsigned char* bytes, int) {
    benchmark::DoNotOptimize(bytes);
    ++frames;
  });
  uint16_t base = 0;
  for (auto _ : state) {
    Renumber(packets, base);
    base = static_cast<uint16_t>(base + packets.size());
    for (const auto& packet : packets) builder.AddPacket(packet.data(), static_cast<int>(packet.size()));
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["broken"] = builder.FramesBroken();
}

void BM_MJPEG_MemcpyBaseline(benchmark::State& state) {
  auto packets = JpegStream();
  std::unique_ptr<unsigned char[]> frame(new unsigned char[CMJPEGFrames::kFrameBytes]);
  long frames = 0;
  uint16_t base = 0;
  for (auto _ : state) {
    Renumber(packets, base);
    base = static_cast<uint16_t>(base + packets.size());
    size_t at = 0;
    for (const auto& packet : packets) {
      // 20 bytes are the RTP header and the 8-byte main JPEG header. Quantization tables in a
      // frame's first packet count as payload here.
      const size_t payload = packet.size() - 20;
      // Bytes 13 to 15 are the 24-bit fragment offset, which is zero only in the first packet of a
      // frame.
      if (packet[13] == 0 && packet[14] == 0 && packet[15] == 0) {
        at = 0;
        ++frames;
      }
      // A fragment that would overrun the buffer is skipped, but the position still advances, so
      // the rest of that frame is skipped too.
      if (at + payload <= CMJPEGFrames::kFrameBytes) std::memcpy(frame.get() + at, packet.data() + 20, payload);
      at += payload;
      benchmark::DoNotOptimize(frame.get());
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_VP8_Frames(benchmark::State& state) {
  auto datagrams = Vp8Stream();
  // The original numbers are kept aside because the loop overwrites them in the datagrams; adding
  // the base to the stored bytes would add up from pass to pass.
  std::vector<uint16_t> ids;
  for (const auto& d : datagrams) ids.push_back(static_cast<uint16_t>(d[12] | (d[13] << 8)));
  // How many numbers one pass uses: last id 29 gives 30, so the second pass runs from 30 to 59.
  const uint16_t frameCount = static_cast<uint16_t>(ids.empty() ? 0 : ids.back() + 1);
  CVPXBuffer buffer;
  long frames = 0;
  uint16_t idBase = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < datagrams.size(); ++i) {
      // Each pass brings new frame numbers, as a live sender does (both sides pay it).
      const uint16_t id = static_cast<uint16_t>(ids[i] + idBase);
      datagrams[i][12] = static_cast<unsigned char>(id);
      datagrams[i][13] = static_cast<unsigned char>(id >> 8);
      int rotation = 0;
      // A non-null result marks a finished frame; the rotation is required by the call but not
      // used.
      if (buffer.AddDatagram(datagrams[i].data(), static_cast<int>(datagrams[i].size()), &rotation) != nullptr) ++frames;
    }
    idBase = static_cast<uint16_t>(idBase + frameCount);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_VP8_MemcpyBaseline(benchmark::State& state) {
  auto datagrams = Vp8Stream();
  std::unique_ptr<unsigned char[]> frame(new unsigned char[CVPXFrame::kFrameBytes]);
  long frames = 0;
  uint16_t idBase = 0;
  for (auto _ : state) {
    ++idBase;
    for (auto& d : datagrams) {
      d[12] = static_cast<unsigned char>(d[12] + idBase);
      // The fragment is placed by its own offset, read back in the little-endian order Vp8Stream
      // wrote, so the frame number plays no part in the copy.
      const uint32_t offset = d[16] | (d[17] << 8) | (d[18] << 16) | (static_cast<uint32_t>(d[19]) << 24);
      const size_t length = d.size() - 24;
      if (offset + length <= CVPXFrame::kFrameBytes) std::memcpy(frame.get() + offset, d.data() + 24, length);
      frames += d[20] & 1;
      benchmark::DoNotOptimize(frame.get());
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

}  // namespace

// Counts every allocation of the program, for the depacketizer's allocations per unit.
void* operator new(size_t size) {
  // Relaxed order is enough, because only the total is read and no other data depends on it.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, while new must return a valid pointer for size 0, so one byte is
  // asked for.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Goes through the single-object form, so an array is counted once.
void* operator new[](size_t size) { return operator new(size); }
// GCC sees the replaced new inlined as malloc and takes the matching free for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// Memory from the replaced new comes from malloc, so each form of delete has to end in free, which
// needs no size.
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

// Registration runs nothing yet: a stream is made when the first benchmark that needs it starts,
// so a filtered run skips the other pipelines.
BENCHMARK(BM_H264_Depacketizer);
BENCHMARK(BM_H264_TwoMemcpyBaseline);
BENCHMARK(BM_MJPEG_Frames);
BENCHMARK(BM_MJPEG_MemcpyBaseline);
BENCHMARK(BM_VP8_Frames);
BENCHMARK(BM_VP8_MemcpyBaseline);
