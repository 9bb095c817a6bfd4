#pragma once
// Inside the window layer only: SDL's input events as the window procedure's input records.
#include <SDL.h>

#include "window_events.h"

namespace platform {

// Fills `out` for an input event and answers true; false for any other event. A key that
// also gives a character (Enter, Backspace, Tab, Escape, Ctrl + letter) queues it as a
// kChar after the key down. Wheel movement below a notch is kept and gives kOther.
bool TranslateInputEvent(const SDL_Event& event, WindowEvent* out);
// The oldest queued character event; false when none waits.
bool TakePendingInput(WindowEvent* out);
// Forgets queued characters, held buttons and wheel remainders (tests).
void ResetInputState();

// Windows virtual-key number of an SDL key (0 when it has none).
uint32_t VirtualKeyOf(SDL_Keycode key);
// The PC/AT set-1 scan code of an SDL scan code (0 when unknown); `extended` tells an
// E0-prefixed key.
uint32_t Set1ScanCodeOf(SDL_Scancode code, bool* extended);
// InputModifier bits of SDL's modifier state.
uint32_t ModifiersOf(uint16_t sdlModifiers);
// UTF-8 to UTF-16 units, at most `capacity`; broken sequences become U+FFFD.
int Utf8ToUtf16(const char* text, char16_t* out, int capacity);

}  // namespace platform
