#pragma once
// The edit surfaces' clipboard in a fuzz run: one string that the driver fills from its input
// and that copies write to, installed as the platform's clipboard hooks.
#include <cstddef>
#include <string>

#include "key_event_handler.h"

namespace fuzzsupport {

inline std::u16string g_clipboard;
inline size_t g_clipboardMostUnits = std::u16string::npos;

// `mostUnits`: a copy keeps at most that many units, for a driver whose inputs could
// otherwise copy and paste a document that grows without end.
inline void InstallClipboard(size_t mostUnits = std::u16string::npos) {
  g_clipboardMostUnits = mostUnits;
  EditPlatformHooks hooks;
  hooks.setClipboardText = [](const std::u16string& text) {
    g_clipboard = text.substr(0, g_clipboardMostUnits);
    return true;
  };
  hooks.getClipboardText = [](std::u16string* text) {
    *text = g_clipboard;
    return true;
  };
  SetEditPlatformHooks(hooks);
}

}  // namespace fuzzsupport
