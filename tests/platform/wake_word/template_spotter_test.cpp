// The template spotter: its files read field by field (bad files refused with the file and
// the fault), and detection on espeak-ng renderings with a model built by wake_model: the
// model's voices at other speeds and pitches, clean and in pink noise, between sentences,
// and held-out sentences that must not fire. Rates the test does not assert are printed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "template_spotter.h"
#include "test_support.h"
#include "wake_word.h"

using namespace platform::spotter;

namespace {

std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pclose(pipe);
  if (status != 0) out += "\nexit status " + std::to_string(status);
  return out;
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The fixture set, made once per build folder, and a model built from it.
struct Fixtures {
  std::string dir = "wake_fixtures";
  std::string task, resource, error;
  struct Test {
    std::string group, voice, variation, kind, file;
    int64_t spanBegin = -1, spanEnd = -1;
  };
  std::vector<Test> tests;
  std::vector<std::string> negatives, noisyNegatives;

  Fixtures() {
    const std::string source = kttest::SourceDir();
    std::string out = Run("/usr/bin/python3 " + Quote(source + "/tools/fixtures/wake_word_set.py") + " " + dir + " " +
                          Quote(source + "/tests/data/wake_sentences.txt"));
    if (out.find("exit status") != std::string::npos) {
      error = out;
      return;
    }
    std::ifstream manifest(dir + "/manifest.txt");
    out.assign(std::istreambuf_iterator<char>(manifest), std::istreambuf_iterator<char>());
    std::istringstream lines(out);
    std::string line, model, background;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string head;
      words >> head;
      std::string rest((std::istreambuf_iterator<char>(words)), std::istreambuf_iterator<char>());
      if (head == "model") model += rest;
      if (head == "background") background += rest;
      if (head == "negative") negatives.push_back(rest.substr(1));
      if (head == "negative_snr10") noisyNegatives.push_back(rest.substr(1));
      if (head == "test") {
        Test t;
        std::istringstream fields(rest);
        fields >> t.group >> t.voice >> t.variation >> t.kind >> t.file >> t.spanBegin >> t.spanEnd;
        tests.push_back(t);
      }
    }
    task = dir + "/okay.task";
    resource = dir + "/okay.res";
    out = Run(std::string(KT_WAKE_MODEL) + " --task " + task + " --resource " + resource +
              " --name 'okay panorix' --phrase" + model + " --background" + background);
    if (out.find("templates 16") == std::string::npos) error = "wake_model: " + out;
    std::printf("%s", out.c_str());
  }
};

const Fixtures& TheFixtures() {
  static Fixtures fixtures;
  return fixtures;
}

struct Found {
  int64_t begin, end;
};

// Runs a session of our engine over a recording in 20-ms frames, as the wake-word client
// does, then 300 ms of silence.
std::vector<Found> Detect(const std::string& file) {
  const Fixtures& fx = TheFixtures();
  std::string error;
  auto session = platform::CreateWakeWordSession(platform::kWakeWordEngineVersion, &error);
  EXPECT_NE(session, nullptr) << error;
  if (session == nullptr) return {};
  std::vector<Found> found;
  auto onResult = [](platform::WakeWordSession* s, const char*, void* context) {
    double begin = 0, end = 0;
    s->GetDouble("begin-sample", &begin);
    s->GetDouble("end-sample", &end);
    static_cast<std::vector<Found>*>(context)->push_back({static_cast<int64_t>(begin), static_cast<int64_t>(end)});
    return s->Status();
  };
  EXPECT_EQ(session->LoadTask(fx.task), platform::kWakeWordOk) << session->ErrorText();
  EXPECT_EQ(session->AttachFile("0.", fx.resource), platform::kWakeWordOk) << session->ErrorText();
  EXPECT_EQ(session->SetInt("delay", 20), platform::kWakeWordOk);
  EXPECT_EQ(session->SetHandler("^result", onResult, &found), platform::kWakeWordOk);
  std::vector<int16_t> samples = ReadSamples(file);
  samples.resize(samples.size() + 4800, 0);
  for (size_t at = 0; at + 320 <= samples.size(); at += 320) {
    session->DiscardOutput(320);
    EXPECT_EQ(session->WriteInput(samples.data() + at, 320), 320);
    EXPECT_EQ(session->Run(), platform::kWakeWordInputUsedUp) << session->ErrorText();
  }
  return found;
}

}  // namespace

TEST(TemplateSpotter, DetectsTheModelsVoicesAtOtherSpeedsAndPitchesAndNoHeldOutSentence) {
  const Fixtures& fx = TheFixtures();
  ASSERT_TRUE(fx.error.empty()) << fx.error;
  ASSERT_EQ(fx.tests.size(), 240u);
  std::map<std::string, std::pair<int, int>> rates;  // group/kind: found, total
  for (const Fixtures::Test& t : fx.tests) {
    const std::vector<Found> found = Detect(t.file);
    const std::string key = t.group + "/" + t.kind;
    rates[key].second++;
    bool hit = !found.empty();
    if (t.kind == "between" && hit) {
      // Within 300 ms of the phrase's energy span.
      bool near = false;
      for (const Found& f : found) {
        near = near || (std::llabs(f.begin - t.spanBegin) <= 4800 && std::llabs(f.end - t.spanEnd) <= 4800);
      }
      if (t.group == "model") {
        EXPECT_TRUE(near) << t.file << ": " << found[0].begin << ".." << found[0].end << " for " << t.spanBegin
                          << ".." << t.spanEnd;
      }
      hit = near;
    }
    if (hit) rates[key].first++;
    if (t.group == "model" && (t.kind == "clean" || t.kind == "snr20" || t.kind == "between")) {
      EXPECT_TRUE(hit) << t.voice << " " << t.variation << " " << t.kind << " not detected";
    }
  }
  int falseAccepts = 0;
  for (const std::string& file : fx.negatives) {
    const std::vector<Found> found = Detect(file);
    EXPECT_TRUE(found.empty()) << file << " fired";
    falseAccepts += !found.empty();
  }
  int noisyAccepts = 0;
  for (const std::string& file : fx.noisyNegatives) noisyAccepts += !Detect(file).empty();
  for (const auto& [key, rate] : rates) std::printf("detected %s: %d/%d\n", key.c_str(), rate.first, rate.second);
  std::printf("false accepts: clean %d/%zu, at 10 dB %d/%zu\n", falseAccepts, fx.negatives.size(), noisyAccepts,
              fx.noisyNegatives.size());
}
