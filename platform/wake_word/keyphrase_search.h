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

// The second pass's weight of the phrase as one word, over a word of uniform probability (see
// KeyphraseSearch::Check), set on the calibration speakers' (kal, rms) phrases: of their clean
// renderings 1e6 kept 0.44, 1e10 0.58, 1e20 0.08.
constexpr double kPhraseCheckBoost = 1e10;

class KeyphraseSearch {
 public:
  ~KeyphraseSearch();
  KeyphraseSearch(const KeyphraseSearch&) = delete;
  KeyphraseSearch& operator=(const KeyphraseSearch&) = delete;

  // The phrase in lower-case words (letters and apostrophes; other characters part words);
  // empty when it holds no word or more than 8.
  static std::string Words(const std::string& phrase);
  // A search for `phrase` at threshold 1e-`exponent`; none, with the reason in `error`, when
  // the model or the language model is missing or a word is not in the dictionary.
  // `boost` is the second pass's weight of the phrase (kPhraseCheckBoost; other values for
  // the calibration).
  static std::unique_ptr<KeyphraseSearch> Make(const std::string& phrase, int exponent, std::string* error,
                                               double boost = kPhraseCheckBoost);

  // Starts again from sample 0, as a fresh search would.
  void Reset();
  // Feeds 16 kHz samples; appends detections (counted from the first sample fed), each
  // confirmed by Check unless SetChecking(false).
  void Push(const int16_t* samples, int count, std::vector<spotter::Detection>* detections);

  // The second pass over a proposal's audio (from a little before `beginSample` to a little
  // after `endSample`): decoded as English with the general language model, the phrase added
  // as one word; true when that word ends what was heard. A sentence that only resembles the
  // phrase ("hey Daniel", "hey, the panel", "check the panel") is heard as its own words. In
  // loud noise (speech less than 16 dB over the window's quiet frames) it hears too little
  // of the phrase, and the proposal passes unchecked.
  bool Check(int64_t beginSample, int64_t endSample);
  // The second pass over given samples; what it heard in `words` when given.
  bool Heard(const int16_t* samples, size_t count, std::string* words = nullptr);
  // Whether Push's detections must pass Check (the benchmark compares both).
  void SetChecking(bool on) { m_checking = on; }

 private:
  KeyphraseSearch(ps_decoder_s* decoder, ps_decoder_s* check) : m_decoder(decoder), m_check(check) {}

  ps_decoder_s* m_decoder;
  ps_decoder_s* m_check;  // the second pass's decoder
  std::string m_compound;  // the phrase as one word in the second pass
  std::string m_words;     // the phrase's words
  bool m_checking = true;
  std::vector<int16_t> m_history;  // the last samples fed, a ring
  size_t m_historyAt = 0;          // where the next sample goes
  std::vector<int16_t> m_pending;  // less than a frame, waiting for the rest
  int64_t m_fed = 0;         // samples fed since the first (or the last Reset)
  int64_t m_decoderFed = 0;  // samples the decoder was given since it was made
  int64_t m_base = 0;        // m_decoderFed at the last Reset
  int64_t m_uttStart = 0;    // the sample the current utterance started at
  bool m_inSpeech = false;   // the utterance has held speech
};

}  // namespace platform
