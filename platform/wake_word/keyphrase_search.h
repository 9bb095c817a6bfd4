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

// The second pass's least margin: the boosted decode's acoustic score minus the plain decode's,
// per frame of the phrase, in the decoder's log units (see KeyphraseSearch::Heard). Set on the
// calibration speakers (kal, rms) alone: the highest whole value at which their phrases (clean
// and in pink noise at 20 dB) lose at most one of the 56 that the boosted decode kept. Their
// phrases' margins ran from -15 to +17 (median -3), the likenesses of the phrase in their long
// sentence group from -48 to +4 (median -12); at -10, with the spotter's matches checked too,
// that group's detections per hour fell from 29 to 13 clean and from 49 to 20 at 20 dB
// (KT_WAKE_BENCH_CHECKS; -9 lost a second phrase).
constexpr int kPhraseCheckMinMargin = -10;
// Below this contrast a proposal passes unchecked (see KeyphraseSearch::Check): the window's
// loud 10-ms frames over its quiet ones (their energies' 90th and 10th percentile), in dB,
// about the speech's level over the noise's. The calibration speakers' phrases in pink noise
// at 20 dB gave 20.2-22.3, at 10 dB 10.8-12.6.
constexpr int kCheckMinContrastDb = 16;

// What one second pass measured: the benchmark's calibration reads it.
struct CheckReport {
  int64_t beginSample = 0;  // the window heard, counted from the search's first sample
  int64_t endSample = 0;
  double contrastDb = 0;
  bool skipped = false;  // too little contrast: passed unchecked
  bool ended = false;    // the phrase ended what the boosted decode heard
  bool appears = false;  // the phrase is somewhere in it
  double margin = 0;     // when measured (the phrase appears): see Heard
  bool accepted = false;
  std::string heard;  // the boosted decode's words
};
using CheckObserver = void (*)(const CheckReport& report);
// One observer for the process (nullptr: none); it is called on the thread that checks, and
// with one set the margin is measured whenever the phrase appears, not only when it ends.
void SetCheckObserver(CheckObserver observer);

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
  // as one word; true when Heard accepts it. A sentence that only resembles the phrase ("hey
  // Daniel", "hey, the panel", "check the panel") is heard as its own words, or fits them
  // better than the phrase (the margin). In loud noise (speech less than kCheckMinContrastDb
  // over the quiet frames of the last 5 s) it hears too little of the phrase, and the
  // proposal passes unchecked.
  bool Check(int64_t beginSample, int64_t endSample);
  // The second pass over given samples: true when the phrase ends what the boosted decode
  // heard and its margin is at least the least margin. The margin compares that decode with
  // a plain one (the language model without the phrase's word) of the same samples: their
  // whole paths' acoustic scores' difference per frame of the phrase, about how much worse
  // the phrase's phones fit its span than the words the plain decode found there. A phrase
  // said as such fits its own phones about as well as anything else; a likeness ("hey
  // Daniel", "hey, pay pal") fits its own words better. The plain decode runs only when the
  // phrase ended what was heard. `report` gets what was measured when given.
  bool Heard(const int16_t* samples, size_t count, CheckReport* report = nullptr);
  // Another engine's proposal (the spotter's match), counted from the same first sample: Push
  // checks it as the search's own, when its stretch of speech ends, and it counts only when
  // it ended that stretch (at once when no stretch is open).
  void Propose(const spotter::Detection& detection);
  // Whether Push's detections must pass Check (the benchmark compares both).
  void SetChecking(bool on) { m_checking = on; }
  // The least margin and the least contrast (the benchmark's calibration sets others).
  void SetMinMargin(int margin) { m_minMargin = margin; }
  void SetMinContrastDb(int db) { m_minContrastDb = db; }

 private:
  KeyphraseSearch(ps_decoder_s* decoder, ps_decoder_s* check) : m_decoder(decoder), m_check(check) {}
  // The proposals waiting for the end of their stretch; `paused`: a pause ended it.
  void CheckProposed(bool paused, std::vector<spotter::Detection>* detections);

  ps_decoder_s* m_decoder;
  ps_decoder_s* m_check;  // the second pass's decoder
  std::string m_compound;  // the phrase as one word in the second pass
  std::string m_words;     // the phrase's words
  bool m_checking = true;
  int m_minMargin = kPhraseCheckMinMargin;
  int m_minContrastDb = kCheckMinContrastDb;
  std::vector<int16_t> m_history;  // the last samples fed, a ring
  size_t m_historyAt = 0;          // where the next sample goes
  std::vector<int16_t> m_pending;  // less than a frame, waiting for the rest
  std::vector<spotter::Detection> m_proposed;  // other engines' proposals, waiting (Propose)
  int64_t m_fed = 0;         // samples fed since the first (or the last Reset)
  int64_t m_decoderFed = 0;  // samples the decoder was given since it was made
  int64_t m_base = 0;        // m_decoderFed at the last Reset
  int64_t m_uttStart = 0;    // the sample the current utterance started at
  bool m_inSpeech = false;   // the utterance has held speech
};

}  // namespace platform
