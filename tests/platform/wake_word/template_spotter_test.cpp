// The template spotter: its files read field by field (bad files refused with the file and
// the fault), and detection on espeak-ng renderings with a model built by wake_model: the
// model's voices at other speeds and pitches, clean and in pink noise, between sentences,
// and held-out sentences that must not fire. Only the clips whose result is asserted are run:
// the rates of the others (more noise, other voices) are bench/wake_word_accuracy.cpp's.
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
#include <utility>
#include <vector>

#include "keyphrase_search.h"
#include "template_spotter.h"
#include "test_support.h"
#include "wake_fixtures.h"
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

struct Found {
  int64_t begin, end;
};

// Runs a session of our engine over a recording in 20-ms frames, as the wake-word client
// does, then 300 ms of silence; `check` false turns the keyphrase search's second pass off,
// `margin` sets its least margin.
std::vector<Found> DetectSamples(std::vector<int16_t> samples, const std::string& task = std::string(),
                                 bool check = true, int margin = platform::kPhraseCheckMinMargin);

std::vector<Found> Detect(const std::string& file) { return DetectSamples(ReadSamples(file)); }

std::vector<Found> DetectSamples(std::vector<int16_t> samples, const std::string& task, bool check, int margin) {
  const wakefixtures::Fixtures& fx = wakefixtures::TheFixtures();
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
  EXPECT_EQ(session->LoadTask(task.empty() ? fx.task : task), platform::kWakeWordOk) << session->ErrorText();
  EXPECT_EQ(session->AttachFile("0.", fx.resource), platform::kWakeWordOk) << session->ErrorText();
  EXPECT_EQ(session->SetInt("delay", 20), platform::kWakeWordOk);
  if (!check) EXPECT_EQ(session->SetInt("check", 0), platform::kWakeWordOk);
  EXPECT_EQ(session->SetInt("check-margin", margin), platform::kWakeWordOk);
  EXPECT_EQ(session->SetHandler("^result", onResult, &found), platform::kWakeWordOk);
  samples.resize(samples.size() + 4800, 0);
  int faults = 0;
  for (size_t at = 0; at + 320 <= samples.size(); at += 320) {
    session->DiscardOutput(320);
    faults += session->WriteInput(samples.data() + at, 320) != 320;
    faults += session->Run() != platform::kWakeWordInputUsedUp;
  }
  EXPECT_EQ(faults, 0) << session->ErrorText();
  return found;
}

}  // namespace

TEST(TemplateSpotter, DetectsTheModelsVoicesAtOtherSpeedsAndPitchesAndNoHeldOutSentence) {
  const wakefixtures::Fixtures& fx = wakefixtures::TheFixtures();
  ASSERT_TRUE(fx.error.empty()) << fx.error;
  ASSERT_EQ(fx.tests.size(), 240u);
  std::map<std::string, std::pair<int, int>> rates;  // kind: found, total
  for (const wakefixtures::Fixtures::Test& t : fx.tests) {
    if (t.group != "model" || (t.kind != "clean" && t.kind != "snr20" && t.kind != "between")) continue;
    const std::vector<Found> found = Detect(t.file);
    rates[t.kind].second++;
    bool hit = !found.empty();
    if (t.kind == "between" && hit) {
      // Within 300 ms of the phrase's energy span.
      bool near = false;
      for (const Found& f : found) {
        near = near || (std::llabs(f.begin - t.spanBegin) <= 4800 && std::llabs(f.end - t.spanEnd) <= 4800);
      }
      EXPECT_TRUE(near) << t.file << ": " << found[0].begin << ".." << found[0].end << " for " << t.spanBegin << ".."
                        << t.spanEnd;
      hit = near;
    }
    if (hit) rates[t.kind].first++;
    EXPECT_TRUE(hit) << t.voice << " " << t.variation << " " << t.kind << " not detected";
  }
  // 8 voices by 4 variations of each kind: a manifest that lost some would pass with fewer.
  for (const char* kind : {"clean", "snr20", "between"}) EXPECT_EQ(rates[kind].second, 32) << kind;
  int falseAccepts = 0;
  for (const std::string& file : fx.negatives) {
    const std::vector<Found> found = Detect(file);
    EXPECT_TRUE(found.empty()) << file << " fired";
    falseAccepts += !found.empty();
  }
  // Sentences in a noisy room fit the noisy templates about as well as the phrase does,
  // unless the background knows speech in noise.
  int noisyAccepts = 0;
  for (const std::string& file : fx.noisyNegatives) {
    const bool fired = !Detect(file).empty();
    EXPECT_FALSE(fired) << file << " in pink noise at 10 dB fired";
    noisyAccepts += fired;
  }
  for (const auto& [kind, rate] : rates) std::printf("detected model/%s: %d/%d\n", kind.c_str(), rate.first, rate.second);
  std::printf("false accepts: clean %d/%zu, at 10 dB %d/%zu\n", falseAccepts, fx.negatives.size(), noisyAccepts,
              fx.noisyNegatives.size());
}

namespace {

Model SmallModel() {
  Model model;
  model.name = "two";
  model.threshold = 3.5f;
  model.templates.assign(2, std::vector<Frame>(3, Frame(kDims, 0.25f)));
  model.scales.assign(kDims, 2.0f);
  model.backgroundMean = 5;
  model.backgroundDeviation = 0.5f;
  model.backgroundLowest = 4;
  model.backgroundRecordings = 7;
  model.background.assign(2, Frame(kDims, -1.5f));
  model.speechMean.assign(kCepstra, 0.75f);
  return model;
}

void PutU32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

TEST(TemplateSpotter, FilesRoundTripAndBadFilesAreRefusedWithTheirFault) {
  const Model model = SmallModel();
  Model read;
  std::string error;
  ASSERT_TRUE(ReadTaskBytes(TaskBytes(model), &read, &error)) << error;
  ASSERT_TRUE(ReadResourceBytes(ResourceBytes(model), &read, &error)) << error;
  EXPECT_EQ(read.name, "two");
  EXPECT_EQ(read.threshold, 3.5f);
  ASSERT_EQ(read.templates.size(), 2u);
  EXPECT_EQ(read.templates[1][2][kDims - 1], 0.25f);
  EXPECT_EQ(read.scales, model.scales);
  EXPECT_EQ(read.backgroundRecordings, 7u);
  EXPECT_EQ(read.background, model.background);
  EXPECT_EQ(read.speechMean, model.speechMean);
  // Resource files of version 2 have no speech mean, those of version 1 no codebook either:
  // still read, the stream's mean starting from nothing and scores left unnormalised.
  std::vector<uint8_t> second = ResourceBytes(model);
  second.resize(second.size() - 4 - kCepstra * 4);
  PutU32(&second, 4, 2);
  ASSERT_TRUE(ReadResourceBytes(second, &read, &error)) << error;
  EXPECT_TRUE(read.speechMean.empty());
  EXPECT_EQ(read.background, model.background);
  std::vector<uint8_t> first = second;
  first.resize(first.size() - 4 - 2 * kDims * 4);
  PutU32(&first, 4, 1);
  ASSERT_TRUE(ReadResourceBytes(first, &read, &error)) << error;
  EXPECT_TRUE(read.background.empty());
  // Version 4 has the same layout and takes a codebook of up to 512 centroids; before it, 256.
  std::vector<uint8_t> third = ResourceBytes(model);
  PutU32(&third, 4, 3);
  ASSERT_TRUE(ReadResourceBytes(third, &read, &error)) << error;
  EXPECT_EQ(read.speechMean, model.speechMean);
  Model fine = model;
  fine.background.assign(kMaxBackgroundCentroids, Frame(kDims, 0.5f));
  std::vector<uint8_t> fourth = ResourceBytes(fine);
  ASSERT_TRUE(ReadResourceBytes(fourth, &read, &error)) << error;
  EXPECT_EQ(read.background.size(), 512u);
  PutU32(&fourth, 4, 3);
  EXPECT_FALSE(ReadResourceBytes(fourth, &read, &error));
  EXPECT_NE(error.find("512 centroids in a version 3 file"), std::string::npos) << error;
  fine.background.emplace_back(kDims, 0.5f);
  EXPECT_FALSE(ReadResourceBytes(ResourceBytes(fine), &read, &error));
  EXPECT_NE(error.find("513 centroids in a version 4 file"), std::string::npos) << error;

  // Task file layout: magic 0, version 4, settings 8..39, threshold 40, name length 44,
  // name 48, template count 51, first template's frame count 55.
  const std::vector<uint8_t> task = TaskBytes(model);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* fault;
  };
  auto with = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> bytes = task;
    PutU32(&bytes, at, value);
    return bytes;
  };
  const uint32_t nan = 0x7FC00000u;
  const Case tasks[] = {
      {"empty", {}, "ends inside the magic"},
      {"foreign", std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0}, "not a task file"},
      {"resource as task", ResourceBytes(model), "not a task file"},
      {"version 2", with(4, 2), "version 2 is not 1"},
      {"other FFT size", with(20, 1024), "feature settings other than this engine's"},
      {"NaN threshold", with(40, nan), "the threshold is not a finite number"},
      {"negative threshold", with(40, 0xBF800000u), "the threshold is not positive"},
      {"name beyond the limit", with(44, 100000), "a name of 100000 bytes"},
      {"a 10,000-character phrase", [&] {
         Model named = model;
         named.name.assign(10000, 'a');
         return TaskBytes(named);
       }(),
       "a name of 10000 bytes"},
      {"an empty phrase", [&] {
         Model named = model;
         named.name.clear();
         return TaskBytes(named);
       }(),
       "the phrase's name is empty"},
      {"no templates", with(51, 0), "0 templates"},
      {"templates beyond the limit", with(51, 1000000), "1000000 templates"},
      {"frames beyond the file", with(55, 300), "template 0 claims frames beyond the file"},
      {"a one-frame template", with(55, 1), "template 0 has 1 frames"},
      {"cut in the last value", std::vector<uint8_t>(task.begin(), task.end() - 2), "template 1 claims frames beyond"},
      {"cut in the header", std::vector<uint8_t>(task.begin(), task.begin() + 30), "ends inside the cepstra"},
      {"bytes after", [&] {
         std::vector<uint8_t> b = task;
         b.push_back(0);
         return b;
       }(),
       "1 bytes after the last template"},
  };
  for (const Case& c : tasks) {
    SCOPED_TRACE(c.name);
    error.clear();
    EXPECT_FALSE(ReadTaskBytes(c.bytes, &read, &error));
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    EXPECT_EQ(error.rfind("task file: ", 0), 0u) << error;
  }
  const std::vector<uint8_t> resource = ResourceBytes(model);
  auto resourceWith = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> bytes = resource;
    PutU32(&bytes, at, value);
    return bytes;
  };
  const Case resources[] = {
      {"empty", {}, "ends inside the magic"},
      {"task as resource", task, "not a resource file"},
      {"other dimensions", resourceWith(8, 13), "13 dimensions, not 24"},
      {"zero scale", resourceWith(12, 0), "a scale is not positive"},
      {"NaN scale", resourceWith(16, nan), "the scales is not a finite number"},
      {"cut", std::vector<uint8_t>(resource.begin(), resource.end() - 1), "ends inside the speech mean"},
      {"cut before the codebook",
       std::vector<uint8_t>(resource.begin(), resource.end() - (4 + kCepstra * 4) - 2 * kDims * 4 - 2),
       "ends inside the centroid count"},
      {"speech mean of 5 values", resourceWith(resource.size() - 4 - kCepstra * 4, 5), "5 values in the speech mean"},
      {"version 5", resourceWith(4, 5), "version 5 is not 1 to 4"},
  };
  for (const Case& c : resources) {
    SCOPED_TRACE(c.name);
    error.clear();
    EXPECT_FALSE(ReadResourceBytes(c.bytes, &read, &error));
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
  }

  // Through the session: errors name the file.
  kttest::TempDir dir;
  WriteFileBytes(dir.File("cut.task"), std::vector<uint8_t>(task.begin(), task.begin() + 30));
  WriteFileBytes(dir.File("good.task"), task);
  auto session = platform::CreateWakeWordSession(platform::kWakeWordEngineVersion, &error);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->Run(), platform::kWakeWordNoTask);
  EXPECT_EQ(session->LoadTask(dir.File("absent.task")), platform::kWakeWordFileError);
  EXPECT_EQ(session->ErrorText(), dir.File("absent.task") + ": cannot be opened");
  EXPECT_EQ(session->LoadTask(dir.File("cut.task")), platform::kWakeWordFileError);
  EXPECT_EQ(session->ErrorText(), dir.File("cut.task") + ": task file: ends inside the cepstra");
  EXPECT_EQ(session->LoadTask(dir.File("good.task")), platform::kWakeWordOk);
  EXPECT_EQ(session->Run(), platform::kWakeWordNoTask) << "resource 1 not attached";
  EXPECT_EQ(session->AttachFile("1.", dir.File("good.task")), platform::kWakeWordBadArgument);
  EXPECT_EQ(session->AttachFile("0.", dir.File("good.task")), platform::kWakeWordFileError);
  EXPECT_NE(session->ErrorText().find("not a resource file"), std::string::npos);
  EXPECT_EQ(session->SetInt("volume", 3), platform::kWakeWordBadArgument);
  EXPECT_EQ(session->Info("task-name"), "two");
}

TEST(TemplateSpotter, AnExactRepeatOfATemplateFiresAfterTheDelayWithItsSpan) {
  // A model whose one template is a stretch of a tone sweep, found in a longer recording.
  std::vector<int16_t> audio(16000 * 3, 0);
  for (size_t i = 16000; i < 16000 + 8000; ++i) {
    const double t = static_cast<double>(i - 16000) / 16000;
    audio[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * (300 + 1500 * t) * t));
  }
  Model model;
  model.threshold = 0.5f;
  model.scales.assign(kDims, 1.0f);
  std::vector<Frame> frames;
  std::vector<float> levels;
  FrontEnd::Whole(std::vector<int16_t>(audio.begin() + 16000, audio.begin() + 24000), model.settings, &frames, &levels);
  RemoveMean(&frames);
  model.templates.push_back(frames);
  // The stream's mean follows the last 2 s, the template's is its own: the best score is
  // not 0. A first pass that never fires finds it.
  Spotter probe(model, 20);
  probe.Push(audio.data(), static_cast<int>(audio.size()), nullptr);
  model.threshold = probe.LowestScore() * 1.1f;
  Spotter spotter(model, 20);
  std::vector<Detection> found;
  size_t firedAt = 0;
  for (size_t at = 0; at + 320 <= audio.size(); at += 320) {
    spotter.Push(audio.data() + at, 320, &found);
    if (!found.empty() && firedAt == 0) firedAt = at + 320;
  }
  ASSERT_EQ(found.size(), 1u) << "once, not again from the same frames";
  EXPECT_NEAR(static_cast<double>(found[0].beginSample), 16000, 480);
  EXPECT_NEAR(static_cast<double>(found[0].endSample), 24000, 480);
  // 20 frames (200 ms) after the end, plus the deltas' two frames and the window.
  EXPECT_GE(firedAt, static_cast<size_t>(found[0].endSample) + 3200);
  EXPECT_LE(firedAt, static_cast<size_t>(found[0].endSample) + 4800);
}

// Frames no voice makes: full-scale square waves and samples alternating between the
// extremes. The engine with a real model runs through them without a fault or a detection.
TEST(TemplateSpotter, FullScaleSquareWavesAndAlternatingExtremesNeverFire) {
  const wakefixtures::Fixtures& fx = wakefixtures::TheFixtures();
  ASSERT_TRUE(fx.error.empty()) << fx.error;
  struct Case {
    const char* name;
    int halfPeriod;  // samples per half wave
  };
  const Case cases[] = {{"alternating extremes", 1}, {"square 1 kHz", 8}, {"square 100 Hz", 80}, {"square 8 Hz", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> samples(16000 * 10);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i / static_cast<size_t>(c.halfPeriod)) % 2 == 0 ? 32767 : -32768;
    EXPECT_TRUE(DetectSamples(samples).empty());
  }
}

// wake_model refuses a phrase the engine would refuse to read.
TEST(TemplateSpotter, WakeModelRefusesAnEmptyOrOverlongPhrase) {
  kttest::TempDir dir;
  for (const std::string& name : {std::string(), std::string(10000, 'a')}) {
    const std::string out = wakefixtures::Run(std::string(KT_WAKE_MODEL) + " --task " + dir.File("t") + " --resource " +
                                              dir.File("r") + " --name '" + name + "' --phrase " + dir.File("p.raw") +
                                              " --background " + dir.File("b.raw"));
    EXPECT_NE(out.find("the phrase takes 1 to 256 bytes"), std::string::npos) << out.substr(0, 300);
    EXPECT_NE(out.find("exit status"), std::string::npos);
  }
}

// The keyphrase search beside the spotter: a phrase of dictionary words (the task's name) is
// heard in voices made from recorded speech, which the spotter's espeak-ng templates never
// resemble, when a pause follows it; a name with a word the dictionary lacks leaves the
// spotter alone.

namespace {

// `text` said by flite's `voice`, 16 kHz, with 0.5 s of silence before and 0.8 s after.
std::vector<int16_t> Flite(const kttest::TempDir& dir, const std::string& voice, const std::string& text) {
  const std::string wav = dir.File(voice + ".wav"), raw = dir.File(voice + ".raw");
  const std::string out = wakefixtures::Run("flite -voice " + voice + " -t " + wakefixtures::Quote(text) + " -o " + wav +
                                            " && sox -q -R " + wav + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " +
                                            raw + " pad 0.5 0.8");
  EXPECT_EQ(out.find("exit status"), std::string::npos) << out << " (apt-get install flite sox)";
  return ReadSamples(raw);
}

// The fixtures' task with another name: the same templates, another phrase for the search.
std::string Renamed(const kttest::TempDir& dir, const std::string& name) {
  Model model;
  std::string error;
  EXPECT_TRUE(ReadTaskFile(wakefixtures::TheFixtures().task, &model, &error)) << error;
  model.name = name;
  const std::string path = dir.File("renamed.task");
  EXPECT_TRUE(WriteFileBytes(path, TaskBytes(model)));
  return path;
}

}  // namespace

TEST(KeyphraseSearch, PhraseWordsAndRefusedPhrases) {
  struct Case {
    std::string phrase, words;
  };
  const Case cases[] = {
      {"Hey, Panel!", "hey panel"},
      {"  don't  STOP ", "don't stop"},
      {"'", ""},
      {"", ""},
      {"1 2 3", ""},
      {"a b c d e f g h i", ""},  // more than 8 words
      {std::string(5000, 'a') + std::string(5000, ' '), std::string(5000, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::KeyphraseSearch::Words(c.phrase), c.words) << c.phrase.substr(0, 40);
  // Phrases the search refuses, each with its reason; a 10,000-character phrase is one of them.
  struct Refused {
    std::string phrase;
    int exponent;
    const char* reason;
  };
  const Refused refused[] = {
      {"", 30, "no word"},
      {std::string(10000, 'x'), 30, "missing from"},
      {std::string(10000, ' '), 30, "no word"},
      {"okay panorix", 30, "missing from"},
      {"hey panel", 0, "out of range"},
      {"hey panel", 101, "out of range"},
  };
  for (const Refused& r : refused) {
    std::string error;
    EXPECT_EQ(platform::KeyphraseSearch::Make(r.phrase, r.exponent, &error), nullptr) << r.phrase.substr(0, 40);
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
  }
}

TEST(KeyphraseSearch, RecordedVoicesSayingTheTasksPhraseAreFoundWithTheirSpan) {
  const wakefixtures::Fixtures& fx = wakefixtures::TheFixtures();
  ASSERT_TRUE(fx.error.empty()) << fx.error;
  kttest::TempDir dir;
  const std::string heyPanel = Renamed(dir, "Hey panel");
  for (const char* voice : {"slt", "rms"}) {
    SCOPED_TRACE(voice);
    const std::vector<int16_t> phrase = Flite(dir, voice, "hey panel");
    // The spotter alone (its phrase's words are not all in the dictionary) misses them.
    EXPECT_TRUE(DetectSamples(phrase).empty());
    // Said twice in one session: each found once, though both engines listen, and placed in
    // its own recording (the search's frames count from its first sample, not the
    // utterance's), after the 0.5 s of silence.
    std::vector<int16_t> twice = phrase;
    twice.insert(twice.end(), phrase.begin(), phrase.end());
    const std::vector<Found> found = DetectSamples(twice, heyPanel);
    ASSERT_EQ(found.size(), 2u);
    const int64_t size = static_cast<int64_t>(phrase.size());
    for (int64_t i = 0; i < 2; ++i) {
      EXPECT_GE(found[i].begin, i * size + 8000 - 1600) << i;
      EXPECT_GT(found[i].end, found[i].begin) << i;
      EXPECT_LE(found[i].end, (i + 1) * size) << i;
    }
  }
}

TEST(KeyphraseSearch, SentencesSquareWavesAndSilenceDoNotFire) {
  const wakefixtures::Fixtures& fx = wakefixtures::TheFixtures();
  ASSERT_TRUE(fx.error.empty()) << fx.error;
  kttest::TempDir dir;
  const std::string heyPanel = Renamed(dir, "hey panel");
  // The last one holds the phrase but runs on without a pause: the phrase must end the stretch
  // of speech, as a likeness of it in a sentence ("the panel is hot") never does.
  for (const char* text : {"Turn the volume down, the baby is sleeping.", "Close the curtains in the bedroom, please.",
                           "Hey panel turn the lights on in the kitchen."}) {
    EXPECT_TRUE(DetectSamples(Flite(dir, "slt", text), heyPanel).empty()) << text;
  }
  struct Case {
    const char* name;
    int halfPeriod;  // samples per half wave; 0: digital silence
  };
  const Case cases[] = {{"silence", 0}, {"alternating extremes", 1}, {"square 1 kHz", 8}, {"square 100 Hz", 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> samples(16000 * 10, 0);
    for (size_t i = 0; c.halfPeriod > 0 && i < samples.size(); ++i) {
      samples[i] = (i / static_cast<size_t>(c.halfPeriod)) % 2 == 0 ? 32767 : -32768;
    }
    EXPECT_TRUE(DetectSamples(samples, heyPanel).empty());
  }
}

// The second pass: sentences that end on a likeness of the phrase, which the keyphrase search
// proposes, are heard as their own words and refused; the phrase itself still passes (above).
TEST(KeyphraseSearch, SecondPassRefusesSentencesThatOnlyResembleThePhrase) {
  const wakefixtures::Fixtures& fx = wakefixtures::TheFixtures();
  ASSERT_TRUE(fx.error.empty()) << fx.error;
  kttest::TempDir dir;
  const std::string heyPanel = Renamed(dir, "hey panel");
  // One after another, each with its pause: each proposed without the second pass, none with.
  std::vector<int16_t> sentences;
  for (const char* text : {"Hey, the panel.", "Check the panel.", "They play on the channel."}) {
    const std::vector<int16_t> sentence = Flite(dir, "rms", text);
    sentences.insert(sentences.end(), sentence.begin(), sentence.end());
  }
  EXPECT_EQ(DetectSamples(sentences, heyPanel, false).size(), 3u);
  EXPECT_TRUE(DetectSamples(sentences, heyPanel).empty());
  // Likenesses the boosted decode too reads as the phrase: with no least margin each fires,
  // the margin refuses them (their own words fit them better than the phrase's phones do).
  const std::pair<const char*, const char*> likenesses[] = {
      {"rms", "Hey, pay pal."}, {"slt", "Hey Daniel."}, {"slt", "Hey, the panel."}};
  for (const auto& [voice, text] : likenesses) {
    const std::vector<int16_t> sentence = Flite(dir, voice, text);
    EXPECT_EQ(DetectSamples(sentence, heyPanel, true, -1000000).size(), 1u) << voice << ": " << text;
    EXPECT_TRUE(DetectSamples(sentence, heyPanel).empty()) << voice << ": " << text;
  }
}
