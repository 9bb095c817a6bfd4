// Our engine behind the wake-word session interface: the template spotter and, for a
// phrase of dictionary words, the keyphrase search beside it. The spotter finds the voices
// its model was built from, the keyphrase search the voices no recording resembles; the
// proposals of both count when the keyphrase search's second pass hears the phrase end the
// audio around them ("check-spotter" 0: the spotter's as they are). A detection within a
// second after the last one's end is the same phrase heard by the other engine and is dropped.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "keyphrase_search.h"
#include "template_spotter.h"
#include "wake_word.h"

namespace platform {

namespace {

class TemplateSpotterSession : public WakeWordSession {
 public:
  int LoadTask(const std::string& path) override {
    spotter::Model model;
    std::string error;
    if (!spotter::ReadTaskFile(path, &model, &error)) return Fail(kWakeWordFileError, error);
    model.scales = m_model.scales;
    model.backgroundMean = m_model.backgroundMean;
    model.backgroundDeviation = m_model.backgroundDeviation;
    model.backgroundLowest = m_model.backgroundLowest;
    model.backgroundRecordings = m_model.backgroundRecordings;
    model.background = m_model.background;
    model.speechMean = m_model.speechMean;
    m_model = std::move(model);
    m_hasTask = true;
    m_spotter.reset();
    m_lastEnd = -1;
    MakeKeyphraseSearch();
    return Ok();
  }
  int AttachFile(const std::string& key, const std::string& path) override {
    if (key != "0.") return Fail(kWakeWordBadArgument, "no file is attached under \"" + key + "\"");
    spotter::Model resource;
    std::string error;
    if (!spotter::ReadResourceFile(path, &resource, &error)) return Fail(kWakeWordFileError, error);
    m_model.scales = resource.scales;
    m_model.backgroundMean = resource.backgroundMean;
    m_model.backgroundDeviation = resource.backgroundDeviation;
    m_model.backgroundLowest = resource.backgroundLowest;
    m_model.backgroundRecordings = resource.backgroundRecordings;
    m_model.background = resource.background;
    m_model.speechMean = resource.speechMean;
    m_hasResource = true;
    m_spotter.reset();
    if (m_keyphrase != nullptr) m_keyphrase->Reset();
    m_lastEnd = -1;
    return Ok();
  }
  int SetInt(const std::string& name, int value) override {
    if (name == "delay") {
      if (value < 0 || value > 500) return Fail(kWakeWordBadArgument, "delay out of range");
      m_delay = value;
      if (m_spotter != nullptr) m_spotter->SetDelay(value);
      return Ok();
    }
    // The keyphrase search's threshold exponent (1e-N), 0 for none; "spotter" 0 turns the
    // template spotter off. The benchmark compares the engines with them.
    if (name == "keyphrase-threshold") {
      if (value < 0 || value > 100) return Fail(kWakeWordBadArgument, "keyphrase-threshold out of range");
      m_keyphraseExponent = value;
      if (m_hasTask) MakeKeyphraseSearch();
      return Ok();
    }
    // "check" 0: no second pass (the benchmark measures what it changes).
    if (name == "check") {
      m_check = value != 0;
      if (m_keyphrase != nullptr) m_keyphrase->SetChecking(m_check);
      return Ok();
    }
    if (name == "check-spotter") {
      m_checkSpotter = value != 0;
      return Ok();
    }
    // The second pass's least margin and least contrast (the benchmark's calibration).
    if (name == "check-margin") {
      m_checkMargin = value;
      if (m_keyphrase != nullptr) m_keyphrase->SetMinMargin(value);
      return Ok();
    }
    if (name == "check-contrast") {
      if (value < 0 || value > 100) return Fail(kWakeWordBadArgument, "check-contrast out of range");
      m_checkContrast = value;
      if (m_keyphrase != nullptr) m_keyphrase->SetMinContrastDb(value);
      return Ok();
    }
    if (name == "spotter") {
      m_spotterOn = value != 0;
      return Ok();
    }
    if (name == "auto-flush") {
      m_autoFlush = value;
      return Ok();
    }
    return Fail(kWakeWordBadArgument, "no setting \"" + name + "\"");
  }
  int SetHandler(const std::string& event, WakeWordHandler handler, void* context) override {
    if (event != "^begin" && event != "^end" && event != "^limit" && event != "^result") {
      return Fail(kWakeWordBadArgument, "no event \"" + event + "\"");
    }
    m_handlers[event] = {handler, context};
    return Ok();
  }
  int SetRings(int inputBytes, int outputBytes) override {
    if (inputBytes < 2 || outputBytes < 2) return Fail(kWakeWordBadArgument, "rings too small");
    m_inputCapacity = static_cast<size_t>(inputBytes / 2);
    m_outputCapacity = outputBytes / 2;
    m_input.clear();
    m_output = 0;
    return Ok();
  }
  int WriteInput(const int16_t* samples, int count) override {
    if (samples == nullptr || count <= 0) return 0;
    const size_t room = m_inputCapacity > m_input.size() ? m_inputCapacity - m_input.size() : 0;
    const size_t fits = std::min(room, static_cast<size_t>(count));
    m_input.insert(m_input.end(), samples, samples + fits);
    return static_cast<int>(fits);
  }
  int DiscardOutput(int count) override {
    const int taken = std::max(0, std::min(count, m_output));
    m_output -= taken;
    return taken;
  }
  int Run() override {
    if (!m_hasTask) return Fail(kWakeWordNoTask, "no task loaded");
    if (!m_hasResource) return Fail(kWakeWordNoTask, "no resource file attached under \"0.\"");
    if (m_spotter == nullptr) m_spotter = std::make_unique<spotter::Spotter>(m_model, m_delay);
    std::vector<spotter::Detection> found, heard, detections;
    if (m_spotterOn) m_spotter->Push(m_input.data(), static_cast<int>(m_input.size()), &heard);
    if (m_keyphrase != nullptr) {
      // The spotter's matches pass the second pass too: unchecked it fires on sentences by
      // recorded voices its templates never resembled (most of the detections on the long
      // sentence groups). The second pass's acoustic model, trained on people, hears few of
      // espeak-ng's renderings (0.09 of the model's voices are then found): a person sounds
      // like the recorded voices, so their figures decide. The matches wait for the end of
      // their stretch of speech as the search's own proposals do: a match cut from a sentence
      // that goes on ("hey Daniel, are you coming") is heard whole, and refused.
      if (m_check && m_checkSpotter) {
        for (const spotter::Detection& detection : heard) m_keyphrase->Propose(detection);
        heard.clear();
      }
      m_keyphrase->Push(m_input.data(), static_cast<int>(m_input.size()), &found);
      found.insert(found.end(), heard.begin(), heard.end());
    } else {
      found = heard;
    }
    std::sort(found.begin(), found.end(),
              [](const spotter::Detection& a, const spotter::Detection& b) { return a.endSample < b.endSample; });
    for (const spotter::Detection& detection : found) {
      if (m_lastEnd >= 0 && detection.beginSample < m_lastEnd + spotter::kSampleRate) continue;
      m_lastEnd = detection.endSample;
      detections.push_back(detection);
    }
    m_output = std::min(m_outputCapacity, m_output + static_cast<int>(m_input.size()));
    m_input.clear();
    status_ = kWakeWordInputUsedUp;
    for (const spotter::Detection& detection : detections) {
      m_begin = static_cast<double>(detection.beginSample);
      m_end = static_cast<double>(detection.endSample);
      auto it = m_handlers.find("^result");
      if (it != m_handlers.end() && it->second.first(this, "^result", it->second.second) > kWakeWordInputUsedUp) {
        return status_;
      }
    }
    return status_;
  }
  bool GetDouble(const std::string& name, double* value) override {
    if (name == "begin-sample") *value = m_begin;
    else if (name == "end-sample") *value = m_end;
    else return false;
    return true;
  }
  int Status() const override { return status_; }
  std::string ErrorText() const override { return m_error; }
  std::string Info(const std::string& name) const override {
    if (name == "library-info") {
      return std::string("template spotter (") + kWakeWordEngineVersion + ")" +
             (m_keyphrase != nullptr ? " with pocketsphinx keyphrase search" : "");
    }
    if (name == "task-type") return "phrase-spotter";
    if (name == "task-name") return m_model.name;
    if (name == "task-version") return "1";
    return std::string();
  }

 private:
  // Loading the acoustic model takes a while: it happens with the task, never in Run, which
  // the audio path calls.
  void MakeKeyphraseSearch() {
    m_keyphrase.reset();
    if (m_keyphraseExponent == 0) return;
    std::string error;
    m_keyphrase = KeyphraseSearch::Make(m_model.name, m_keyphraseExponent, &error);
    if (m_keyphrase != nullptr) {
      m_keyphrase->SetChecking(m_check);
      m_keyphrase->SetMinMargin(m_checkMargin);
      m_keyphrase->SetMinContrastDb(m_checkContrast);
    } else {
      std::fprintf(stderr, "wake word: the template spotter alone hears \"%s\": %s\n", m_model.name.substr(0, 64).c_str(),
                   error.c_str());
    }
  }
  int Ok() { return status_ = kWakeWordOk; }
  int Fail(int status, const std::string& text) {
    m_error = text;
    return status_ = status;
  }

  spotter::Model m_model;
  bool m_hasTask = false;
  bool m_hasResource = false;
  std::unique_ptr<spotter::Spotter> m_spotter;
  std::unique_ptr<KeyphraseSearch> m_keyphrase;
  int m_keyphraseExponent = kKeyphraseThresholdExponent;
  bool m_spotterOn = true;
  bool m_check = true;
  bool m_checkSpotter = true;
  int m_checkMargin = kPhraseCheckMinMargin;
  int m_checkContrast = kCheckMinContrastDb;
  int64_t m_lastEnd = -1;
  int m_delay = 20;
  int m_autoFlush = 0;
  std::map<std::string, std::pair<WakeWordHandler, void*>> m_handlers;
  size_t m_inputCapacity = WakeWordSession::kDefaultRingBytes / 2;
  int m_outputCapacity = WakeWordSession::kDefaultRingBytes / 2;
  std::vector<int16_t> m_input;
  int m_output = 0;
  double m_begin = 0;
  double m_end = 0;
  int status_ = kWakeWordOk;
  std::string m_error;
};

}  // namespace

std::unique_ptr<WakeWordSession> MakeTemplateSpotterSession(const std::string&, std::string*) {
  return std::make_unique<TemplateSpotterSession>();
}

}  // namespace platform
