#pragma once
// The window system's clipboard text and the mouse cursors over text, for the edit
// fields. Text crosses as UTF-8 at SDL's side and UTF-16 at ours.
#include <string>

namespace platform {

// False when the clipboard did not take the text (no video system, refused).
bool SetClipboardText(const std::u16string& text);
// False when the clipboard cannot be read or holds no text.
bool GetClipboardText(std::u16string* text);
// The I-beam (true) or the arrow (false) as the mouse cursor.
void SetTextCursor(bool ibeam);

// Conversions at the boundary: unpaired surrogates and malformed bytes become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace platform
