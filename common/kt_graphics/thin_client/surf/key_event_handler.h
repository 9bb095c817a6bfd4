#pragma once
// The key-input interface of edit fields, and how the main window reaches it. The main
// window knows edit fields only by pointer; the edit-field module installs the binding
// that turns such a pointer into its key handler and its surface at start-up.
#include <string>

class CKTString;
class CSurf;
class CSurfEditText;

class CKeyEventHandler {
 public:
  virtual ~CKeyEventHandler() = default;
  // A character or key offered before the field's own handling: non-zero consumes it.
  virtual int FilterChar(int /*character*/) { return 0; }
  virtual int FilterKeyDown(int /*virtualKey*/) { return 0; }
  virtual int FilterKeyUp(int /*virtualKey*/) { return 0; }
  // Modifiers: bit 0 Shift, bit 1 Ctrl.
  virtual void OnChar(int character, int modifiers) = 0;
  virtual void OnKeyDown(int virtualKey, int modifiers) = 0;
  // 1 select all, 3 copy, 4 paste.
  virtual void OnClipboardCommand(int command) = 0;
  virtual CSurf* GetSurface() { return nullptr; }
  virtual void GetSelectedText(CKTString* out);
  virtual void SetFocus() = 0;
  virtual void KillFocus() = 0;
};

struct EditTextBinding {
  CKeyEventHandler* (*keyHandler)(CSurfEditText* edit) = nullptr;
  CSurf* (*surface)(CSurfEditText* edit) = nullptr;
};

// Replaces the binding (a default one answers null for both).
void SetEditTextBinding(const EditTextBinding& binding);
CKeyEventHandler* KeyHandlerOf(CSurfEditText* edit);
CSurf* SurfaceOf(CSurfEditText* edit);

// The window system's side of editing: the clipboard's text (UTF-16) and the mouse cursor
// over a field. Installed by the program from its window layer; tests install the same.
struct EditPlatformHooks {
  // False when the clipboard could not take the text.
  bool (*setClipboardText)(const std::u16string& text) = nullptr;
  // False when the clipboard cannot be read or holds no text.
  bool (*getClipboardText)(std::u16string* text) = nullptr;
  // 1 the I-beam, 0 the arrow.
  void (*setTextCursor)(int ibeam) = nullptr;
};
void SetEditPlatformHooks(const EditPlatformHooks& hooks);
const EditPlatformHooks& GetEditPlatformHooks();
