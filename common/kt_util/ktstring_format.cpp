// The printf-style formatter behind CKTString::Format and the trace helpers. The C
// library has no printf for UTF-16, and the programs' convention for %s depends on the
// width of the format, so strings and characters are handled here; numbers go through
// snprintf one conversion at a time.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ktreport.h"
#include "ktstring.h"
#include "ktstring_detail.h"

namespace ktstring_detail {
namespace {

// Goes through unsigned char because a plain char may be signed: byte 0xE9 must give 233, not a
// huge value that Put would refuse.
inline unsigned Code(char c) { return static_cast<unsigned char>(c); }
inline unsigned Code(char16_t c) { return c; }

// Collects the text as 16-bit units, for narrow output too. A method that fails records the reason
// and returns false; callers stop at the first false and pass Status() on. Characters appended
// before a failure stay in out_, so the text counts only when the status is kOk.
class Output {
 public:
  Output(bool narrowOutput, size_t maxChars, std::u16string& out)
      : narrowOutput_(narrowOutput), maxChars_(maxChars), out_(out) {}

  bool Put(unsigned code) {
    // This test comes before the length test, so a character that does not fit 8 bits gives
    // kBadFormat even when the text is already full.
    if (narrowOutput_ && code > 255) {
      if (code != 0x2019) {
        status_ = FormatStatus::kBadFormat;
        return false;
      }
      code = '\'';
    }
    if (out_.size() >= maxChars_) {
      status_ = FormatStatus::kTooLong;
      return false;
    }
    out_.push_back(static_cast<char16_t>(code));
    return true;
  }

  bool PutRepeated(unsigned code, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (!Put(code)) return false;
    }
    return true;
  }

  bool PutAscii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      if (!Put(Code(text[i]))) return false;
    }
    return true;
  }

  size_t Remaining() const { return maxChars_ > out_.size() ? maxChars_ - out_.size() : 0; }
  bool Fail(FormatStatus status) {
    status_ = status;
    return false;
  }
  FormatStatus Status() const { return status_; }

 private:
  bool narrowOutput_;
  size_t maxChars_;
  std::u16string& out_;
  FormatStatus status_ = FormatStatus::kOk;
};

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kLongDouble, kSize, kIntMax };

// One parsed conversion. A width or precision of -1 means none was given, which differs from 0:
// "%.0f" drops the decimals, "%f" prints six.
struct Conversion {
  bool leftAlign = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zeroPad = false;
  int width = -1;
  int precision = -1;
  Length length = Length::kNone;
  bool wideModifier = false;    // l or w in front of s/c
  bool narrowModifier = false;  // h in front of s/c
  char type = 0;
};

// Widths beyond this cannot fit any build limit; refusing them early keeps snprintf
// from padding a billion characters.
constexpr int kMaxFieldWidth = 1 << 20;

// Reads the digits at i and leaves i on the first character after them. The value stops growing
// once it passes kMaxFieldWidth, so a long run cannot overflow, yet all its digits are consumed.
// Such a number comes back as kMaxFieldWidth + 1, a width that PutNumber and PutText refuse.
// Without digits the answer is 0, so "%.f" means precision 0.
template <typename F>
int ReadNumber(const F* format, size_t& i) {
  int64_t value = 0;
  while (format[i] >= '0' && format[i] <= '9') {
    if (value <= kMaxFieldWidth) value = value * 10 + (format[i] - '0');
    ++i;
  }
  return static_cast<int>(value > kMaxFieldWidth ? kMaxFieldWidth + 1 : value);
}

// Rebuilds the conversion for snprintf with the length text of the widened argument, not the one
// in the caller's format: "%-6hd" becomes "%-6lld".
std::string NumberSpec(const Conversion& c, const char* lengthText) {
  std::string spec = "%";
  if (c.leftAlign) spec += '-';
  if (c.plus) spec += '+';
  if (c.space) spec += ' ';
  if (c.alternate) spec += '#';
  if (c.zeroPad) spec += '0';
  if (c.width >= 0) spec += std::to_string(c.width);
  if (c.precision >= 0) spec += '.' + std::to_string(c.precision);
  spec += lengthText;
  spec += c.type;
  return spec;
}

// The first snprintf only measures, the second writes into a buffer with one more char for the
// terminator, which PutAscii leaves out: 42 with "%5lld" needs 5 and gets 6. T must be the type
// that lengthText and c.type announce, since snprintf reads the value by the spec alone.
template <typename T>
bool PutNumber(Output& out, const Conversion& c, const char* lengthText, T value) {
  if (c.width > kMaxFieldWidth || c.precision > kMaxFieldWidth) return out.Fail(FormatStatus::kTooLong);
  const std::string spec = NumberSpec(c, lengthText);
  const int needed = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (needed < 0) return out.Fail(FormatStatus::kBadFormat);
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::snprintf(&text[0], text.size(), spec.c_str(), value);
  return out.PutAscii(text.data(), static_cast<size_t>(needed));
}

// The precision is tested before the character is read, so "%.4s" works on four characters without
// a terminator.
template <typename S>
size_t BoundedLength(const S* text, int precision) {
  size_t length = 0;
  while ((precision < 0 || length < static_cast<size_t>(precision)) && text[length] != 0) ++length;
  return length;
}

// Pads with spaces, even when the zero flag is set: "%6s" with "abcd" gets 2. Width and length are
// compared first because the unsigned subtraction would wrap for a text longer than the width.
template <typename S>
bool PutText(Output& out, const Conversion& c, const S* text, size_t length) {
  if (c.width > kMaxFieldWidth) return out.Fail(FormatStatus::kTooLong);
  const size_t padding = c.width > 0 && static_cast<size_t>(c.width) > length ? c.width - length : 0;
  if (!c.leftAlign && !out.PutRepeated(' ', padding)) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!out.Put(Code(text[i]))) return false;
  }
  return c.leftAlign ? out.PutRepeated(' ', padding) : true;
}

// Walks the format once and takes the arguments in the order width, precision, value. Each va_arg
// must name the type the caller passed after promotion, or the later reads go wrong as well. F
// decides how %s and %c read their argument; narrowOutput only limits which characters may be put
// out.
template <typename F>
FormatStatus FormatImpl(const F* format, va_list args, bool narrowOutput, size_t maxChars,
                        std::u16string& result) {
  constexpr bool kWideFormat = sizeof(F) == 2;
  result.clear();
  if (format == nullptr) return FormatStatus::kBadFormat;
  Output out(narrowOutput, maxChars, result);
  size_t i = 0;
  while (format[i] != 0) {
    if (format[i] != '%') {
      if (!out.Put(Code(format[i]))) return out.Status();
      ++i;
      continue;
    }
    ++i;
    // Only a percent sign directly after the first is a literal one; "%5%" reaches the type switch
    // and is a bad format.
    if (format[i] == '%') {
      if (!out.Put('%')) return out.Status();
      ++i;
      continue;
    }
    Conversion c;
    // Flags may come in any order and repeat. In "%08d" the zero is consumed here, and the width
    // read next is 8.
    for (;; ++i) {
      if (format[i] == '-') c.leftAlign = true;
      else if (format[i] == '+') c.plus = true;
      else if (format[i] == ' ') c.space = true;
      else if (format[i] == '#') c.alternate = true;
      else if (format[i] == '0') c.zeroPad = true;
      else break;
    }
    if (format[i] == '*') {
      const int value = va_arg(args, int);
      // As in printf, -8 means left-aligned with width 8. INT_MIN cannot be negated in an int, so
      // it becomes the oversized width that is refused later.
      if (value < 0) {
        c.leftAlign = true;
        c.width = value == INT_MIN ? kMaxFieldWidth + 1 : -value;
      } else {
        c.width = value;
      }
      ++i;
    } else if (format[i] >= '0' && format[i] <= '9') {
      c.width = ReadNumber(format, i);
    }
    if (format[i] == '.') {
      ++i;
      if (format[i] == '*') {
        const int value = va_arg(args, int);
        c.precision = value < 0 ? -1 : value;
        ++i;
      } else {
        c.precision = ReadNumber(format, i);
      }
    }
    switch (format[i]) {
      case 'h':
        ++i;
        // The type is not known yet, so both meanings are recorded: length is for numbers,
        // narrowModifier for characters and strings.
        c.narrowModifier = true;
        c.length = Length::kShort;
        if (format[i] == 'h') {
          c.length = Length::kChar;
          ++i;
        }
        break;
      case 'l':
        ++i;
        c.wideModifier = true;
        c.length = Length::kLong;
        if (format[i] == 'l') {
          c.length = Length::kLongLong;
          ++i;
        }
        break;
      case 'w':
        ++i;
        c.wideModifier = true;
        break;
      case 'L':
        ++i;
        c.length = Length::kLongDouble;
        break;
      case 'j':
        ++i;
        c.length = Length::kIntMax;
        break;
      case 'z':
      case 't':
        ++i;
        c.length = Length::kSize;
        break;
      case 'I':
        // The Microsoft sizes: I64, I32 and I (pointer-sized).
        if (format[i + 1] == '6' && format[i + 2] == '4') {
          c.length = Length::kLongLong;
          i += 3;
        } else if (format[i + 1] == '3' && format[i + 2] == '2') {
          c.length = Length::kNone;
          i += 3;
        } else {
          c.length = Length::kSize;
          i += 1;
        }
        break;
      default:
        break;
    }
    const unsigned type = Code(format[i]);
    // A format that ends inside a conversion, such as "50%", stops here, before ++i could step
    // over the terminator. Codes above 127 are refused before the cast, which could cut 0x0164
    // down to 0x64, the letter d.
    if (type == 0 || type > 127) return FormatStatus::kBadFormat;
    c.type = static_cast<char>(type);
    ++i;

    bool ok = true;
    switch (c.type) {
      case 'd':
      case 'i': {
        // The argument is read at its own size and then widened, so one "ll" spec serves every
        // length. char and short arrive as int and are cut back first: 200 with "%hhd" prints -56.
        long long value;
        switch (c.length) {
          case Length::kChar: value = static_cast<signed char>(va_arg(args, int)); break;
          case Length::kShort: value = static_cast<short>(va_arg(args, int)); break;
          case Length::kLong: value = va_arg(args, long); break;
          case Length::kLongLong: value = va_arg(args, long long); break;
          case Length::kSize: value = va_arg(args, ptrdiff_t); break;
          case Length::kIntMax: value = va_arg(args, intmax_t); break;
          default: value = va_arg(args, int); break;
        }
        ok = PutNumber(out, c, "ll", value);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        // Reading as unsigned before widening keeps the digits to the argument's size: a 32-bit -1
        // with "%x" prints ffffffff, not sixteen digits.
        unsigned long long value;
        switch (c.length) {
          case Length::kChar: value = static_cast<unsigned char>(va_arg(args, unsigned)); break;
          case Length::kShort: value = static_cast<unsigned short>(va_arg(args, unsigned)); break;
          case Length::kLong: value = va_arg(args, unsigned long); break;
          case Length::kLongLong: value = va_arg(args, unsigned long long); break;
          case Length::kSize: value = va_arg(args, size_t); break;
          case Length::kIntMax: value = va_arg(args, uintmax_t); break;
          default: value = va_arg(args, unsigned); break;
        }
        ok = PutNumber(out, c, "ll", value);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (c.length == Length::kLongDouble) {
          ok = PutNumber(out, c, "L", va_arg(args, long double));
        } else {
          ok = PutNumber(out, c, "", va_arg(args, double));
        }
        break;
      case 'p': {
        Conversion pointer = c;
        pointer.precision = -1;
        ok = PutNumber(out, pointer, "", va_arg(args, void*));
        break;
      }
      case 'c':
      case 'C': {
        // In a wide format %c reads a wide character and %C a narrow one; in a narrow format it is
        // the other way round. In both, h makes it narrow and l or w makes it wide. %s and %S
        // follow the same rule below.
        const bool wideArg = kWideFormat ? (c.type == 'c' ? !c.narrowModifier : c.wideModifier)
                                         : (c.type == 'c' ? c.wideModifier : !c.narrowModifier);
        // Characters of both widths arrive promoted to int. The length passed on is 1, so a zero
        // character is put out rather than ending the text.
        const int value = va_arg(args, int);
        if (wideArg) {
          const char16_t ch = static_cast<char16_t>(value);
          ok = PutText(out, c, &ch, 1);
        } else {
          const char ch = static_cast<char>(value);
          ok = PutText(out, c, &ch, 1);
        }
        break;
      }
      case 's':
      case 'S': {
        const bool wideArg = kWideFormat ? (c.type == 's' ? !c.narrowModifier : c.wideModifier)
                                         : (c.type == 's' ? c.wideModifier : !c.narrowModifier);
        if (wideArg) {
          const char16_t* text = va_arg(args, const char16_t*);
          // Width and precision apply to this text too: "%.3s" with a null pointer gives "(nu".
          if (text == nullptr) text = u"(null)";
          ok = PutText(out, c, text, BoundedLength(text, c.precision));
        } else {
          const char* text = va_arg(args, const char*);
          if (text == nullptr) text = "(null)";
          ok = PutText(out, c, text, BoundedLength(text, c.precision));
        }
        break;
      }
      default:
        // %n writes through a pointer and is never honoured; unknown types are errors.
        return FormatStatus::kBadFormat;
    }
    if (!ok) return out.Status();
  }
  return FormatStatus::kOk;
}

}  // namespace

FormatStatus FormatText(const char* format, va_list args, bool narrowOutput, size_t maxChars,
                        std::u16string& out) {
  return FormatImpl(format, args, narrowOutput, maxChars, out);
}

FormatStatus FormatText(const char16_t* format, va_list args, bool narrowOutput, size_t maxChars,
                        std::u16string& out) {
  return FormatImpl(format, args, narrowOutput, maxChars, out);
}

// Goes by length, so zero units inside the text are encoded too. A surrogate without its partner
// becomes U+FFFD instead of failing the conversion.
std::string ToUtf8(const char16_t* text, size_t length) {
  std::string utf8;
  utf8.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // ++i skips the low half just used.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    // The lead byte tells the length and each later byte carries six bits: U+00E9 becomes C3 A9,
    // U+20AC becomes E2 82 AC.
    if (code < 0x80) {
      utf8.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      utf8.push_back(static_cast<char>(0xE0 | (code >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | (code >> 18)));
      utf8.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return utf8;
}

}  // namespace ktstring_detail

// ---------------------------------------------------------------------------
// CKTString formatting. The text is built the way the programs grow it: first a
// 255-character stack buffer, then heap buffers of 512, 768, ... characters while the
// build limit allows; text that fits none of them fails.

namespace {

// The most characters a formatted text of the given character size may hold.
size_t FormatCapacity(int bytesPerChar) {
  const int64_t limit = GetStringBuildLimit();
  int64_t capacity = 0;
  // With a limit of 2048 and two bytes per character, 768 passes (769 x 2 = 1538) and 1024 does
  // not (2050), so 767 is returned. When not even 512 fits, the 255 of the stack buffer remains.
  for (int64_t candidate = 512; (candidate + 1) * bytesPerChar <= limit; candidate += 256) capacity = candidate;
  return capacity > 0 ? static_cast<size_t>(capacity - 1) : 255;
}

}  // namespace

// chars points to UTF-16 units in both modes. In narrow mode the cast to char loses nothing,
// because the formatter, run with narrowOutput, let no code above 255 through. An empty text
// counts as success.
bool CKTString::FinishFormat(int mode, const void* chars, int count) {
  if (count <= 0) {
    SetEmpty(mode);
    return true;
  }
  if (mode == kNarrow) {
    std::string narrow(static_cast<size_t>(count), '\0');
    const char16_t* wide = static_cast<const char16_t*>(chars);
    for (int i = 0; i < count; ++i) narrow[static_cast<size_t>(i)] = static_cast<char>(wide[i]);
    return AssignChars(kNarrow, narrow.data(), count);
  }
  return AssignChars(kWide, chars, count);
}

// Keeps the string's present form, narrow or wide. The string is emptied first, so a failed format
// does not leave the earlier text. The result 0 means failure or an empty text alike. The call
// uses args up; a caller that needs them again must take a va_copy before.
int CKTString::FormatV(const char* format, va_list args) {
  const int mode = mode_;
  SetEmpty(mode);
  if (format == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0;
  }
  std::u16string text;
  const auto status =
      ktstring_detail::FormatText(format, args, mode == kNarrow, FormatCapacity(BytesPerChar()), text);
  if (status != ktstring_detail::FormatStatus::kOk) return 0;
  if (!FinishFormat(mode, text.data(), static_cast<int>(text.size()))) return 0;
  return static_cast<int>(text.size());
}

// A UTF-16 format makes the string wide whatever form it had, so the 8-bit limit does not apply
// here.
int CKTString::FormatV(const char16_t* format, va_list args) {
  SetEmpty(kWide);
  if (format == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0;
  }
  std::u16string text;
  const auto status = ktstring_detail::FormatText(format, args, false, FormatCapacity(2), text);
  if (status != ktstring_detail::FormatStatus::kOk) return 0;
  if (!FinishFormat(kWide, text.data(), static_cast<int>(text.size()))) return 0;
  return static_cast<int>(text.size());
}

int CKTString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = FormatV(format, args);
  va_end(args);
  return result;
}

int CKTString::Format(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = FormatV(format, args);
  va_end(args);
  return result;
}

// The u prefix picks the UTF-16 overload, so the result is wide.
CKTString CKTString::FromInt(int value) {
  CKTString text;
  text.Format(u"%d", value);
  return text;
}

CKTString CKTString::FromFloat(double value) {
  CKTString text;
  text.Format(u"%f", value);
  return text;
}
