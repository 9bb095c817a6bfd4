/*
 * Converts each producer's audio to 48 kHz mono, queues it in a ring per channel and mixes the
 * rings into one output. Writers come in through AddSamples, which picks a channel from the stream
 * id, resamples and stores; the output side calls Mix, which takes samples out and applies the
 * gains. m_lock guards the rings, converters and gain segments that both sides share. Mix signals
 * m_space when it finishes, which wakes a writer waiting for room. Gain segments run beside each
 * ring, so that a gain change moves along with the samples queued.
 */
#include "mixer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ktreport.h"

namespace {

// Sizes in samples. One slot stays unused because equal indexes mean empty, so a ring of 32000
// holds at most 31999 samples, about two thirds of a second.
constexpr int kRingCapacity[AUDIO_MIXER_CHANNELS] = {32000, 128000, 128000, 128000, 128000, 128000};

// The range is symmetric, so -32768 comes out as -32767.
int16_t Saturate(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, -32767, 32767));
}

template <int kDivisor>
void DivideInto(const int32_t* sums, int16_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = Saturate(sums[i] / kDivisor);
}

}  // namespace

CAudioMixer::CAudioMixer() {
  for (int i = 0; i < AUDIO_MIXER_CHANNELS; ++i) {
    m_channels[i].capacity = kRingCapacity[i];
    // calloc: the rings (1.3 MB) come as zero pages that are touched only once sound is
    // written, rather than all being written at the player's construction during start-up.
    m_channels[i].ring = static_cast<int16_t*>(std::calloc(kRingCapacity[i], sizeof(int16_t)));
    if (m_channels[i].ring == nullptr) throw std::bad_alloc();
  }
}

CAudioMixer::~CAudioMixer() {
  for (Channel& channel : m_channels) {
    swr_free(&channel.resampler);
    std::free(channel.ring);
  }
}

// Every other id, negative ones included, shares channel 3, so the result can index m_channels
// directly.
int CAudioMixer::GetChannel(int streamId) {
  switch (streamId) {
    case 0: case 1: case 2: case 4: case 5: return streamId;
    default: return 3;
  }
}

// When write has wrapped behind read, the capacity is added: read 31990 and write 10 in a ring of
// 32000 give 20.
int CAudioMixer::Fill(const Channel& channel) {
  if (channel.read == channel.write) return 0;
  if (channel.read < channel.write) return channel.write - channel.read;
  return channel.write + channel.capacity - channel.read;
}

// An out-of-range channel number is clamped to the nearest valid one, here and in the other
// getters.
int CAudioMixer::GetFill(int channel) {
  CKTLock guard(&m_lock);
  return Fill(m_channels[std::clamp(channel, 0, AUDIO_MIXER_CHANNELS - 1)]);
}

int CAudioMixer::GetFreeRoom(int channel) {
  CKTLock guard(&m_lock);
  return Room(m_channels[std::clamp(channel, 0, AUDIO_MIXER_CHANNELS - 1)]);
}

// Needs no lock, as the capacity is set only in the constructor.
int CAudioMixer::GetCapacity(int channel) const {
  return m_channels[std::clamp(channel, 0, AUDIO_MIXER_CHANNELS - 1)].capacity;
}

int CAudioMixer::GetCurrentGain(int channel) {
  CKTLock guard(&m_lock);
  return m_channels[std::clamp(channel, 0, AUDIO_MIXER_CHANNELS - 1)].gain;
}

int CAudioMixer::GetSegmentCount(int channel) {
  CKTLock guard(&m_lock);
  return m_channels[std::clamp(channel, 0, AUDIO_MIXER_CHANNELS - 1)].segmentCount;
}

int CAudioMixer::GetMixableFill() {
  CKTLock guard(&m_lock);
  int largest = 0;
  for (int c = 0; c < AUDIO_MIXER_CHANNELS; ++c) {
    if (c != AUDIO_MIXER_UNMIXED_CHANNEL) largest = std::max(largest, Fill(m_channels[c]));
  }
  return largest;
}

// Dropped samples are added to taken, which keeps stored minus taken equal to the fill: 5000
// stored and 3000 taken means 2000 in the ring. The segments go too, since they describe samples
// that are no longer there.
void CAudioMixer::EmptyChannel(int channel) {
  CKTLock guard(&m_lock);
  Channel& emptied = m_channels[std::clamp(channel, 0, AUDIO_MIXER_CHANNELS - 1)];
  emptied.taken += Fill(emptied);
  emptied.read = 0;
  emptied.write = 0;
  emptied.segmentCount = 0;
}

int64_t CAudioMixer::GetTakenCount(int channel) {
  CKTLock guard(&m_lock);
  return m_channels[std::clamp(channel, 0, AUDIO_MIXER_CHANNELS - 1)].taken;
}

int64_t CAudioMixer::GetStoredCount(int channel) {
  CKTLock guard(&m_lock);
  return m_channels[std::clamp(channel, 0, AUDIO_MIXER_CHANNELS - 1)].stored;
}

bool CAudioMixer::WaitForSpace(uint32_t milliseconds) { return m_space.Wait(milliseconds); }

// Keeps the channel's converter while rate, format and channel count stay the same, because it
// carries state from one write to the next. A change frees it, along with any samples it still
// held. On failure the channel is left without a converter, and a later call tries again.
bool CAudioMixer::EnsureResampler(Channel& channel, int rate, int format, int channels) {
  // The channel count belongs to the converter too: a mono write through a stereo one
  // would read twice its buffer.
  if (channel.resampler != nullptr &&
      (channel.inFormat != format || channel.inRate != rate || channel.inChannels != channels)) {
    swr_free(&channel.resampler);
  }
  if (channel.resampler != nullptr) return true;
  AVChannelLayout inLayout;
  av_channel_layout_default(&inLayout, channels);
  AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* resampler = nullptr;
  int result = swr_alloc_set_opts2(&resampler, &outLayout, AV_SAMPLE_FMT_S16, AUDIO_MIXER_RATE,
                                   &inLayout, static_cast<AVSampleFormat>(format), rate, 0, nullptr);
  if (result >= 0) result = swr_init(resampler);
  av_channel_layout_uninit(&inLayout);
  if (result < 0) {
    swr_free(&resampler);
    LogError("Error: Could not init resampler for %d Hz, format %d, %d channels (%d)", rate, format,
             channels, result);
    return false;
  }
  channel.resampler = resampler;
  channel.inFormat = format;
  channel.inRate = rate;
  channel.inChannels = channels;
  // A new converter holds nothing yet, so there is nothing to drain.
  channel.fresh = false;
  return true;
}

// Binary search for the largest frame count whose output bound fits in the room; 0 when not even
// one frame fits.
int CAudioMixer::FittingFrames(SwrContext* resampler, int room, int count) {
  int low = 0;
  int high = count;
  while (low < high) {
    // Rounds up, so that low 3 and high 4 try 4. Rounding down would try 3 again and never end.
    const int middle = low + (high - low + 1) / 2;
    if (swr_get_out_samples(resampler, middle) <= room) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

// Asking with a new format replaces the channel's converter, just as a write would. The search
// stops at 16777216 frames.
int CAudioMixer::FramesThatFit(int streamId, int rate, int format, int channels) {
  if (rate <= 0 || channels < 1 || channels > 8 || format < 0 || format >= AV_SAMPLE_FMT_NB) return 0;
  CKTLock guard(&m_lock);
  Channel& channel = m_channels[GetChannel(streamId)];
  if (!EnsureResampler(channel, rate, format, channels)) return 0;
  return FittingFrames(channel.resampler, Room(channel), 1 << 24);
}

// The caller must keep count within the room. With capacity 32000 and write at 31990, 30 samples
// go in as 10 at the end and 20 at the start, and write becomes 20.
void CAudioMixer::Store(Channel& channel, const int16_t* samples, int count) {
  const int first = std::min(count, channel.capacity - channel.write);
  std::memcpy(channel.ring + channel.write, samples, static_cast<size_t>(first) * 2);
  std::memcpy(channel.ring, samples + first, static_cast<size_t>(count - first) * 2);
  channel.write = (channel.write + count) % channel.capacity;
  channel.stored += count;
}

// Converts and stores piece by piece, and on a failure midway returns the number stored so far. A
// negative gain adds no segment, so those samples do not change the channel's gain.
int CAudioMixer::AddSamples(const uint8_t* const* planes, int count, int rate, int format,
                            int channels, int streamId, bool wait, int, int gain, uint32_t,
                            uint32_t, int flags) {
  // An empty write returns 0 quietly; a negative count or a missing plane array is logged.
  if (planes == nullptr || planes[0] == nullptr || count <= 0) {
    if (count < 0 || planes == nullptr) LogError("Error: mixer write of %d samples refused", count);
    return 0;
  }
  // The limit of 8 channels matches the size of the input pointer array filled below.
  if (rate <= 0 || channels < 1 || channels > 8 || format < 0 || format >= AV_SAMPLE_FMT_NB ||
      av_get_bytes_per_sample(static_cast<AVSampleFormat>(format)) == 0) {
    LogError("Error: mixer input refused (rate %d, format %d, %d channels)", rate, format, channels);
    return 0;
  }
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(format)) != 0;
  const int sampleBytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(format));
  if (planar) {
    for (int c = 1; c < channels; ++c) {
      if (planes[c] == nullptr) {
        LogError("Error: mixer input lacks plane %d", c);
        return 0;
      }
    }
  }
  // The cap keeps the mixing sum within 32 bits: five mixed channels at 10000 * 32768 reach
  // 1,638,400,000, below the limit of 2,147,483,647.
  gain = std::min(gain, AUDIO_MIXER_MAX_GAIN);

  Channel& channel = m_channels[GetChannel(streamId)];
  CKTLock guard(&m_lock);
  if ((flags & AUDIO_MIXER_FLUSH) != 0) {
    channel.taken += Fill(channel);
    channel.read = 0;
    channel.write = 0;
    channel.segmentCount = 0;
  }
  int stored = 0;
  int consumed = 0;
  std::vector<int16_t> converted;
  while (consumed < count) {
    // Checked on every pass because the lock is let go while waiting, and another writer may have
    // changed the converter meanwhile.
    if (!EnsureResampler(channel, rate, format, channels)) return stored;
    const int remaining = count - consumed;
    int piece = remaining;
    const int room = Room(channel);
    if (swr_get_out_samples(channel.resampler, remaining) > room) {
      if (!wait) {
        LogError("Error: No room for samples!");
        return stored;
      }
      // Store what fits now; a write larger than the ring would otherwise never fit.
      piece = FittingFrames(channel.resampler, room, remaining);
      if (piece == 0) {
        // Reset while the lock is still held, so the signal of a mixing pass that gets the lock
        // afterwards is not lost. The lock must be taken again before going on, as the guard
        // releases it at the end of the scope.
        m_space.Reset();
        m_lock.Leave();
        WaitForSpace(1000);
        m_lock.Enter();
        // Gives up only if the room has not grown; otherwise the piece is worked out afresh.
        if (Room(channel) <= room) {
          LogError("Error: No room for samples after 1000 ms; %d of %d stored", consumed, count);
          return stored;
        }
        continue;
      }
    }
    const uint8_t* input[8];
    for (int c = 0; c < (planar ? channels : 1); ++c) {
      // Planar input moves on in every plane, packed input in the first one only. After 100 frames
      // of 16-bit stereo that is 200 bytes in each plane, or 400 bytes in the packed buffer.
      input[c] = planes[c] + static_cast<size_t>(consumed) * sampleBytes * (planar ? 1 : channels);
    }
    const int bound = swr_get_out_samples(channel.resampler, piece);
    converted.resize(static_cast<size_t>(std::max(bound, 1)));
    uint8_t* out = reinterpret_cast<uint8_t*>(converted.data());
    const int produced = swr_convert(channel.resampler, &out, bound, input, piece);
    if (produced < 0) {
      LogError("Error: resampler failed (%d)", produced);
      return stored;
    }
    consumed += piece;
    if (gain >= 0 && produced > 0) {
      // Neighbouring writes with the same gain share a segment: 480 samples at 100, then 480 at
      // 50, make two. With no segments queued, the new gain takes effect at once. When the table
      // is full, samples with a new gain are stored without a segment.
      if (channel.segmentCount == 0) {
        channel.gain = gain;
        channel.segments[0] = {gain, produced};
        channel.segmentCount = 1;
      } else if (channel.segments[channel.segmentCount - 1].gain == gain) {
        channel.segments[channel.segmentCount - 1].remaining += produced;
      } else if (channel.segmentCount < AUDIO_MIXER_MAX_SEGMENTS) {
        channel.segments[channel.segmentCount++] = {gain, produced};
      }
    }
    Store(channel, converted.data(), std::min(produced, Room(channel)));
    // Tells Mix that the converter may still hold a tail to be fetched once the ring runs empty.
    channel.fresh = true;
    stored += produced;
  }
  return stored;
}

// Fetches the samples the converter holds back for its filter, by converting with no input.
// Clearing fresh first limits this to one drain until the next write.
void CAudioMixer::Drain(Channel& channel) {
  channel.fresh = false;
  if (channel.resampler == nullptr) return;
  const int held = swr_get_out_samples(channel.resampler, 0);
  if (held <= 0) return;
  std::vector<int16_t> drained(static_cast<size_t>(held));
  uint8_t* out = reinterpret_cast<uint8_t*>(drained.data());
  const int produced = swr_convert(channel.resampler, &out, held, nullptr, 0);
  if (produced > 0) Store(channel, drained.data(), std::min(produced, Room(channel)));
}

// With segments of 300 at gain 100 and 500 at gain 50, an advance of 400 removes the first, leaves
// 400 in the second and sets the gain to 50. After the last segment goes, the channel keeps its
// gain.
void CAudioMixer::AdvanceSegments(Channel& channel, int count) {
  // An advance past the first segment carries into the next, so the segments keep
  // describing the samples in the ring.
  while (count > 0 && channel.segmentCount > 0) {
    Segment& first = channel.segments[0];
    if (first.remaining > count) {
      first.remaining -= count;
      return;
    }
    count -= first.remaining;
    std::memmove(channel.segments, channel.segments + 1,
                 sizeof(Segment) * static_cast<size_t>(channel.segmentCount - 1));
    --channel.segmentCount;
    if (channel.segmentCount > 0) channel.gain = channel.segments[0].gain;
  }
}

// Works in rounds, each as long as the shortest channel that has samples. With fills of 960 and
// 480 and a max of 960, the first round mixes 480 from both and the next continues with the longer
// one alone.
int CAudioMixer::Mix(int16_t* output, int max) {
  int result = 0;
  if (output != nullptr && max > 0) {
    CKTLock guard(&m_lock);
    for (;;) {
      if (result >= max) break;
      Channel* active[AUDIO_MIXER_CHANNELS];
      int activeCount = 0;
      int n = max - result;
      for (int c = 0; c < AUDIO_MIXER_CHANNELS; ++c) {
        // Samples on this channel stay in the ring; mixing neither takes them nor counts them as
        // active.
        if (c == AUDIO_MIXER_UNMIXED_CHANNEL) continue;
        Channel& channel = m_channels[c];
        int available = Fill(channel);
        if (available == 0 && channel.fresh) {
          Drain(channel);
          available = Fill(channel);
        }
        if (available > 0) {
          active[activeCount++] = &channel;
          n = std::min(n, available);
        }
      }
      if (activeCount == 0) break;
      int16_t* out = output + result;
      // A lone channel is scaled by its own gain and not divided by a total, so at 100 its samples
      // are copied unchanged.
      if (activeCount == 1) {
        Channel& channel = *active[0];
        const int gain = channel.gain;
        // the ring in at most two contiguous runs
        const int firstRun = std::min(n, channel.capacity - channel.read);
        const int16_t* runs[2] = {channel.ring + channel.read, channel.ring};
        const int lengths[2] = {firstRun, n - firstRun};
        int16_t* to = out;
        for (int r = 0; r < 2; ++r) {
          if (gain == 100) {
            std::memcpy(to, runs[r], static_cast<size_t>(lengths[r]) * 2);
          } else {
            for (int i = 0; i < lengths[r]; ++i) to[i] = Saturate(static_cast<int64_t>(runs[r][i]) * gain / 100);
          }
          to += lengths[r];
        }
        channel.read = (channel.read + n) % channel.capacity;
        channel.taken += n;
      } else {
        // Dividing by the sum of the gains gives a weighted average: 20000 and 10000, both at gain
        // 100, give 3000000 / 200 = 15000. The minimum of 100 keeps quiet channels quiet: gains of
        // 30 and 40 divide by 100, not 70.
        int divisor = 0;
        for (int k = 0; k < activeCount; ++k) divisor += active[k]->gain;
        if (divisor <= 100) divisor = 100;
        // The accumulator limits a round to 1024 samples; the outer loop takes the rest.
        n = std::min(n, AUDIO_MIXER_ACCUMULATOR);
        std::fill(m_accumulator, m_accumulator + n, 0);
        for (int k = 0; k < activeCount; ++k) {
          Channel& channel = *active[k];
          const int gain = channel.gain;
          const int firstRun = std::min(n, channel.capacity - channel.read);
          const int16_t* from = channel.ring + channel.read;
          for (int i = 0; i < firstRun; ++i) m_accumulator[i] += gain * from[i];
          for (int i = firstRun; i < n; ++i) m_accumulator[i] += gain * channel.ring[i - firstRun];
          channel.read = (channel.read + n) % channel.capacity;
          channel.taken += n;
        }
        // Channels at the usual gain of 100 give divisors of 100 to 500: constant divisors
        // let the compiler multiply instead of divide.
        switch (divisor) {
          case 100: DivideInto<100>(m_accumulator, out, n); break;
          case 200: DivideInto<200>(m_accumulator, out, n); break;
          case 300: DivideInto<300>(m_accumulator, out, n); break;
          case 400: DivideInto<400>(m_accumulator, out, n); break;
          case 500: DivideInto<500>(m_accumulator, out, n); break;
          default:
            for (int i = 0; i < n; ++i) out[i] = Saturate(m_accumulator[i] / divisor);
        }
      }
      // Runs after the samples are taken, so a new gain applies from the next round.
      for (int k = 0; k < activeCount; ++k) AdvanceSegments(*active[k], n);
      result += n;
    }
    // A result of exactly 320 also sets the underrun flag, which stays until ClearFlags. With 100
    // samples mixed and a max of 960, 220 zeros follow and 320 is returned; a max of 200 pads to
    // 200 only.
    if (result <= AUDIO_MIXER_MIN_OUTPUT) {
      m_flags |= AUDIO_MIXER_FLAG_UNDERRUN;
      const int padded = std::min(AUDIO_MIXER_MIN_OUTPUT, max);
      if (padded > result) std::fill(output + result, output + padded, int16_t{0});
      result = std::max(result, padded);
    }
  }
  // Signalled even when nothing was taken, so a woken writer has to check the room itself.
  m_space.Set();
  return result;
}
