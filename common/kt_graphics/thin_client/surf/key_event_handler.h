#pragma once
// The key-input interface of edit fields, and how the main window reaches it. The main
// window knows edit fields only by pointer; the edit-field module installs the binding
// that turns such a pointer into its key handler and its surface at start-up.
class CSurf;
class CSurfEditText;

class CKeyEventHandler {
 public:
  virtual ~CKeyEventHandler() = default;
  virtual void SetFocus() = 0;
  virtual void KillFocus() = 0;
  // Modifiers: bit 0 Shift, bit 1 Ctrl.
  virtual void OnKeyDown(int virtualKey, int modifiers) = 0;
  virtual void OnChar(int character, int modifiers) = 0;
  // 1 select all, 3 copy, 4 paste.
  virtual void OnClipboardCommand(int command) = 0;
};

struct EditTextBinding {
  CKeyEventHandler* (*keyHandler)(CSurfEditText* edit) = nullptr;
  CSurf* (*surface)(CSurfEditText* edit) = nullptr;
};

// Replaces the binding (a default one answers null for both).
void SetEditTextBinding(const EditTextBinding& binding);
CKeyEventHandler* KeyHandlerOf(CSurfEditText* edit);
CSurf* SurfaceOf(CSurfEditText* edit);
