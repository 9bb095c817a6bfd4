/*
 * Listens to microphone frames for wake words and sends recordings to a peer as 16-byte headers,
 * with audio behind them where there is any. Each frame enters at OnAudioFrame and passes under
 * m_lock through StepFrame, which runs the models, judges speech, stores the frame in a ring and
 * then steps the recording state. A wake word sends its audio back out of the ring before live
 * frames follow, while commands read by OnMessage can start, stop or tune a recording. Messages
 * and frames share the state, the active model and the tick stamps, so both change them under that
 * lock. Calls into the server wait until it is released.
 */
#include "sensory_detector.h"

#include <cmath>
#include <cstring>

#include "app_data_folder.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktticks.h"
#include "rtsp_server.h"
#include "webrtc_ec.h"

namespace {

// The speech detector is told this rate for every frame and the rate given to OnAudioFrame is
// ignored, so callers must deliver 16 kHz samples. 320 samples are then 20 ms.
constexpr int kVADRate = 16000;
constexpr uint32_t kRecordingSpeechEndMs = 500;
constexpr uint32_t kRecordingNoSpeechMs = 2500;
constexpr uint32_t kTermModeMs = 30000;
constexpr uint32_t kManualSpeechEndMs = 500;
constexpr int kEndRepeats = 10;
constexpr int kQuietFramesBeforeRepeat = 5;
constexpr int kMaxWaitFrames = 10;
constexpr int32_t kTriggerA = 8000;
// The share of a wake word's frames (1 in 3) that must hold voice, and the frames taken as
// its span when the engine gave none.
constexpr int kVoicedShareDivisor = 3;
constexpr int kUnknownSpanFrames = 10;

// Writes the low byte first whatever the host's byte order: 8000 (0x1F40) becomes 40 1F 00 00.
// Negative fields arrive here already cast to their two's complement form.
void StoreLE32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool IsWakeWordResult(int result) { return result >= 1 && result <= 3; }

// "<cache folder>/<name>" for a plain name; empty (with the reason) otherwise.
std::string ModelFilePath(const CVoiceProcessorResource* resource, std::string* error) {
  // Each failure returns an empty path and fills *error, so callers test the path and log the
  // reason.
  if (resource == nullptr) {
    *error = "the model has no such resource";
    return std::string();
  }
  CKTString name = resource->fileName;
  const char* narrow = name.GetNarrow();
  // The name comes from the configuration. One with a folder part could lead outside the cache
  // folder once it is joined below.
  if (!platform::IsPlainCacheName(narrow)) {
    *error = "model file name refused: not a plain file name";
    return std::string();
  }
  const std::string folder = platform::CacheFolder();
  if (folder.empty()) {
    *error = "no cache folder";
    return std::string();
  }
  return folder + "/" + narrow;
}

}  // namespace

// ---- CSensoryModel

CSensoryModel::CSensoryModel(std::shared_ptr<CVoiceProcessorModelConfig> config) : m_config(std::move(config)) {
  SetupSession();
}

CSensoryModel::~CSensoryModel() = default;

// Builds the engine session from scratch, on construction, after a resource change and after a
// failed run. The old session goes first and m_session is set again at the very end, so any
// failure leaves it null and Process then answers 0. Models of other types stop here without a
// session. m_fed restarts with the session because the engine's sample positions do too.
void CSensoryModel::SetupSession() {
  m_session.reset();
  m_fed = 0;
  if (m_config->GetType() != CVoiceProcessorModelConfig::kWakeWord) return;
  std::string error;
  const std::string taskPath = ModelFilePath(m_config->GetResource(m_resourceIndex), &error);
  if (taskPath.empty()) {
    LogError("ERROR: Could not initiate sensory session with file (%s)\n", error.c_str());
    return;
  }
  std::unique_ptr<platform::WakeWordSession> session =
      platform::CreateWakeWordSession(platform::kWakeWordEngineVersion, &error);
  if (session == nullptr) {
    LogError("ERROR: Could not initiate sensory session with file (%s): %s\n", taskPath.c_str(), error.c_str());
    return;
  }
  // From here each step runs only while the status is still good, so the first failure skips the
  // rest and is the one reported below.
  int status = session->LoadTask(taskPath);
  if (status == platform::kWakeWordOk) {
    const std::string resourcePath = ModelFilePath(m_config->GetResource(1), &error);
    if (resourcePath.empty()) {
      LogError("ERROR: Could not initiate sensory session with file (%s): resource 1: %s\n", taskPath.c_str(),
               error.c_str());
      return;
    }
    status = session->AttachFile("0.", resourcePath);
  }
  if (status == platform::kWakeWordOk) status = session->SetRings(kRingBytes, kRingBytes);
  if (status == platform::kWakeWordOk) status = session->SetInt("delay", kDelayFrames);
  // The handlers receive this object's address, so a model must stay where it is while its session
  // lives. The detector holds models by unique_ptr, which keeps that address stable.
  for (const char* event : {"^begin", "^end", "^limit", "^result"}) {
    if (status == platform::kWakeWordOk) status = session->SetHandler(event, &CSensoryModel::OnEvent, this);
  }
  if (status == platform::kWakeWordOk) status = session->SetInt("auto-flush", 0);
  if (status != platform::kWakeWordOk) {
    LogError("ERROR: Could not initiate sensory session with file (%s): %s\n", taskPath.c_str(),
             session->ErrorText().c_str());
    return;
  }
  LogInfo("Sensory Session Init OK with (%s)\n", taskPath.c_str());
  LogInfo("library %s, task %s %s %s", session->Info("library-info").c_str(), session->Info("task-type").c_str(),
          session->Info("task-name").c_str(), session->Info("task-version").c_str());
  m_session = std::move(session);
}

// Records a result for Process, which looks at the flag once Run has returned. Events other than
// "^result" change nothing here.
int CSensoryModel::OnEvent(platform::WakeWordSession* session, const char* event, void* context) {
  auto* model = static_cast<CSensoryModel*>(context);
  if (std::strcmp(event, "^result") == 0 && model->m_config->GetType() == CVoiceProcessorModelConfig::kWakeWord) {
    double begin = 0;
    double end = 0;
    model->m_flags |= kFlagResult;
    // The engine counts samples from the session's first; the span is kept as its distance
    // back from the newest sample, as the ring holds it. Only as far as the ring reaches is
    // trusted: a result that ends before it begins is unknown (0), one that begins further
    // back than the ring is clamped to it, and one that ends in the future ends now.
    uint32_t length = 0, endAge = 0;
    if (session->GetDouble("begin-sample", &begin) && session->GetDouble("end-sample", &end) && end - begin > 0) {
      // For example, with 48000 samples fed, a word from 32000 to 44800 gives a length of 16000
      // and an end age of 3200, if the ring limit allows it. Both are distances from the newest
      // sample, so the length also covers what came after the word.
      const double fed = static_cast<double>(model->m_fed);
      const double back = fed - begin;
      length = back > kMaxTriggerSamples ? kMaxTriggerSamples : back > 0 ? static_cast<uint32_t>(back) : 0;
      const double endBack = fed - end;
      endAge = endBack > 0 ? static_cast<uint32_t>(endBack < length ? endBack : length) : 0;
    }
    model->m_triggerLength = length;
    model->m_triggerEndAge = endAge;
  }
  return session->Status();
}

// Answers 0 without a session, 1 when the wake word was found and 6 when the engine ran without
// finding it. RunModels and the keep-alive packet rely on these numbers.
int CSensoryModel::Process(const int16_t* samples, int count) {
  if (m_session == nullptr) return 0;
  m_session->DiscardOutput(CSensoryDetector::kFrameSamples);
  const int written = m_session->WriteInput(samples, count);
  if (written != count) LogError("Error! Writing to stream");
  // Counted before Run so that a result raised by this frame is measured against a total that
  // includes it. Only samples the engine accepted count, or the spans would drift from its own
  // numbering.
  m_fed += written > 0 ? written : 0;
  const int status = m_session->Run();
  if (status != platform::kWakeWordInputUsedUp) {
    LogError("RunDetection = (%d) %s\n", status, m_session->ErrorText().c_str());
    m_flags |= kFlagReload;
  }
  // SetupSession destroys the session, so the reload waits until Run is over and its error text
  // has been logged. A result from the same run survives the reload, since the flag and the span
  // belong to the model.
  if ((m_flags & kFlagReload) != 0) {
    m_flags &= ~kFlagReload;
    SetupSession();
  }
  if ((m_flags & kFlagResult) != 0) {
    m_flags &= ~kFlagResult;
    LogInfo("set--eResult = VOICE_PACKET_TRIGGER_0");
    return 1;
  }
  return 6;
}

// False means the index is out of range and nothing changed. True means the index was accepted,
// not that its files loaded: a failed setup is only logged and leaves the model without a session.
// Naming the current index again keeps the running session.
bool CSensoryModel::SetResourceIndex(int index) {
  if (index < 0 || index >= m_config->GetResourceCount()) return false;
  if (index != m_resourceIndex) {
    m_resourceIndex = index;
    SetupSession();
  }
  return true;
}

// ---- CSensoryDetector

CSensoryDetector::CSensoryDetector(CRTSPServer* server, const uint8_t* peerPath)
    : CRTSPClient(server, kClientId, peerPath, nullptr, kClientKind, nullptr, kClientFlags, 0, 0) {
  m_vad = WebRtcVad_Create();
  // Mode 3 is the detector's most aggressive setting, the slowest to call a frame speech. If setup
  // fails the handle is freed and left null, and frames then get kNotRun instead of a verdict.
  if (m_vad != nullptr && (WebRtcVad_Init(m_vad) != 0 || WebRtcVad_set_mode(m_vad, 3) != 0)) {
    LogError("ERROR: voice-activity detector did not initialise");
    WebRtcVad_Free(m_vad);
    m_vad = nullptr;
  }
  m_lastActivity = m_recordStart = m_activeSince = GetTickCount();
}

CSensoryDetector::~CSensoryDetector() {
  CKTLock lock(&m_lock);
  for (auto& model : m_models) model.reset();
  if (m_vad != nullptr) WebRtcVad_Free(m_vad);
}

bool CSensoryDetector::DeliverVoicePacket(const uint8_t* packet, int length) {
  return SendVoicePacket(packet, length, GetPeerPath());
}

// Keeps "no verdict" apart from silence, because the states treat them differently: waiting in
// MANUAL_1 needs real silence, while the recording timeouts count anything but voice as quiet. At
// 16 kHz the WebRTC detector takes 160, 320 or 480 samples; other lengths give an error and so
// kNotRun.
int CSensoryDetector::JudgeSpeech(const int16_t* samples, int count) {
  if (m_vad == nullptr) return kNotRun;
  const int verdict = WebRtcVad_Process(m_vad, kVADRate, samples, static_cast<size_t>(count));
  return verdict < 0 ? kNotRun : (verdict > 0 ? kVoice : kSilence);
}

// Moves m_lastActivity on voice alone, so the timeouts measure the time since speech was last
// heard.
int CSensoryDetector::JudgeInto(const int16_t* samples, int count, uint32_t now) {
  const int speech = JudgeSpeech(samples, count);
  if (speech == kVoice) m_lastActivity = now;
  return speech;
}

// Destroys the old sessions before building the new ones, skips empty entries and stops at
// kMaxModels. The models stay packed from slot 0, which lets the loops use m_modelCount without
// null checks. m_activeModel is left alone; if its id is gone, the next frame clears it.
void CSensoryDetector::SetModels(const CVoiceProcessorConfig& config) {
  CKTLock lock(&m_lock);
  m_reconfiguring = true;
  for (auto& model : m_models) model.reset();
  m_modelCount = 0;
  for (int i = 0; i < config.GetModelCount() && m_modelCount < kMaxModels; ++i) {
    std::shared_ptr<CVoiceProcessorModelConfig> modelConfig = config.GetModel(i);
    if (modelConfig == nullptr) continue;
    m_models[m_modelCount++] = std::make_unique<CSensoryModel>(std::move(modelConfig));
  }
  m_reconfiguring = false;
}

// Decides whether a reported wake word had speech under it. Expects the current frame to be in the
// ring already and m_writeIndex moved past it. Without a speech detector every word passes.
bool CSensoryDetector::VoiceInTriggerSpan() {
  if (!HasSpeechDetector()) return true;
  const CSensoryModel* model = FindModel(m_activeModel);
  // The frames the phrase spans, counted back from the newest (1, the frame just stored): an
  // engine that reports at the end of a stretch of speech does so up to a second after the
  // phrase's end. A span the engine left unknown is taken as the last frames.
  int first = model != nullptr ? static_cast<int>((model->GetTriggerLength() + kFrameSamples - 1) / kFrameSamples) : 0;
  if (first == 0) first = kUnknownSpanFrames;
  // Nothing was heard before the first frame.
  if (first > m_ringFilled) first = m_ringFilled;
  if (first < 1) return false;
  int last = model != nullptr ? static_cast<int>(model->GetTriggerEndAge() / kFrameSamples) + 1 : 1;
  if (last > first) last = first;
  // With a length of 16000 and an end age of 3200, first is 50 and last is 11, so 40 frames are
  // checked, given a ring filled that far. At least 14 must be voiced (14 * 3 >= 40), one of them
  // in the oldest part, 37 to 50 frames back. Sound at the end of the span alone does not pass.
  const int frames = first - last + 1;
  int voiced = 0, voicedEarly = 0;
  for (int back = last; back <= first; ++back) {
    if (!m_voiced[(m_writeIndex - back + kRingFrames) % kRingFrames]) continue;
    ++voiced;
    if (back - last >= frames * 2 / 3) ++voicedEarly;
  }
  return voicedEarly > 0 && voiced * kVoicedShareDivisor >= frames;
}

// For callers that already hold m_lock. Commanded-only models do not count: with nothing else
// loaded, the detector needs audio just for the length of a commanded recording.
bool CSensoryDetector::AnyModelEnabledLocked() const {
  for (int i = 0; i < m_modelCount; ++i) {
    if (m_models[i]->GetType() != CVoiceProcessorModelConfig::kCommandedOnly) return true;
  }
  return false;
}

bool CSensoryDetector::AnyModelEnabled() {
  CKTLock lock(&m_lock);
  return AnyModelEnabledLocked();
}

int CSensoryDetector::GetRecogState() {
  CKTLock lock(&m_lock);
  return m_state;
}

int32_t CSensoryDetector::GetActiveModel() {
  CKTLock lock(&m_lock);
  return m_activeModel;
}

int CSensoryDetector::GetModelCount() {
  CKTLock lock(&m_lock);
  return m_modelCount;
}

int CSensoryDetector::GetVoiceTermMode() {
  CKTLock lock(&m_lock);
  return m_voiceTermMode;
}

// The caller holds m_lock for as long as it uses the pointer, because SetModels destroys the
// models. The first match wins if ids repeat.
CSensoryModel* CSensoryDetector::FindModel(int32_t id) {
  for (int i = 0; i < m_modelCount; ++i) {
    if (m_models[i]->GetModelId() == id) return m_models[i].get();
  }
  return nullptr;
}

// Choosing the model that is already active keeps its start time, so repeated selection does not
// put off the watchdog.
void CSensoryDetector::SetActiveModel(int32_t id, uint32_t now) {
  if (id == m_activeModel) return;
  m_activeModel = id;
  m_activeSince = now;
}

// Models run in list order and the first wake word ends the walk; the models after it do not get
// this frame.
int CSensoryDetector::RunModels(const int16_t* samples, int count) {
  if (m_reconfiguring) return 0;
  const uint32_t now = GetTickCount();
  int result = 6;
  for (int i = 0; i < m_modelCount; ++i) {
    const int modelResult = m_models[i]->Process(samples, count);
    if (IsWakeWordResult(modelResult)) {
      SetActiveModel(m_models[i]->GetModelId(), now);
      return modelResult;
    }
    if (modelResult == 4) {
      SetActiveModel(m_models[i]->GetModelId(), now);
      return 6;
    }
    if (modelResult != 6) result = modelResult;
  }
  return result;
}

bool CSensoryDetector::SendHeader(int32_t id, int kind, int32_t a, int32_t b) {
  uint8_t header[kHeaderBytes];
  StoreLE32(header, static_cast<uint32_t>(id));
  StoreLE32(header + 4, static_cast<uint32_t>(kind));
  StoreLE32(header + 8, static_cast<uint32_t>(a));
  StoreLE32(header + 12, static_cast<uint32_t>(b));
  return DeliverVoicePacket(header, kHeaderBytes);
}

// Uses the active model's id at the moment of sending, so that id must be set before the audio
// goes out. frame320 must hold a full frame; StepFrame pads short ones with zeros first.
bool CSensoryDetector::SendAudio(const int16_t* frame320) {
  StoreLE32(m_packet, static_cast<uint32_t>(m_activeModel));
  StoreLE32(m_packet + 4, kAudio);
  StoreLE32(m_packet + 8, 0);
  StoreLE32(m_packet + 12, 0);
  std::memcpy(m_packet + kHeaderBytes, frame320, kAudioBytes);
  return DeliverVoicePacket(m_packet, kHeaderBytes + kAudioBytes);
}

int CSensoryDetector::OnAudioFrame(int source, const int16_t* samples, int count, int rate, int bits) {
  (void)rate;
  (void)bits;
  // Must come before the copy in StepFrame, where a negative count would turn into a huge size.
  if (samples == nullptr || count <= 0) {
    LogError("ERROR: Wrong Frame Size (%d)", count);
    return 0;
  }
  bool detach = false;
  int result = 0;
  {
    CKTLock lock(&m_lock);
    result = StepFrame(source, samples, count, &detach);
  }
  // The server is called only after the lock is left: the microphone thread enters here
  // holding the server's client lock, and the pump thread takes them in that order too.
  if (detach && m_server != nullptr) m_server->DetachAudioClient(this);
  return result;
}

int CSensoryDetector::StepFrame(int source, const int16_t* samples, int count, bool* detach) {
  const uint32_t now = GetTickCount();
  // The frame as it is stored and sent: at most 320 samples, zeros after a short frame.
  int16_t frame[kFrameSamples] = {};
  std::memcpy(frame, samples, static_cast<size_t>(count < kFrameSamples ? count : kFrameSamples) * 2);

  int speech = kNotRun;
  if (m_activeModel != kNoModel) {
    // Unsigned subtraction stays right when the tick counter wraps: from 4294967000 to 100 is 396
    // ms.
    if (now - m_activeSince > kWatchdogMs) {
      LogError("WARN: Active Processor watchdog");
      SetActiveModel(kNoModel, now);
    }
    CSensoryModel* model = FindModel(m_activeModel);
    if (model != nullptr) {
      const int32_t type = model->GetType();
      if ((type == CVoiceProcessorModelConfig::kWakeWord || type == CVoiceProcessorModelConfig::kCommandedOnly) &&
          m_voiceTermMode == 0 && HasSpeechDetector()) {
        speech = JudgeInto(samples, count, now);
      }
    } else {
      SetActiveModel(kNoModel, now);
    }
    // Makes the test below discard this frame's result, so no wake word starts a recording while a
    // model is active, nor on the frame where the watchdog clears it.
    source = 0;
  }

  // While listening the voice-activity detector judges every frame too: a wake word needs
  // voice in the frames it spans.
  if ((m_state == VOICE_RECOG_STATE_LISTEN || m_state == VOICE_RECOG_STATE_RESET) && speech == kNotRun &&
      HasSpeechDetector()) {
    speech = JudgeInto(samples, count, now);
  }
  int result = RunModels(samples, count);
  if (source != 1) result = 0;

  // The range test depends on the order in which the states are declared. The kNotRun test keeps a
  // frame that already has a verdict from going through the detector twice, which would disturb
  // its running history.
  if (m_state >= VOICE_RECOG_STATE_RECORDING_1 && m_state <= VOICE_RECOG_STATE_MANUAL_3 && speech == kNotRun &&
      HasSpeechDetector()) {
    speech = JudgeInto(samples, count, now);
  }
  if (count != kFrameSamples) LogError("ERROR: Wrong Frame Size (%d)", count);
  if (IsWakeWordResult(result)) m_lastActivity = now;

  // The frame is stored before the state step so that the wake word's replay and voice check can
  // include it. m_ring and m_voiced share an index and must be written together.
  if (count <= kFrameSamples) {
    std::memcpy(m_ring[m_writeIndex], frame, sizeof frame);
    m_voiced[m_writeIndex] = speech == kVoice;
    if (m_ringFilled < kRingFrames) ++m_ringFilled;
    m_writeIndex = (m_writeIndex + 1) % kRingFrames;
  }

  if ((GetFlags() & 4) != 0) {
    // The interval is counted in samples, so keep-alives stop when audio stops. The idle kind also
    // goes out when the result was discarded above, not just when no model could run.
    m_keepAliveSamples += static_cast<uint32_t>(count);
    if (m_keepAliveSamples >= kKeepAliveSamples) {
      SendHeader(0, IsWakeWordResult(result) || result == 6 ? kAliveRan : kAliveIdle, 0, 0);
      m_keepAliveSamples = 0;
    }
  }

  switch (m_state) {
    case VOICE_RECOG_STATE_RESET:
      m_state = VOICE_RECOG_STATE_LISTEN;
      break;
    case VOICE_RECOG_STATE_LISTEN:
      if (IsWakeWordResult(result) && !VoiceInTriggerSpan()) {
        // Silence, hum and steady noise never start a recording, whatever the engine made of them.
        LogInfo("wake word of model %d dropped: no voice activity in its frames", m_activeModel);
        // Clearing the model lets the next wake word through, and the 6 sends this frame on to the
        // repeat branch below like any other quiet one.
        SetActiveModel(kNoModel, now);
        result = 6;
      }
      if (IsWakeWordResult(result)) {
        const CSensoryModel* model = FindModel(m_activeModel);
        int triggerFrames = model != nullptr ? static_cast<int>(model->GetTriggerLength() / kFrameSamples) : 0;
        // The wake word and its pre-roll must both still be in the ring.
        if (triggerFrames > kRingFrames - kPreRollFrames) triggerFrames = kRingFrames - kPreRollFrames;
        if (triggerFrames > 0) m_startIndex = (m_writeIndex - triggerFrames + kRingFrames) % kRingFrames;
        LogInfo("---- HOTWORD DETECTED ---- start = %d cur = %d", m_startIndex, m_writeIndex);
        m_voiceTermMode = 0;
        // Equal indexes mean the whole ring, not an empty span. For 50 frames the header carries
        // 8000 and 8000 + 320 * 50 = 24000; the pre-roll sent below is not part of that span.
        int spanFrames = (m_writeIndex - m_startIndex + kRingFrames) % kRingFrames;
        if (spanFrames == 0) spanFrames = kRingFrames;
        SendHeader(m_activeModel, kTrigger, kTriggerA, kTriggerA + kFrameSamples * spanFrames);
        // Sends from the oldest frame to the newest. The end test sits at the bottom because a
        // span plus pre-roll that fills the ring starts at m_writeIndex itself, and a test at the
        // top would send nothing.
        for (int i = (m_startIndex - kPreRollFrames + kRingFrames) % kRingFrames;; i = (i + 1) % kRingFrames) {
          SendAudio(m_ring[i]);
          if ((i + 1) % kRingFrames == m_writeIndex) break;
        }
        m_state = VOICE_RECOG_STATE_RECORDING_1;
      } else if (speech != kVoice && m_endRepeatB > 0) {
        // Repeats the end packet in case the first was lost on the way: the first 5 frames without
        // voice pass, then frames 6 to 15 send one each until the 10 are used up. Voiced frames
        // pause the count without resetting it. The model is cleared first, so the repeats carry
        // kNoModel, and new wake words are accepted from then on.
        if (++m_endRepeatA > kQuietFramesBeforeRepeat) {
          --m_endRepeatA;
          --m_endRepeatB;
          SetActiveModel(kNoModel, now);
          SendHeader(m_activeModel, kEnd, 0, 0);
        }
      }
      break;
    case VOICE_RECOG_STATE_RECORDING_1:
    case VOICE_RECOG_STATE_RECORDING_2: {
      // Allows 2500 ms for speech to begin, then 500 ms of quiet once it has. With voice last
      // heard at tick 10000, RECORDING_2 ends on the first unvoiced frame after 10500. Term mode 1
      // replaces both limits with 30000 ms.
      uint32_t timeout = kRecordingSpeechEndMs;
      if (m_state == VOICE_RECOG_STATE_RECORDING_1) {
        if (speech == kVoice) {
          m_state = VOICE_RECOG_STATE_RECORDING_2;
          LogInfo("MOVING to RECOG_STATE_RECORDING_2");
        } else {
          timeout = kRecordingNoSpeechMs;
        }
      }
      if (m_voiceTermMode == 1) timeout = kTermModeMs;
      if (speech != kVoice && now - m_lastActivity > timeout) {
        LogInfo("---- VOICE INACTIVE ----");
        SendHeader(m_activeModel, kEnd, 0, 0);
        m_state = VOICE_RECOG_STATE_LISTEN;
        m_endRepeatA = 0;
        m_endRepeatB = kEndRepeats;
        return 0;
      }
      break;
    }
    case VOICE_RECOG_STATE_MANUAL_1:
      // A commanded recording first waits for quiet, sending nothing. Voice or a missing verdict
      // restarts the quiet count, but after 11 such frames the recording starts anyway.
      if (speech != kSilence && m_waitCount <= kMaxWaitFrames) {
        ++m_waitCount;
        m_startCount = 0;
        return 0;
      }
      ++m_startCount;
      // Two quiet frames in a row are needed in term mode 0, one in other modes.
      if (m_startCount < 2 && m_voiceTermMode == 0 && m_waitCount <= kMaxWaitFrames) return 0;
      SendHeader(m_activeModel, kStart, 0, 0);
      if (m_voiceTermMode == 1) {
        m_state = VOICE_RECOG_STATE_RECORDING_2;
        LogInfo("VOICE_RECOG_STATE_RECORDING_2");
      } else if (m_maxTimeMs != 0) {
        m_state = VOICE_RECOG_STATE_MANUAL_2;
        LogInfo("VOICE_RECOG_STATE_MANUAL_2");
      } else {
        m_state = VOICE_RECOG_STATE_RECORDING_1;
        LogInfo("VOICE_RECOG_STATE_RECORDING_1");
      }
      // Gives the speaker the full timeout from the start packet. m_recordStart stays at the
      // command's time, so the wait above uses up part of the maximum time.
      m_lastActivity = now;
      break;
    case VOICE_RECOG_STATE_MANUAL_2:
    case VOICE_RECOG_STATE_MANUAL_3:
    case VOICE_RECOG_STATE_END: {
      const uint32_t maxTime = static_cast<uint32_t>(m_maxTimeMs);
      // With the flag set, speech can end the recording early: 500 ms after the last voice. With
      // it clear, just the maximum time or a stop command does. A command at tick 1000 with 5000
      // ms ends on the first frame after 6000.
      if (m_startTimeFlag != 0) {
        if (m_state == VOICE_RECOG_STATE_MANUAL_2) {
          if (speech == kVoice) {
            m_state = VOICE_RECOG_STATE_MANUAL_3;
            LogInfo("VOICE_RECOG_STATE_MANUAL_3");
          } else if (now - m_recordStart > maxTime) {
            m_state = VOICE_RECOG_STATE_END;
            LogInfo("VOICE NOT ACTIVE, ACTIVITY TIMEOUT");
          }
        } else if (m_state == VOICE_RECOG_STATE_MANUAL_3 && now - m_lastActivity > kManualSpeechEndMs) {
          m_state = VOICE_RECOG_STATE_END;
          LogInfo("VOICE WAS ACTIVE, ACTIVITY TIMEOUT");
        }
      }
      if ((m_state != VOICE_RECOG_STATE_END && now - m_recordStart > maxTime) || m_state == VOICE_RECOG_STATE_END) {
        // Goes out before the model is cleared, so the end packet still names the model that was
        // recording.
        SendHeader(m_activeModel, kEnd, 0, 0);
        SetActiveModel(kNoModel, now);
        m_state = VOICE_RECOG_STATE_LISTEN;
        m_endRepeatA = 0;
        m_endRepeatB = kEndRepeats;
        // With no listening model left, further audio has no use. The flag lets OnAudioFrame
        // detach after it has released the lock.
        if (!AnyModelEnabledLocked()) *detach = true;
        return 0;
      }
      break;
    }
    default:
      break;
  }

  if (m_state == VOICE_RECOG_STATE_RECORDING_1 || m_state == VOICE_RECOG_STATE_RECORDING_2 ||
      m_state == VOICE_RECOG_STATE_MANUAL_2 || m_state == VOICE_RECOG_STATE_MANUAL_3) {
    // 1 means the frame was sent and 2 that sending failed. A failed send does not end the
    // recording.
    return SendAudio(frame) ? 1 : 2;
  }
  return 0;
}

void CSensoryDetector::OnMessage(CKTMSG* message) {
  if (message == nullptr) return;
  int32_t command = 0;
  if (!message->ReadI32(command)) {
    LogError("WARN: voice detector command without its number");
    return;
  }
  bool attach = false;
  {
    CKTLock lock(&m_lock);
    const uint32_t now = GetTickCount();
    switch (command) {
      case kCommandRecord: {
        int32_t startTimeFlag = 0, maxTime = 0, modelId = 0;
        // All fields are read before any state changes, so a message cut short leaves a running
        // recording as it was.
        if (!message->ReadI32(startTimeFlag) || !message->ReadI32(maxTime) || !message->ReadI32(modelId)) {
          LogError("WARN: voice detector command 0 ends inside its fields");
          return;
        }
        if (maxTime < 0) {
          LogError("WARN: voice detector recording with a negative max time (%d) runs without one", maxTime);
          // Cast to unsigned later, -1 would become a limit of about 49 days. Zero makes MANUAL_1
          // go on to RECORDING_1, which ends by its speech timeouts.
          maxTime = 0;
        }
        m_startTimeFlag = startTimeFlag;
        m_maxTimeMs = maxTime;
        // An unknown id leaves the current model in place and the recording still starts.
        if (FindModel(modelId) != nullptr) SetActiveModel(modelId, now);
        attach = !AnyModelEnabledLocked();
        m_recordStart = now;
        m_state = VOICE_RECOG_STATE_MANUAL_1;
        m_startCount = 0;
        m_waitCount = 0;
        break;
      }
      case kCommandStop:
        // The end packet is sent by the next audio frame, which finds this state, reports the end
        // and returns to listening.
        m_state = VOICE_RECOG_STATE_END;
        break;
      case kCommandTermMode: {
        int32_t mode = 0;
        if (!message->ReadI32(mode)) {
          LogError("WARN: voice detector command 2 ends inside its fields");
          return;
        }
        // Lasts until the next accepted wake word, which sets the mode back to 0.
        m_voiceTermMode = mode;
        break;
      }
      case kCommandSelect: {
        int32_t enable = 0, resourceIndex = 0, modelId = 0;
        if (!message->ReadI32(enable) || !message->ReadI32(resourceIndex) || !message->ReadI32(modelId)) {
          LogError("WARN: voice detector command 3 ends inside its fields");
          return;
        }
        CSensoryModel* model = FindModel(modelId);
        if (model == nullptr) {
          SetActiveModel(kNoModel, now);
          break;
        }
        // The session reload happens here, under the lock the frames take.
        if (!model->SetResourceIndex(enable != 0 ? resourceIndex : 0)) {
          LogError("WARN: voice detector command 3 names resource %d of model %d, which has %d; refused",
                   resourceIndex, modelId, model->GetConfig().GetResourceCount());
          break;
        }
        SetActiveModel(enable != 0 ? modelId : kNoModel, now);
        break;
      }
      default:
        LogError("WARN: voice detector command %d unknown; ignored", command);
        return;
    }
  }
  if (attach && m_server != nullptr) m_server->AttachAudioClient(this);
}
