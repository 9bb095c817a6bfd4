/*
 * Spots a phrase in 16-bit audio by aligning the stream with stored templates, and reads and
 * writes the two files that make up a model. FrontEnd cuts pushed samples into windows and turns
 * them into frames of cepstra and deltas, with a level in dB. Spotter subtracts a running mean
 * from those frames, applies the model's scales and extends one alignment table per template.
 * Running totals of loudness and background distance let a finished path be judged over its own
 * span. A score under the threshold becomes a candidate, reported after a delay; Reset then clears
 * the tables while the stream's history goes on.
 */
#include "template_spotter.h"

#include "file_io.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace platform {
namespace spotter {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The two magics differ in their last byte, so a task file given in place of a resource file, or
// the reverse, is refused at its first field.
constexpr char kTaskMagic[4] = {'K', 'T', 'W', 'T'};
constexpr char kResourceMagic[4] = {'K', 'T', 'W', 'R'};
// ReadTaskBytes accepts this version alone, so raising it turns away existing task files. Its
// error message spells out the 1 as text.
constexpr uint32_t kFileVersion = 1;
// 2 adds the background codebook, 3 speech's cepstral mean, 4 a codebook of up to 512 centroids
constexpr uint32_t kResourceVersion = 4;
constexpr uint32_t kMaxCentroidsBefore4 = 256;
constexpr uint32_t kMaxNameBytes = 256;
// The largest task file (512 templates of 400 frames) is under 20 MB.
constexpr long kMaxFileBytes = 24L << 20;
// Marks an alignment cell that no path has reached. Adding a finite distance leaves it infinite,
// so such a cell cannot win a comparison.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// A match needs at least 3 in 5 of its frames at speech level.
constexpr int64_t kLoudShareMultiplier = 3;
constexpr int64_t kLoudShareDivisor = 5;
constexpr int64_t kPaceMultiplier = 13;  // 13/10: the pace limit of a whole match
constexpr int64_t kPaceDivisor = 10;

float MelOf(double hz) { return static_cast<float>(2595.0 * std::log10(1.0 + hz / 700.0)); }
// The inverse of MelOf. FrontEnd spaces its band edges evenly in mel and converts them back here,
// which makes the bands wider towards high frequencies.
double HzOf(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// The frequency a bin stands for under a vocal-tract warp: scaled up to a knee, then a
// straight line to Nyquist so the bands still cover the whole spectrum.
double Warped(double hz, double warp) {
  const double nyquist = kSampleRate / 2.0;
  // For a warp above 1 the knee moves down so that warp * knee stays at 0.85 of Nyquist and the
  // line above it still rises. With warp 1.25 the knee is 0.68 of Nyquist and maps to 0.85; with
  // warp 1 the whole mapping is the identity. The warp must be positive.
  const double knee = 0.85 * nyquist * std::min(1.0, 1.0 / warp);
  if (hz <= knee) return hz * warp;
  return warp * knee + (hz - knee) * (nyquist - warp * knee) / (nyquist - knee);
}

// In-place radix-2 FFT of kFFTSize complex values.
void FFT(float* re, float* im, const std::vector<float>& cosTable, const std::vector<float>& sinTable) {
  const int n = kFFTSize;
  // Puts the input into bit-reversed order, with j counting upwards from its top bit: for 8 points
  // j runs 4, 2, 6, 1, 5, 3, 7. The i < j test swaps a pair once; without it the second visit
  // would undo the swap. The size must be a power of two.
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (int length = 2; length <= n; length <<= 1) {
    const int step = n / length;
    for (int i = 0; i < n; i += length) {
      for (int k = 0; k < length / 2; ++k) {
        // k * step stays below half the FFT size, so half-length tables are enough. The minus sign
        // on the sine makes this the forward transform.
        const float wr = cosTable[static_cast<size_t>(k * step)];
        const float wi = -sinTable[static_cast<size_t>(k * step)];
        const int a = i + k, b = i + k + length / 2;
        const float tr = re[b] * wr - im[b] * wi;
        const float ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

// Little-endian field reader that checks each field against what is left.
class Reader {
 public:
  // Keeps a reference to the bytes and the bare pointer to the name, so both must outlive the
  // reader.
  Reader(const std::vector<uint8_t>& bytes, const char* what) : m_bytes(bytes), m_what(what) {}
  bool Bytes(void* out, size_t n, const char* field) {
    // m_at never passes the end, so the subtraction cannot wrap, whereas m_at + n could for a huge
    // n. A failed read leaves the position where it was.
    if (n > m_bytes.size() - m_at) return Fail(std::string("ends inside ") + field);
    std::memcpy(out, m_bytes.data() + m_at, n);
    m_at += n;
    return true;
  }
  bool U32(uint32_t* value, const char* field) {
    uint8_t b[4];
    if (!Bytes(b, 4, field)) return false;
    *value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
             static_cast<uint32_t>(b[3]) << 24;
    return true;
  }
  bool F32(float* value, const char* field) {
    uint32_t bits = 0;
    if (!U32(&bits, field)) return false;
    std::memcpy(value, &bits, 4);
    // NaN and infinity are refused here, so the range checks in the callers and the distance sums
    // in the matcher work on finite values.
    if (!std::isfinite(*value)) return Fail(std::string(field) + " is not a finite number");
    return true;
  }
  size_t Left() const { return m_bytes.size() - m_at; }
  // Returns false in every case, so that a check can be written as "condition || Fail(...)" inside
  // an && chain. The first fault is kept, since later ones would follow from it.
  bool Fail(const std::string& fault) {
    if (m_error.empty()) m_error = std::string(m_what) + ": " + fault;
    return false;
  }
  const std::string& Error() const { return m_error; }

 private:
  const std::vector<uint8_t>& m_bytes;
  const char* m_what;
  size_t m_at = 0;
  std::string m_error;
};

// The counterpart of Reader: integers go out low byte first whatever the host's order, and floats
// as their 32 bits.
class Writer {
 public:
  void Bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + n);
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void F32(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
  std::vector<uint8_t> m_bytes;
};

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  // Through the file layer: a FIFO or device in the model's place fails instead of waiting.
  const platform::FileHandle handle = platform::OpenFile(path, platform::FileAccess::kReadExisting);
  // Once fdopen succeeds the stream owns the descriptor and fclose releases both. If fdopen fails,
  // the descriptor still has to be closed by hand.
  FILE* file = handle != platform::kInvalidFileHandle ? fdopen(handle, "rb") : nullptr;
  if (file == nullptr) {
    if (handle != platform::kInvalidFileHandle) platform::CloseFile(handle);
    *error = path + ": cannot be opened";
    return false;
  }
  // Refused by its size before anything is read.
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > kMaxFileBytes) {
      std::fclose(file);
      *error = path + ": larger than any model file (" + std::to_string(size) + " bytes)";
      return false;
    }
    std::rewind(file);
  }
  bytes->clear();
  uint8_t chunk[65536];
  size_t got = 0;
  // The limit is applied again while reading, because the seek may fail, ftell may return -1, or
  // the file may grow after it was measured.
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes->insert(bytes->end(), chunk, chunk + got);
    if (bytes->size() > static_cast<size_t>(kMaxFileBytes)) {
      std::fclose(file);
      *error = path + ": larger than any model file";
      return false;
    }
  }
  // fread returns 0 both at the end and on an error, so the flag must be read before fclose
  // discards the stream.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    *error = path + ": read error";
    return false;
  }
  return true;
}

}  // namespace

// ---- front end

FrontEnd::FrontEnd(const FeatureSettings& settings, double warp) : m_settings(settings) {
  m_hamming.resize(kWindowSamples);
  for (int i = 0; i < kWindowSamples; ++i) {
    // A Hamming window: weight 0.08 at both ends and close to 1 in the middle, so the abrupt cut
    // at the window's edges spreads less energy into other bins.
    m_hamming[static_cast<size_t>(i)] = static_cast<float>(0.54 - 0.46 * std::cos(2 * kPi * i / (kWindowSamples - 1)));
  }
  m_cosTable.resize(kFFTSize / 2);
  m_sinTable.resize(kFFTSize / 2);
  for (int k = 0; k < kFFTSize / 2; ++k) {
    m_cosTable[static_cast<size_t>(k)] = static_cast<float>(std::cos(2 * kPi * k / kFFTSize));
    m_sinTable[static_cast<size_t>(k)] = static_cast<float>(std::sin(2 * kPi * k / kFFTSize));
  }
  const int bins = kFFTSize / 2 + 1;
  // One flat table with a row of bins per band; Cepstra uses the same b * bins + k layout.
  m_mel.assign(static_cast<size_t>(kBands * bins), 0.0f);
  const float low = MelOf(0), high = MelOf(kSampleRate / 2);
  std::vector<double> edges(kBands + 2);
  for (int i = 0; i < kBands + 2; ++i) edges[static_cast<size_t>(i)] = HzOf(low + (high - low) * i / (kBands + 1));
  for (int b = 0; b < kBands; ++b) {
    const double left = edges[static_cast<size_t>(b)], centre = edges[static_cast<size_t>(b + 1)],
                 right = edges[static_cast<size_t>(b + 2)];
    for (int k = 0; k < bins; ++k) {
      // The warp moves the bins, not the band edges, so filters of different warps share the same
      // edges and differ in which bins fall under them.
      const double hz = Warped(static_cast<double>(k) * kSampleRate / kFFTSize, warp);
      double weight = 0;
      if (hz > left && hz <= centre) weight = (hz - left) / (centre - left);
      if (hz > centre && hz < right) weight = (right - hz) / (right - centre);
      m_mel[static_cast<size_t>(b * bins + k)] = static_cast<float>(weight);
    }
  }
  m_dct.resize(kCepstra * kBands);
  for (int c = 0; c < kCepstra; ++c) {
    for (int b = 0; b < kBands; ++b) {
      // The c + 1 skips the constant row of the DCT. The remaining rows sum to zero, so a louder
      // recording, which adds the same amount to each log band above the floor, leaves the cepstra
      // unchanged.
      m_dct[static_cast<size_t>(c * kBands + b)] =
          static_cast<float>(std::sqrt(2.0 / kBands) * std::cos(kPi * (c + 1) * (b + 0.5) / kBands));
    }
  }
}

// Turns one window into cepstra: Hamming weights, FFT, power per bin, log energy per mel band,
// then the DCT. The level comes from the samples before weighting and on their raw integer scale:
// a constant amplitude of 1000 gives 60 dB and digital silence gives -100 dB. The speech level
// setting is on that same scale.
void FrontEnd::Cepstra(const float* window, float* cepstra, float* levelDb) {
  // The zeros pad the window up to the FFT size, which must therefore be at least the window's
  // length.
  float re[kFFTSize] = {}, im[kFFTSize] = {};
  double energy = 0;
  for (int i = 0; i < kWindowSamples; ++i) {
    energy += static_cast<double>(window[i]) * window[i];
    re[i] = window[i] * m_hamming[static_cast<size_t>(i)];
  }
  *levelDb = static_cast<float>(10.0 * std::log10(energy / kWindowSamples + 1e-10));
  FFT(re, im, m_cosTable, m_sinTable);
  const int bins = kFFTSize / 2 + 1;
  float power[kFFTSize / 2 + 1];
  for (int k = 0; k < bins; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
  float logBands[kBands];
  for (int b = 0; b < kBands; ++b) {
    const float* weights = &m_mel[static_cast<size_t>(b * bins)];
    double sum = 0;
    for (int k = 0; k < bins; ++k) sum += weights[k] * power[k];
    // The floor keeps the log finite for an empty band, which is why ReadTaskBytes insists that it
    // be positive.
    logBands[b] = static_cast<float>(std::log(std::max(sum, static_cast<double>(m_settings.energyFloor))));
  }
  for (int c = 0; c < kCepstra; ++c) {
    const float* row = &m_dct[static_cast<size_t>(c * kBands)];
    float sum = 0;
    for (int b = 0; b < kBands; ++b) sum += row[b] * logBands[b];
    cepstra[c] = sum;
  }
}

// Accepts pieces of any size. Samples that do not yet fill a window wait in m_pending, so the way
// a stream is cut up does not change its frames. A null pointer or a count of 0 adds nothing.
void FrontEnd::Push(const int16_t* samples, int count, std::vector<Frame>* frames, std::vector<float>* levels) {
  if (samples != nullptr && count > 0) m_pending.insert(m_pending.end(), samples, samples + count);
  size_t used = 0;
  float window[kWindowSamples];
  // The unsigned difference relies on the hop being no longer than the window; otherwise used
  // could pass the end and the result would wrap.
  while (m_pending.size() - used >= static_cast<size_t>(kWindowSamples)) {
    for (int i = 0; i < kWindowSamples; ++i) window[i] = m_pending[used + static_cast<size_t>(i)];
    std::vector<float> cepstra(kCepstra);
    float level = 0;
    Cepstra(window, cepstra.data(), &level);
    m_cepstra.push_back(std::move(cepstra));
    m_levels.push_back(level);
    ++m_seen;
    used += kHopSamples;
    Flush(frames, levels, false);
  }
  // Erased once after the loop rather than per hop, which would move the remaining samples each
  // time. What stays is the overlap that the next windows need.
  m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
}

// Emits frame t once t + kDeltaReach has been seen; the deque holds frames from
// m_emitted - kDeltaReach on.
void FrontEnd::Flush(std::vector<Frame>* frames, std::vector<float>* levels, bool final) {
  while (m_emitted < m_seen && (final || m_emitted + kDeltaReach < m_seen)) {
    const int base = m_seen - static_cast<int>(m_cepstra.size());
    auto at = [&](int index) -> const std::vector<float>& {
      // Beyond either end of the stream the nearest frame is repeated. Frame 0 thus takes itself
      // as its past, and the last frames, emitted with final set, take the last one as their
      // future.
      index = std::max(base, std::min(index, m_seen - 1));
      return m_cepstra[static_cast<size_t>(index - base)];
    };
    Frame frame(kDims);
    const std::vector<float>& centre = at(m_emitted);
    for (int c = 0; c < kCepstra; ++c) {
      float delta = 0;
      for (int n = 1; n <= kDeltaReach; ++n) delta += n * (at(m_emitted + n)[c] - at(m_emitted - n)[c]);
      frame[static_cast<size_t>(c)] = centre[static_cast<size_t>(c)];
      // The slope of a line fitted through the neighbouring frames. The 10 is 2 * (1 * 1 + 2 * 2),
      // the divisor for a reach of 2, so it has to change along with kDeltaReach. Cepstra rising
      // by 1 per frame give 2 + 8 = 10, hence a delta of 1.
      frame[static_cast<size_t>(kCepstra + c)] = delta / 10.0f;
    }
    if (frames != nullptr) frames->push_back(std::move(frame));
    if (levels != nullptr) levels->push_back(m_levels[static_cast<size_t>(m_emitted - base)]);
    ++m_emitted;
    // The next frame's deltas look back kDeltaReach frames, so anything older can go. Cepstra and
    // levels are dropped together because both are indexed from the same base.
    while (static_cast<int>(m_cepstra.size()) > 0 && m_seen - static_cast<int>(m_cepstra.size()) < m_emitted - kDeltaReach) {
      m_cepstra.pop_front();
      m_levels.pop_front();
    }
  }
}

void FrontEnd::Whole(const std::vector<int16_t>& samples, const FeatureSettings& settings, std::vector<Frame>* frames,
                     std::vector<float>* levels, double warp) {
  FrontEnd frontEnd(settings, warp);
  frontEnd.Push(samples.data(), static_cast<int>(samples.size()), frames, levels);
  // Without this final flush the last kDeltaReach frames would be missing, as they wait for frames
  // that never come.
  frontEnd.Flush(frames, levels, true);
}

// Takes out the constant offset that a microphone or room adds to the cepstra. The deltas are left
// alone, since an offset already cancels in a difference.
void RemoveMean(std::vector<Frame>* frames) {
  if (frames->empty()) return;
  for (int c = 0; c < kCepstra; ++c) {
    double sum = 0;
    for (const Frame& frame : *frames) sum += frame[static_cast<size_t>(c)];
    const float mean = static_cast<float>(sum / static_cast<double>(frames->size()));
    for (Frame& frame : *frames) frame[static_cast<size_t>(c)] -= mean;
  }
}

// ---- files

std::vector<uint8_t> TaskBytes(const Model& model) {
  // The field order here must match ReadTaskBytes exactly. The number of values per frame is not
  // stored, so frames have to hold kDims values or the reader loses its place.
  Writer w;
  w.Bytes(kTaskMagic, 4);
  w.U32(kFileVersion);
  const FeatureSettings& s = model.settings;
  for (uint32_t v : {s.sampleRate, s.windowSamples, s.hopSamples, s.fftSize, s.bands, s.cepstra}) w.U32(v);
  w.F32(s.energyFloor);
  w.F32(s.speechLevelDb);
  w.F32(model.threshold);
  w.U32(static_cast<uint32_t>(model.name.size()));
  w.Bytes(model.name.data(), model.name.size());
  w.U32(static_cast<uint32_t>(model.templates.size()));
  for (const std::vector<Frame>& frames : model.templates) {
    w.U32(static_cast<uint32_t>(frames.size()));
    for (const Frame& frame : frames) {
      for (float v : frame) w.F32(v);
    }
  }
  return w.m_bytes;
}

std::vector<uint8_t> ResourceBytes(const Model& model) {
  Writer w;
  // Writes the newest layout with its later sections present even when empty, as a zero count.
  // ReadResourceBytes accepts the result if there are kDims scales and the speech mean has 0 or
  // kCepstra values.
  w.Bytes(kResourceMagic, 4);
  w.U32(kResourceVersion);
  w.U32(static_cast<uint32_t>(model.scales.size()));
  for (float v : model.scales) w.F32(v);
  w.F32(model.backgroundMean);
  w.F32(model.backgroundDeviation);
  w.F32(model.backgroundLowest);
  w.U32(model.backgroundRecordings);
  w.U32(static_cast<uint32_t>(model.background.size()));
  for (const Frame& centroid : model.background) {
    for (float v : centroid) w.F32(v);
  }
  w.U32(static_cast<uint32_t>(model.speechMean.size()));
  for (float v : model.speechMean) w.F32(v);
  return w.m_bytes;
}

bool ReadTaskBytes(const std::vector<uint8_t>& bytes, Model* model, std::string* error) {
  Reader r(bytes, "task file");
  char magic[4] = {};
  uint32_t version = 0;
  FeatureSettings s;
  uint32_t nameBytes = 0, templates = 0;
  float threshold = 0;
  // The && chain stops at the first fault, so no field is interpreted after a failed one.
  bool ok = r.Bytes(magic, 4, "the magic") && (std::memcmp(magic, kTaskMagic, 4) == 0 || r.Fail("not a task file")) &&
            r.U32(&version, "the version") &&
            (version == kFileVersion || r.Fail("version " + std::to_string(version) + " is not 1")) &&
            r.U32(&s.sampleRate, "the sample rate") && r.U32(&s.windowSamples, "the window") &&
            r.U32(&s.hopSamples, "the hop") && r.U32(&s.fftSize, "the FFT size") && r.U32(&s.bands, "the bands") &&
            r.U32(&s.cepstra, "the cepstra") && r.F32(&s.energyFloor, "the energy floor") &&
            r.F32(&s.speechLevelDb, "the speech level") && r.F32(&threshold, "the threshold");
  const FeatureSettings own;
  // The front end's sizes are compile-time constants, so templates made with others could not be
  // compared with its frames. The energy floor and speech level may differ, as they are taken from
  // the model at run time.
  if (ok && (s.sampleRate != own.sampleRate || s.windowSamples != own.windowSamples ||
             s.hopSamples != own.hopSamples || s.fftSize != own.fftSize || s.bands != own.bands ||
             s.cepstra != own.cepstra)) {
    ok = r.Fail("feature settings other than this engine's");
  }
  if (ok && !(s.energyFloor > 0)) ok = r.Fail("the energy floor is not positive");
  if (ok && !(threshold > 0)) ok = r.Fail("the threshold is not positive");
  ok = ok && r.U32(&nameBytes, "the name length") &&
       (nameBytes <= kMaxNameBytes || r.Fail("a name of " + std::to_string(nameBytes) + " bytes")) &&
       (nameBytes > 0 || r.Fail("the phrase's name is empty"));
  // Sized only once the length has been checked.
  std::string name(ok ? nameBytes : 0, '\0');
  ok = ok && r.Bytes(&name[0], nameBytes, "the name") && r.U32(&templates, "the template count");
  if (ok && (templates == 0 || templates > kMaxTemplates)) {
    ok = r.Fail(std::to_string(templates) + " templates (1 to " + std::to_string(kMaxTemplates) + ")");
  }
  std::vector<std::vector<Frame>> read;
  for (uint32_t t = 0; ok && t < templates; ++t) {
    uint32_t frames = 0;
    const std::string which = "template " + std::to_string(t);
    ok = r.U32(&frames, (which + "'s frame count").c_str());
    // The matcher reads row frames - 1 without a check, so an empty template must not get past
    // this point.
    if (ok && (frames < 2 || frames > kMaxTemplateFrames)) {
      ok = r.Fail(which + " has " + std::to_string(frames) + " frames");
    }
    // Multiplied in 64 bits and compared with what is left, so a false count fails before any
    // frame is allocated.
    if (ok && uint64_t{frames} * kDims * 4 > r.Left()) ok = r.Fail(which + " claims frames beyond the file");
    std::vector<Frame> frameList;
    for (uint32_t f = 0; ok && f < frames; ++f) {
      Frame frame(kDims);
      for (int d = 0; ok && d < kDims; ++d) ok = r.F32(&frame[static_cast<size_t>(d)], (which + "'s values").c_str());
      frameList.push_back(std::move(frame));
    }
    if (ok) read.push_back(std::move(frameList));
  }
  if (ok && r.Left() != 0) ok = r.Fail(std::to_string(r.Left()) + " bytes after the last template");
  if (!ok) {
    *error = r.Error();
    return false;
  }
  // The model is changed only after the whole file has passed, so a failed read leaves it as it
  // was. The fields filled from the resource file are not touched, so the two files can be read in
  // either order.
  model->settings = s;
  model->threshold = threshold;
  model->name = name;
  model->templates = std::move(read);
  return true;
}

bool ReadResourceBytes(const std::vector<uint8_t>& bytes, Model* model, std::string* error) {
  Reader r(bytes, "resource file");
  char magic[4] = {};
  uint32_t version = 0, dims = 0, recordings = 0;
  bool ok = r.Bytes(magic, 4, "the magic") &&
            (std::memcmp(magic, kResourceMagic, 4) == 0 || r.Fail("not a resource file")) &&
            r.U32(&version, "the version") &&
            ((version >= 1 && version <= kResourceVersion) ||
             r.Fail("version " + std::to_string(version) + " is not 1 to 4")) &&
            r.U32(&dims, "the dimension count") &&
            (dims == kDims || r.Fail(std::to_string(dims) + " dimensions, not " + std::to_string(kDims)));
  std::vector<float> scales(kDims);
  for (int d = 0; ok && d < kDims; ++d) {
    ok = r.F32(&scales[static_cast<size_t>(d)], "the scales") &&
         (scales[static_cast<size_t>(d)] > 0 || r.Fail("a scale is not positive"));
  }
  float mean = 0, deviation = 0, lowest = 0;
  ok = ok && r.F32(&mean, "the background mean") && r.F32(&deviation, "the background deviation") &&
       r.F32(&lowest, "the lowest background score") && r.U32(&recordings, "the background count");
  uint32_t centroids = 0;
  // Sections missing from older versions stay empty. A version 1 file gives no background, so
  // Spotter skips the division by background distance; a file before version 3 gives no prior for
  // the cepstral mean.
  if (ok && version >= 2) {
    // Files of versions 2 and 3 keep their own limit of 256 centroids, even though version 4
    // allows more.
    ok = r.U32(&centroids, "the centroid count") &&
         (centroids <= (version >= 4 ? kMaxBackgroundCentroids : kMaxCentroidsBefore4) ||
          r.Fail(std::to_string(centroids) + " centroids in a version " + std::to_string(version) + " file")) &&
         (uint64_t{centroids} * kDims * 4 <= r.Left() || r.Fail("centroids beyond the file"));
  }
  std::vector<Frame> background;
  for (uint32_t c = 0; ok && c < centroids; ++c) {
    Frame centroid(kDims);
    for (int d = 0; ok && d < kDims; ++d) ok = r.F32(&centroid[static_cast<size_t>(d)], "the centroids");
    background.push_back(std::move(centroid));
  }
  uint32_t meanCount = 0;
  std::vector<float> speechMean;
  if (ok && version >= 3) {
    ok = r.U32(&meanCount, "the speech mean's length") &&
         (meanCount == 0 || meanCount == kCepstra ||
          r.Fail(std::to_string(meanCount) + " values in the speech mean"));
    for (uint32_t c = 0; ok && c < meanCount; ++c) {
      float v = 0;
      ok = r.F32(&v, "the speech mean");
      speechMean.push_back(v);
    }
  }
  if (ok && r.Left() != 0) ok = r.Fail(std::to_string(r.Left()) + " bytes after the statistics");
  if (!ok) {
    *error = r.Error();
    return false;
  }
  // As with the task file, nothing is stored until every check has passed. Empty sections are
  // stored too, so data from an earlier resource file does not linger.
  model->scales = scales;
  model->backgroundMean = mean;
  model->backgroundDeviation = deviation;
  model->backgroundLowest = lowest;
  model->backgroundRecordings = recordings;
  model->background = std::move(background);
  model->speechMean = std::move(speechMean);
  return true;
}

bool ReadTaskFile(const std::string& path, Model* model, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes, error)) return false;
  if (!ReadTaskBytes(bytes, model, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool ReadResourceFile(const std::string& path, Model* model, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes, error)) return false;
  if (!ReadResourceBytes(bytes, model, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose writes out what is still buffered, so its result counts as well. It stands before ok so
  // that the file is closed even after a short write.
  return std::fclose(file) == 0 && ok;
}

// ---- the matcher

Spotter::Spotter(const Model& model, int delayFrames)
    : m_model(model), m_frontEnd(model.settings), m_delay(delayFrames), m_lowest(kInfinity) {
  m_meanSum.assign(kCepstra, 0.0);
  Reset();
}

// Forgets the paths under way and the candidate, so a later match has to start from a new frame.
// The front end, cepstral mean, frame counter, running totals and m_lowest carry on, which keeps
// sample positions counted from the start of the stream.
void Spotter::Reset() {
  m_states.resize(m_model.templates.size());
  const bool scaled = m_model.scales.size() == static_cast<size_t>(kDims);
  for (size_t t = 0; t < m_model.templates.size(); ++t) {
    TemplateState& state = m_states[t];
    const std::vector<Frame>& frames = m_model.templates[t];
    state.frames = frames.size();
    state.pattern.resize(frames.size() * kDims);
    for (size_t j = 0; j < frames.size(); ++j) {
      for (int d = 0; d < kDims; ++d) {
        // The templates are divided by the scales in advance, and PushFrame divides the incoming
        // frames the same way. Scales of the wrong length are ignored on both sides; treating the
        // two differently would make the distances meaningless.
        const float scale = scaled ? m_model.scales[static_cast<size_t>(d)] : 1.0f;
        state.pattern[j * kDims + static_cast<size_t>(d)] = frames[j][static_cast<size_t>(d)] / scale;
      }
    }
    for (Column* column : {&state.current, &state.previous, &state.beforePrevious}) {
      column->cost.assign(frames.size(), kInfinity);
      column->start.assign(frames.size(), 0);
    }
  }
  m_haveCandidate = false;
}

void Spotter::Normalise(Frame* frame, float levelDb) {
  // The stream's cepstral mean over its last 2 s of speech-level frames.
  if (levelDb > m_model.settings.speechLevelDb) {
    // Copied before the mean is subtracted: the history has to hold raw cepstra, or the front
    // entry would not take out of m_meanSum what it once added.
    std::vector<float> cepstra(frame->begin(), frame->begin() + kCepstra);
    for (int c = 0; c < kCepstra; ++c) m_meanSum[static_cast<size_t>(c)] += cepstra[static_cast<size_t>(c)];
    m_speechCepstra.push_back(std::move(cepstra));
    if (m_speechCepstra.size() > static_cast<size_t>(kMeanFrames)) {
      for (int c = 0; c < kCepstra; ++c) m_meanSum[static_cast<size_t>(c)] -= m_speechCepstra.front()[static_cast<size_t>(c)];
      m_speechCepstra.pop_front();
    }
  }
  // Until the stream has speech of its own, ordinary speech's mean stands in for it: a mean
  // of the phrase's own first frames would take the phrase's start away.
  const bool prior = m_model.speechMean.size() == static_cast<size_t>(kCepstra);
  if (!m_speechCepstra.empty() || prior) {
    // The prior counts as kPriorFrames frames: when the history holds that many, stream and prior
    // weigh the same. With neither speech nor prior this block is skipped, which avoids dividing
    // by zero.
    const double priorFrames = prior ? kPriorFrames : 0.0;
    const double count = static_cast<double>(m_speechCepstra.size()) + priorFrames;
    for (int c = 0; c < kCepstra; ++c) {
      const double stand = prior ? priorFrames * m_model.speechMean[static_cast<size_t>(c)] : 0.0;
      const double sum = m_meanSum[static_cast<size_t>(c)] + stand;
      (*frame)[static_cast<size_t>(c)] -= static_cast<float>(sum / count);
    }
  }
}

// Distance to the nearest centroid, the yardstick for how well general sound fits this frame. The
// centroids are used as stored, so they must already be in scaled units like the frame. An empty
// background would give infinity; PushFrame does not call it then.
float Spotter::BackgroundDistance(const Frame& frame) const {
  float nearest = kInfinity;
  for (const Frame& centroid : m_model.background) {
    float distance = 0;
    for (int d = 0; d < kDims; ++d) {
      const float diff = frame[static_cast<size_t>(d)] - centroid[static_cast<size_t>(d)];
      distance += diff * diff;
    }
    nearest = std::min(nearest, distance);
  }
  return std::sqrt(nearest);
}

// Sum over frames 0 to frame - 1, so a span's total is the difference of two calls. Older slots
// are overwritten, so kSumFrames must be at least twice the longest template: a path may take up
// to two stream frames per template frame.
double Spotter::SumBefore(int64_t frame) const {
  return frame <= 0 ? 0.0 : m_backgroundSums[static_cast<size_t>((frame - 1) % kSumFrames)];
}

int64_t Spotter::LoudBefore(int64_t frame) const {
  return frame <= 0 ? 0 : m_loudCounts[static_cast<size_t>((frame - 1) % kSumFrames)];
}

void Spotter::Push(const int16_t* samples, int count, std::vector<Detection>* detections) {
  m_frames.clear();
  m_levels.clear();
  m_frontEnd.Push(samples, count, &m_frames, &m_levels);
  // Frames arrive kDeltaReach late, and a candidate waiting out its delay is reported only as more
  // frames come in. After the last speech the caller has to keep pushing audio.
  for (size_t i = 0; i < m_frames.size(); ++i) PushFrame(m_frames[i], m_levels[i], detections);
}

void Spotter::PushFrame(const Frame& input, float levelDb, std::vector<Detection>* detections) {
  Frame frame = input;
  Normalise(&frame, levelDb);
  const std::vector<float>& scales = m_model.scales;
  if (scales.size() == static_cast<size_t>(kDims)) {
    for (int d = 0; d < kDims; ++d) frame[static_cast<size_t>(d)] /= scales[static_cast<size_t>(d)];
  }
  const int64_t t = m_frameIndex++;
  const bool normalised = !m_model.background.empty();
  const bool loud = levelDb > m_model.settings.speechLevelDb;
  // Both totals must include frame t before the template loop, which reads them up to t + 1.
  m_loudCounts[static_cast<size_t>(t % kSumFrames)] = LoudBefore(t) + (loud ? 1 : 0);
  if (normalised) {
    m_backgroundSums[static_cast<size_t>(t % kSumFrames)] = SumBefore(t) + BackgroundDistance(frame);
  }
  bool have = false;
  Detection best;
  // Plain arrays for the inner loop: through the vectors, every step reloaded their data
  // pointers (the stores below may alias them as far as the compiler knows).
  float in[kDims];
  for (int d = 0; d < kDims; ++d) in[d] = frame[static_cast<size_t>(d)];
  for (TemplateState& state : m_states) {
    const size_t frames = state.frames;
    Column& current = state.current;
    float* const currentCost = current.cost.data();
    int64_t* const currentStart = current.start.data();
    const float* const previousCost = state.previous.cost.data();
    const int64_t* const previousStart = state.previous.start.data();
    const float* const olderCost = state.beforePrevious.cost.data();
    const int64_t* const olderStart = state.beforePrevious.start.data();
    const float* const pattern = state.pattern.data();
    for (size_t j = 0; j < frames; ++j) {
      const float* reference = pattern + j * kDims;
      float distance = 0;
      for (int d = 0; d < kDims; ++d) {
        const float diff = in[d] - reference[d];
        distance += diff * diff;
      }
      distance = std::sqrt(distance);
      if (j == 0) {
        // A path may begin at any stream frame, so row 0 takes no earlier cost. Its start frame
        // travels along with the cost from cell to cell, so no backtracking is needed.
        currentCost[0] = 2 * distance;
        currentStart[0] = t;
        continue;
      }
      // Steps (1,1), (1,2) and (2,1) of stream and template: the pace stays within 0.5 to 2.
      float cost = previousCost[j - 1] + 2 * distance;
      int64_t start = previousStart[j - 1];
      if (j >= 2 && previousCost[j - 2] + 3 * distance < cost) {
        cost = previousCost[j - 2] + 3 * distance;
        start = previousStart[j - 2];
      }
      if (olderCost[j - 1] + 3 * distance < cost) {
        cost = olderCost[j - 1] + 3 * distance;
        start = olderStart[j - 1];
      }
      currentCost[j] = cost;
      currentStart[j] = start;
    }
    const float end = current.cost[frames - 1];
    const int64_t begin = current.start[frames - 1];
    // If the end cell was never reached, begin is a leftover and these counts mean nothing; the
    // isfinite test below discards that case.
    const int64_t loudFrames = LoudBefore(t + 1) - LoudBefore(begin);
    // The match must begin on a loud frame, and 3 in 5 of its frames must be loud: 50 frames need
    // 30. Integer products avoid rounding at the limit.
    const bool speechLevel = LoudBefore(begin + 1) > LoudBefore(begin) && loudFrames * kLoudShareDivisor >= (t - begin + 1) * kLoudShareMultiplier;
    const int64_t span = t - begin;
    // Over the whole match the pace stays within 1/1.3 to 1.3: a slower or faster path
    // skips words ("hey, the plan for the panel") rather than follows a speaker's pace.
    const int64_t length = span + 1, templateFrames = static_cast<int64_t>(frames);
    // For a template of 100 frames this admits matches of 77 to 130 frames. The steps alone would
    // let a path run from about half to twice the template's length.
    const bool paced = length * kPaceDivisor <= templateFrames * kPaceMultiplier &&
                       length * kPaceMultiplier >= templateFrames * kPaceDivisor;
    if (std::isfinite(end) && speechLevel && paced) {
      // The divisor is exactly the path's total weight, as a step weighs the stream and template
      // frames it advances, and the start weighs 2. Three diagonal frames on a template of 3 weigh
      // 2 + 2 + 2 = 6, and span 2 + 3 + 1 = 6. Scores of long and short templates thus compare.
      float score = end / static_cast<float>(span + static_cast<int64_t>(frames) + 1);
      if (normalised) {
        // The mean background distance over the same frames. The score becomes a ratio, so unusual
        // sound that lies far from everything does not count against the template alone. The lower
        // bound of 1e-3 prevents a division by almost zero.
        const double background = (SumBefore(t + 1) - SumBefore(current.start[frames - 1])) / static_cast<double>(span + 1);
        // The path's distances carry weights 2 and 3 per step: about twice the plain mean.
        score = static_cast<float>(score / std::max(background, 1e-3));
      }
      if (!have || score < best.score) {
        have = true;
        best.score = score;
        best.beginSample = current.start[frames - 1] * kHopSamples;
        // One past the last sample of frame t's window, counted from the start of the stream.
        best.endSample = t * kHopSamples + kWindowSamples;
      }
    }
    // The oldest column becomes the next frame's.
    std::swap(state.beforePrevious, state.previous);
    // The two swaps rotate the buffers without copying. The oldest column's stale values do no
    // harm, because the next frame writes every row of it.
    std::swap(state.previous, state.current);
  }
  // Records the best score seen even when it misses the threshold, and Reset does not clear it.
  if (have && best.score < m_lowest) m_lowest = best.score;
  // A better score replaces the candidate and restarts the wait; other frames count it down. With
  // a delay of 3 and the last improvement at frame 10, the report comes at frame 13. Templates
  // compete for one candidate, so several matching the same phrase give a single detection.
  if (have && best.score < m_model.threshold && (!m_haveCandidate || best.score < m_candidate.score)) {
    m_candidate = best;
    m_haveCandidate = true;
    m_countdown = m_delay;
  } else if (m_haveCandidate && --m_countdown <= 0) {
    if (detections != nullptr) detections->push_back(m_candidate);
    // The phrase just found must not fire again from the same frames.
    Reset();
  }
  // With no delay the candidate goes out on the frame that found it, instead of waiting for the
  // countdown on the next one.
  if (m_haveCandidate && m_delay == 0) {
    if (detections != nullptr) detections->push_back(m_candidate);
    Reset();
  }
}

}  // namespace spotter
}  // namespace platform
