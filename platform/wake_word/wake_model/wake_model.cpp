// wake_model: builds a model of the template spotter. Phrase recordings become the
// templates (trimmed to their loud part); background speech gives the scales and the
// threshold: 0.9 times the lowest score any background recording reaches. (Scores of
// one phrase recording against the others do not separate voices; background scores do.)
//
// wake_model --task OUT.task --resource OUT.res [--name NAME]
//            --phrase A.raw [B.raw ...] --background X.raw [Y.raw ...]
// Recordings are 16 kHz mono 16-bit little-endian samples.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "template_spotter.h"

using namespace platform::spotter;

namespace {

constexpr float kTrimBelowPeakDb = 30.0f;
constexpr float kThresholdShare = 0.9f;

bool ReadSamples(const std::string& path, std::vector<int16_t>* samples) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  samples->assign(bytes.size() / 2, 0);
  std::memcpy(samples->data(), bytes.data(), samples->size() * 2);
  return true;
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "wake_model: %s\nusage: wake_model --task OUT --resource OUT [--name NAME] --phrase FILE... "
               "--background FILE...\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string taskPath, resourcePath, name = "wake word";
  std::vector<std::string> phrases, backgrounds;
  std::vector<std::string>* list = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--task" || arg == "--resource" || arg == "--name") && i + 1 < argc) {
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
  if (phrases.empty() || backgrounds.empty()) return Usage("phrase and background recordings are needed");
  if (phrases.size() > static_cast<size_t>(kMaxTemplates)) return Usage("too many phrase recordings");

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
    std::vector<Frame> trimmed(frames.begin() + static_cast<std::ptrdiff_t>(first),
                               frames.begin() + static_cast<std::ptrdiff_t>(last));
    RemoveMean(&trimmed);
    model.templates.push_back(std::move(trimmed));
  }

  // Scales: each dimension's spread over the background's speech-level frames, with each
  // recording's cepstral mean removed.
  std::vector<std::vector<int16_t>> backgroundSamples;
  std::vector<double> sum(kDims, 0.0), squares(kDims, 0.0);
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
    RemoveMean(&speech);
    for (const Frame& frame : speech) {
      for (int d = 0; d < kDims; ++d) {
        sum[static_cast<size_t>(d)] += frame[static_cast<size_t>(d)];
        squares[static_cast<size_t>(d)] += double{frame[static_cast<size_t>(d)]} * frame[static_cast<size_t>(d)];
      }
      ++counted;
    }
    backgroundSamples.push_back(std::move(samples));
  }
  if (counted < 10) return Usage("the background holds no speech");
  model.scales.resize(kDims);
  for (int d = 0; d < kDims; ++d) {
    const double mean = sum[static_cast<size_t>(d)] / counted;
    const double variance = squares[static_cast<size_t>(d)] / counted - mean * mean;
    model.scales[static_cast<size_t>(d)] = static_cast<float>(std::sqrt(std::max(variance, 1e-6)));
  }

  // Background scores: the lowest each recording reaches against the templates.
  model.threshold = 0;  // nothing fires while measuring
  std::vector<float> lowest;
  for (const std::vector<int16_t>& samples : backgroundSamples) {
    Spotter spotter(model, 20);
    spotter.Push(samples.data(), static_cast<int>(samples.size()), nullptr);
    if (std::isfinite(spotter.LowestScore())) lowest.push_back(spotter.LowestScore());
  }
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
