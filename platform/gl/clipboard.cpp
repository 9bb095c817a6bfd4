/*
 * Carries text between UTF-16 strings and SDL's UTF-8 clipboard, and switches the mouse cursor
 * between arrow and I-beam. The two converters do not fail on malformed input but put U+FFFD in
 * its place. The clipboard and cursor functions first check that SDL's video subsystem is running
 * and otherwise do nothing.
 */
#include "clipboard.h"

#include <SDL.h>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Appends one code point in one to four bytes; U+20AC becomes E2 82 AC. Surrogates are not checked
// for here, so the caller must have replaced them.
void PutUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void PutUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    // What is left fits in 20 bits, ten for each half: U+1F600 leaves 0xF600, giving D83D and
    // DE00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

// SDL keeps one cursor of each kind for the process.
SDL_Cursor* CursorOf(bool ibeam) {
  static SDL_Cursor* cursors[2] = {nullptr, nullptr};
  SDL_Cursor*& cursor = cursors[ibeam ? 1 : 0];
  // A failed creation leaves the pointer null, so the next call tries again.
  if (cursor == nullptr) {
    cursor = SDL_CreateSystemCursor(ibeam ? SDL_SYSTEM_CURSOR_IBEAM : SDL_SYSTEM_CURSOR_ARROW);
  }
  return cursor;
}

}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      PutUtf8(0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00), &out);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      PutUtf8(kReplacement, &out);
    } else {
      PutUtf8(u, &out);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t c = 0;
    // The smallest value that needs this many bytes; it rejects overlong forms such as C0 80,
    // which decodes to 0, below 0x80.
    char32_t least = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, c = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, c = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, c = b & 0x07, least = 0x10000;
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra); ++j) {
      if (i + j >= text.size()) break;
      const unsigned char next = static_cast<unsigned char>(text[i + j]);
      if ((next & 0xC0) != 0x80) break;
      c = (c << 6) | (next & 0x3F);
    }
    // j is the number of bytes used up. For E2 82 41 it stops at 2, so one U+FFFD replaces the
    // first two bytes and 41 is then read as 'A'.
    if (j <= static_cast<size_t>(extra) || c < least || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(static_cast<char16_t>(kReplacement));
      i += j;
      continue;
    }
    PutUtf16(c, &out);
    i += j;
  }
  return out;
}

bool SetClipboardText(const std::u16string& text) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  // SDL takes a null-terminated string, so text after an embedded U+0000 does not reach the
  // clipboard.
  return SDL_SetClipboardText(Utf16ToUtf8(text).c_str()) == 0;
}

bool GetClipboardText(std::u16string* text) {
  if (text == nullptr || SDL_WasInit(SDL_INIT_VIDEO) == 0 || !SDL_HasClipboardText()) return false;
  char* utf8 = SDL_GetClipboardText();
  if (utf8 == nullptr) return false;
  *text = Utf8ToUtf16(utf8);
  // SDL allocated the string for the caller, who must release it with SDL_free.
  SDL_free(utf8);
  return true;
}

void SetTextCursor(bool ibeam) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  if (SDL_Cursor* cursor = CursorOf(ibeam)) SDL_SetCursor(cursor);
}

}  // namespace platform
