#pragma once
// The keyphrase search: pocketsphinx's keyword search with Debian's US English acoustic
// model and pronouncing dictionary. The model was trained on recordings of many speakers, so
// it hears voices the template spotter's recordings never resemble; it weighs the phrase's
// phones against a free phone loop, and a detection is a phrase whose score beats the loop
// by the threshold (a likelihood ratio, 1e-N).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "template_spotter.h"

struct ps_decoder_s;

namespace platform {

// The threshold's exponent, set from the calibration sentences by bench/wake_word_accuracy:
// with a phrase required to end its stretch of speech, none of them fired at any step up to
// 1e-60, so it is the step before that.
constexpr int kKeyphraseThresholdExponent = 55;

class KeyphraseSearch {
 public:
  ~KeyphraseSearch();
  KeyphraseSearch(const KeyphraseSearch&) = delete;
  KeyphraseSearch& operator=(const KeyphraseSearch&) = delete;

  // The phrase in lower-case words (letters and apostrophes; other characters part words);
  // empty when it holds no word or more than 8.
  static std::string Words(const std::string& phrase);
  // A search for `phrase` at threshold 1e-`exponent`; none, with the reason in `error`, when
  // the model is missing or a word is not in the dictionary.
  static std::unique_ptr<KeyphraseSearch> Make(const std::string& phrase, int exponent, std::string* error);

  // Starts again from sample 0, as a fresh search would.
  void Reset();
  // Feeds 16 kHz samples; appends detections (counted from the first sample fed).
  void Push(const int16_t* samples, int count, std::vector<spotter::Detection>* detections);

 private:
  explicit KeyphraseSearch(ps_decoder_s* decoder) : m_decoder(decoder) {}

  ps_decoder_s* m_decoder;
  std::vector<int16_t> m_pending;  // less than a frame, waiting for the rest
  int64_t m_fed = 0;         // samples fed since the first (or the last Reset)
  int64_t m_decoderFed = 0;  // samples the decoder was given since it was made
  int64_t m_base = 0;        // m_decoderFed at the last Reset
  int64_t m_uttStart = 0;    // the sample the current utterance started at
  bool m_inSpeech = false;   // the utterance has held speech
};

}  // namespace platform
