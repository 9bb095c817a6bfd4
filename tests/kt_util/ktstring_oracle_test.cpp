// Conversions checked against tools/oracles/text_oracle.py (Python codecs and urllib, plus
// the programs' lenient rules written independently there).
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ktstring.h"
#include "test_support.h"

namespace {

// An empty string becomes "-" so that it still fills a visible line. The oracle has to print the
// same mark for an empty result, as the two texts are compared directly.
std::string HexOf(const std::string& bytes) {
  return bytes.empty() ? "-" : kttest::ToHex(bytes.data(), bytes.size());
}

// Writes each unit low byte first, so U+4E2D gives 2D 4E. Reading through GetAt also covers ASCII
// text that a conversion left narrow: its high bytes are simply zero.
std::string HexOfUnits(const CKTString& s) {
  std::string bytes;
  for (int i = 0; i < s.GetLength(); ++i) {
    const int unit = s.GetAt(i);
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return HexOf(bytes);
}

// Keeps one byte per character, so it suits narrow results only; the cast would drop the upper
// half of a wide unit.
std::string HexOfBytes(const CKTString& s) {
  std::string bytes;
  for (int i = 0; i < s.GetLength(); ++i) bytes.push_back(static_cast<char>(s.GetAt(i)));
  return HexOf(bytes);
}

// Sends the whole batch to one Python run, one hex line per input, and relies on the answers
// coming back in the same order. The checks here are EXPECT because ASSERT cannot be used in a
// function that returns a value; callers must therefore compare the sizes before they index the
// result.
std::vector<std::string> OracleLines(const std::vector<std::string>& inputs, const std::string& mode,
                                     const std::string& flags = "0") {
  std::string input;
  // Hex keeps raw bytes such as a newline, which the Latin-1 inputs can contain, from splitting a
  // line.
  for (const std::string& line : inputs) input += HexOf(line) + "\n";
  bool ok = false;
  const std::string output = kttest::RunPythonWithInput("tools/oracles/text_oracle.py", {mode, flags}, input, &ok);
  EXPECT_TRUE(ok) << output;
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  EXPECT_EQ(inputs.size(), lines.size());
  return lines;
}

// Random byte strings biased towards UTF-8 lead and continuation bytes, ends included.
std::vector<std::string> RandomUtf8ishInputs() {
  std::mt19937 random(1101);
  // Zero is left out because the inputs reach CKTString through c_str(), which would end the text
  // there.
  const unsigned char alphabet[] = {'a', 'Z', '%', '+', 0x7F, 0x80, 0x99, 0xBF, 0xC0, 0xC3,
                                    0xDF, 0xE0, 0xE2, 0xEF, 0xF0, 0xF4, 0xFF, 0xA9, 0x01, '4'};
  std::vector<std::string> inputs = {"caf\xc3\xa9", "\xe2\x80\x99", "\x80", "\xf0", "a\xc3", "a\xe2\x80",
                                     "\xe4\xb8\xad\xe6\x96\x87", "\xc0\x80x"};
  for (int n = 0; n < 300; ++n) {
    std::string bytes;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) bytes.push_back(static_cast<char>(alphabet[random() % sizeof alphabet]));
    inputs.push_back(bytes);
  }
  return inputs;
}

TEST(StringOracleTest, DecodeUtf8MatchesTheIndependentDecoder) {
  const std::vector<std::string> inputs = RandomUtf8ishInputs();
  const std::vector<std::string> expected = OracleLines(inputs, "utf8decode");
  ASSERT_EQ(inputs.size(), expected.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    CKTString s(inputs[i].c_str());
    // Malformed sequences must not make the call fail; how they decode is settled by the
    // comparison with the oracle.
    ASSERT_TRUE(s.DecodeUTF8());
    EXPECT_EQ(expected[i], HexOfUnits(s)) << "input " << HexOf(inputs[i]);
  }
}

TEST(StringOracleTest, EncodeUtf8AndWideningMatchCodecs) {
  std::mt19937 random(1107);
  // U+07FF is the last code point with two UTF-8 bytes and U+0800 the first with three. The lone
  // surrogate is built from a number because a string literal cannot name it.
  std::vector<std::u16string> texts = {u"\u00e9", u"\u4e2d\u6587", u"\u07ff\u0800\uffff", std::u16string(1, static_cast<char16_t>(0xD800))};
  for (int n = 0; n < 200; ++n) {
    std::u16string text;
    const int length = 1 + static_cast<int>(random() % 8);
    const unsigned ranges[] = {0x80, 0x100, 0x800, 0x10000};
    // Picking a range first gives short encodings a fair share. With range 0x80 the result is 1 +
    // (0 to 126), that is 1 to 127, so a zero never cuts the text short.
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(1 + random() % (ranges[random() % 4] - 1)));
    texts.push_back(text);
  }
  std::vector<std::string> unitInputs;
  for (const std::u16string& text : texts) {
    std::string bytes;
    for (char16_t unit : text) {
      // The byte order must match HexOfUnits, low byte first, since the oracle reads this layout.
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    unitInputs.push_back(bytes);
  }
  const std::vector<std::string> expected = OracleLines(unitInputs, "utf8encode");
  ASSERT_EQ(texts.size(), expected.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    CKTString s(texts[i].c_str());
    ASSERT_TRUE(s.EncodeUTF8());
    EXPECT_EQ(expected[i], HexOfBytes(s)) << "text " << i;
  }

  std::vector<std::string> latin;
  for (int n = 0; n < 50; ++n) {
    std::string bytes;
    for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<char>(1 + random() % 255));
    latin.push_back(bytes);
  }
  const std::vector<std::string> widened = OracleLines(latin, "latin1");
  ASSERT_EQ(latin.size(), widened.size());
  for (size_t i = 0; i < latin.size(); ++i) {
    CKTString s(latin[i].c_str());
    ASSERT_TRUE(s.MakeWide());
    EXPECT_EQ(widened[i], HexOfUnits(s));
    // Every unit came from a single byte, so narrowing must succeed and restore the input exactly.
    ASSERT_TRUE(s.ConvertToLatin1());
    EXPECT_EQ(HexOf(latin[i]), HexOfBytes(s)) << "round trip";
  }
}

TEST(StringOracleTest, UrlDecodeMatchesUrllibAndTheRuntimeHexRule) {
  // These inputs mix complete escapes with cut-off ones and with signs or an x where a hex digit
  // belongs, the spots where lenient parsers differ.
  std::vector<std::string> inputs = {"a+b", "%41%42", "%e9", "%u4E2D", "%U00e9x", "%4", "%", "50%",
                                     "%G1", "%-1", "%0x", "%u12G4", "%u0x12", "%uFFFF%u", "+%2B+"};
  std::mt19937 random(1144);
  const char alphabet[] = "ab+%0x9AfFuU-G";
  for (int n = 0; n < 300; ++n) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 10);
    // The - 1 leaves out the terminator of the literal, which would otherwise end some inputs
    // early.
    for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % (sizeof alphabet - 1)]);
    inputs.push_back(text);
  }
  // With flags 0 a plus becomes a space, with 1 it stays; the oracle gets the same value as text.
  for (int flags : {0, 1}) {
    const std::vector<std::string> expected = OracleLines(inputs, "urldecode", std::to_string(flags));
    ASSERT_EQ(inputs.size(), expected.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
      CKTString s(inputs[i].c_str());
      ASSERT_TRUE(s.URLDecode(flags));
      // The result is wide even for plain ASCII, unlike DecodeUTF8, which can leave such text
      // narrow.
      EXPECT_TRUE(s.IsWide());
      EXPECT_EQ(expected[i], HexOfUnits(s)) << "input '" << inputs[i] << "' flags " << flags;
    }
  }
}

}  // namespace
