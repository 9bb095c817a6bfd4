// The text entry and its panel (see surf_text_entry.h), and the main window's side of it:
// the open entry, its end (20208) and the controller rows that open, close and feed it.
#include "surf_text_entry.h"

#include <algorithm>

#include "controller_message_table.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktlock.h"
#include "ktserver.h"
#include "launcher_button.h"
#include "launcher_surf.h"
#include "mainwnd_core.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_edit_text.h"
#include "surf_image_store.h"
#include "surf_rect.h"
#include "surf_text.h"

namespace {

// Codes of the controller messages. The first four arrive here through the rows registered at the
// end; 20263 goes the other way, from SendVoice to the controller.
constexpr uint16_t kCodeOpenTextEntry = 20132;
constexpr uint16_t kCodeCloseTextEntry = 20133;
constexpr uint16_t kCodeTextEntryCommand = 21133;
constexpr uint16_t kCodeOpenTextEditDialog = 21203;
constexpr uint16_t kCodeKeyboard = 20263;
constexpr int kImageStoreType = 2;
constexpr int kVoiceFadeMs = 250;
constexpr int kGoWidth = 200;
constexpr int kPictureGap = 18;
constexpr int kEditorSize = 18;
constexpr int kEditAreaWidth = 800;
constexpr int kEditAreaHeight = 40;
constexpr int kPanelAlpha = 255;
constexpr int kDimAlpha = 200;
constexpr int kPageDimAlpha = 64;
// Style bit of an edited surface that has the same effect as kKeepPageBright in the record: the
// page behind it is not dimmed.
constexpr uint32_t kNoDimStyle = 0x1000000;
constexpr int kEnter = 13;

// Must pass before a surface found by id is cast to CSurfText, since the cast itself checks
// nothing. Null gives false, so a failed lookup can be handed in directly.
bool IsTextSurface(const CSurf* surf) {
  return surf != nullptr && (surf->GetTypeCode() == 6 || surf->GetTypeCode() == 24);
}

// Takes dx off both the left and the right, dy off both the top and the bottom: a 50 by 50 square
// inset by 2, 2 comes out 46 by 46. Nothing is clamped, so a rect narrower than 2 * dx gets a
// negative width.
CKTRect Inset(const CKTRect& r, int dx, int dy) {
  return CKTRect(r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy);
}

// The panel's texts, size 20: the title (light grey, left and vertically centred, a
// marquee when too long) and the voice status (launcher text colour, centred).
class CEntryTitle : public CSurfText {
 public:
  CEntryTitle(CSurf* parent, const CKTString& text, uint32_t color = 0xC8C8C8,
              int alignment = 0x11, int fitMode = 4)
      : CSurfText(parent, NewLocalSurfID(), CKTRect(), CKTRect(), 6) {
    m_color = color;
    m_alignment = alignment;
    m_fitMode = fitMode;
    m_configuredSize = 20;
    m_sizePerLayout[0] = m_sizePerLayout[1] = 20;
    CSurfText::SetText(text);
  }
};

}  // namespace

// ---------------------------------------------------------------- record

CKTString TextEntryParams::Title() const {
  // Unpacks the title that ReadTextEntryParams packed two UTF-16 units to a slot, low half first:
  // a slot of 0x00620061 yields "ab". It ends at the first zero unit or after 63 units; the buffer
  // has one more place for the terminator.
  char16_t units[kTitleUnits + 1] = {};
  int count = 0;
  for (; count < kTitleUnits; ++count) {
    // Unit 5, for example, is the high half of slot 43 + 2 = 45.
    const int32_t slot = slots[kTitleSlot + count / 2];
    const char16_t unit = static_cast<char16_t>((count % 2 == 0) ? (slot & 0xFFFF)
                                                                 : ((slot >> 16) & 0xFFFF));
    if (unit == 0) break;
    units[count] = unit;
  }
  units[count] = 0;
  return CKTString(units);
}

// Returns true for a short body as well, so the result says nothing about completeness. Slots 9 to
// 42 are not in the message and stay 0.
bool ReadTextEntryParams(CKTMSG* msg, TextEntryParams* params) {
  if (msg == nullptr || params == nullptr) return false;
  *params = TextEntryParams();
  // The message does not follow slot order: the flags of slot 8 come fourth, ahead of slots 3 to
  // 7. Reading in plain index order would put the values from the fourth on into the wrong slots.
  static const int kOrder[] = {0, 1, 2, TextEntryParams::kFlagsSlot, 3, 4, 5, 6, 7};
  for (int slot : kOrder) {
    if (!msg->ReadI32(params->slots[slot])) return true;
  }
  CKTString title;
  if (!msg->ReadString(title)) return true;
  // The first 63 units, two to a slot, after which the slots stay 0 (the terminator).
  const int length = std::min(title.GetLength(), TextEntryParams::kTitleUnits);
  for (int i = 0; i < length; ++i) {
    // Going through uint16_t keeps a unit of 0x8000 or more from being sign-extended over the
    // other half of the slot. The last possible unit, index 62, lands in the low half of slot 74,
    // whose high half stays 0 and ends the title.
    const uint32_t unit = static_cast<uint16_t>(title.GetAt(i));
    int32_t& slot = params->slots[TextEntryParams::kTitleSlot + i / 2];
    slot = static_cast<int32_t>(static_cast<uint32_t>(slot) | (i % 2 == 0 ? unit : unit << 16));
  }
  // Stopping here leaves the voice value at 0, which the panel treats as no speech input.
  if (!msg->ReadI32(params->slots[TextEntryParams::kVoiceFlagsSlot])) return true;
  msg->ReadI32(params->slots[TextEntryParams::kVoiceValueSlot]);
  return true;
}

// ---------------------------------------------------------------- panel

CKeyboardHeader::CKeyboardHeader(CSurfTextEntry* owner, const CKTRect& rect0,
                                 const CKTRect& rect1, CKTMSG* msg)
    : CSurf(owner, NewLocalSurfID(), rect0, rect1, 0), m_messageBuilt(1) {
  CKTString title, text;
  // The voice value starts at kNoVoice, so a message that ends early opens a panel without the
  // voice strip.
  int32_t picture = 0, unused = 0, voice = kNoVoice, flags = 0;
  // A body cut short leaves what it did not reach at its start value.
  if (msg->ReadI32(m_dialogId) && msg->ReadString(title) && msg->ReadString(text)) {
    // Three values follow the picture id and are read just to reach the voice value behind them.
    // The first failed read ends the chain.
    bool ok = msg->ReadI32(picture);
    for (int i = 0; ok && i < 3; ++i) ok = msg->ReadI32(unused);
    if (ok && msg->ReadI32(voice)) msg->ReadI32(flags);
  }
  // Both 0 and kNoVoice mean that no speech input is offered. Folding them into one lets the rest
  // of the class test against kNoVoice alone.
  m_voiceValue = (voice == 0 || voice == kNoVoice) ? kNoVoice : voice;
  // Bit 0 of the flags opens the panel already listening, but not without a voice value: the mode
  // being on implies that the voice strip exists.
  m_voiceMode = (m_voiceValue != kNoVoice && (flags & 1) != 0) ? 1 : 0;
  // Made even when the picture id is 0, so a message-built panel has its edit field moved right to
  // leave room for the picture.
  m_pPicture = new CSurfImageStore(this, NewLocalSurfID(), CKTRect(), CKTRect(), kImageStoreType);
  m_pPicture->SetStyle(kPictureStyle);
  m_pPicture->SetImageID(static_cast<uint32_t>(picture));
  AddChild(m_pPicture);
  BuildCommon(title);
  BuildEditor(this, text, kEditorSize);
  // Has to follow both build steps, because Layout uses the bar, title, edit box, frame and editor
  // without null checks.
  LayoutAll();
  if (m_voiceMode != 0) SendVoiceStart();
}

CKeyboardHeader::CKeyboardHeader(CSurfTextEntry* owner, const CKTRect& rect0,
                                 const CKTRect& rect1, CSurfText* edited,
                                 const TextEntryParams& params)
    : CSurf(owner, ClientSurfID(kRecordPanelId), rect0, rect1, 0), m_params(params) {
  // The edited surface's id doubles as the dialog id: EndModalDialog reports it, and EditArea
  // looks the surface up by it to place the editor.
  m_dialogId = edited != nullptr ? edited->GetId() : 0;
  const int voice = params.slots[TextEntryParams::kVoiceValueSlot];
  m_voiceValue = (voice == 0 || voice == kNoVoice) ? kNoVoice : voice;
  m_voiceMode =
      (m_voiceValue != kNoVoice && (params.slots[TextEntryParams::kVoiceFlagsSlot] & 1) != 0)
          ? 1
          : 0;
  BuildCommon(params.Title());
  // The close icon and the edit container start transparent; AnimateEditBox fades them in when the
  // overlay is shown.
  m_pCloseIcon->SetAlphaDirect(0);
  // The box, frame and editor go into a container of their own so that they can slide and fade as
  // one, apart from the header bar.
  m_pEditContainer = new CSurf(this, NewLocalSurfID(), rect0, rect1, 0);
  m_pEditContainer->SetAlphaDirect(0);
  AddChild(m_pEditContainer);
  // The editor takes the edited surface's own text size, so the text does not change size when
  // editing begins; without a usable size it falls back to 18.
  const int size = (edited != nullptr && edited->GetConfiguredSize() > 0)
                       ? edited->GetConfiguredSize()
                       : kEditorSize;
  BuildEditor(m_pEditContainer, edited != nullptr ? edited->GetText() : CKTString(), size);
  LayoutAll();
}

// The constructors must set m_voiceValue before this call, because it decides here, once, whether
// the voice strip is built. Without the strip its four pointers stay null, and later code checks
// for that.
void CKeyboardHeader::BuildCommon(const CKTString& title) {
  m_pBar = new CSurfRect(this, NewLocalSurfID(), CKTRect(), CKTRect(), 0x3C3C3C, 1);
  m_pBar->SetAlphaDirect(200);
  AddChild(m_pBar);
  m_pBarLine = new CSurfRect(this, NewLocalSurfID(), CKTRect(), CKTRect(), 0xFFFFFF, 1);
  m_pBarLine->SetAlphaDirect(64);
  AddChild(m_pBarLine);
  m_pCloseIcon = new CLauncherButton(this, kCloseImage, 0);
  AddChild(m_pCloseIcon);
  if (m_voiceValue != kNoVoice) BuildVoiceStrip();
  m_pTitle = new CEntryTitle(this, title);
  AddChild(m_pTitle);
}

void CKeyboardHeader::BuildVoiceStrip() {
  m_pModeKey = new CLauncherButton(this, CKTString("ABC"), 0);
  AddChild(m_pModeKey);
  m_pMicKey = new CLauncherButton(this, kMicrophoneImage, 0);
  AddChild(m_pMicKey);
  m_pStatus = new CEntryTitle(this, CKTString("Listening..."), LauncherTextColor(), 0x12, 0);
  AddChild(m_pStatus);
  m_pGoKey = new CLauncherButton(this, CKTString("Go"), 0);
  AddChild(m_pGoKey);
  // The status and "Go" get their first alpha here. The "ABC" and microphone keys get theirs in
  // Layout, from the same m_voiceMode.
  const int shown = m_voiceMode != 0 ? 255 : 0;
  m_pStatus->SetAlphaDirect(shown);
  m_pGoKey->SetAlphaDirect(shown);
}

// The parent is the panel itself for a message-built entry and the edit container for in-place
// editing. The rects are left empty until Layout fills them.
void CKeyboardHeader::BuildEditor(CSurf* parent, const CKTString& text, int size) {
  m_pEditBox = new CLauncherRect(parent, LauncherEditBoxColor(), 1, 10);
  m_pEditBox->SetAlphaDirect(64);
  parent->AddChild(m_pEditBox);
  m_pEditFrame = new CLauncherRect(parent, LauncherTextColor(), 58, 10);
  parent->AddChild(m_pEditFrame);
  m_pEditor = new CSurfEditText(parent, NewLocalSurfID(), CKTRect(), CKTRect(), text, size,
                                nullptr);
  parent->AddChild(m_pEditor);
}

// Finds the edit field's rect in rising order of precedence: a centred default, the default less
// the picture, the place of the edited surface, and last the surface named in the record's slot 6.
// A surface that is not found leaves the earlier choice standing. Screen rects are used as panel
// coordinates, which relies on the panel filling the window from its origin.
CKTRect CKeyboardHeader::EditArea(const CKTRect& r, int layout) {
  const int width = std::min(r.width, kEditAreaWidth);
  const int height = std::min(r.height, kEditAreaHeight);
  // In a 1280 by 720 panel this gives (240, 340, 800, 40). A picture then takes the square (240,
  // 340, 40, 40) and the field shrinks to (298, 340, 742, 40).
  CKTRect e((r.width - width) / 2, (r.height - height) / 2, width, height);
  if (m_pPicture != nullptr) {
    m_pPicture->SetRect(layout, CKTRect(e.x, e.y, e.height, e.height), 1);
    // Limited to the width there is, so that a very narrow panel gives an empty field and not a
    // negative width.
    const int cut = std::min(e.width, e.height + kPictureGap);
    e = CKTRect(e.x + cut, e.y, e.width - cut, e.height);
  }
  if (!m_messageBuilt && g_pMainWnd != nullptr) {
    CSurf* edited = g_pMainWnd->FindSurfById(m_dialogId);
    if (edited != nullptr) {
      int h = kEditAreaHeight;
      if (IsTextSurface(edited)) {
        // Large text needs a taller box than the default 40.
        h = std::max(h, static_cast<CSurfText*>(edited)->GetLayoutSize(0));
      }
      const CKTRect s = edited->GetScreenRect(layout, 0);
      // Ten units wider on each side, because Layout insets the editor by 10 again: the text ends
      // up exactly over the original. A surface at (100, 200, 300, 30) gives a box of (90, 195,
      // 320, 40) and an editor from x 100, 300 wide.
      e = CKTRect(s.x - 10, s.y + s.height / 2 - h / 2, s.width + 20, h);
    }
  }
  const int area = m_params.slots[TextEntryParams::kEditAreaSlot];
  // Id 0 would find the main window itself, so it counts as no surface, as does 0x7FFF.
  if (area != 0 && area != kNoVoice && g_pMainWnd != nullptr) {
    if (CSurf* surf = g_pMainWnd->FindSurfById(area)) e = surf->GetScreenRect(layout, 0);
  }
  return e;
}

// Uses just the size of the rect, since the children are placed relative to the panel. Call it
// again after a size change or a change of m_voiceMode; it sets the key alphas as well as the
// rects.
void CKeyboardHeader::Layout(const CKTRect& rect, int layout) {
  const CKTRect r(0, 0, rect.width, rect.height);
  if (m_pEditContainer != nullptr) m_pEditContainer->SetRect(layout, r, 1);
  CKTRect bar(0, 0, r.width, kBarHeight);
  m_pBar->SetRect(layout, bar, 1);
  m_pBarLine->SetRect(layout, CKTRect(0, kBarHeight, r.width, 1), 1);
  if (m_pCloseIcon != nullptr) {
    m_pCloseIcon->SetRect(layout,
                          Inset(CKTRect(bar.x + bar.width - bar.height, bar.y, bar.height,
                                        bar.height),
                                2, 2),
                          1);
    // The title and the voice keys share what the close icon leaves. With a panel 1280 wide the
    // icon takes the last 50, the title runs from 8 to 1230 and the keys start at 1130.
    bar.width -= bar.height;
  }
  const CKTRect title(bar.x + 8, bar.y, bar.width - 8, bar.height);
  m_pTitle->SetRect(layout, title, 1);
  if (m_voiceValue != kNoVoice && m_pModeKey != nullptr && m_pMicKey != nullptr) {
    const CKTRect keys = Inset(CKTRect(bar.x + bar.width - 2 * bar.height, bar.y,
                                       2 * bar.height, bar.height),
                               0, 2);
    // Both keys get the same rect, since one of them is transparent while the other shows.
    m_pModeKey->SetRect(layout, keys, 1);
    m_pMicKey->SetRect(layout, keys, 1);
    m_pModeKey->SetAlphaDirect(m_voiceMode != 0 ? 255 : 0);
    m_pMicKey->SetAlphaDirect(m_voiceMode != 0 ? 0 : 255);
  }
  if (m_pStatus != nullptr) {
    m_pStatus->SetRect(layout,
                       m_pEditor != nullptr ? title : CKTRect(0, 0, r.width, r.height / 2), 1);
  }
  if (m_pGoKey != nullptr) {
    const int width = std::min(r.width, kGoWidth);
    m_pGoKey->SetRect(layout,
                      CKTRect((r.width - width) / 2, r.height - kBarHeight - 8, width,
                              kBarHeight),
                      1);
  }
  const CKTRect e = EditArea(r, layout);
  m_pEditBox->SetRect(layout, e, 1);
  m_pEditFrame->SetRect(layout, e, 1);
  m_pEditor->SetRect(layout, Inset(e, 10, 0), 1);
}

void CKeyboardHeader::LayoutAll() {
  for (int layout = 0; layout < kLayoutCount; ++layout) Layout(GetRect(layout), layout);
}

// Slides from wherever the container is now. The caller passes the same shift for both directions:
// with a shift of -20, showing moves from y 0 to -20 and hiding back from -20 to 0. A
// message-built panel has no container, and then its close icon is not faded here either.
void CKeyboardHeader::AnimateEditBox(int layout, int shift, int show) {
  if (m_pEditContainer == nullptr) return;
  const CKTRect from = m_pEditContainer->GetRect(layout);
  const CKTRect to(from.x, from.y + (show != 0 ? shift : -shift), from.width, from.height);
  m_pEditContainer->AnimateRect(layout, surfkind::kRect, from, to, 0,
                                CSurfTextEntry::kAnimationMs, 0, surfcurve::kLinear, 0);
  m_pEditContainer->FadeTo(show != 0 ? 255 : 0, CSurfTextEntry::kAnimationMs);
  if (m_pCloseIcon != nullptr) m_pCloseIcon->FadeTo(show != 0 ? 255 : 0, CSurfTextEntry::kAnimationMs);
}

CKeyboardHeader::~CKeyboardHeader() { SendVoiceStop(); }

// The base class applies the step first, so that GetRect below yields the panel's new rect. Steps
// of other kinds, such as fades, move nothing and need no new layout.
void CKeyboardHeader::ApplyAnimation(CSurfAnimation* animation) {
  CSurf::ApplyAnimation(animation);
  if (animation == nullptr || animation->GetKind() != surfkind::kRect) return;
  const int layout = animation->GetLayout();
  if (layout == 0 || layout == 1) {
    Layout(GetRect(layout), layout);
  } else {
    LayoutAll();
  }
}

void CKeyboardHeader::SendVoice(int on) {
  CKTServer* server = GetGlobalServer();
  // Nothing is queued for a link that is down.
  if (server == nullptr || !server->IsConnected()) return;
  CKTMSG message(0, kCodeKeyboard, 0, 0);
  message.WriteI32(on);
  message.WriteI32(m_voiceValue);
  server->Send(&message);
}

void CKeyboardHeader::SendVoiceStart() { SendVoice(1); }
void CKeyboardHeader::SendVoiceStop() { SendVoice(0); }

// Callers set m_voiceMode to match beforehand. Layout derives the two keys' alpha from that field,
// so a mismatch would swap them back at the next layout.
void CKeyboardHeader::ShowVoiceStatus(int show) {
  const int alpha = show != 0 ? 255 : 0;
  if (m_pStatus != nullptr) m_pStatus->FadeTo(alpha, kVoiceFadeMs);
  if (m_pGoKey != nullptr) m_pGoKey->FadeTo(alpha, kVoiceFadeMs);
  // Only one of the two keys shows: "ABC" while listening, the microphone otherwise.
  if (m_pModeKey != nullptr) m_pModeKey->SetAlphaDirect(alpha);
  if (m_pMicKey != nullptr) m_pMicKey->SetAlphaDirect(255 - alpha);
  Invalidate();
}

int CKeyboardHeader::OnChildAction(CSurf* child, int /*value*/) {
  // This check also protects the comparisons below: keys that were not built are null, and a null
  // child would match the first of them.
  if (child == nullptr) return 0;
  if (child == m_pModeKey) {
    m_voiceMode = 0;
    SendVoiceStop();
    ShowVoiceStatus(0);
    return 1;
  }
  if (child == m_pMicKey) {
    m_voiceMode = 1;
    SendVoiceStart();
    ShowVoiceStatus(1);
    return 1;
  }
  // Ends the entry with result 1 and the typed text; the cancelling paths pass result 0 and an
  // empty string.
  if (child == m_pGoKey) {
    const CKTString text = m_pEditor != nullptr ? m_pEditor->GetEditText() : CKTString();
    if (g_pMainWnd != nullptr) g_pMainWnd->EndModalDialog(m_dialogId, 1, text);
    return 1;
  }
  if (child == m_pCloseIcon) {
    // The editor loses the focus before the entry ends, through the main window if that has it as
    // its focus, otherwise directly. EndModalDialog comes last, and no member is used after it.
    if (g_pMainWnd != nullptr && g_pMainWnd->GetFocusEditText() == m_pEditor) {
      g_pMainWnd->SetFocusEditText(nullptr);
    } else if (m_pEditor != nullptr) {
      m_pEditor->KillFocus();
    }
    if (g_pMainWnd != nullptr) g_pMainWnd->EndModalDialog(m_dialogId, 0, CKTString());
    return 1;
  }
  return 0;
}

void CKeyboardHeader::OnKey(CKeyboardKey* /*key*/) {
  if (g_pMainWnd != nullptr) g_pMainWnd->EndModalDialog(m_dialogId, 0, CKTString());
}

void CKeyboardHeader::OnCommand(CKTMSG* msg) {
  if (msg == nullptr || msg->GetCode() != kCodeTextEntryCommand) return;
  int32_t sub = 0;
  if (!msg->ReadI32(sub)) return;
  // Command 0 ends listening and command 1 replaces the editor's text; other values are ignored.
  // When the mode is on the voice strip was built, so m_pModeKey is not null in the call below.
  if (sub == 0) {
    // As the mode key does.
    if (m_voiceMode != 0) OnChildAction(m_pModeKey, 0);
  } else if (sub == 1) {
    CKTString text;
    if (msg->ReadString(text) && m_pEditor != nullptr) m_pEditor->SetText(text);
  }
}

// ---------------------------------------------------------------- overlay

CSurfTextEntry::CSurfTextEntry(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                               CKTMSG* msg)
    : CSurf(parent, NewLocalSurfID(), rect0, rect1, 0) {
  BuildBackground();
  m_pPanel = new CKeyboardHeader(this, rect0, rect1, msg);
  AddChild(m_pPanel);
}

CSurfTextEntry::CSurfTextEntry(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                               CSurfText* edited, const TextEntryParams& params)
    : CSurf(parent, NewLocalSurfID(), rect0, rect1, 0) {
  // Of the record's flags just the bit that keeps the page bright is kept.
  m_flags = static_cast<uint32_t>(params.slots[TextEntryParams::kFlagsSlot]) & kKeepPageBright;
  // m_hasEdited is needed beside the id, because 0 is a real id, that of the main window.
  if (edited != nullptr) {
    m_editedId = edited->GetId();
    m_hasEdited = true;
    if ((edited->GetStyle() & kNoDimStyle) != 0) m_flags |= kKeepPageBright;
    CSurf* page = nullptr;
    const int pageId = params.slots[TextEntryParams::kPageSlot];
    // The root's id is 0: a page id that finds the main window names no page.
    if (g_pMainWnd != nullptr) page = g_pMainWnd->FindSurfById(pageId);
    // A page the record does not name properly is found by climbing from the edited surface to its
    // ancestor directly below the main window. If the climb ends at a surface outside the main
    // window's tree, there is no page to move or dim.
    if (page == g_pMainWnd) page = nullptr;
    if (page == nullptr) {
      page = edited;
      while (page->GetParent() != nullptr && page->GetParent() != g_pMainWnd) {
        page = page->GetParent();
      }
      if (page->GetParent() != g_pMainWnd) page = nullptr;
    }
    if (page != nullptr) {
      m_pageId = page->GetId();
      m_hasPage = true;
    }
    // The shift is worked out once, for the layout in use as the entry opens, and Layout applies
    // it to whichever layout it is given.
    const int layout = g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0;
    const CKTRect screen = edited->GetScreenRect(layout, 0);
    const int height = GetRect(layout).height;
    // Brings the edited surface into view. In a window 720 high, a surface at y 700 and 40 high
    // ends at 740, so the shift is -20; one at y 30 lies under the header and moves down by 68 -
    // 30 = 38. In between, the shift stays 0.
    if (screen.y + screen.height > height) {
      m_shift = height - (screen.y + screen.height);
    } else if (screen.y < kTopMargin) {
      m_shift = kTopMargin - screen.y;
    }
  }
  BuildBackground();
  m_pPanel = new CKeyboardHeader(this, rect0, rect1, edited, params);
  AddChild(m_pPanel);
}

// The panel is taken down while the overlay is still whole; its destructor sends the voice stop.
CSurfTextEntry::~CSurfTextEntry() { RemoveAllChildren(); }

// Starts transparent. Layout darkens it for a message-built entry, while in-place editing dims the
// page itself.
void CSurfTextEntry::BuildBackground() {
  m_pBackground = new CSurfRect(this, NewLocalSurfID(), GetRect(0), GetRect(1), 0, 1);
  m_pBackground->SetAlphaDirect(0);
  AddChild(m_pBackground);
}

// Looks the surface up anew on each call and tests its type again before the cast. Callers must
// expect null, since the surface may be gone by then.
CSurfText* CSurfTextEntry::FindEdited() {
  if (!m_hasEdited || g_pMainWnd == nullptr) return nullptr;
  CSurf* surf = g_pMainWnd->FindSurfById(m_editedId);
  return IsTextSurface(surf) ? static_cast<CSurfText*>(surf) : nullptr;
}

CSurf* CSurfTextEntry::FindPage() {
  if (!m_hasPage || g_pMainWnd == nullptr) return nullptr;
  CSurf* page = g_pMainWnd->FindSurfById(m_pageId);
  return page == g_pMainWnd ? nullptr : page;
}

int CSurfTextEntry::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  CSurf::OnTouchDown(layout, x, y, keyFlags, clip);
  return 1;  // nothing below the overlay sees the touch
}

int CSurfTextEntry::OnTouchUp(int layout, int x, int y, int keyFlags) {
  CSurf::OnTouchUp(layout, x, y, keyFlags);
  return 1;
}

// The main window's handler delivers 21133 to the overlay, but the voice mode and the editor
// belong to the panel.
void CSurfTextEntry::OnCommand(CKTMSG* msg) {
  if (m_pPanel != nullptr) m_pPanel->OnCommand(msg);
}

// Modes 0 and 1 open and 2 closes, and closing undoes what opening did. The edited surface and the
// page are looked up again here and may be null, in which case their part is left out.
void CSurfTextEntry::Layout(int layout, int mode) {
  if (g_pMainWnd != nullptr) g_pMainWnd->ResetRenderedEvent();
  const CKTRect target = GetRect(layout);
  CSurfText* edited = FindEdited();
  CSurf* page = FindPage();
  // The animation starts from the panel's present rect and not from a fixed one, so closing in the
  // middle of opening goes on from where the panel stands.
  const CKTRect current = m_pPanel->GetRect(layout);
  m_pPanel->SetRect(layout, current, 1);
  if (mode != 2) {
    if (edited != nullptr) {
      // The original text fades out because the editor appears in its place; both visible would
      // draw the text twice.
      if (mode != 1) edited->FadeTo(0, kAnimationMs);
      m_pPanel->AnimateEditBox(layout, m_shift, 1);
    } else {
      m_pBackground->FadeTo(mode == 0 ? kDimAlpha : 0, kAnimationMs);
    }
    if (page != nullptr) {
      // The page receives the same shift as the edit container, so that the field being edited and
      // the editor move together.
      page->AnimateZoomRect(layout, CKTRect(0, m_shift, 1000, 1000), kAnimationMs);
      if (mode != 1 && (m_flags & kKeepPageBright) == 0) page->FadeTo(kPageDimAlpha, kAnimationMs);
    }
  } else {
    // The edited surface and the page go back to full alpha, also when the page was never dimmed.
    if (edited != nullptr) {
      edited->FadeTo(255, kAnimationMs);
      m_pPanel->AnimateEditBox(layout, m_shift, 0);
    }
    m_pBackground->FadeTo(0, kAnimationMs);
    if (page != nullptr) {
      page->AnimateZoomRect(layout, CKTRect(0, 0, 1000, 1000), kAnimationMs);
      page->FadeTo(255, kAnimationMs);
    }
  }
  // Each step of this rect animation comes back through the panel's ApplyAnimation, which places
  // its children again.
  m_pPanel->AnimateRect(layout, surfkind::kRect, current, target, 0, kAnimationMs, 0,
                        surfcurve::kEaseInOut, 0);
  m_pPanel->FadeTo(mode == 2 ? 0 : kPanelAlpha, kAnimationMs);
}

// Enter ends the entry; other characters that pass the filter go to the editor. The filter also
// drops Ctrl+B, Ctrl+D and Ctrl+X, whose control characters are 2, 4 and 24.
void CSurfTextEntry::OnKeyboardKey(int character, int keyData) {
  // Ctrl+A, Ctrl+C and Ctrl+V come as key releases; their control characters are dropped.
  if ((character >= 1 && character <= 4) || character == 22 || character == 24) return;
  CSurfEditText* editor = m_pPanel->GetEditor();
  if (character == kEnter) {
    CKTString text = editor != nullptr ? editor->GetEditText() : CKTString();
    int id = m_pPanel->GetDialogId();
    // In-place editing writes the text into the surface before reporting it. If the surface was
    // deleted meanwhile, the end is still reported under its id.
    if (m_hasEdited) {
      id = m_editedId;
      if (CSurfText* edited = FindEdited()) {
        edited->SetText(text);
        edited->Invalidate();
      }
    }
    if (g_pMainWnd != nullptr) g_pMainWnd->EndModalDialog(id, 1, text);
    return;
  }
  if (editor != nullptr) editor->OnChar(character, keyData);
}

void CSurfTextEntry::OnKeyDown(int virtualKey, int modifiers) {
  if (CSurfEditText* editor = m_pPanel->GetEditor()) editor->OnKeyDown(virtualKey, modifiers);
}

void CSurfTextEntry::SelectAll() {
  if (CSurfEditText* editor = m_pPanel->GetEditor()) editor->OnClipboardCommand(1);
}

void CSurfTextEntry::Copy() {
  if (CSurfEditText* editor = m_pPanel->GetEditor()) editor->OnClipboardCommand(3);
}

void CSurfTextEntry::Paste() {
  if (CSurfEditText* editor = m_pPanel->GetEditor()) editor->OnClipboardCommand(4);
}

void CSurfTextEntry::SetFocusToEditor() {
  if (CSurfEditText* editor = m_pPanel->GetEditor()) editor->SetFocus();
}

// ---------------------------------------------------------------- controller rows

namespace {

// The old entry is closed before the new one is built, which keeps a single entry open. The new
// one opens without edit focus, unlike in-place editing, which focuses its editor.
void HandleOpenTextEntry(CMainWndCore* wnd, CKTMSG* msg, const ControllerMessageRow&) {
  wnd->CloseTextEntry(0);
  auto* entry = new CSurfTextEntry(wnd, wnd->GetLayoutSizeRect(0), wnd->GetLayoutSizeRect(1), msg);
  wnd->OpenTextEntry(entry);
  wnd->SetFocusEditText(nullptr);
}

void HandleCloseTextEntry(CMainWndCore* wnd, CKTMSG*, const ControllerMessageRow&) {
  wnd->CloseTextEntry(0);
}

void HandleTextEntryCommand(CMainWndCore* wnd, CKTMSG* msg, const ControllerMessageRow&) {
  // Held across the lookup and the call, so that the entry cannot be removed between them by code
  // that takes the same lock. With no entry open the command is dropped.
  CKTLock lock(wnd->GetTreeLock());
  if (CTextEntryOverlay* entry = wnd->GetTextEntry()) entry->GetOverlaySurface()->OnCommand(msg);
}

// The open entry is closed first, so it is gone even if this message is then rejected for a
// missing id or a surface of the wrong kind.
void HandleOpenTextEditDialog(CMainWndCore* wnd, CKTMSG* msg, const ControllerMessageRow&) {
  const int layout = wnd->GetLayoutIndex();
  wnd->CloseTextEntry(layout);
  int32_t id = 0;
  // The surface id leads the body. It must be read before ReadTextEntryParams, which carries on
  // from this point in the same message.
  if (!msg->ReadI32(id)) return;
  CSurf* target = wnd->FindSurfById(id);
  if (!IsTextSurface(target)) {
    LogError("text edit dialog: surface %d is not a text surface", id);
    return;
  }
  TextEntryParams params;
  ReadTextEntryParams(msg, &params);
  auto* entry = new CSurfTextEntry(wnd, wnd->GetLayoutSizeRect(0), wnd->GetLayoutSizeRect(1),
                                   static_cast<CSurfText*>(target), params);
  wnd->OpenTextEntry(entry);
  // Comes after OpenTextEntry, so the entry is already in place when its editor asks for the
  // focus.
  entry->SetFocusToEditor();
}

}  // namespace

// Each of the four rows asks for the tree lock, because the handlers search or change the surface
// tree, and each is refused when relayed.
void RegisterTextEntryMessages() {
  using Row = ControllerMessageRow;
  RegisterControllerMessage(Row{kCodeOpenTextEntry, "OpenTextEntry", Row::kNoFixedEntry,
                                MessageLocks::kTreeLock, Relayed::kRefused, HandleOpenTextEntry});
  RegisterControllerMessage(Row{kCodeCloseTextEntry, "CloseTextEntry", Row::kNoFixedEntry,
                                MessageLocks::kTreeLock, Relayed::kRefused,
                                HandleCloseTextEntry});
  RegisterControllerMessage(Row{kCodeTextEntryCommand, "TextEntryCommand", Row::kNoFixedEntry,
                                MessageLocks::kTreeLock, Relayed::kRefused,
                                HandleTextEntryCommand});
  RegisterControllerMessage(Row{kCodeOpenTextEditDialog, "OpenTextEditDialog",
                                Row::kNoFixedEntry, MessageLocks::kTreeLock, Relayed::kRefused,
                                HandleOpenTextEditDialog});
}
