// What the intercom audio receiver takes from peers: start and back-channel bodies from the
// controller (profile, receive fields, relayed-stream description) and RTP packets from
// cameras and senders. Invariants: a body read either fails or keeps within the message,
// a payload lies inside its packet, and decoding it writes within the accumulator's room.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "audiocodec.h"
#include "fuzz_quiet.h"
#include "ktmsg.h"
#include "rtsp_audio.h"
#include "rtsp_profile.h"
#include "turn_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (fuzzsupport::SilenceLogAndReports(), true);
  (void)quiet;
  if (size < 2 || size > 65536) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  if ((selector & 1) == 0) {
    CKTMSG message(0, CRTSPAudio::kCodeAudioStream, 0, 0);
    message.WriteBytes(data, static_cast<int>(size));
    message.Rewind();
    CRTSPProfile profile;
    CRTSPAudio::ReceiveFields fields;
    CTURNStream* stream = nullptr;
    const bool relayed = (selector & 2) != 0;
    const bool ok = CRTSPAudio::ReadStart(&message, relayed, nullptr, &profile, &fields, &stream);
    if (message.GetCursor() > message.GetLength() + 3) std::abort();
    if (ok != (stream != nullptr) && relayed) std::abort();
    if (!relayed && stream != nullptr) std::abort();
    if (stream != nullptr) stream->Release();
    return 0;
  }
  static const int kKinds[] = {kAudioCodecOpus, kAudioCodecMuLaw, kAudioCodecPCM16, kAudioCodecALaw,
                               kAudioCodecMuLaw16k, kAudioCodecALaw16k, kAudioCodecFrame24};
  const uint8_t* payload = nullptr;
  int payloadLength = 0;
  if (!CRTSPAudio::ReadPayload(data, static_cast<int>(size), &payload, &payloadLength)) return 0;
  if (payload < data + 12 || payloadLength < 0 || payload + payloadLength > data + size) std::abort();
  std::unique_ptr<CAudioDecoder> decoder(CreateAudioDecoder(kKinds[(selector >> 1) % 7]));
  if (!decoder || payloadLength == 0) return 0;
  constexpr int kGuard = 64;
  std::vector<int16_t> out(CRTSPAudio::kMaxDecodeSamples + kGuard, 0x5A5A);
  const int decoded = decoder->Decode(payload, payloadLength, out.data(), CRTSPAudio::kMaxDecodeSamples);
  if (decoded > CRTSPAudio::kMaxDecodeSamples) std::abort();
  for (size_t i = CRTSPAudio::kMaxDecodeSamples; i < out.size(); ++i) {
    if (out[i] != 0x5A5A) std::abort();
  }
  return 0;
}
