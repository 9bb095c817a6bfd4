// The wake-word client's inputs from peers: the template spotter's task and resource files
// (first byte 0 and 1), and voice-detector command bodies of sub-code 9 (first byte 2),
// each command followed by frames.
// Invariants: a file is either refused with a reason or read whole into a usable model
// (templates of 2 or more frames, positive threshold and scales), which then runs over a
// second of audio with detections that begin before they end; the detector's state stays
// one of its table's and its active model is none or a configured one.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_quiet.h"
#include "ktmsg.h"
#include "sensory_detector.h"
#include "template_spotter.h"
#include "voice_config.h"

namespace {

using namespace platform::spotter;

void Check(bool condition) {
  if (!condition) std::abort();
}

void RunModel(const Model& model) {
  Check(!model.templates.empty() && model.threshold > 0);
  for (const auto& frames : model.templates) Check(frames.size() >= 2);
  std::vector<int16_t> audio(16000);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<int16_t>((i * 7919) % 6000 - 3000);
  Spotter spotter(model, 2);
  std::vector<Detection> found;
  spotter.Push(audio.data(), static_cast<int>(audio.size()), &found);
  for (const Detection& d : found) Check(d.beginSample < d.endSample);
}

class Detector : public CSensoryDetector {
 public:
  Detector() : CSensoryDetector(nullptr, nullptr) {}

 protected:
  bool DeliverVoicePacket(const uint8_t*, int length) override { return length >= 16; }
};

CVoiceProcessorConfig* Config() {
  static CVoiceProcessorConfig* config = [] {
    CKTMSG body(0, 20229, 0, 0);
    for (int32_t v : {100, 100, 0, 0x0100007F}) body.WriteI32(v);
    body.WriteU16(9);
    for (int32_t v : {2, 1, 7, 0, 2, 8, 0}) body.WriteI32(v);
    body.Rewind();
    auto* read = new CVoiceProcessorConfig();
    Check(read->Read(&body));
    return read;
  }();
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (fuzzsupport::SilenceLog(), true);
  (void)quiet;
  if (size < 1) return 0;
  const std::vector<uint8_t> body(data + 1, data + size);
  Model model;
  std::string error;
  if (data[0] == 0) {
    if (ReadTaskBytes(body, &model, &error)) {
      model.scales.assign(kDims, 1.0f);
      RunModel(model);
    } else {
      Check(!error.empty());
    }
  } else if (data[0] == 1) {
    if (ReadResourceBytes(body, &model, &error)) {
      Check(model.scales.size() == static_cast<size_t>(kDims));
      for (float scale : model.scales) Check(scale > 0 && std::isfinite(scale));
    } else {
      Check(!error.empty());
    }
  } else if (data[0] == 2) {
    Detector detector;
    detector.SetModels(*Config());
    std::vector<int16_t> frame(320, 0);
    // Commands are cut at each 0xFF byte; each is followed by ten frames.
    size_t at = 0;
    while (at < body.size()) {
      size_t end = at;
      while (end < body.size() && body[end] != 0xFF) ++end;
      CKTMSG message(0, 20300, 0, 0);
      message.WriteBytes(body.data() + at, static_cast<int>(end - at));
      message.Rewind();
      detector.OnMessage(&message);
      for (int i = 0; i < 10; ++i) detector.OnAudioFrame(1, frame.data(), 320, 16000, 16);
      const int state = detector.GetRecogState();
      Check(state == 0 || state == 1 || (state >= 3 && state <= 8));
      const int32_t active = detector.GetActiveModel();
      Check(active == CSensoryDetector::kNoModel || active == 7 || active == 8);
      at = end + 1;
    }
  }
  return 0;
}
