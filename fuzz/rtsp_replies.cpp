// Arbitrary bytes as what an RTSP server sends: the reply reader fed whole and in pieces
// (the first byte sets the piece size and the mode), the header look-ups, login challenge,
// Transport parsing and CSeq match of the reply text, and the interleaved stream's frame
// steps.
// Invariants: the reader's outcome does not depend on the pieces; the reply text stays
// below its capacity; a challenge taken has realm and nonce within their fields; frame
// steps always move forward and never past the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtsp_text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Outcome {
  CRTSPReplyReader::State state;
  std::string text;
  size_t used;
};

Outcome Read(const uint8_t* data, size_t size, size_t capacity, bool frames, size_t piece) {
  CRTSPReplyReader reader(capacity, frames);
  size_t used = 0;
  while (used < size && reader.GetState() == CRTSPReplyReader::kReading) {
    size_t length = std::min(piece, size - used);
    size_t took = reader.Feed(data + used, length);
    Check(took <= length);
    used += took;
    if (took < length) break;
  }
  Check(reader.GetText().size() < capacity);
  return {reader.GetState(), reader.GetText(), used};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + (data[0] & 0x3F);
  const bool frames = (data[0] & 0x40) != 0;
  const size_t capacity = (data[0] & 0x80) ? 64 : 1024;
  data += 1;
  size -= 1;

  Outcome whole = Read(data, size, capacity, frames, size + 1);
  Outcome pieces = Read(data, size, capacity, frames, piece);
  Check(whole.state == pieces.state);
  if (whole.state == CRTSPReplyReader::kDone || whole.state == CRTSPReplyReader::kReading) {
    Check(whole.text == pieces.text);
    Check(whole.used == pieces.used);
  }

  const std::string& text = whole.text;
  RTSP_StatusCode(text);
  RTSP_ReplyAnswers(text, 7);
  RTSPChallenge challenge = RTSP_ParseChallenge(text);
  if (challenge.scheme == RTSPChallenge::kDigest) {
    Check(!challenge.nonce.empty());
    Check(challenge.realm.size() <= kRTSPMaxChallengeField && challenge.nonce.size() <= kRTSPMaxChallengeField);
    Check(RTSP_IsSafeHeaderText(RTSP_DigestAuthorization("u", "p", challenge.realm, challenge.nonce, "PLAY",
                                                         "rtsp://h/x")));
  }
  std::string value;
  if (RTSP_HeaderValue(text, "Transport", &value)) {
    int64_t number = 0;
    if (RTSP_ParameterNumber(value, "server_port", &number)) Check(number >= 0 && number <= INT32_MAX);
    RTSP_TransportSSRC(value);
  }
  if (RTSP_HeaderValue(text, "Session", &value)) Check(RTSP_SessionId(value).size() <= 255);

  // The interleaved stream as the session walks it.
  size_t at = 0;
  while (at < size) {
    RTSPFrameStep step = RTSP_NextFrameStep(data + at, size - at);
    if (step.kind == RTSPFrameStep::kNeedMore) break;
    if (step.kind == RTSPFrameStep::kReply) {
      CRTSPReplyReader reader(4096, false);
      size_t took = reader.Feed(data + at, size - at);
      if (reader.GetState() == CRTSPReplyReader::kReading) break;
      at += took > 0 ? took : 1;
      continue;
    }
    Check(step.consumed > 0 && step.consumed <= size - at);
    if (step.kind == RTSPFrameStep::kFrame) Check(step.consumed == 4u + step.length);
    at += step.consumed;
  }
  return 0;
}
