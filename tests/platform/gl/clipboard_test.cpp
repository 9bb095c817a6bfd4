// The clipboard's boundary between our UTF-16 and SDL's UTF-8, and the clipboard itself on
// SDL's video system (the offscreen driver's in-process clipboard without a display).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "clipboard.h"

namespace {

TEST(ClipboardTest, ConversionsKeepTextAndReplaceWhatIsNotText) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } both[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : both) {
    EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16);
  }
  // Unpaired surrogates (high alone, low alone, high at the end) become U+FFFD.
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string{0xD800, u'a'}), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string{u'a', 0xDBFF}), "a\xEF\xBF\xBD");
  // Malformed UTF-8: a stray continuation, a cut sequence, an overlong form, an encoded
  // surrogate and a value beyond U+10FFFF.
  EXPECT_EQ(platform::Utf8ToUtf16("\x80x"), u"\uFFFDx");
  EXPECT_EQ(platform::Utf8ToUtf16("\xE2\x82"), u"\uFFFD");
  EXPECT_EQ(platform::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD");
  EXPECT_EQ(platform::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");
  EXPECT_EQ(platform::Utf8ToUtf16("\xF4\x90\x80\x80"), u"\uFFFD");
  EXPECT_EQ(platform::Utf8ToUtf16("\xE2\x82x"), u"\uFFFDx");
}

TEST(ClipboardTest, TextRoundTripsThroughTheVideoSystemsClipboard) {
  // Without the video system nothing is placed or read.
  std::u16string text;
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    EXPECT_FALSE(platform::SetClipboardText(u"x"));
    EXPECT_FALSE(platform::GetClipboardText(&text));
  }
  if (std::getenv("DISPLAY") == nullptr) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  ASSERT_TRUE(platform::SetClipboardText(u"caf\u00e9 \U0001F600"));
  ASSERT_TRUE(platform::GetClipboardText(&text));
  EXPECT_EQ(text, u"caf\u00e9 \U0001F600");
  platform::SetTextCursor(true);
  platform::SetTextCursor(false);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
