#pragma once
// What the main window needs of its open on-screen text entry (built in the launcher
// module, surf/launcher/surf_text_entry.h): its surface, its layout modes and the keys.
#include "ktstring.h"

class CSurf;

class CTextEntryOverlay {
 public:
  virtual ~CTextEntryOverlay() = default;
  virtual CSurf* GetOverlaySurface() = 0;
  // Mode 0 shows, 1 shows without fading the page and the edited surface, 2 hides.
  virtual void Layout(int layout, int mode) = 0;
  virtual void OnKeyboardKey(int character, int keyData) = 0;
  virtual void OnKeyDown(int virtualKey, int modifiers) = 0;
  virtual void SelectAll() = 0;
  virtual void Copy() = 0;
  virtual void Paste() = 0;
  virtual void SetFocusToEditor() = 0;
};
