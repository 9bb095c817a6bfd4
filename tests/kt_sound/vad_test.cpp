// The voice-activity detector through the prototypes beside the echo canceller's: mode set
// after Init, 10, 20 and 30 ms frames at 16 kHz judged (others refused with -1), espeak-ng
// speech found voiced and silence not.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "sound_test_util.h"
#include "test_support.h"
#include "webrtc_ec.h"

TEST(VoiceActivity, SpeechIsVoiceSilenceIsNotOtherFrameSizesAreRefused) {
  void* vad = WebRtcVad_Create();
  ASSERT_NE(vad, nullptr);
  ASSERT_EQ(WebRtcVad_Init(vad), 0);
  ASSERT_EQ(WebRtcVad_set_mode(vad, 3), 0);
  EXPECT_NE(WebRtcVad_set_mode(vad, 7), 0) << "modes are 0 to 3";
  // 480 samples are 30 ms at 16 kHz, the longest frame accepted here.
  const std::vector<int16_t> silence(480, 0);
  for (size_t n : {160u, 320u, 480u}) EXPECT_EQ(WebRtcVad_Process(vad, 16000, silence.data(), n), 0) << n;
  for (size_t n : {0u, 100u, 161u, 640u}) EXPECT_EQ(WebRtcVad_Process(vad, 16000, silence.data(), n), -1) << n;

  kttest::TempDir work;
  soundtest::Tool("fixtures/speech.py", {work.File("speech.raw"), "16000", "Open the garage door please"});
  std::ifstream in(work.File("speech.raw"), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd last byte is dropped, and the copy below takes the samples in the machine's byte order.
  std::vector<int16_t> speech(bytes.size() / 2);
  ASSERT_GT(speech.size(), 16000u) << "espeak-ng (package espeak-ng) said nothing";
  std::memcpy(speech.data(), bytes.data(), speech.size() * 2);
  int voiced = 0, frames = 0;
  // Steps through whole 20 ms frames and leaves out a shorter tail: 16100 samples give 50 frames
  // and 100 samples unused.
  for (size_t at = 0; at + 320 <= speech.size(); at += 320, ++frames) {
    // Comparing with 1 keeps an error return of -1 from lowering the count.
    voiced += WebRtcVad_Process(vad, 16000, speech.data() + at, 320) == 1;
  }
  // The pauses in speech need not be voiced, so just over a third is enough: of 50 frames, at
  // least 17.
  EXPECT_GT(voiced, frames / 3) << voiced << " of " << frames;
  WebRtcVad_Free(vad);
}
