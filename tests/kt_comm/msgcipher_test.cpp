/*
 * Encrypts and decrypts message texts as SRTP packets and checks them byte for byte, against a
 * second cipher with mirrored settings, and against a Python tool that plays the controller.
 * Sending and receiving use separate key prefixes and SSRCs, so a packet is readable only by a
 * cipher whose receive settings match the sender's. A cipher numbers the packets it sends and
 * refuses one it has already received, so the order of calls inside a test matters. The fixture
 * replaces the clock, which makes header timestamps predictable.
 */
#include "msgcipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ktmsg.h"
#include "report_capture.h"
#include "ktstring.h"
#include "test_support.h"
#include "tick_clock.h"

namespace {

const char kTool[] = "tools/oracles/msg_cipher_tool.py";
const char* const kBackends[] = {"own", "libsrtp"};

// A clock that stands still until a test sets now or something calls Sleep, which advances it at
// once without waiting.
class FixedTicks : public platform::TickSource {
 public:
  uint32_t now = 1000;
  uint32_t TickCount() override { return now; }
  // Widened before multiplying, because a 32-bit product would wrap once now passed 429,496.
  int64_t PerfCounter() override { return int64_t{now} * 10000; }
  int64_t PerfFrequency() override { return platform::kSystemPerfFrequency; }
  void Sleep(uint32_t milliseconds) override { now += milliseconds; }
};

class MsgCipherTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetTickSource(&ticks_); }
  // The installed source is a member of the fixture, so it has to be withdrawn before the fixture
  // is destroyed.
  void TearDown() override { platform::SetTickSource(nullptr); }
  FixedTicks ticks_;
};

// Returns the packet, or an empty vector when the cipher refuses. The two cannot be confused,
// since even an empty text gives 22 bytes. The 32 spare bytes cover that overhead.
std::vector<unsigned char> Encrypt(CSRTPMsgCipher& cipher, const std::string& plain) {
  std::vector<unsigned char> out(plain.size() + 32);
  const int n = cipher.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size()), out.data(),
                               static_cast<int>(out.size()));
  out.resize(n > 0 ? n : 0);
  return out;
}

// The settings of a peer that reads what a cipher of the default settings sends.
MsgCipherSettings MirrorOfSender() {
  MsgCipherSettings mirror;
  // Only the receive side is changed. The send side keeps its defaults, so a mirror serves for
  // reading and not as a full opposite end.
  mirror.receiveKeyPrefix = mirror.sendKeyPrefix;
  mirror.receiveSsrc = mirror.sendSsrc;
  return mirror;
}

// Keeps empty lines but adds none after a final newline: "a\n\nb\n" gives "a", "" and "b". The
// empty lines matter because an empty text deciphers to one.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos
                                                                 : end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Low byte first, so U+263A becomes "3a26".
std::string Utf16LeHex(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return kttest::ToHex(bytes.data(), bytes.size());
}

}  // namespace

TEST_F(MsgCipherTest, HeaderCarriesSequenceTimestampAndSsrc) {
  CSRTPMsgCipher cipher("panel");
  ticks_.now = 1250;
  const std::vector<unsigned char> first = Encrypt(cipher, "abc");
  ASSERT_EQ(first.size(), 3u + 22u);
  // After the two fixed bytes 80 37 come sequence 0000, timestamp 000000fa and SSRC 0000ceaf. The
  // timestamp is 250: the clock read 1000 when the cipher was built and 1250 when it encrypted.
  EXPECT_EQ(kttest::ToHex(first.data(), 12), "80370000000000fa0000ceaf");

  // A refused text leaves the sequence where it was.
  EXPECT_TRUE(Encrypt(cipher, std::string(1025, 'x')).empty());
  unsigned char small[40];
  // Ten characters need 10 + 22 bytes, so a stated capacity of 31 is one short. The array itself
  // holds 40, which shows that the refusal rests on the size passed in.
  EXPECT_EQ(cipher.Encrypt(reinterpret_cast<const unsigned char*>("abcdefghij"), 10, small,
                            10 + 21),
            0);
  EXPECT_EQ(cipher.GetNextSequence(), 1);

  const std::vector<unsigned char> second = Encrypt(cipher, std::string(1024, 'y'));
  ASSERT_EQ(second.size(), 1024u + 22u);
  EXPECT_EQ(kttest::ToHex(second.data(), 4), "80370001");
}

TEST_F(MsgCipherTest, EmptyNarrowTextIsAHeaderAndTagBlob) {
  CSRTPMsgCipher cipher("panel");
  CKTMSG message(1, 100, 0, 0);
  ASSERT_TRUE(cipher.WriteEncrypted(message, CKTString("")));
  // An empty text still makes a 22-byte packet. The field pads it to 24, a multiple of four, and
  // puts a 4-byte head in front.
  ASSERT_EQ(message.GetLength(), 4 + 24);
  // The head is little-endian: the low three bytes give the unpadded length, 0x16 or 22, and the
  // top byte gives the character width, 8.
  EXPECT_EQ(kttest::ToHex(message.GetBody(), 4), "16000008");

  // A text over 1024 bytes keeps its field as an empty blob, logs only its length, and
  // still answers true: false would make the caller add the text as a plain field.
  CKTString tooLong(std::u16string(513, u'w').c_str());
  std::string logged;
  {
    kttest::ReportCapture capture;
    EXPECT_TRUE(cipher.WriteEncrypted(message, tooLong));
    for (const std::string& line : capture.LogLines()) logged += line;
  }
  EXPECT_NE(logged.find("1026 bytes"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("www"), std::string::npos) << "never the text";
  // The first field fills bytes 0 to 27, so this head starts at 28. Its length is zero and its top
  // byte 0x88 marks wide text, where a narrow field has 0x08.
  EXPECT_EQ(kttest::ToHex(message.GetBody() + 28, 4), "00000088");
  EXPECT_EQ(message.GetLength(), 28 + 4);
  CKTString narrowTooLong(std::string(1025, 'n').c_str());
  EXPECT_TRUE(cipher.WriteEncrypted(message, narrowTooLong));
  EXPECT_EQ(kttest::ToHex(message.GetBody() + 32, 4), "00000008");
  EXPECT_EQ(message.GetLength(), 32 + 4);
}

TEST_F(MsgCipherTest, NamesEqualInTheirFirstCharacterShareKeys) {
  CSRTPMsgCipher sender("Kitchen panel");
  CSRTPMsgCipher sameFirst("K", MirrorOfSender());
  CSRTPMsgCipher otherFirst("kitchen panel", MirrorOfSender());
  const std::vector<unsigned char> blob = Encrypt(sender, "secret");
  CKTString text;
  // Only the first character of the name enters the keys, and its case counts: "K" matches
  // "Kitchen panel" while "kitchen panel" does not.
  EXPECT_FALSE(otherFirst.Decrypt(blob.data(), static_cast<int>(blob.size()), 8, text));
  ASSERT_TRUE(sameFirst.Decrypt(blob.data(), static_cast<int>(blob.size()), 8, text));
  EXPECT_TRUE(text.Equals("secret"));
  EXPECT_FALSE(text.IsWide());
}

TEST_F(MsgCipherTest, RefusedBlobsLeaveTheTargetUnchanged) {
  CSRTPMsgCipher sender("n");
  CSRTPMsgCipher receiver("n", MirrorOfSender());
  const std::vector<unsigned char> blob = Encrypt(sender, "pin 1234");
  struct Case {
    std::vector<unsigned char> bytes;
    int width;
    const char* why;
  };
  std::vector<unsigned char> tag = blob;
  tag.back() ^= 0x01;
  std::vector<unsigned char> payload = blob;
  // The header takes bytes 0 to 11, so byte 12 is the first of the encrypted text.
  payload[12] ^= 0x01;
  const Case cases[] = {
      {tag, 8, "altered tag"},
      {payload, 8, "altered payload"},
      {std::vector<unsigned char>(blob.begin(), blob.end() - 1), 8, "cut short"},
      {std::vector<unsigned char>(5, 0x80), 8, "shorter than a header"},
      {std::vector<unsigned char>(10001, 0x80), 8, "over the SRTP packet limit"},
      {blob, 12, "unknown character width"},
  };
  // One receiver takes all the bad inputs and must still accept the genuine packet afterwards. A
  // refusal therefore may not mark the packet as received, not even for the unknown width, where
  // the bytes themselves are intact.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CKTString target("unchanged");
    EXPECT_FALSE(receiver.Decrypt(c.bytes.data(), static_cast<int>(c.bytes.size()), c.width,
                                  target));
    EXPECT_TRUE(target.Equals("unchanged"));
  }
  CKTString target;
  ASSERT_TRUE(receiver.Decrypt(blob.data(), static_cast<int>(blob.size()), 8, target));
  EXPECT_TRUE(target.Equals("pin 1234"));
  CKTString replayed("unchanged");
  // The same bytes were accepted a moment ago, so this refusal comes from the replay check.
  EXPECT_FALSE(receiver.Decrypt(blob.data(), static_cast<int>(blob.size()), 8, replayed));
  EXPECT_TRUE(replayed.Equals("unchanged"));
}

// Fields our cipher writes are read by the controller's code, both SRTP back ends.
TEST_F(MsgCipherTest, ControllerDeciphersOurFields) {
  const std::u16string wide = u"Gr\u00fc\u00dfe \u263a";
  const std::string longNarrow(1024, 'L');
  for (const char* backend : kBackends) {
    SCOPED_TRACE(backend);
    CSRTPMsgCipher cipher("living room");
    // A braced list is evaluated left to right, so these packets reliably get sequence numbers 0,
    // 1 and 2.
    std::vector<std::vector<unsigned char>> narrowBlobs = {
        Encrypt(cipher, "hello"), Encrypt(cipher, ""), Encrypt(cipher, longNarrow)};
    CKTMSG message(1, 200, 0, 0);
    ASSERT_TRUE(cipher.WriteEncrypted(message, CKTString(wide.c_str())));

    std::string narrowInput;
    for (const auto& blob : narrowBlobs) {
      narrowInput += kttest::ToHex(blob.data(), blob.size()) + "\n";
    }
    bool ok = false;
    const std::string narrowOut = kttest::RunPythonWithInput(
        kTool, {"decipher", backend, "living room", "8"}, narrowInput, &ok);
    ASSERT_TRUE(ok);
    const std::vector<std::string> lines = SplitLines(narrowOut);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kttest::ToHex("hello", 5));
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], kttest::ToHex(longNarrow.data(), longNarrow.size()));

    // The wide field is the fourth packet of the same send direction.
    const int blobBytes = static_cast<int>(message.GetLength()) - 4;
    const unsigned char* field = message.GetBody();
    EXPECT_EQ(field[3], 0x88);
    const std::string wideBlob = kttest::ToHex(field + 4, static_cast<size_t>(blobBytes));
    // The tool starts afresh on each run, so the three narrow packets are sent again to bring it
    // up to the fourth. Width 16 applies to the whole run, which is why only the last line is
    // compared.
    const std::string wideOut = kttest::RunPythonWithInput(
        kTool, {"decipher", backend, "living room", "16"},
        narrowInput + wideBlob.substr(0, 2 * (wide.size() * 2 + 22)) + "\n", &ok);
    ASSERT_TRUE(ok);
    const std::vector<std::string> wideLines = SplitLines(wideOut);
    ASSERT_EQ(wideLines.size(), 4u);
    EXPECT_EQ(wideLines[3], Utf16LeHex(wide));
  }
}

// Fields the controller writes are read by our cipher, directly and through ReadString.
TEST_F(MsgCipherTest, WeDecipherControllerFields) {
  const std::u16string wide = u"\u00c5se \u4e2d";
  struct Field {
    std::string payloadHex;
    int width;
  };
  const Field fields[] = {
      {kttest::ToHex("narrow \xe9", 8), 8},
      {Utf16LeHex(wide), 16},
      {"", 8},
      {"414243", 16},  // an odd byte count gives one character, the last byte dropped
      {std::string(2048, '6'), 8},
  };
  for (const char* backend : kBackends) {
    SCOPED_TRACE(backend);
    std::string input;
    for (const Field& f : fields) {
      input += f.payloadHex + "\n";
    }
    bool ok = false;
    const std::vector<std::string> blobs = SplitLines(
        kttest::RunPythonWithInput(kTool, {"encipher", backend, "hall"}, input, &ok));
    ASSERT_TRUE(ok);
    ASSERT_EQ(blobs.size(), 5u);

    CSRTPMsgCipher cipher("hall");
    CKTMSG message(1, 300, 0, 0);
    // The packets go into one message in the order the tool made them, and the reads below follow
    // that same order.
    for (size_t i = 0; i < blobs.size(); ++i) {
      const std::vector<unsigned char> blob = kttest::FromHex(blobs[i]);
      ASSERT_TRUE(message.WriteCipherBlob(blob.data(), static_cast<int>(blob.size()),
                                          fields[i].width));
    }
    message.Rewind();
    CKTString text;
    ASSERT_TRUE(message.ReadString(text, &cipher));
    EXPECT_TRUE(text.IsSecret()) << "a deciphered text is wiped when freed";
    EXPECT_TRUE(text.Equals("narrow \xe9"));
    EXPECT_FALSE(text.IsWide());
    ASSERT_TRUE(message.ReadString(text, &cipher));
    EXPECT_TRUE(text.IsWide());
    EXPECT_TRUE(text.Equals(wide.c_str()));
    ASSERT_TRUE(message.ReadString(text, &cipher));
    // The same text object still held the wide string, so an empty field has to replace the old
    // contents and not just leave them.
    EXPECT_EQ(text.GetLength(), 0);
    ASSERT_TRUE(message.ReadString(text, &cipher));
    // The bytes 41 42 form one little-endian character, 0x4241; the leftover 43 is dropped.
    EXPECT_TRUE(text.Equals(u"\u4241"));
    ASSERT_TRUE(message.ReadString(text, &cipher));
    // The 2048 hex digits stand for 1024 bytes, the same length as the longest text the sending
    // side accepts.
    EXPECT_EQ(text.GetLength(), 1024);

    // Our own send key cannot read them: the directions differ.
    CSRTPMsgCipher wrongDirection("hall", MirrorOfSender());
    const std::vector<unsigned char> first = kttest::FromHex(blobs[0]);
    CKTString unread("unchanged");
    EXPECT_FALSE(wrongDirection.Decrypt(first.data(), static_cast<int>(first.size()), 8, unread));
    EXPECT_TRUE(unread.Equals("unchanged"));
  }
}

// The controller's back ends agree with RFC 3711's known answers and with each other.
TEST(MsgCipherControllerSide, PythonReferencePassesItsOwnTests) {
  bool ok = false;
  // Runs the Python side's own test script and shows its output on failure. The exchanges above
  // lean on that code as their reference, so a failure here casts doubt on their results too.
  const std::string output = kttest::RunPython("tools/peers/controller/test_msg_cipher.py", {}, &ok);
  EXPECT_TRUE(ok) << output;
}
