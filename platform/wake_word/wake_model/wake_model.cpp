// wake_model: builds a model of the template spotter. Phrase recordings become the
// templates (trimmed to their loud part), each at three vocal-tract warps and each of those
// again under pink noise at 10 dB; background speech gives the scales, ordinary speech's
// cepstral mean and the threshold: the lowest score any background recording (clean or in
// noise) reaches against a codebook of the other voices. (Scores of one phrase recording
// against the others do not separate voices; background scores do.) The codebook also
// learns white and pink noise and the background speech in noise.
//
// wake_model --task OUT.task --resource OUT.res [--name NAME] [--background-voices N]
//            --phrase A.raw [B.raw ...] --background X.raw [Y.raw ...]
// The background recordings come as N runs of equal length, one voice each (N is 2 unless
// given). Recordings are 16 kHz mono 16-bit little-endian samples.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "template_spotter.h"

using namespace platform::spotter;

namespace {

constexpr float kTrimBelowPeakDb = 30.0f;
constexpr float kThresholdShare = 1.0f;
// A fine codebook fits speech closely, so a phrase must fit its templates better still:
// with 512 centroids rather than 128 the other voices' phrase clears a higher threshold.
constexpr int kCentroids = kMaxBackgroundCentroids;
constexpr size_t kNoRecording = ~size_t{0};
constexpr size_t kMaxNameBytes = 256;  // as the engine reads it
constexpr float kNoisySnrDb = 10.0f;
constexpr size_t kNoiseSamples = 32000;
constexpr int kCodebookRounds = 10;
// Each recording also becomes templates of a shorter and a longer vocal tract, so a voice
// the model never heard is near one of them.
constexpr double kWarps[] = {1.0, 0.85, 1.15};
constexpr int kPhoneticCepstra = 6;
constexpr float kHighCepstrumWeight = 1e-3f;
constexpr float kDeltaWeight = 3.0f;


bool ReadSamples(const std::string& path, std::vector<int16_t>* samples) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  samples->assign(bytes.size() / 2, 0);
  std::memcpy(samples->data(), bytes.data(), samples->size() * 2);
  return true;
}

// Pink noise (Paul Kellet's filter over a fixed white sequence) at `snrDb` under the level
// of the recording's loud samples.
std::vector<int16_t> WithPinkNoise(const std::vector<int16_t>& samples, float snrDb, uint32_t seed, double level = 0,
                                   bool white = false) {
  int peak = 1;
  for (int16_t v : samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
  double loudSum = 0;
  size_t loud = 0;
  for (int16_t v : samples) {
    if (std::abs(static_cast<int>(v)) > peak / 20) {
      loudSum += static_cast<double>(v) * v;
      ++loud;
    }
  }
  if (loud > 0) level = std::sqrt(loudSum / static_cast<double>(loud));
  std::vector<double> pink(samples.size());
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, power = 0;
  uint32_t state = seed * 2654435761u + 1;
  for (double& out : pink) {
    state = state * 1664525u + 1013904223u;
    const double sample = static_cast<double>(state >> 8) / (1 << 24) * 2 - 1;
    b0 = 0.99886 * b0 + sample * 0.0555179;
    b1 = 0.99332 * b1 + sample * 0.0750759;
    b2 = 0.96900 * b2 + sample * 0.1538520;
    b3 = 0.86650 * b3 + sample * 0.3104856;
    b4 = 0.55000 * b4 + sample * 0.5329522;
    b5 = -0.7616 * b5 - sample * 0.0168980;
    out = white ? sample : b0 + b1 + b2 + b3 + b4 + b5 + b6 + sample * 0.5362;
    b6 = sample * 0.115926;
    power += out * out;
  }
  const double gain = power > 0 ? level / std::pow(10.0, snrDb / 20) / std::sqrt(power / static_cast<double>(pink.size())) : 0;
  std::vector<int16_t> mixed(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    mixed[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::round(samples[i] + pink[i] * gain))));
  }
  return mixed;
}

// k-means centroids of the background's speech frames, seeded with frames spread over them.
std::vector<Frame> Codebook(const std::vector<Frame>& frames) {
  const size_t count = std::min(frames.size(), static_cast<size_t>(kCentroids));
  std::vector<Frame> centroids;
  for (size_t c = 0; c < count; ++c) centroids.push_back(frames[c * frames.size() / count]);
  std::vector<size_t> nearest(frames.size(), 0);
  for (int round = 0; round < kCodebookRounds; ++round) {
    for (size_t f = 0; f < frames.size(); ++f) {
      float best = std::numeric_limits<float>::infinity();
      for (size_t c = 0; c < centroids.size(); ++c) {
        float distance = 0;
        for (int d = 0; d < kDims; ++d) {
          const float diff = frames[f][static_cast<size_t>(d)] - centroids[c][static_cast<size_t>(d)];
          distance += diff * diff;
        }
        if (distance < best) {
          best = distance;
          nearest[f] = c;
        }
      }
    }
    std::vector<std::vector<double>> sums(centroids.size(), std::vector<double>(kDims, 0.0));
    std::vector<size_t> members(centroids.size(), 0);
    for (size_t f = 0; f < frames.size(); ++f) {
      for (int d = 0; d < kDims; ++d) sums[nearest[f]][static_cast<size_t>(d)] += frames[f][static_cast<size_t>(d)];
      ++members[nearest[f]];
    }
    for (size_t c = 0; c < centroids.size(); ++c) {
      if (members[c] == 0) continue;  // keeps its place
      for (int d = 0; d < kDims; ++d) {
        centroids[c][static_cast<size_t>(d)] =
            static_cast<float>(sums[c][static_cast<size_t>(d)] / static_cast<double>(members[c]));
      }
    }
  }
  return centroids;
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "wake_model: %s\nusage: wake_model --task OUT --resource OUT [--name NAME] [--background-voices N] --phrase FILE... "
               "--background FILE...\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string taskPath, resourcePath, name = "wake word";
  std::vector<std::string> phrases, backgrounds;
  std::vector<std::string>* list = nullptr;
  size_t voices = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--background-voices" && i + 1 < argc) {
      voices = std::strtoul(argv[++i], nullptr, 10);
      if (voices < 2 || voices > 64) return Usage("--background-voices takes 2 to 64");
      list = nullptr;
    } else if ((arg == "--task" || arg == "--resource" || arg == "--name") && i + 1 < argc) {
      (arg == "--task" ? taskPath : arg == "--resource" ? resourcePath : name) = argv[++i];
      list = nullptr;
    } else if (arg == "--phrase") {
      list = &phrases;
    } else if (arg == "--background") {
      list = &backgrounds;
    } else if (list != nullptr && arg.rfind("--", 0) != 0) {
      list->push_back(arg);
    } else {
      return Usage(("unexpected argument " + arg).c_str());
    }
  }
  if (taskPath.empty() || resourcePath.empty()) return Usage("--task and --resource are needed");
  if (name.empty() || name.size() > kMaxNameBytes) return Usage("--name: the phrase takes 1 to 256 bytes");
  if (phrases.empty() || backgrounds.empty()) return Usage("phrase and background recordings are needed");
  if (phrases.size() * 2 * std::size(kWarps) > static_cast<size_t>(kMaxTemplates)) {
    return Usage("too many phrase recordings");
  }

  Model model;
  model.name = name;
  for (const std::string& path : phrases) {
    std::vector<int16_t> samples;
    if (!ReadSamples(path, &samples)) return Usage(("cannot read " + path).c_str());
    std::vector<Frame> frames;
    std::vector<float> levels;
    FrontEnd::Whole(samples, model.settings, &frames, &levels);
    if (frames.empty()) return Usage((path + " is shorter than one frame").c_str());
    const float peak = *std::max_element(levels.begin(), levels.end());
    const float floor = std::max(peak - kTrimBelowPeakDb, model.settings.speechLevelDb);
    size_t first = 0, last = levels.size();
    while (first < levels.size() && levels[first] < floor) ++first;
    while (last > first && levels[last - 1] < floor) --last;
    if (last - first < 2) return Usage((path + " holds no speech").c_str());
    if (last - first > static_cast<size_t>(kMaxTemplateFrames)) return Usage((path + " is longer than 4 s").c_str());
    for (double warp : kWarps) {
      std::vector<Frame> warped;
      FrontEnd::Whole(samples, model.settings, &warped, &levels, warp);
      std::vector<Frame> trimmed(warped.begin() + static_cast<std::ptrdiff_t>(first),
                                 warped.begin() + static_cast<std::ptrdiff_t>(last));
      RemoveMean(&trimmed);
      model.templates.push_back(std::move(trimmed));
      // The same phrase under pink noise: a room's noise changes the features more than a
      // voice does, and clean templates alone miss the phrase at 10 dB.
      std::vector<Frame> noisyFrames;
      FrontEnd::Whole(WithPinkNoise(samples, kNoisySnrDb, static_cast<uint32_t>(model.templates.size())), model.settings,
                      &noisyFrames, &levels, warp);
      std::vector<Frame> noisy(noisyFrames.begin() + static_cast<std::ptrdiff_t>(first),
                               noisyFrames.begin() + static_cast<std::ptrdiff_t>(last));
      RemoveMean(&noisy);
      model.templates.push_back(std::move(noisy));
    }
  }

  // Scales: each dimension's spread over the background's speech-level frames, with each
  // recording's cepstral mean removed.
  std::vector<std::vector<int16_t>> backgroundSamples;
  std::vector<Frame> backgroundFrames;
  std::vector<size_t> recordingOf;  // each background frame's recording (noise: none)
  std::vector<double> sum(kDims, 0.0), squares(kDims, 0.0), rawSum(kCepstra, 0.0);
  double counted = 0;
  for (const std::string& path : backgrounds) {
    std::vector<int16_t> samples;
    if (!ReadSamples(path, &samples)) return Usage(("cannot read " + path).c_str());
    std::vector<Frame> frames, speech;
    std::vector<float> levels;
    FrontEnd::Whole(samples, model.settings, &frames, &levels);
    for (size_t f = 0; f < frames.size(); ++f) {
      if (levels[f] > model.settings.speechLevelDb) speech.push_back(frames[f]);
    }
    for (const Frame& frame : speech) {
      for (int c = 0; c < kCepstra; ++c) rawSum[static_cast<size_t>(c)] += frame[static_cast<size_t>(c)];
    }
    RemoveMean(&speech);
    for (const Frame& frame : speech) {
      for (int d = 0; d < kDims; ++d) {
        sum[static_cast<size_t>(d)] += frame[static_cast<size_t>(d)];
        squares[static_cast<size_t>(d)] += double{frame[static_cast<size_t>(d)]} * frame[static_cast<size_t>(d)];
      }
      ++counted;
      backgroundFrames.push_back(frame);
      recordingOf.push_back(backgroundSamples.size());
    }
    backgroundSamples.push_back(std::move(samples));
  }
  if (counted < 10) return Usage("the background holds no speech");
  for (int c = 0; c < kCepstra; ++c) model.speechMean.push_back(static_cast<float>(rawSum[static_cast<size_t>(c)] / counted));
  model.scales.resize(kDims);
  for (int d = 0; d < kDims; ++d) {
    const double mean = sum[static_cast<size_t>(d)] / counted;
    const double variance = squares[static_cast<size_t>(d)] / counted - mean * mean;
    model.scales[static_cast<size_t>(d)] = static_cast<float>(std::sqrt(std::max(variance, 1e-6)));
  }
  // Weights go into the scales: the higher cepstra tell voices apart more than sounds, and
  // the deltas (how the spectrum moves) differ less between voices than the spectrum does.
  for (int d = 0; d < kDims; ++d) {
    const bool high = d % kCepstra >= kPhoneticCepstra;
    const float weight = high ? kHighCepstrumWeight : d >= kCepstra ? kDeltaWeight : 1.0f;
    model.scales[static_cast<size_t>(d)] /= weight;
  }

  // Steady noise belongs to the background too: without it, noise fits no centroid and
  // scores as close to the phrase as the phrase itself.
  for (int level : {300, 3000}) {
    const std::vector<int16_t> quiet(kNoiseSamples, 0);
    for (int colour = 0; colour < 2; ++colour) {
      std::vector<int16_t> noise = WithPinkNoise(quiet, 0, static_cast<uint32_t>(level + colour), level, colour == 1);
      std::vector<Frame> frames;
      std::vector<float> levels;
      FrontEnd::Whole(noise, model.settings, &frames, &levels);
      RemoveMean(&frames);
      backgroundFrames.insert(backgroundFrames.end(), frames.begin(), frames.end());
      recordingOf.resize(backgroundFrames.size(), kNoRecording);
    }
  }
  // So is speech in a noisy room: the noisy templates fit it better than a clean codebook
  // does, and without it sentences in noise score as the phrase.
  std::vector<std::vector<int16_t>> noisySamples;
  for (size_t r = 0; r < backgroundSamples.size(); ++r) {
    noisySamples.push_back(WithPinkNoise(backgroundSamples[r], kNoisySnrDb, static_cast<uint32_t>(1000 + r)));
    std::vector<Frame> frames, speech;
    std::vector<float> levels;
    FrontEnd::Whole(noisySamples.back(), model.settings, &frames, &levels);
    for (size_t f = 0; f < frames.size(); ++f) {
      if (levels[f] > model.settings.speechLevelDb) speech.push_back(frames[f]);
    }
    RemoveMean(&speech);
    backgroundFrames.insert(backgroundFrames.end(), speech.begin(), speech.end());
    recordingOf.resize(backgroundFrames.size(), r);
  }
  for (Frame& frame : backgroundFrames) {
    for (int d = 0; d < kDims; ++d) frame[static_cast<size_t>(d)] /= model.scales[static_cast<size_t>(d)];
  }
  // The threshold is calibrated on audio the codebook has not seen: the background
  // recordings come listed by voice, each voice's recordings (clean and in noise) are scored
  // against a codebook of the other voices and the noise, as any later speaker will be. The
  // model keeps the codebook of all of it.
  model.threshold = 0;  // nothing fires while measuring
  std::vector<float> lowest;
  const size_t recordings = backgroundSamples.size();
  const size_t folds = std::min(voices, recordings);
  auto halfOf = [&](size_t recording) { return recording * folds / recordings; };
  for (size_t half = 0; half < folds; ++half) {
    std::vector<Frame> others;
    for (size_t f = 0; f < backgroundFrames.size(); ++f) {
      if (recordingOf[f] == kNoRecording || halfOf(recordingOf[f]) != half) others.push_back(backgroundFrames[f]);
    }
    Model fold = model;
    fold.background = Codebook(others);
    for (size_t r = 0; r < recordings; ++r) {
      if (halfOf(r) != half) continue;
      for (const std::vector<int16_t>* samples : {&backgroundSamples[r], &noisySamples[r]}) {
        Spotter spotter(fold, 20);
        spotter.Push(samples->data(), static_cast<int>(samples->size()), nullptr);
        if (std::isfinite(spotter.LowestScore())) lowest.push_back(spotter.LowestScore());
      }
    }
  }
  model.background = Codebook(backgroundFrames);
  if (lowest.empty()) return Usage("the background recordings are shorter than the templates");
  double mean = 0, squareSum = 0;
  for (float score : lowest) mean += score;
  mean /= static_cast<double>(lowest.size());
  for (float score : lowest) squareSum += (score - mean) * (score - mean);
  model.backgroundMean = static_cast<float>(mean);
  model.backgroundDeviation = static_cast<float>(std::sqrt(squareSum / static_cast<double>(lowest.size())));
  model.backgroundLowest = *std::min_element(lowest.begin(), lowest.end());
  model.backgroundRecordings = static_cast<uint32_t>(lowest.size());
  model.threshold = kThresholdShare * model.backgroundLowest;

  if (!WriteFileBytes(taskPath, TaskBytes(model))) return Usage(("cannot write " + taskPath).c_str());
  if (!WriteFileBytes(resourcePath, ResourceBytes(model))) return Usage(("cannot write " + resourcePath).c_str());
  std::printf("templates %zu threshold %.4f background lowest %.4f mean %.4f deviation %.4f\n",
              model.templates.size(), model.threshold, model.backgroundLowest, model.backgroundMean,
              model.backgroundDeviation);
  return 0;
}
