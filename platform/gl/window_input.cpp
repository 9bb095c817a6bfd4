// The one table from SDL input to the window procedure's records: mouse events become
// Win32 mouse messages with Win32's key-state bits and 16-bit coordinates, the wheel counts
// 120 a notch, keys are Windows virtual-key numbers and characters are UTF-16 units, both
// typed text and the control characters Win32 derives from keys.
#include <SDL.h>

#include <cmath>
#include <deque>
#include <mutex>

#include "window_events.h"
#include "window_input_table.h"

namespace platform {
namespace {

// Touched by the UI thread only (the event loop); the lock keeps tests honest.
std::mutex g_inputLock;
// Characters derived from key downs wait here, oldest first, because one SDL event fills one
// record and the key down takes it.
std::deque<WindowEvent> g_pending;
// Buttons held now, as MouseMessage flag bits. An SDL button event names one button and not the
// rest, so the set is kept here from downs and ups; motion events bring their own button state and
// don't use it.
uint32_t g_buttons = 0;
// Wheel movement not yet reported, in 120ths of a notch. It keeps its sign and lies strictly
// between -120 and 120 once a wheel event is done.
int g_wheelRemainder = 0;
constexpr int kWheelDelta = 120;

struct KeyRow {
  SDL_Keycode sdl;
  uint32_t vk;
};

// Letters, digits and F1 to F12 are absent because VirtualKeyOf computes them. The left and right
// Shift, Ctrl and Alt keys share a number here; the record still tells the side by its scan code
// and extended flag.
constexpr KeyRow kKeys[] = {
    {SDLK_BACKSPACE, 0x08}, {SDLK_TAB, 0x09},      {SDLK_RETURN, 0x0D},   {SDLK_KP_ENTER, 0x0D},
    {SDLK_PAUSE, 0x13},     {SDLK_CAPSLOCK, 0x14}, {SDLK_ESCAPE, 0x1B},   {SDLK_SPACE, 0x20},
    {SDLK_PAGEUP, 0x21},    {SDLK_PAGEDOWN, 0x22}, {SDLK_END, 0x23},      {SDLK_HOME, 0x24},
    {SDLK_LEFT, 0x25},      {SDLK_UP, 0x26},       {SDLK_RIGHT, 0x27},    {SDLK_DOWN, 0x28},
    {SDLK_PRINTSCREEN, 0x2C}, {SDLK_INSERT, 0x2D}, {SDLK_DELETE, 0x2E},   {SDLK_LGUI, 0x5B},
    {SDLK_RGUI, 0x5C},      {SDLK_APPLICATION, 0x5D}, {SDLK_KP_0, 0x60},  {SDLK_KP_1, 0x61},
    {SDLK_KP_2, 0x62},      {SDLK_KP_3, 0x63},     {SDLK_KP_4, 0x64},     {SDLK_KP_5, 0x65},
    {SDLK_KP_6, 0x66},      {SDLK_KP_7, 0x67},     {SDLK_KP_8, 0x68},     {SDLK_KP_9, 0x69},
    {SDLK_KP_MULTIPLY, 0x6A}, {SDLK_KP_PLUS, 0x6B}, {SDLK_KP_MINUS, 0x6D}, {SDLK_KP_PERIOD, 0x6E},
    {SDLK_KP_DIVIDE, 0x6F}, {SDLK_NUMLOCKCLEAR, 0x90}, {SDLK_SCROLLLOCK, 0x91},
    {SDLK_LSHIFT, 0x10},    {SDLK_RSHIFT, 0x10},   {SDLK_LCTRL, 0x11},    {SDLK_RCTRL, 0x11},
    {SDLK_LALT, 0x12},      {SDLK_RALT, 0x12},     {SDLK_SEMICOLON, 0xBA}, {SDLK_EQUALS, 0xBB},
    {SDLK_COMMA, 0xBC},     {SDLK_MINUS, 0xBD},    {SDLK_PERIOD, 0xBE},   {SDLK_SLASH, 0xBF},
    {SDLK_BACKQUOTE, 0xC0}, {SDLK_LEFTBRACKET, 0xDB}, {SDLK_BACKSLASH, 0xDC},
    {SDLK_RIGHTBRACKET, 0xDD}, {SDLK_QUOTE, 0xDE},
};

// Takes buttons already in MouseMessage flag bits and adds Shift and Ctrl, whichever side is held.
// Alt adds nothing, since Win32's mouse key state has no bit for it.
uint32_t KeyFlags(uint32_t buttons, uint32_t modifiers) {
  uint32_t flags = buttons;
  if ((modifiers & (InputModifier::kLeftShift | InputModifier::kRightShift)) != 0) {
    flags |= MouseMessage::kFlagShift;
  }
  if ((modifiers & (InputModifier::kLeftCtrl | InputModifier::kRightCtrl)) != 0) {
    flags |= MouseMessage::kFlagCtrl;
  }
  return flags;
}

// The 0 for other buttons makes TranslateInputEvent leave the event untranslated.
uint32_t ButtonFlag(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return MouseMessage::kFlagLeft;
    case SDL_BUTTON_RIGHT: return MouseMessage::kFlagRight;
    case SDL_BUTTON_MIDDLE: return MouseMessage::kFlagMiddle;
    default: return 0;
  }
}

uint32_t ButtonsOfState(uint32_t state) {
  return ((state & SDL_BUTTON_LMASK) != 0 ? MouseMessage::kFlagLeft : 0) |
         ((state & SDL_BUTTON_RMASK) != 0 ? MouseMessage::kFlagRight : 0) |
         ((state & SDL_BUTTON_MMASK) != 0 ? MouseMessage::kFlagMiddle : 0);
}

// Win32 puts the client coordinates into two unsigned 16-bit words.
int Word(int value) { return static_cast<int>(static_cast<uint16_t>(value)); }

// The character Win32's message translation makes of a key down, 0 for none.
char16_t DerivedChar(SDL_Keycode key, uint32_t modifiers) {
  const bool ctrl = (modifiers & (InputModifier::kLeftCtrl | InputModifier::kRightCtrl)) != 0;
  const bool alt = (modifiers & (InputModifier::kLeftAlt | InputModifier::kRightAlt)) != 0;
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_ESCAPE: return 27;
    default: break;
  }
  // Ctrl with a letter gives the letter's place in the alphabet: Ctrl+C is 'c' - 'a' + 1 = 3. With
  // Alt held as well, nothing is derived.
  if (ctrl && !alt && key >= SDLK_a && key <= SDLK_z) {
    return static_cast<char16_t>(key - SDLK_a + 1);
  }
  return 0;
}

}  // namespace

// Tries the ranges that SDL numbers consecutively, then searches kKeys. SDL's letter codes are
// lower case and the Windows numbers upper case, so SDLK_c becomes 'A' + 2 = 0x43; SDLK_F5 becomes
// 0x70 + 4 = 0x74.
uint32_t VirtualKeyOf(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<uint32_t>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<uint32_t>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<uint32_t>(0x70 + (key - SDLK_F1));
  for (const KeyRow& row : kKeys) {
    if (row.sdl == key) return row.vk;
  }
  return 0;
}

// Works from the key's physical position, so unlike VirtualKeyOf its result doesn't change with
// the keyboard layout. `extended` must not be null; it is reset first, so it is false for an
// unknown code too.
uint32_t Set1ScanCodeOf(SDL_Scancode code, bool* extended) {
  *extended = false;
  // Letters in USB order (A..Z), then digits 1..9, 0.
  static const uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                       0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                       0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return kLetters[code - SDL_SCANCODE_A];
  // SDL places 0 after 9, so the range runs from 1 to 0 and gives 0x02 to 0x0B; the 0 key is 0x02
  // + 9.
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_0) return 0x02 + (code - SDL_SCANCODE_1);
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F10) return 0x3B + (code - SDL_SCANCODE_F1);
  struct Row {
    SDL_Scancode sdl;
    uint8_t set1;
    bool extended;
  };
  // The extended flag separates keys that share a number: Enter and keypad Enter are both 0x1C,
  // slash and keypad divide both 0x35, left and right Ctrl both 0x1D.
  static const Row kRows[] = {
      {SDL_SCANCODE_RETURN, 0x1C, false},    {SDL_SCANCODE_ESCAPE, 0x01, false},
      {SDL_SCANCODE_BACKSPACE, 0x0E, false}, {SDL_SCANCODE_TAB, 0x0F, false},
      {SDL_SCANCODE_SPACE, 0x39, false},     {SDL_SCANCODE_MINUS, 0x0C, false},
      {SDL_SCANCODE_EQUALS, 0x0D, false},    {SDL_SCANCODE_LEFTBRACKET, 0x1A, false},
      {SDL_SCANCODE_RIGHTBRACKET, 0x1B, false}, {SDL_SCANCODE_BACKSLASH, 0x2B, false},
      {SDL_SCANCODE_SEMICOLON, 0x27, false}, {SDL_SCANCODE_APOSTROPHE, 0x28, false},
      {SDL_SCANCODE_GRAVE, 0x29, false},     {SDL_SCANCODE_COMMA, 0x33, false},
      {SDL_SCANCODE_PERIOD, 0x34, false},    {SDL_SCANCODE_SLASH, 0x35, false},
      {SDL_SCANCODE_CAPSLOCK, 0x3A, false},  {SDL_SCANCODE_F11, 0x57, false},
      {SDL_SCANCODE_F12, 0x58, false},       {SDL_SCANCODE_LSHIFT, 0x2A, false},
      {SDL_SCANCODE_RSHIFT, 0x36, false},    {SDL_SCANCODE_LCTRL, 0x1D, false},
      {SDL_SCANCODE_RCTRL, 0x1D, true},      {SDL_SCANCODE_LALT, 0x38, false},
      {SDL_SCANCODE_RALT, 0x38, true},       {SDL_SCANCODE_INSERT, 0x52, true},
      {SDL_SCANCODE_DELETE, 0x53, true},     {SDL_SCANCODE_HOME, 0x47, true},
      {SDL_SCANCODE_END, 0x4F, true},        {SDL_SCANCODE_PAGEUP, 0x49, true},
      {SDL_SCANCODE_PAGEDOWN, 0x51, true},   {SDL_SCANCODE_LEFT, 0x4B, true},
      {SDL_SCANCODE_RIGHT, 0x4D, true},      {SDL_SCANCODE_UP, 0x48, true},
      {SDL_SCANCODE_DOWN, 0x50, true},       {SDL_SCANCODE_KP_ENTER, 0x1C, true},
      {SDL_SCANCODE_KP_DIVIDE, 0x35, true},
  };
  for (const Row& row : kRows) {
    if (row.sdl == code) {
      *extended = row.extended;
      return row.set1;
    }
  }
  return 0;
}

uint32_t ModifiersOf(uint16_t mod) {
  return ((mod & KMOD_LSHIFT) != 0 ? InputModifier::kLeftShift : 0) |
         ((mod & KMOD_RSHIFT) != 0 ? InputModifier::kRightShift : 0) |
         ((mod & KMOD_LCTRL) != 0 ? InputModifier::kLeftCtrl : 0) |
         ((mod & KMOD_RCTRL) != 0 ? InputModifier::kRightCtrl : 0) |
         ((mod & KMOD_LALT) != 0 ? InputModifier::kLeftAlt : 0) |
         ((mod & KMOD_RALT) != 0 ? InputModifier::kRightAlt : 0);
}

// Decodes one sequence at a time until the text ends or the next character doesn't fit. It returns
// the number of units written and adds no terminator, so the caller needs that count.
int Utf8ToUtf16(const char* text, char16_t* out, int capacity) {
  int count = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  auto put = [&](uint32_t cp) {
    // A character past U+FFFF becomes a surrogate pair, written whole or not at all. U+1F600 less
    // 0x10000 is 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200, give 0xDE00.
    if (cp >= 0x10000) {
      if (count + 2 > capacity) return false;
      cp -= 0x10000;
      out[count++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[count++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      return true;
    }
    if (count + 1 > capacity) return false;
    out[count++] = static_cast<char16_t>(cp);
    return true;
  };
  while (*p != 0) {
    const unsigned char lead = *p;
    int extra = 0;
    uint32_t cp = 0;
    // The smallest value that needs this sequence length. A smaller result was encoded too long:
    // C0 80 decodes to 0, below 0x80, and becomes U+FFFD.
    uint32_t minimum = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
      if (!put(0xFFFD)) break;
      ++p;
      continue;
    }
    int taken = 1;
    bool broken = false;
    for (int i = 0; i < extra; ++i) {
      // The terminating zero is not a continuation byte, so a sequence cut off by the end of the
      // text stops here and nothing past it is read. E2 82 followed by 'A' gives one U+FFFD for
      // the two bytes, and decoding resumes at 'A'.
      if ((p[taken] & 0xC0) != 0x80) {
        broken = true;
        break;
      }
      cp = (cp << 6) | (p[taken] & 0x3F);
      ++taken;
    }
    // Overlong forms, encoded surrogates and values past U+10FFFF are not characters.
    if (broken || cp < minimum || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (!put(cp)) break;
    p += taken;
  }
  return count;
}

// Holds g_inputLock throughout, and that lock is not recursive: nothing called from here may take
// it again, as TakePendingInput and ResetInputState do. Fields that a kind of event doesn't use
// keep what the caller had in them.
bool TranslateInputEvent(const SDL_Event& event, WindowEvent* out) {
  std::lock_guard<std::mutex> lock(g_inputLock);
  // The window is set ahead of the translation because a character queued from a key down copies
  // it. It can therefore be written even when the answer is false.
  switch (event.type) {
    case SDL_MOUSEMOTION: out->window = event.motion.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: out->window = event.button.windowID; break;
    case SDL_MOUSEWHEEL: out->window = event.wheel.windowID; break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: out->window = event.key.windowID; break;
    case SDL_TEXTINPUT: out->window = event.text.windowID; break;
    default: break;
  }
  switch (event.type) {
    case SDL_MOUSEMOTION:
      // SDL also makes mouse motion out of touches; that motion is left untranslated.
      if (event.motion.which == SDL_TOUCH_MOUSEID) break;
      out->kind = WindowEventKind::kMouse;
      out->message = MouseMessage::kMove;
      out->x = Word(event.motion.x);
      out->y = Word(event.motion.y);
      out->keyFlags = KeyFlags(ButtonsOfState(event.motion.state), ModifiersOf(SDL_GetModState()));
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = event.type == SDL_MOUSEBUTTONDOWN;
      const uint32_t flag = ButtonFlag(event.button.button);
      if (flag == 0) break;
      // The held set changes before the flags are built, so a down message includes its own button
      // and an up message leaves it out, as in Win32. Pressing right while left is held reports
      // both.
      if (down) {
        g_buttons |= flag;
      } else {
        g_buttons &= ~flag;
      }
      out->kind = WindowEventKind::kMouse;
      switch (event.button.button) {
        case SDL_BUTTON_LEFT: out->message = down ? MouseMessage::kLeftDown : MouseMessage::kLeftUp; break;
        case SDL_BUTTON_RIGHT: out->message = down ? MouseMessage::kRightDown : MouseMessage::kRightUp; break;
        default: out->message = down ? MouseMessage::kMiddleDown : MouseMessage::kMiddleUp; break;
      }
      out->x = Word(event.button.x);
      out->y = Word(event.button.y);
      out->modifiers = ModifiersOf(SDL_GetModState());
      out->keyFlags = KeyFlags(g_buttons, out->modifiers);
      return true;
    }
    case SDL_MOUSEWHEEL: {
      float notches = event.wheel.preciseY;
      // SDL reports a flipped wheel with the opposite sign; this turns it back.
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      g_wheelRemainder += static_cast<int>(std::lround(notches * kWheelDelta));
      // The division truncates toward zero, so both directions collect alike. Four movements of
      // 0.25 add 30 each: three give no step, the fourth reaches 120, gives one step and leaves 0.
      // A movement of -1.5 from 0 gives -1 step and leaves -60.
      const int steps = g_wheelRemainder / kWheelDelta;
      g_wheelRemainder -= steps * kWheelDelta;
      out->kind = WindowEventKind::kOther;
      if (steps == 0) return true;
      out->kind = WindowEventKind::kWheel;
      out->steps = steps;
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      out->x = x;
      out->y = y;
      return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const bool down = event.type == SDL_KEYDOWN;
      out->kind = down ? WindowEventKind::kKeyDown : WindowEventKind::kKeyUp;
      out->key = VirtualKeyOf(event.key.keysym.sym);
      out->modifiers = ModifiersOf(event.key.keysym.mod);
      out->scanCode = Set1ScanCodeOf(event.key.keysym.scancode, &out->extendedKey);
      out->repeat = event.key.repeat != 0;
      if (down) {
        // Auto-repeated key downs come through here too, so holding Backspace queues one character
        // per repeat. A key up queues none.
        const char16_t c = DerivedChar(event.key.keysym.sym, out->modifiers);
        if (c != 0) {
          WindowEvent character;
          character.kind = WindowEventKind::kChar;
          character.text[0] = c;
          character.textLength = 1;
          character.modifiers = out->modifiers;
          character.window = out->window;
          g_pending.push_back(character);
        }
      }
      return true;
    }
    case SDL_TEXTINPUT:
      out->kind = WindowEventKind::kChar;
      out->textLength = Utf8ToUtf16(event.text.text, out->text, WindowEvent::kMaxText);
      out->modifiers = ModifiersOf(SDL_GetModState());
      return true;
    default:
      break;
  }
  return false;
}

// Draining this after a translated key down, before the next SDL event, keeps the character ahead
// of later input. `out` is left alone when the queue is empty.
bool TakePendingInput(WindowEvent* out) {
  std::lock_guard<std::mutex> lock(g_inputLock);
  if (g_pending.empty()) return false;
  *out = g_pending.front();
  g_pending.pop_front();
  return true;
}

void ResetInputState() {
  std::lock_guard<std::mutex> lock(g_inputLock);
  g_pending.clear();
  g_buttons = 0;
  g_wheelRemainder = 0;
}

void CaptureMouse(bool on) { SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE); }

void GetMousePosition(int* x, int* y) {
  int mx = 0, my = 0;
  SDL_GetMouseState(&mx, &my);
  if (x != nullptr) *x = mx;
  if (y != nullptr) *y = my;
}

// SDL sends SDL_TEXTINPUT while text input is started; the control characters derived from key
// downs don't depend on this switch.
void EnableTextInput(bool on) {
  if (on) {
    SDL_StartTextInput();
  } else {
    SDL_StopTextInput();
  }
}

}  // namespace platform
