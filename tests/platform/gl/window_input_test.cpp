// The input table of the window layer: SDL events (made here, as SDL delivers them) become
// Win32 mouse messages, wheel steps, virtual keys and UTF-16 characters; and the shared
// shutdown lock against util-linux's flock holding it as the other program.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "named_lock.h"
#include "window_events.h"
#include "window_input_table.h"

namespace {

using platform::WindowEvent;
using platform::WindowEventKind;

class WindowInputTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetInputState(); }
  void TearDown() override { platform::ResetInputState(); }

  WindowEvent Translate(const SDL_Event& e) {
    WindowEvent out;
    EXPECT_TRUE(platform::TranslateInputEvent(e, &out));
    return out;
  }
  static SDL_Event Button(bool down, uint8_t button, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return e;
  }
  static SDL_Event Key(bool down, SDL_Keycode sym, uint16_t mod = 0) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
  }
  static SDL_Event Wheel(float notches) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseY = notches;
    e.wheel.y = static_cast<int>(notches);
    return e;
  }
};

TEST_F(WindowInputTest, MouseMessagesKeyFlagsAndWords) {
  WindowEvent down = Translate(Button(true, SDL_BUTTON_LEFT, 10, 20));
  EXPECT_EQ(down.kind, WindowEventKind::kMouse);
  EXPECT_EQ(down.message, 0x201u);
  EXPECT_EQ(down.keyFlags, 0x1u);
  EXPECT_EQ(down.x, 10);
  EXPECT_EQ(down.y, 20);
  // A second button while the first is held: both bits, as Win32 reports them.
  WindowEvent right = Translate(Button(true, SDL_BUTTON_RIGHT, 10, 20));
  EXPECT_EQ(right.message, 0x204u);
  EXPECT_EQ(right.keyFlags, 0x3u);
  WindowEvent middle = Translate(Button(true, SDL_BUTTON_MIDDLE, 10, 20));
  EXPECT_EQ(middle.keyFlags, 0x13u);
  EXPECT_EQ(Translate(Button(false, SDL_BUTTON_MIDDLE, 1, 1)).keyFlags, 0x3u);
  WindowEvent rightUp = Translate(Button(false, SDL_BUTTON_RIGHT, 1, 1));
  EXPECT_EQ(rightUp.message, 0x205u);
  EXPECT_EQ(rightUp.keyFlags, 0x1u);
  WindowEvent up = Translate(Button(false, SDL_BUTTON_LEFT, -3, 5));
  EXPECT_EQ(up.message, 0x202u);
  EXPECT_EQ(up.keyFlags, 0x0u);
  // Outside the window while captured: unsigned 16-bit words, as Win32 packs them.
  EXPECT_EQ(up.x, 65533);

  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.x = 7;
  move.motion.y = 8;
  move.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_RMASK;
  WindowEvent moved = Translate(move);
  EXPECT_EQ(moved.message, 0x200u);
  EXPECT_EQ(moved.keyFlags, 0x3u);
}

TEST_F(WindowInputTest, WheelCountsWholeNotchesAndKeepsFineScrolling) {
  WindowEvent one = Translate(Wheel(1.0f));
  EXPECT_EQ(one.kind, WindowEventKind::kWheel);
  EXPECT_EQ(one.steps, 1);
  EXPECT_EQ(Translate(Wheel(-2.0f)).steps, -2);
  // Under a notch: nothing yet; the second half makes one step.
  EXPECT_EQ(Translate(Wheel(0.5f)).kind, WindowEventKind::kOther);
  WindowEvent joined = Translate(Wheel(0.5f));
  EXPECT_EQ(joined.kind, WindowEventKind::kWheel);
  EXPECT_EQ(joined.steps, 1);
  // 2.5 notches: two steps now, the half kept.
  EXPECT_EQ(Translate(Wheel(2.5f)).steps, 2);
  EXPECT_EQ(Translate(Wheel(0.5f)).steps, 1);
}

TEST_F(WindowInputTest, KeysAreVirtualKeysAndSomeGiveCharacters) {
  struct Case {
    SDL_Keycode sym;
    uint16_t mod;
    uint32_t vk;
    int character;  // derived character, 0 = none
  } cases[] = {
      {SDLK_a, 0, 'A', 0},           {SDLK_q, KMOD_LCTRL, 'Q', 17},
      {SDLK_a, KMOD_RCTRL, 'A', 1},  {SDLK_z, KMOD_LCTRL, 'Z', 26},
      {SDLK_RETURN, 0, 13, 13},      {SDLK_BACKSPACE, 0, 8, 8},
      {SDLK_TAB, KMOD_LSHIFT, 9, 9}, {SDLK_ESCAPE, 0, 27, 27},
      {SDLK_UP, 0, 0x26, 0},         {SDLK_DOWN, 0, 0x28, 0},
      {SDLK_F5, 0, 0x74, 0},         {SDLK_7, 0, '7', 0},
      {SDLK_DELETE, 0, 0x2E, 0},     {SDLK_LCTRL, KMOD_LCTRL, 0x11, 0},
      // AltGr with Ctrl (as X11 reports it) derives no control character.
      {SDLK_q, KMOD_LCTRL | KMOD_RALT, 'Q', 0},
  };
  for (const Case& c : cases) {
    WindowEvent key = Translate(Key(true, c.sym, c.mod));
    EXPECT_EQ(key.kind, WindowEventKind::kKeyDown);
    EXPECT_EQ(key.key, c.vk) << c.sym;
    WindowEvent pending;
    const bool hasChar = platform::TakePendingInput(&pending);
    EXPECT_EQ(hasChar, c.character != 0) << c.sym;
    if (hasChar) {
      EXPECT_EQ(pending.kind, WindowEventKind::kChar);
      ASSERT_EQ(pending.textLength, 1);
      EXPECT_EQ(pending.text[0], c.character);
    }
  }
  WindowEvent release = Translate(Key(false, SDLK_c, KMOD_LCTRL | KMOD_RSHIFT));
  EXPECT_EQ(release.kind, WindowEventKind::kKeyUp);
  EXPECT_EQ(release.key, uint32_t('C'));
  EXPECT_EQ(release.modifiers, platform::InputModifier::kLeftCtrl | platform::InputModifier::kRightShift);
  WindowEvent none;
  EXPECT_FALSE(platform::TakePendingInput(&none));
}

// Keys carry their PC/AT set-1 scan code (what a Win32 lParam holds in bits 16-23), the
// extended flag of E0-prefixed keys, and SDL's auto-repeat.
TEST_F(WindowInputTest, KeysCarryTheirSet1ScanCodeAndRepeat) {
  const struct {
    SDL_Scancode code;
    uint32_t scan;
    bool extended;
  } cases[] = {{SDL_SCANCODE_F5, 0x3F, false},    {SDL_SCANCODE_A, 0x1E, false},
               {SDL_SCANCODE_Z, 0x2C, false},     {SDL_SCANCODE_1, 0x02, false},
               {SDL_SCANCODE_0, 0x0B, false},     {SDL_SCANCODE_F10, 0x44, false},
               {SDL_SCANCODE_F12, 0x58, false},   {SDL_SCANCODE_LEFT, 0x4B, true},
               {SDL_SCANCODE_RCTRL, 0x1D, true},  {SDL_SCANCODE_KP_ENTER, 0x1C, true},
               {SDL_SCANCODE_RETURN, 0x1C, false}, {SDL_SCANCODE_NONUSBACKSLASH, 0, false}};
  for (const auto& c : cases) {
    SDL_Event e = Key(true, SDLK_F5);
    e.key.keysym.scancode = c.code;
    e.key.repeat = 1;
    WindowEvent key = Translate(e);
    EXPECT_EQ(key.scanCode, c.scan) << c.code;
    EXPECT_EQ(key.extendedKey, c.extended) << c.code;
    EXPECT_TRUE(key.repeat);
  }
}

TEST_F(WindowInputTest, TextInputBecomesUtf16Units) {
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::snprintf(text.text.text, sizeof(text.text.text), "%s", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  WindowEvent out = Translate(text);
  EXPECT_EQ(out.kind, WindowEventKind::kChar);
  ASSERT_EQ(out.textLength, 5);
  EXPECT_EQ(out.text[0], u'a');
  EXPECT_EQ(out.text[1], 0xE9);
  EXPECT_EQ(out.text[2], 0x20AC);
  EXPECT_EQ(out.text[3], 0xD83D);
  EXPECT_EQ(out.text[4], 0xDE00);
  // Broken input: an encoded lone surrogate, a cut sequence, an overlong form, a stray byte.
  char16_t units[8];
  const int n = platform::Utf8ToUtf16("\xED\xA0\x80|\xE2\x82|\xC0\xAF|\xFF", units, 8);
  ASSERT_EQ(n, 7);
  EXPECT_EQ(std::u16string(units, n), std::u16string(u"\uFFFD|\uFFFD|\uFFFD|\uFFFD"));
  // The capacity is kept.
  EXPECT_EQ(platform::Utf8ToUtf16("abcdef", units, 3), 3);
  // Other events are not input.
  SDL_Event other{};
  other.type = SDL_WINDOWEVENT;
  WindowEvent ignored;
  EXPECT_FALSE(platform::TranslateInputEvent(other, &ignored));
}

TEST(NamedLockTest, FlockHeldByAnotherProgramTimesOutThenIsTaken) {
  char folder[] = "/tmp/kt_lock_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("XDG_RUNTIME_DIR", folder, 1);
  const std::string path = platform::NamedLockPath("ShutdownVorpaMutex");
  EXPECT_EQ(path, std::string(folder) + "/ShutdownVorpaMutex");
  if (system("command -v flock >/dev/null") != 0) {
    FAIL() << "flock is missing: install the Debian package util-linux";
  }
  // Made by us: mode 0600. Free, it is taken at once.
  int fd = -1;
  ASSERT_TRUE(platform::WaitNamedLock("ShutdownVorpaMutex", 0, &fd));
  struct stat info {};
  ASSERT_EQ(fstat(fd, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  close(fd);
  // The other program holds the lock for a moment; its first line says it has it.
  const std::string command = "flock '" + path + "' -c 'echo held; sleep 1'";
  FILE* other = popen(command.c_str(), "r");
  ASSERT_NE(other, nullptr);
  char line[16] = {};
  ASSERT_NE(fgets(line, sizeof(line), other), nullptr);
  EXPECT_FALSE(platform::WaitNamedLock("ShutdownVorpaMutex", 50, &fd));
  EXPECT_GE(fd, 0);
  close(fd);
  pclose(other);
  EXPECT_TRUE(platform::WaitNamedLock("ShutdownVorpaMutex", 2000, &fd));
  close(fd);
  unlink(path.c_str());
  rmdir(folder);
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
