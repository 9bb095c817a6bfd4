/*
 * Builds playable PCM clips from RIFF/WAVE images and from lists of tone segments, and passes them
 * to the audio player. A clip is filled by its constructor or over the session: a clip made by
 * name registers as a sink, asks for its image when the link comes up, and unregisters once the
 * image message arrives. Both image routes end in the same chunk walk. Playing and stopping are
 * refused until m_ready is set and m_waiting is cleared. Tones are synthesized first, then played
 * through a temporary clip.
 */
#include "ktwav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "caplayer.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"

namespace {

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

}  // namespace

CKTWAV::CKTWAV(const platform::WaveFormat& format, const uint8_t* samples, uint32_t byteLength)
    : CSocketSink(static_cast<uint16_t>(0)), m_ready(true), m_format(format) {
  if (samples != nullptr) m_samples.assign(samples, samples + byteLength);
}

// m_ready is set at once, but an image that cannot be parsed leaves m_waiting true, and that alone
// keeps Play and Stop returning false.
CKTWAV::CKTWAV(int gain, const uint8_t* image, size_t imageLength)
    : CSocketSink(static_cast<uint16_t>(0)), m_ready(true), m_gain(gain) {
  TakeImage(image, imageLength);
}

// m_registered records whether AddSink succeeded, so that the destructor removes only a sink that
// was really added.
CKTWAV::CKTWAV(const CKTString& name) : m_name(name), m_waiting(true) {
  CKTServer* server = GetGlobalServer();
  if (server != nullptr && server->AddSink(this)) m_registered = true;
}

CKTWAV::~CKTWAV() {
  CKTServer* server = GetGlobalServer();
  if (m_registered && server != nullptr) server->RemoveSink(this);
}

// Walks the chunks after the 12-byte header, whose contents are not checked. When a chunk kind
// occurs twice, the later one wins. Sizes are cut to the bytes present, so a truncated data chunk
// still yields the samples it has.
bool CKTWAV::ParseImage(const uint8_t* image, size_t imageLength, platform::WaveFormat* format,
                        std::vector<uint8_t>* samples) {
  if (image == nullptr || imageLength < 12) return false;
  const uint64_t length = imageLength;
  uint64_t offset = 12;
  uint64_t dataOffset = 0;
  uint64_t dataSize = 0;
  bool haveData = false;
  bool haveFormat = false;
  // Offsets are 64-bit, so adding a chunk's 32-bit size cannot wrap round.
  while (offset + 8 <= length) {
    const uint8_t* id = image + offset;
    const uint64_t size = Get32(image + offset + 4);
    const uint64_t body = offset + 8;
    const uint64_t available = length - body;
    // Three characters are compared, so the fourth byte of the id may be anything.
    if (std::memcmp(id, "fmt", 3) == 0) {
      const uint64_t held = std::min(size, available);
      if (held < 16) {
        LogError("WARN: wave image: fmt chunk of %llu bytes refused", static_cast<unsigned long long>(held));
      } else {
        // Zero-filled first, so that fields a short chunk does not carry read as zero.
        uint8_t record[platform::kWaveFormatBytes] = {};
        std::memcpy(record, image + body, static_cast<size_t>(std::min<uint64_t>(held, sizeof(record))));
        platform::ReadWaveFormat(record, sizeof(record), format);
        haveFormat = true;
        // An extensible format names its real one in the sub-format's first two bytes.
        if (format->formatTag == kWaveFormatExtensible && held >= 26) {
          format->formatTag = static_cast<uint16_t>(image[body + 24] | (image[body + 25] << 8));
        }
      }
    } else if (std::memcmp(id, "data", 4) == 0) {
      dataOffset = body;
      dataSize = std::min(size, available);
      haveData = true;
    }
    // A chunk of size zero ends the walk, and whatever follows it is not read.
    if (size == 0) break;
    if (size > available) break;  // the body runs past the image: nothing follows it
    uint64_t next = body + size;
    // For example, a 5-byte body at offset 20 ends at 25. The next chunk is looked for at 26,
    // unless "data" or "fmt " already stands at 25.
    if ((size & 1) != 0 && next < length) {
      // RIFF pads odd chunks; some writers do not, so an unpadded "data"/"fmt " is taken.
      const bool unpadded = next + 4 <= length && (std::memcmp(image + next, "data", 4) == 0 ||
                                                   std::memcmp(image + next, "fmt ", 4) == 0);
      if (!unpadded) ++next;
    }
    offset = next;
  }
  if (!haveFormat) LogError("WARN: wave image without a usable fmt chunk");
  if (!haveData || dataSize == 0 || !haveFormat) return false;
  samples->assign(image + dataOffset, image + dataOffset + dataSize);
  return true;
}

// Parses into a local vector and swaps it in only on success, so a refused image leaves the
// earlier samples in place and m_waiting set.
void CKTWAV::TakeImage(const uint8_t* image, size_t imageLength) {
  m_waiting = true;
  std::vector<uint8_t> samples;
  if (ParseImage(image, imageLength, &m_format, &samples)) {
    m_samples.swap(samples);
    m_waiting = false;
  } else {
    LogError("WARN: wave image of %zu bytes holds no samples", imageLength);
  }
}

// True means the clip was playable, not that it was heard: a gain of zero or less skips the
// player, and a missing player is only logged.
bool CKTWAV::Play(int, int streamId, int flags) {
  if (m_waiting || !m_ready) return false;
  if (m_gain > 0) {
    CClientAudioPlayer* player = GetClientAudioPlayer();
    if (player == nullptr) {
      LogError("WARN: no audio player for a clip");
    } else {
      player->PlayWAV(this, streamId, flags);
    }
  }
  return true;
}

bool CKTWAV::Stop() {
  if (m_waiting || !m_ready) return false;
  CClientAudioPlayer* player = GetClientAudioPlayer();
  if (player != nullptr) player->StopOutput();
  return true;
}

// Sends the request each time the link is reported up while the clip has a name. The sink id goes
// along with it, and the name is the body.
void CKTWAV::OnLinkStateChanged(int up) {
  if (up == 0 || m_name.IsEmpty()) return;
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG request(GetSinkId(), KTWAV_REQUEST_CODE, 0, 0);
  request.WriteString(m_name);
  server->Send(&request);
}

// Messages with another code are ignored. After the image arrives the clip leaves the server, and
// clearing m_registered keeps the destructor from removing it again. A negative length is raised
// to 0 because the cast to size_t would make it huge.
void CKTWAV::OnMessage(CKTMSG* message) {
  if (message == nullptr || message->GetCode() != KTWAV_IMAGE_CODE) return;
  CKTServer* server = GetGlobalServer();
  if (m_registered && server != nullptr) server->RemoveSink(this);
  m_registered = false;
  TakeImage(message->GetBody(), static_cast<size_t>(std::max(message->GetLength(), 0)));
  m_ready = true;
}

// Each millisecond is exactly 48 samples, so the segment lengths add up to the total without
// rounding loss. Zero-length segments are stepped over, and an empty list succeeds with no
// samples.
bool SynthesizeToneSequence(const ToneSegment* segments, int count, std::vector<int16_t>* samples) {
  samples->clear();
  if (count < 0 || (count > 0 && segments == nullptr)) {
    LogError("WARN: tone sequence of %d segments refused", count);
    return false;
  }
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (segments[i].durationMs < 0) {
      LogError("WARN: tone segment %d of %d ms refused", i, segments[i].durationMs);
      return false;
    }
    // Checked on every step, so the 60000 ms limit bounds the buffer at 2,880,000 samples.
    total += segments[i].durationMs;
    if (total > TONE_MAX_TOTAL_MS) {
      LogError("WARN: tone sequence over %lld ms refused", static_cast<long long>(TONE_MAX_TOTAL_MS));
      return false;
    }
  }
  const int64_t n = TONE_RATE * total / 1000;
  samples->resize(static_cast<size_t>(n));
  int segment = 0;
  auto length = [&](int s) { return static_cast<int64_t>(segments[s].durationMs) * TONE_RATE / 1000; };
  while (segment + 1 < count && length(segment) == 0) ++segment;
  // m is the length of the current segment in samples and k the position within it.
  int64_t m = count > 0 ? length(segment) : 0;
  int64_t k = 0;
  for (int64_t l = 0; l < n; ++l) {
    const ToneSegment& tone = segments[segment];
    // A linear ramp in whole percent: from 0 to 100 over 480 samples, position 240 gives 0 + 100 *
    // 240 / 480 = 50. The lower bound of 1 prevents a division by zero.
    const int64_t level = tone.startLevel + (static_cast<int64_t>(tone.endLevel) - tone.startLevel) *
                                                std::min(k, m) / std::max<int64_t>(m, 1);
    // The phase follows l, the position in the whole sequence, so it does not restart at a
    // segment's start. Level 50 peaks at 31000; from level 53 on, the peak passes 32767 and the
    // clamp flattens it.
    const float value = std::sin(static_cast<float>(l) / 48000.0f * 6.28f * static_cast<float>(tone.frequency)) *
                        static_cast<float>(level) / 100.0f * 62000.0f;
    (*samples)[static_cast<size_t>(l)] = static_cast<int16_t>(std::clamp(value, -32767.0f, 32767.0f));
    ++k;
    if (k >= m) {
      int next = segment + 1;
      while (next < count && length(next) == 0) ++next;
      if (next < count) {
        segment = next;
        m = length(segment);
        k = 0;
      }
    }
  }
  return true;
}

// False only when synthesis refuses the segments. An empty sequence and a missing player both
// count as success.
bool PlayToneSequence(int flags, const ToneSegment* segments, int count) {
  std::vector<int16_t> samples;
  if (!SynthesizeToneSequence(segments, count, &samples)) return false;
  if (samples.empty()) return true;
  CClientAudioPlayer* player = GetClientAudioPlayer();
  if (player == nullptr) {
    LogError("WARN: no audio player for a tone sequence");
    return true;
  }
  // The clip takes its length in bytes, two per mono 16-bit sample: 48000 samples make 96000
  // bytes.
  CKTWAV clip(platform::MakePCMFormat(TONE_RATE, 1, 16), reinterpret_cast<const uint8_t*>(samples.data()),
              static_cast<uint32_t>(samples.size() * 2));
  player->PlayWAV(&clip, TONE_STREAM_ID, flags);
  return true;
}

bool PlayToneSequenceFromMsg(CKTMSG* message) {
  if (message == nullptr) return false;
  const int32_t flags = message->ReadI32();
  int32_t count = message->ReadI32();
  if (message->HasError() || count < 0) {
    LogError("WARN: tone message refused (count %d)", count);
    return false;
  }
  // A segment takes 16 bytes, so 40 bytes left after the cursor hold 2 whole segments. Cutting
  // count to that before the vector is made keeps its size within what the message carries.
  const int64_t present = (message->GetLength() - message->GetCursor()) / 16;
  if (count > present) {
    LogError("WARN: tone message names %d segments but holds %lld", count, static_cast<long long>(present));
    count = static_cast<int32_t>(present);
  }
  std::vector<ToneSegment> segments(static_cast<size_t>(count));
  for (ToneSegment& segment : segments) {
    segment.frequency = message->ReadI32();
    segment.durationMs = message->ReadI32();
    segment.startLevel = message->ReadI32();
    segment.endLevel = message->ReadI32();
  }
  return PlayToneSequence(flags, segments.data(), count);
}
