#include "keyphrase_search.h"

#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>
#include <set>
#include <sstream>

namespace platform {

namespace {

// The decoder's set-up reads shared tables and logs through process-wide state.
std::mutex& InitLock() {
  static std::mutex lock;
  return lock;
}

// Phrases found to hold a word the dictionary lacks: each session of such a model would
// load the acoustic model only to find that again.
std::set<std::string>& UnknownPhrases() {
  static std::set<std::string> phrases;
  return phrases;
}

constexpr int kMaxWords = 8;
// Samples fed at once: the decoder checks for the phrase after each block. Only whole frames
// are fed: at an utterance's end the decoder counts a part frame as a whole one, and the
// detections' frames, counted from its first sample, would drift from the samples.
constexpr int kBlock = 13 * spotter::kHopSamples;  // 130 ms
// The phrase must end the stretch of speech: the search's voice detector ends a stretch 0.5 s
// into the pause after it, and the phrase's last sound may fade for a while before; the
// calibration speakers' renderings ended at most 0.85 s before the stretch did. Sentences that
// go on after a likeness of the phrase ("the panel is hot", "a flat panel display") end
// seconds later.
constexpr int64_t kMaxSamplesAfterPhrase = 9 * spotter::kSampleRate / 10;
// The second pass hears the proposal from this long before its first sound (the words said
// before it compete too) to the last sample fed, at most kHistorySamples.
constexpr int64_t kCheckLead = spotter::kSampleRate;
constexpr int64_t kCheckTail = 3 * spotter::kSampleRate / 10;
constexpr size_t kHistorySamples = 5 * spotter::kSampleRate;

constexpr char kDictionary[] = KT_POCKETSPHINX_MODEL "/en-us/cmudict-en-us.dict";

constexpr char kLanguageModel[] = KT_POCKETSPHINX_MODEL "/en-us/en-us.lm.bin";

std::atomic<CheckObserver> g_observer{nullptr};

// The window's loud frames over its quiet ones, in dB (see kCheckMinContrastDb).

double ContrastDb(const std::vector<int16_t>& window) {
  std::vector<double> energies;
  for (size_t at = 0; at + spotter::kHopSamples <= window.size(); at += spotter::kHopSamples) {
    double sum = 1.0;  // digital silence counts as the quietest noise
    for (size_t i = at; i < at + spotter::kHopSamples; ++i) sum += static_cast<double>(window[i]) * window[i];
    energies.push_back(sum);
  }
  if (energies.size() < 10) return 0;
  std::sort(energies.begin(), energies.end());
  return 10.0 * std::log10(energies[energies.size() * 9 / 10] / energies[energies.size() / 10]);
}

constexpr char kBoostedSearch[] = "check";
constexpr char kPlainSearch[] = "plain";

// One decode of a window: its words, their frames and the path's acoustic score.
struct Decoded {
  struct Word {
    std::string word;
    int first = 0, last = 0;
  };
  std::vector<Word> words;  // fillers (silence, noises, sentence marks) left out
  int64_t acoustic = 0;     // the whole path's, fillers' too
};

bool Decode(ps_decoder_t* decoder, const char* search, const int16_t* samples, size_t count, Decoded* out) {
  if (ps_set_search(decoder, search) < 0 || ps_start_utt(decoder) < 0) return false;
  ps_process_raw(decoder, samples, count, FALSE, TRUE);
  ps_end_utt(decoder);
  for (ps_seg_t* seg = ps_seg_iter(decoder); seg != nullptr; seg = ps_seg_next(seg)) {
    int32 acoustic = 0, language = 0, backoff = 0;
    ps_seg_prob(seg, &acoustic, &language, &backoff);
    out->acoustic += acoustic;
    const char* word = ps_seg_word(seg);
    if (word == nullptr || word[0] == '<' || word[0] == '[') continue;
    Decoded::Word heard;
    heard.word = word;
    // A word with alternative pronunciations is written word(2).
    const size_t paren = heard.word.find('(');
    if (paren != std::string::npos && paren > 0) heard.word.resize(paren);
    ps_seg_frames(seg, &heard.first, &heard.last);
    out->words.push_back(heard);
  }
  return true;
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::istringstream split(text);
  std::vector<std::string> out;
  for (std::string word; split >> word;) out.push_back(word);
  return out;
}

// The second pass's decoder: the dictionary and the general English language model, with the
// phrase added as one word (its words' phones in a row) weighted `boost` times a word of
// uniform probability.
ps_decoder_t* MakeCheck(const std::string& words, ps_decoder_t* search, const std::string& compound, double boost,
                        std::string* error) {
  std::string phones;
  for (const std::string& word : SplitWords(words)) {
    char* found = ps_lookup_word(search, word.c_str());
    if (found == nullptr) {
      *error = "\"" + word.substr(0, 64) + "\" is missing from the dictionary";
      return nullptr;
    }
    phones += (phones.empty() ? "" : " ") + std::string(found);
    ckd_free(found);
  }
  // Each window is heard on its own (its own cepstral mean, no voice detector): what the
  // decoder heard before must not change what it hears now.
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", KT_POCKETSPHINX_MODEL "/en-us/en-us", "-dict",
                                 kDictionary, "-cmn", "batch", "-remove_silence", "no", "-fwdflat", "no", "-bestpath",
                                 "no", nullptr);
  if (config == nullptr) {
    *error = "the second pass's settings were refused";
    return nullptr;
  }
  ps_decoder_t* check = ps_init(config);
  if (check == nullptr) {
    cmd_ln_free_r(config);
    *error = "the second pass's model did not load";
    return nullptr;
  }
  ngram_model_t* model = ngram_model_read(config, kLanguageModel, NGRAM_AUTO, ps_get_logmath(check));
  cmd_ln_free_r(config);
  if (model == nullptr) {
    ps_free(check);
    *error = std::string("the language model ") + kLanguageModel + " did not load (apt-get install pocketsphinx-en-us)";
    return nullptr;
  }
  // The plain decode's language model: the same, without the phrase's word (in the
  // dictionary before either search is made: a search sizes its tables by it).
  ngram_model_t* plain = ngram_model_read(ps_get_config(check), kLanguageModel, NGRAM_AUTO, ps_get_logmath(check));
  const bool made = plain != nullptr && ps_add_word(check, compound.c_str(), phones.c_str(), FALSE) >= 0 &&
                    ps_set_lm(check, kPlainSearch, plain) >= 0 &&
                    ngram_model_add_word(model, compound.c_str(), static_cast<float32>(boost)) >= 0 &&
                    ps_set_lm(check, kBoostedSearch, model) >= 0 && ps_set_search(check, kBoostedSearch) >= 0;
  ngram_model_free(model);  // the searches hold their own references
  if (plain != nullptr) ngram_model_free(plain);
  if (!made) {
    ps_free(check);
    *error = "the second pass did not start";
    return nullptr;
  }
  return check;
}

}  // namespace

KeyphraseSearch::~KeyphraseSearch() {
  ps_end_utt(m_decoder);
  ps_free(m_decoder);
  ps_free(m_check);
}

bool KeyphraseSearch::Check(int64_t beginSample, int64_t endSample) {
  const int64_t held = std::min<int64_t>(m_fed, static_cast<int64_t>(m_history.size()));
  const int64_t from = std::max(m_fed - held, beginSample - kCheckLead);
  const int64_t to = std::min(m_fed, endSample + kCheckTail);
  if (from >= to) return false;
  // The samples fed from `begin` to `end` (both within the ring).
  auto copy = [this](int64_t begin, int64_t end) {
    std::vector<int16_t> out(static_cast<size_t>(end - begin));
    const size_t size = m_history.size();
    size_t at = (m_historyAt + size - static_cast<size_t>(m_fed - begin) % size) % size;
    for (int16_t& sample : out) {
      sample = m_history[at];
      at = at + 1 == size ? 0 : at + 1;
    }
    return out;
  };
  const std::vector<int16_t> window = copy(from, to);
  CheckReport report;
  report.beginSample = from;
  report.endSample = to;
  // In loud noise the second pass hears too little of the phrase (it kept 0.29 of the
  // calibration speakers' phrases at 10 dB; weighted 1e20 and with beams of 1e-80, 0.31): where
  // the speech stands less than the least contrast over the quietest stretches, the proposal
  // passes unchecked. The contrast is taken over all the audio held (up to 5 s): a window of
  // nothing but speech has few quiet frames of its own, the pauses before it show the noise.
  report.contrastDb = ContrastDb(copy(m_fed - held, m_fed));
  if (report.contrastDb < m_minContrastDb) {
    report.skipped = report.accepted = true;
  } else {
    Heard(window.data(), window.size(), &report);
  }
  if (CheckObserver observer = g_observer.load()) observer(report);
  return report.accepted;
}

bool KeyphraseSearch::Heard(const int16_t* samples, size_t count, CheckReport* report) {
  CheckReport local;
  CheckReport& out = report != nullptr ? *report : local;
  Decoded boosted;
  if (!Decode(m_check, kBoostedSearch, samples, count, &boosted)) return out.accepted = false;
  for (const Decoded::Word& word : boosted.words) out.heard += (out.heard.empty() ? "" : " ") + word.word;
  // The phrase's span: its last occurrence as one word or as its own words in a row.
  const std::vector<std::string> phrase = SplitWords(m_words);
  const auto& heard = boosted.words;
  int first = -1, last = -1;
  size_t after = 0;  // words heard after it
  for (size_t end = heard.size(); end > 0 && first < 0; --end) {
    if (heard[end - 1].word == m_compound) {
      first = heard[end - 1].first;
      last = heard[end - 1].last;
    } else if (end >= phrase.size() &&
               std::equal(phrase.begin(), phrase.end(), heard.begin() + static_cast<long>(end - phrase.size()),
                          [](const std::string& a, const Decoded::Word& b) { return a == b.word; })) {
      first = heard[end - phrase.size()].first;
      last = heard[end - 1].last;
    } else {
      ++after;
    }
  }
  out.appears = first >= 0;
  out.ended = out.appears && after == 0;
  out.accepted = false;
  // The plain decode costs as much as the boosted one: only for a phrase that ended what was
  // heard (for any occurrence when the benchmark's calibration watches).
  if (!out.ended && !(out.appears && g_observer.load() != nullptr)) return false;
  Decoded plain;
  if (!Decode(m_check, kPlainSearch, samples, count, &plain)) return false;
  out.margin = static_cast<double>(boosted.acoustic - plain.acoustic) / std::max(1, last - first + 1);
  out.accepted = out.ended && out.margin >= m_minMargin;
  return out.accepted;
}

void SetCheckObserver(CheckObserver observer) { g_observer = observer; }

std::string KeyphraseSearch::Words(const std::string& phrase) {
  std::string out, word;
  int count = 0;
  auto flush = [&] {
    if (word.empty()) return;
    out += (out.empty() ? "" : " ") + word;
    word.clear();
    ++count;
  };
  for (char c : phrase) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0 || (c == '\'' && !word.empty())) {
      word += static_cast<char>(std::tolower(u));
    } else {
      flush();
    }
  }
  flush();
  return count == 0 || count > kMaxWords ? std::string() : out;
}

std::unique_ptr<KeyphraseSearch> KeyphraseSearch::Make(const std::string& phrase, int exponent, std::string* error,
                                                       double boost) {
  const std::string words = Words(phrase);
  if (words.empty()) {
    if (error != nullptr) *error = "the phrase holds no word, or more than 8";
    return nullptr;
  }
  if (exponent < 1 || exponent > 100) {
    if (error != nullptr) *error = "threshold exponent out of range";
    return nullptr;
  }
  const std::string threshold = "1e-" + std::to_string(exponent);
  std::lock_guard<std::mutex> guard(InitLock());
  if (UnknownPhrases().count(words) != 0) {
    if (error != nullptr) {
      *error = "no keyphrase search: a word of \"" + words.substr(0, 64) + "\" is missing from the dictionary";
    }
    return nullptr;
  }
  // No log: a log file set per decoder would replace (and close) the one other sessions
  // write to.
  err_set_logfp(nullptr);
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", KT_POCKETSPHINX_MODEL "/en-us/en-us", "-dict",
                                 KT_POCKETSPHINX_MODEL "/en-us/cmudict-en-us.dict", "-kws_threshold",
                                 threshold.c_str(), nullptr);
  if (config == nullptr) {
    if (error != nullptr) *error = "the keyphrase search's settings were refused";
    return nullptr;
  }
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);  // the decoder holds its own reference
  if (decoder == nullptr) {
    if (error != nullptr) {
      *error = "no keyphrase search: the model " KT_POCKETSPHINX_MODEL
               "/en-us did not load (apt-get install pocketsphinx-en-us)";
    }
    return nullptr;
  }
  // The search takes a phrase with a word it cannot say and never fires: refuse it here.
  std::istringstream split(words);
  for (std::string word; split >> word;) {
    char* phones = ps_lookup_word(decoder, word.c_str());
    if (phones == nullptr) {
      ps_free(decoder);
      if (UnknownPhrases().size() < 64) UnknownPhrases().insert(words);
      if (error != nullptr) {
        *error = "no keyphrase search: \"" + word.substr(0, 64) + "\" is missing from " KT_POCKETSPHINX_MODEL
                 "/en-us/cmudict-en-us.dict";
      }
      return nullptr;
    }
    ckd_free(phones);
  }
  if (ps_set_keyphrase(decoder, "wake", words.c_str()) < 0 || ps_set_search(decoder, "wake") < 0 ||
      ps_start_utt(decoder) < 0) {
    ps_free(decoder);
    if (error != nullptr) *error = "the keyphrase search did not start";
    return nullptr;
  }
  std::string checkError, compound = words;
  std::replace(compound.begin(), compound.end(), ' ', '_');
  compound += "_";  // no dictionary word ends so
  ps_decoder_t* check = MakeCheck(words, decoder, compound, boost, &checkError);
  if (check == nullptr) {
    ps_free(decoder);
    if (error != nullptr) *error = "no keyphrase search: " + checkError;
    return nullptr;
  }
  std::unique_ptr<KeyphraseSearch> made(new KeyphraseSearch(decoder, check));
  made->m_history.assign(kHistorySamples, 0);
  made->m_compound = compound;
  made->m_words = words;
  return made;
}

void KeyphraseSearch::Reset() {
  ps_end_utt(m_decoder);
  ps_start_utt(m_decoder);
  m_base = m_decoderFed;
  m_pending.clear();
  m_fed = 0;
  m_uttStart = 0;
  m_inSpeech = false;
  m_proposed.clear();
  std::fill(m_history.begin(), m_history.end(), 0);
  m_historyAt = 0;
}

void KeyphraseSearch::Push(const int16_t* samples, int count, std::vector<spotter::Detection>* detections) {
  if (samples == nullptr || count <= 0) return;
  m_pending.insert(m_pending.end(), samples, samples + count);
  const int whole = static_cast<int>(m_pending.size()) / spotter::kHopSamples * spotter::kHopSamples;
  for (int at = 0; at < whole; at += kBlock) {
    const int n = whole - at < kBlock ? whole - at : kBlock;
    ps_process_raw(m_decoder, m_pending.data() + at, static_cast<size_t>(n), FALSE, FALSE);
    for (int i = 0; i < n; ++i) {
      m_history[m_historyAt] = m_pending[static_cast<size_t>(at + i)];
      m_historyAt = m_historyAt + 1 == m_history.size() ? 0 : m_historyAt + 1;
    }
    m_fed += n;
    m_decoderFed += n;
    // The search is asked at the end of each stretch of speech its own voice detector finds:
    // asked while the speech goes on, it fires on the phrase's first sounds in other words
    // ("hey Daniel", "the panel"). A stretch longer than a minute is cut.
    const bool inSpeech = ps_get_in_speech(m_decoder) != 0;
    if (inSpeech) m_inSpeech = true;
    if (!inSpeech && !m_inSpeech) CheckProposed(true, detections);  // no stretch is open
    if (inSpeech ? m_fed - m_uttStart < 60 * spotter::kSampleRate : !m_inSpeech) continue;
    ps_end_utt(m_decoder);
    int32 score = 0;
    // A stretch cut at a minute has no pause after it: any phrase in it counts.
    const bool paused = !inSpeech;
    if (ps_get_hyp(m_decoder, &score) != nullptr) {
      spotter::Detection detection;
      detection.beginSample = m_uttStart;
      detection.endSample = m_fed;
      if (ps_seg_t* seg = ps_seg_iter(m_decoder)) {
        // The segment's frames count from the decoder's first sample, across utterances.
        int first = 0, last = 0;
        ps_seg_frames(seg, &first, &last);
        detection.beginSample = static_cast<int64_t>(first) * spotter::kHopSamples - m_base;
        detection.endSample = static_cast<int64_t>(last + 1) * spotter::kHopSamples - m_base;
        detection.beginSample = std::max(m_uttStart, std::min(detection.beginSample, m_fed));
        detection.endSample = std::max(detection.beginSample, std::min(detection.endSample, m_fed));
        ps_seg_free(seg);
      }
      if ((!paused || m_fed - detection.endSample <= kMaxSamplesAfterPhrase) &&
          (!m_checking || Check(detection.beginSample, m_fed))) {
        detections->push_back(detection);
      }
    }
    CheckProposed(paused, detections);
    ps_start_utt(m_decoder);
    m_uttStart = m_fed;
    m_inSpeech = false;
  }
  m_pending.erase(m_pending.begin(), m_pending.begin() + whole);
}

void KeyphraseSearch::Propose(const spotter::Detection& detection) {
  if (m_proposed.size() < 64) m_proposed.push_back(detection);
}

void KeyphraseSearch::CheckProposed(bool paused, std::vector<spotter::Detection>* detections) {
  for (const spotter::Detection& detection : m_proposed) {
    if ((!paused || m_fed - detection.endSample <= kMaxSamplesAfterPhrase) &&
        (!m_checking || Check(detection.beginSample, m_fed))) {
      detections->push_back(detection);
    }
  }
  m_proposed.clear();
}

}  // namespace platform
