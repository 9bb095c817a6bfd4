#pragma once
// Our wake-word engine: a template spotter. The front end turns 16 kHz audio into one
// feature vector per 10 ms (25 ms Hamming windows, a 512-point FFT, 24 log-mel bands with
// an energy floor, cepstra 1-12 and their deltas). Each template (a recording of the
// phrase, also at warped vocal-tract lengths and in noise) is matched against the stream by
// a streaming subsequence DTW whose steps keep the stream at 0.5 to 2 times the template's
// pace and whose whole match stays within 1/1.3 to 1.3 of it; a detection is the best
// normalised score under the threshold that stays the best for a number of frames; a match
// must start on a speech-level frame and most of its frames must be speech-level, so
// silence and faint noise never match. It finds a phrase close to the recordings its model
// was built from and copes with some other voices; it is not a trained speaker-independent
// recogniser.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace platform {
namespace spotter {

constexpr int kSampleRate = 16000;
constexpr int kWindowSamples = 400;  // 25 ms
constexpr int kHopSamples = 160;     // 10 ms
constexpr int kFFTSize = 512;
constexpr int kBands = 24;
constexpr int kCepstra = 12;          // cepstra 1 .. 12
constexpr int kDims = 2 * kCepstra;   // with their deltas
constexpr int kDeltaReach = 2;        // frames each side of a delta
constexpr int kMeanFrames = 200;      // the stream's mean: the last 2 s of speech-level frames
constexpr int kPriorFrames = 50;      // the weight, in frames, of ordinary speech's mean in it
constexpr int kMaxTemplates = 512;
constexpr int kMaxTemplateFrames = 400;  // 4 s

using Frame = std::vector<float>;  // kDims values

// Feature settings stored in the task file; the engine takes only its own.
struct FeatureSettings {
  uint32_t sampleRate = kSampleRate;
  uint32_t windowSamples = kWindowSamples;
  uint32_t hopSamples = kHopSamples;
  uint32_t fftSize = kFFTSize;
  uint32_t bands = kBands;
  uint32_t cepstra = kCepstra;
  float energyFloor = 1e-3f;     // mel-band energies below it count as it (int16 scale)
  float speechLevelDb = 45.0f;   // frames louder than this (dB over 1 LSB RMS) are speech-level
};

// The front end, streaming: samples in, feature frames out (each with its log energy),
// kDeltaReach frames behind the audio because of the deltas.
class FrontEnd {
 public:
  // `warp` scales the frequency axis of the mel bands (piecewise linear, Nyquist fixed): a
  // warp above 1 makes a voice sound as from a shorter vocal tract.
  explicit FrontEnd(const FeatureSettings& settings = FeatureSettings(), double warp = 1.0);
  // Appends the frames the new samples complete to `frames` (and their frame energies in
  // dB to `levels` when given).
  void Push(const int16_t* samples, int count, std::vector<Frame>* frames, std::vector<float>* levels = nullptr);
  // The frames a whole recording gives (the last kDeltaReach frames use what there is).
  static void Whole(const std::vector<int16_t>& samples, const FeatureSettings& settings, std::vector<Frame>* frames,
                    std::vector<float>* levels, double warp = 1.0);
  // One window's cepstra 1..12 and level (public for the benchmark).
  void Cepstra(const float* window, float* cepstra, float* levelDb);

 private:
  void Flush(std::vector<Frame>* frames, std::vector<float>* levels, bool final);

  FeatureSettings m_settings;
  std::vector<float> m_hamming;
  std::vector<float> m_mel;  // kBands x (kFFTSize/2+1)
  std::vector<float> m_dct;  // kCepstra x kBands
  std::vector<float> m_cosTable, m_sinTable;
  std::vector<int16_t> m_pending;
  std::deque<std::vector<float>> m_cepstra;  // waiting for their deltas
  std::deque<float> m_levels;
  int m_emitted = 0;
  int m_seen = 0;
};

// A model: the templates (cepstral mean removed), the scales each dimension is divided by,
// the threshold, the background score statistics and the background codebook: centroids of
// ordinary speech frames (already divided by the scales). With a codebook a score is the
// path's mean distance over the span's mean distance to the nearest centroid, so a voice
// or a room the templates fit badly is measured against how well it fits speech at all.
struct Model {
  FeatureSettings settings;
  float threshold = 0;
  std::string name;
  std::vector<std::vector<Frame>> templates;
  std::vector<float> scales;  // kDims; from the resource file
  float backgroundMean = 0;
  float backgroundDeviation = 0;
  float backgroundLowest = 0;
  uint32_t backgroundRecordings = 0;
  std::vector<Frame> background;
  std::vector<float> speechMean;  // kCepstra; ordinary speech's cepstral mean (resource version 3)
};

constexpr int kMaxBackgroundCentroids = 512;  // 256 before resource version 4

// Reads or writes the task file (magic, version, feature settings, threshold, name,
// templates) and resource 1 (scales, background statistics, from version 2 the background
// codebook, from version 3 ordinary speech's cepstral mean, from version 4 up to 512 centroids
// rather than 256; older files lack them). A read checks every field
// against the file's size and answers false with the file and the fault in `error`.
bool ReadTaskFile(const std::string& path, Model* model, std::string* error);
bool ReadResourceFile(const std::string& path, Model* model, std::string* error);
bool ReadTaskBytes(const std::vector<uint8_t>& bytes, Model* model, std::string* error);
bool ReadResourceBytes(const std::vector<uint8_t>& bytes, Model* model, std::string* error);
std::vector<uint8_t> TaskBytes(const Model& model);
std::vector<uint8_t> ResourceBytes(const Model& model);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Removes each cepstrum's mean over the frames (not the deltas).
void RemoveMean(std::vector<Frame>* frames);

struct Detection {
  int64_t beginSample = 0;
  int64_t endSample = 0;
  float score = 0;
};

// The streaming matcher over the model's templates.
class Spotter {
 public:
  explicit Spotter(const Model& model, int delayFrames = 20);
  // Feeds samples; appends detections (counted from the first sample fed).
  void Push(const int16_t* samples, int count, std::vector<Detection>* detections);
  void SetDelay(int frames) { m_delay = frames < 0 ? 0 : frames; }
  // The lowest score seen so far (for the model builder's background scores).
  float LowestScore() const { return m_lowest; }
  // Feature frames in (already normalised by mean and scales).
  void PushFrame(const Frame& frame, float levelDb, std::vector<Detection>* detections);

 private:
  struct Column {
    std::vector<float> cost;   // accumulated, per template frame
    std::vector<int64_t> start;
  };
  struct TemplateState {
    std::vector<float> pattern;  // frames x kDims, divided by the scales
    size_t frames = 0;
    Column current, previous, beforePrevious;
  };
  void Normalise(Frame* frame, float levelDb);
  void Reset();
  float BackgroundDistance(const Frame& frame) const;
  // The background distances summed from the stream's start, for the last frames.
  static constexpr int kSumFrames = 2 * kMaxTemplateFrames + 8;
  double SumBefore(int64_t frame) const;
  int64_t LoudBefore(int64_t frame) const;

  const Model& m_model;
  FrontEnd m_frontEnd;
  int m_delay;
  std::vector<TemplateState> m_states;
  std::deque<std::vector<float>> m_speechCepstra;
  std::vector<double> m_meanSum;
  int64_t m_frameIndex = 0;
  float m_lowest;
  bool m_haveCandidate = false;
  Detection m_candidate;
  int m_countdown = 0;
  std::vector<Frame> m_frames;
  std::vector<float> m_levels;
  std::vector<double> m_backgroundSums = std::vector<double>(kSumFrames, 0.0);
  std::vector<int64_t> m_loudCounts = std::vector<int64_t>(kSumFrames, 0);  // speech-level frames so far
};

}  // namespace spotter
}  // namespace platform
