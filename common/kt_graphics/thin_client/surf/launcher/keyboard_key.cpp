/*
 * Implements on-screen keys that act when touched, not when released. A key shows a text, a
 * picture or one character of a pair; the text kinds put it in a child label that SetRect keeps at
 * the key's full size. A touch inside the key shows it pressed, plays the click and calls the
 * handler, which reads the key's characters itself. SetShift changes the label alone, so the
 * handler must track the shift state.
 */
#include "keyboard_key.h"

#include "launcher_surf.h"
#include "mainwnd_core.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_text.h"

namespace {

constexpr int kPlainButton = 4;

// White, size 18, centred both ways.
class CKeyLabel : public CSurfText {
 public:
  CKeyLabel(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, const CKTString& text)
      : CSurfText(parent, NewLocalSurfID(), rect0, rect1, 6) {
    m_color = 0xFFFFFF;
    m_alignment = 0x12;
    m_configuredSize = CKeyboardKey::kLabelSize;
    m_sizePerLayout[0] = m_sizePerLayout[1] = CKeyboardKey::kLabelSize;
    CSurfText::SetText(text);
  }
};

// A child's rect is relative to its parent, so the label gets the key's size at origin 0,0.
CKTRect Own(const CKTRect& r) { return CKTRect(0, 0, r.width, r.height); }

}  // namespace

CKeyboardKey::CKeyboardKey(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                           CKeyHandler* handler, const CKTString& label)
    : CSurfButton(parent, NewLocalSurfID(), rect0, rect1, kPlainButton), m_pHandler(handler) {
  BuildLabel(label);
}

CKeyboardKey::CKeyboardKey(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                           CKeyHandler* handler, int imageId)
    : CSurfButton(parent, NewLocalSurfID(), rect0, rect1, kPlainButton), m_pHandler(handler) {
  // Only the normal state gets a picture; no label is made, so m_pLabel stays null.
  for (int layout = 0; layout < kLayoutCount; ++layout) {
    SetStateImageId(CSurfButton::kNormal, layout, imageId);
  }
}

CKeyboardKey::CKeyboardKey(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                           CKeyHandler* handler, char16_t normal, char16_t shifted)
    : CSurfButton(parent, NewLocalSurfID(), rect0, rect1, kPlainButton),
      m_pHandler(handler),
      m_normal(normal),
      m_shifted(shifted) {
  const char16_t text[2] = {normal, 0};
  BuildLabel(CKTString(text));
}

void CKeyboardKey::BuildLabel(const CKTString& text) {
  m_pLabel = new CKeyLabel(this, Own(GetRect(0)), Own(GetRect(1)), text);
  AddChild(m_pLabel);
}

int CKeyboardKey::SetRect(int layout, const CKTRect& rect, int quiet) {
  const int result = CSurfButton::SetRect(layout, rect, quiet);
  // Picture keys have no label, and it is also still null while the constructors run.
  if (m_pLabel != nullptr) m_pLabel->SetRect(layout, Own(rect), quiet);
  return result;
}

int CKeyboardKey::OnTouchDown(int layout, int x, int y, int /*keyFlags*/, CClipStack* /*clip*/) {
  const CKTRect r = GetRect(layout & 1);
  // Coordinates are relative to the key: a key 40 wide accepts x from 0 to 39.
  if (x < 0 || y < 0 || x >= r.width || y >= r.height) return 2;
  // A press animation still running from an earlier touch would overwrite the step set below, so
  // it is stopped first.
  StopAnimationKind(surfkind::kButtonPressed, kAnyLayout);
  if (m_pressedStep != kSteps) {
    m_pressedStep = kSteps;
    Invalidate();
  }
  m_touchActive = true;
  if (g_pMainWnd != nullptr) g_pMainWnd->PlayClickSound();
  // The handler comes last, after the pressed look and the click; no member of the key is read
  // once it returns.
  if (m_pHandler != nullptr) m_pHandler->OnKey(this);
  return 1;
}

void CKeyboardKey::SetShift(int on) {
  if (m_pLabel == nullptr) return;
  // Meant for keys of a character pair: other keys hold 0 for both characters, which makes an
  // empty text.
  const char16_t text[2] = {on != 0 ? m_shifted : m_normal, 0};
  m_pLabel->SetText(CKTString(text));
  Invalidate();
}
