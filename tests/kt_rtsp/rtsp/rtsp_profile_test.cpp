/*
 * Writes RTSP profiles into a CKTMSG body, reads them back and compares the fields, with and
 * without a cipher for the texts. A profile travels as five texts, eight numbers, a blob length
 * and the blob, padded to a multiple of four bytes. Reading starts at the message's cursor, so a
 * test rewinds after writing, and whatever follows a profile shows whether Read stopped at the
 * right place. The list of local video and audio profiles is checked too, with picture sizes from
 * a fake format source.
 */
#include "rtsp_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ktmsg.h"
#include "msgcipher.h"
#include "report_capture.h"

namespace {

// Transport 0 differs from the 1 of a fresh profile, so a Read that skipped the field would show.
CRTSPProfile FullProfile() {
  CRTSPProfile profile;
  profile.m_url = "rtsp://10.0.0.7:554/live";
  profile.m_setupUrl = "rtsp://10.0.0.7:554/live/track1";
  profile.m_user = "admin";
  profile.m_password = "pw 4711";
  profile.m_name = "Front door";
  profile.m_codecKind = 2;
  profile.m_transport = 0;
  profile.m_payloadType = 96;
  profile.m_width = 1920;
  profile.m_height = 1080;
  profile.m_extra[0] = 7;
  profile.m_extra[1] = -8;
  profile.m_extra[2] = 9;
  // Five bytes need three of padding, which the round trip and the cut bodies below rely on.
  const unsigned char blob[5] = {1, 0x64, 0, 0x1F, 0xFF};
  profile.SetBlob(blob, sizeof blob);
  return profile;
}

void ExpectSameNumbersAndBlob(const CRTSPProfile& a, const CRTSPProfile& b) {
  EXPECT_EQ(a.m_codecKind, b.m_codecKind);
  EXPECT_EQ(a.m_transport, b.m_transport);
  EXPECT_EQ(a.m_payloadType, b.m_payloadType);
  EXPECT_EQ(a.m_width, b.m_width);
  EXPECT_EQ(a.m_height, b.m_height);
  EXPECT_EQ(0, std::memcmp(a.m_extra, b.m_extra, sizeof a.m_extra));
  ASSERT_EQ(a.GetBlobLength(), b.GetBlobLength());
  // An empty blob has a null pointer, which memcmp must not get.
  if (a.GetBlobLength() > 0) {
    EXPECT_EQ(0, std::memcmp(a.GetBlob(), b.GetBlob(), a.GetBlobLength()));
  }
}

// The body as little-endian words, for checking the wire layout independently.
std::vector<int32_t> Words(CKTMSG& message) {
  // A rest of less than four bytes is left out. The plain copy takes the words in the host's byte
  // order, so it needs a little-endian machine.
  std::vector<int32_t> words(message.GetLength() / 4);
  std::memcpy(words.data(), message.GetBody(), words.size() * 4);
  return words;
}

class Formats : public CWebcamFormatSource {
 public:
  explicit Formats(std::vector<std::pair<int, int>> sizes) : sizes_(std::move(sizes)) {}
  int EnumWebcamFormats() override { return static_cast<int>(sizes_.size()); }
  // at() throws on an index outside the list, so a writer that asks past the announced count fails
  // the test.
  void GetWebcamFormat(int index, int& width, int& height) override {
    width = sizes_.at(index).first;
    height = sizes_.at(index).second;
  }

 private:
  std::vector<std::pair<int, int>> sizes_;
};

}  // namespace

TEST(RTSPProfileTest, DefaultsAndPlainRoundTripWithPaddedBlob) {
  CRTSPProfile fresh;
  EXPECT_TRUE(fresh.m_url.IsEmpty());
  EXPECT_EQ(1, fresh.m_transport);
  EXPECT_EQ(0, fresh.m_codecKind);
  EXPECT_EQ(nullptr, fresh.GetBlob());

  const CRTSPProfile sent = FullProfile();
  CKTMSG message(1, 20000, 0, 0);
  ASSERT_TRUE(sent.Write(message, nullptr));
  ASSERT_TRUE(message.WriteI32(0x5A5A5A5A));  // what follows the profile stays in place
  EXPECT_EQ(0, message.GetLength() % 4);

  message.Rewind();
  CRTSPProfile got;
  // This blob must be gone after Read, replaced in both length and content.
  got.SetBlob(reinterpret_cast<const unsigned char*>("old"), 3);
  ASSERT_TRUE(got.Read(message, 0, nullptr));
  EXPECT_TRUE(got.m_url.Equals("rtsp://10.0.0.7:554/live"));
  EXPECT_TRUE(got.m_setupUrl.Equals("rtsp://10.0.0.7:554/live/track1"));
  EXPECT_TRUE(got.m_user.Equals("admin"));
  EXPECT_TRUE(got.m_password.Equals("pw 4711"));
  EXPECT_TRUE(got.m_name.Equals("Front door"));
  ExpectSameNumbersAndBlob(sent, got);
  EXPECT_EQ(0x5A5A5A5A, message.ReadI32());

  CRTSPProfile copy(got);
  ExpectSameNumbersAndBlob(got, copy);
}

TEST(RTSPProfileTest, CipheredStringsComeBackOnlyWithTheConnectionsCipher) {
  MsgCipherSettings mirror;
  // The message goes from writer to reader, so the reader's receive side has to use the key prefix
  // and SSRC of the writer's send side.
  mirror.receiveKeyPrefix = mirror.sendKeyPrefix;
  mirror.receiveSsrc = mirror.sendSsrc;
  CSRTPMsgCipher writer("panel");
  CSRTPMsgCipher reader("panel", mirror);

  const CRTSPProfile sent = FullProfile();
  CKTMSG message(1, 20000, 0, 0);
  ASSERT_TRUE(sent.Write(message, &writer));

  message.Rewind();
  CRTSPProfile got;
  ASSERT_TRUE(got.Read(message, 7, &reader));
  EXPECT_TRUE(got.m_url.Equals("rtsp://10.0.0.7:554/live"));
  EXPECT_TRUE(got.m_password.Equals("pw 4711"));
  EXPECT_TRUE(got.m_name.Equals("Front door"));
  ExpectSameNumbersAndBlob(sent, got);

  // The password never travels as plain bytes.
  const std::string body(reinterpret_cast<const char*>(message.GetBody()), message.GetLength());
  EXPECT_EQ(std::string::npos, body.find("pw 4711"));

  kttest::ReportCapture capture;
  message.Rewind();
  CRTSPProfile blind;
  // The result is left unchecked; what counts is that the numbers and the blob are still found
  // behind texts that cannot be deciphered.
  blind.Read(message, 0, nullptr);
  EXPECT_TRUE(blind.m_url.Equals("rtsp://10.0.0.7:554/live"));  // the URL goes plain
  EXPECT_FALSE(blind.m_password.Equals("pw 4711"));
  EXPECT_FALSE(blind.m_user.Equals("admin"));
  ExpectSameNumbersAndBlob(sent, blind);  // the fields after the texts stay in place
}

TEST(RTSPProfileTest, BlobLengthsAndShortBodies) {
  kttest::ReportCapture capture;
  // The numbers after the five texts, then the blob length and what follows it.
  struct Case {
    const char* name;
    int32_t blobLength;
    int blobBytesPresent;
    bool ok;
    int expectBlob;
  };
  // Lengths of zero or less mean no blob and still succeed; one beyond the body fails. 0x7FFFFFFF
  // is a length where rounding up to a multiple of four would overflow an int. The exact case has
  // 6 bytes of blob and 2 of padding.
  const Case cases[] = {
      {"zero length", 0, 0, true, 0},
      {"negative length", -5, 0, true, 0},
      {"most negative", INT32_MIN, 0, true, 0},
      {"length beyond the body", 64, 8, false, 0},
      {"huge length", 0x7FFFFFFF, 4, false, 0},
      {"exact", 6, 8, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKTMSG message(1, 20000, 0, 0);
    for (int i = 0; i < 5; ++i) message.WriteString(CKTString("x"));
    // Eight numbers: five named fields and the three extras.
    for (int i = 0; i < 8; ++i) message.WriteI32(i);
    message.WriteI32(c.blobLength);
    for (int i = 0; i < c.blobBytesPresent; ++i) message.WriteU8(static_cast<uint8_t>(i + 1));
    message.Rewind();
    CRTSPProfile got;
    // Must not survive in any case, even when Read fails.
    got.SetBlob(reinterpret_cast<const unsigned char*>("stale"), 5);
    EXPECT_EQ(c.ok, got.Read(message, 0, nullptr));
    EXPECT_EQ(c.expectBlob, got.GetBlobLength());
    EXPECT_EQ(c.expectBlob == 0, got.GetBlob() == nullptr);
  }

  // A body cut anywhere before the blob's last byte is refused and leaves no blob (the
  // blob's padding at the very end of a body is not needed).
  CKTMSG whole(1, 20000, 0, 0);
  FullProfile().Write(whole, nullptr);
  // The blob has 5 bytes and 3 of padding, so taking 3 off the length gives the end of its last
  // real byte; the loop stays below that.
  const int blobEnd = whole.GetLength() - 3;
  for (int cut = 0; cut < blobEnd; cut += 3) {
    CKTMSG part(1, 20000, 0, 0);
    part.WriteBytes(whole.GetBody(), cut);
    part.Rewind();
    CRTSPProfile got;
    EXPECT_FALSE(got.Read(part, 0, nullptr)) << cut;
    EXPECT_EQ(nullptr, got.GetBlob()) << cut;
  }
  EXPECT_FALSE(capture.LogLines().empty());
}

TEST(RTSPProfileTest, LocalStreamProfiles) {
  {
    Formats none({});
    CKTMSG message(1, 20000, 0, 0);
    ASSERT_TRUE(WriteLocalStreamProfiles(message, none));
    const std::vector<int32_t> words = Words(message);
    ASSERT_GE(words.size(), 3u);
    // The body is 0, the count of video profiles, those profiles, then 1 and one audio profile.
    // With no formats the first three words are thus 0, 0, 1, and the audio profile starts at byte
    // 12.
    EXPECT_EQ(0, words[0]);
    EXPECT_EQ(0, words[1]);
    EXPECT_EQ(1, words[2]);
    message.Rewind();
    message.Skip(12);
    CRTSPProfile audio;
    ASSERT_TRUE(audio.Read(message, 0, nullptr));
    EXPECT_TRUE(audio.m_url.Equals(":1554/streamid=1"));
    EXPECT_TRUE(audio.m_setupUrl.Equals(":1554/streamid=1"));
    EXPECT_TRUE(audio.m_name.Equals(":1554/streamid=1"));
    EXPECT_TRUE(audio.m_user.IsEmpty());
    EXPECT_TRUE(audio.m_password.IsEmpty());
    EXPECT_EQ(4, audio.m_codecKind);
    EXPECT_EQ(0, audio.m_transport);
    EXPECT_EQ(0, audio.m_width);
    EXPECT_EQ(nullptr, audio.GetBlob());
    // Nothing may follow the audio profile.
    EXPECT_EQ(message.GetLength(), message.GetCursor());
  }
  {
    Formats two({{640, 480}, {1280, 720}});
    CKTMSG message(1, 20000, 0, 0);
    ASSERT_TRUE(WriteLocalStreamProfiles(message, two));
    message.Rewind();
    EXPECT_EQ(0, message.ReadI32());
    ASSERT_EQ(2, message.ReadI32());
    const int sizes[2][2] = {{640, 480}, {1280, 720}};
    // One profile per format, in the source's order, both with the same URL.
    for (const auto& size : sizes) {
      CRTSPProfile video;
      ASSERT_TRUE(video.Read(message, 0, nullptr));
      EXPECT_TRUE(video.m_url.Equals(":1554/streamid=0"));
      EXPECT_EQ(3, video.m_codecKind);
      EXPECT_EQ(0, video.m_transport);
      EXPECT_EQ(size[0], video.m_width);
      EXPECT_EQ(size[1], video.m_height);
    }
    EXPECT_EQ(1, message.ReadI32());
    CRTSPProfile audio;
    ASSERT_TRUE(audio.Read(message, 0, nullptr));
    EXPECT_EQ(4, audio.m_codecKind);
  }
}
