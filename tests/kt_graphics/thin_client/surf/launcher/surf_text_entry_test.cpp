// The on-screen text entry against the scripted controller over a loopback session: its
// encoders build 20132, 21203 and 21133, its decoder reads the 20208 answers. Keys go
// through the main window's routing, as the viewer's window hands them over.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graphstore.h"
#include "ui_thread.h"
#include "input_test_fixture.h"
#include "keyboard_key.h"
#include "launcher_button.h"
#include "surf_animation.h"
#include "surf_image_store.h"
#include "ktmsg.h"
#include "mainwnd_keys.h"
#include "surf_codes.h"
#include "surf_edit_text.h"
#include "surf_text.h"
#include "surf_text_entry.h"
#include "text_entry_font.h"

using inputtest::Report;

namespace {

using texttest::FixedAdvanceFontServer;

std::string Fn(const std::string& fn, const std::string& args, const std::string& kwargs = "{}") {
  return inputtest::ConfigHex(R"({"fn":")" + fn + R"(","args":[)" + args + R"(],"kwargs":)" +
                              kwargs + "}");
}

Report Result(int id, int result, const std::u16string& text) {
  Report report{20208, id, result, static_cast<long long>(text.size())};
  for (char16_t c : text) report.push_back(c);
  return report;
}

std::string Narrow(const CKTString& text) {
  CKTString copy(text);
  std::string out;
  for (int i = 0; i < copy.GetLength(); ++i) out.push_back(static_cast<char>(copy.GetAt(i)));
  return out;
}

class TextEntryTest : public inputtest::ClassTableTest {
 protected:
  void SetUp() override {
    ClassTableTest::SetUp();
    RegisterTextEntryMessages();
    saved = CurrentFontServer;
    CurrentFontServer = &server;
  }
  void TearDown() override {
    wnd.CloseTextEntry(0);
    CurrentFontServer = saved;
    ClassTableTest::TearDown();
  }

  void Send(int code, const std::string& hex) {
    Deliver(R"([{"code":)" + std::to_string(code) + R"(,"entries":[["hex",")" + hex + R"("]]}])");
  }
  CSurfText* AddText(int id, int y, int height, const std::string& text, int code = 6) {
    const std::string rect = "[100," + std::to_string(y) + ",300," + std::to_string(height) + "]";
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
            R"(,"code":)" + std::to_string(code) + R"(,"style":0,"rect0":)" + rect +
            R"(,"rect1":)" + rect + R"(,"config":")" +
            Fn("text", std::to_string(code) + ",\"" + text + "\",16777215,20") + R"("}]]}])");
    return dynamic_cast<CSurfText*>(wnd.FindSurfById(id));
  }
  // A press and release where the window shows it.
  void Tap(CSurf* surf) {
    const CKTRect r = surf->GetScreenRect(0, 0);
    Down(r.x + r.width / 2, r.y + r.height / 2);
    Up(r.x + r.width / 2, r.y + r.height / 2);
  }
  // The tree deletes a closed entry once it is out of sight; the UI thread's flush runs
  // the destructors.
  void DeleteClosed() {
    wnd.DeleteMarkedChildren();
    SetUIThread();
    if (g_pGraphicStore != nullptr) g_pGraphicStore->FlushDeferredDeletes();
    ClearUIThread();
  }
  CSurfTextEntry* Entry() {
    return dynamic_cast<CSurfTextEntry*>(wnd.GetTextEntry());
  }
  // One key as the viewer's window hands it over: routed, then given to the entry.
  void Key(KtKeyEvent::Kind kind, uint32_t code, bool ctrl = false) {
    KtKeyEvent key;
    key.kind = kind;
    key.code = code;
    key.leftCtrlDown = ctrl;
    key.textEntryOpen = wnd.IsTextEntryOpen();
    if (RouteKeyEvent(&wnd, key) == KeyRoute::kToTextEntry) wnd.DeliverToTextEntry(key);
  }
  void Type(const std::string& text) {
    for (char c : text) Key(KtKeyEvent::kChar, static_cast<unsigned char>(c));
  }

  FixedAdvanceFontServer server;
  CFontServer* saved = nullptr;
};

TEST_F(TextEntryTest, ControllerEntryTakesKeysAndTouchesAndEnterReportsTheText) {
  CSurfText* label = AddText(5, 100, 40, "label");
  ASSERT_NE(label, nullptr);
  Send(20132, Fn("text_entry", R"(77,"Name","ab")"));
  CSurfTextEntry* entry = Entry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(wnd.GetLastChild(), entry);
  EXPECT_EQ(entry->GetRect(0), CKTRect(0, 0, 800, 600));
  EXPECT_EQ(entry->GetRect(1), CKTRect(0, 0, 600, 800));
  CKeyboardHeader* panel = entry->GetPanel();
  EXPECT_EQ(panel->GetDialogId(), 77);
  EXPECT_EQ(panel->IsMessageBuilt(), 1);
  EXPECT_EQ(panel->GetVoiceValue(), CKeyboardHeader::kNoVoice);
  EXPECT_EQ(Narrow(panel->GetTitle()->GetText()), "Name");
  EXPECT_EQ(Narrow(panel->GetEditor()->GetEditText()), "ab");
  // Edit area: at most 800 x 40, centred; the picture takes its left square and 18 more;
  // the box and its frame take the rest, the editor that inset by 10.
  EXPECT_EQ(panel->GetPicture()->GetRect(0), CKTRect(0, 280, 40, 40));
  EXPECT_EQ(panel->GetEditBox()->GetRect(0), CKTRect(58, 280, 742, 40));
  EXPECT_EQ(panel->GetEditFrame()->GetRect(0), CKTRect(58, 280, 742, 40));
  EXPECT_EQ(panel->GetEditFrame()->GetTypeCode(), 58);
  EXPECT_EQ(panel->GetEditor()->GetRect(0), CKTRect(68, 280, 722, 40));
  // The close icon: the bar's right square, inset by 2; no voice strip without a voice.
  EXPECT_EQ(panel->GetCloseIcon()->GetRect(0), CKTRect(752, 2, 46, 46));
  EXPECT_EQ(panel->GetModeKey(), nullptr);
  EXPECT_EQ(panel->GetGoKey(), nullptr);
  EXPECT_EQ(panel->GetTitle()->GetRect(0), CKTRect(8, 0, 742, 50));
  // The background dims (no edited surface) and the page keeps its view.
  ASSERT_NE(entry->GetBackground()->FindAnimation(surfkind::kAlpha), nullptr);
  EXPECT_EQ(wnd.GetFocusEditText(), nullptr);
  // Touches stop at the overlay, even over the label.
  EXPECT_EQ(Down(150, 110), 1);
  EXPECT_EQ(Up(150, 110), 1);
  // The field is not focused: keys go through the entry; control characters of
  // Ctrl+A/C/V are dropped.
  Key(KtKeyEvent::kKeyDown, 35);  // End
  Type("c\x01\x03\x16");
  Key(KtKeyEvent::kChar, 13);
  EXPECT_EQ(wnd.GetTextEntry(), nullptr);
  EXPECT_NE(entry->GetNodeFlags() & SurfNode::kDeletePending, 0u);
  EXPECT_EQ(Narrow(label->GetText()), "label");
  // A second Enter finds no entry: one answer only.
  Key(KtKeyEvent::kChar, 13);
  const std::vector<Report> reports = Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), Result(77, 1, u"abc"));
  EXPECT_EQ(std::count(reports.begin(), reports.end(), Result(77, 1, u"abc")), 1);
}

TEST_F(TextEntryTest, InPlaceEditShiftsThePageAndWritesTheTextBack) {
  CSurfText* label = AddText(5, 20, 40, "old");
  ASSERT_NE(label, nullptr);
  Send(21203, Fn("text_edit_dialog", "5", R"({"title":"Rename"})"));
  CSurfTextEntry* entry = Entry();
  ASSERT_NE(entry, nullptr);
  // Top at 20: the page moves down by 48 so the field starts at 68.
  EXPECT_EQ(entry->GetShift(), 48);
  EXPECT_EQ(entry->GetEditedId(), 5);
  EXPECT_EQ(entry->GetPageId(), 10);
  CKeyboardHeader* panel = entry->GetPanel();
  EXPECT_EQ(panel->GetId(), CKeyboardHeader::kRecordPanelId);
  EXPECT_EQ(panel->GetDialogId(), 5);
  EXPECT_EQ(Narrow(panel->GetTitle()->GetText()), "Rename");
  CSurfEditText* editor = panel->GetEditor();
  EXPECT_EQ(Narrow(editor->GetEditText()), "old");
  EXPECT_EQ(editor->GetParent(), panel->GetEditContainer());
  // Edit area over the label: its rect widened by 10 each side, 40 high around its centre.
  EXPECT_EQ(editor->GetRect(0), CKTRect(100, 20, 300, 40));
  EXPECT_NE(page->FindAnimation(surfkind::kZoom), nullptr);
  EXPECT_NE(label->FindAnimation(surfkind::kAlpha), nullptr);
  // The editor holds the key focus: characters go to it, Enter to the entry.
  EXPECT_EQ(wnd.GetFocusEditText(), editor);
  Key(KtKeyEvent::kKeyDown, 35);
  Type("er");
  // Ctrl+A on the release only (once), then typing replaces everything.
  Key(KtKeyEvent::kKeyDown, 'A', true);
  Key(KtKeyEvent::kKeyUp, 'A', true);
  Type("new");
  Key(KtKeyEvent::kChar, 13);
  EXPECT_EQ(Narrow(label->GetText()), "new");
  EXPECT_EQ(wnd.GetTextEntry(), nullptr);
  EXPECT_EQ(Reports().back(), Result(5, 1, u"new"));
}

TEST_F(TextEntryTest, BadRequestsVanishedSurfacesAndClosing) {
  CSurfText* label = AddText(5, 100, 40, "x");
  ASSERT_NE(label, nullptr);
  // A missing id and a surface that is not a text close the open entry and open nothing.
  for (int id : {999, 10}) {
    Send(20132, Fn("text_entry", "1"));
    ASSERT_NE(Entry(), nullptr);
    Send(21203, Fn("text_edit_dialog", std::to_string(id)));
    EXPECT_EQ(wnd.GetTextEntry(), nullptr) << id;
  }
  // A record cut after the id: nothing read is taken as 0; page id 0 (the root) names no
  // page, so the label's page is used.
  Send(21203, "05000000");
  ASSERT_NE(Entry(), nullptr);
  EXPECT_EQ(Entry()->GetPageId(), 10);
  EXPECT_EQ(Entry()->GetShift(), 0);
  // Opening again closes the first entry.
  CSurfTextEntry* first = Entry();
  Send(21203, Fn("text_edit_dialog", "5", R"({"slots":[0,0,0,0,0,0,0,0]})"));
  EXPECT_NE(Entry(), first);
  EXPECT_NE(first->GetNodeFlags() & SurfNode::kDeletePending, 0u);
  // The edited surface vanishes while the entry is open: the answer still goes out.
  Deliver(R"([{"code":20115,"entries":[["delete_child",10,5]]}])");
  ASSERT_EQ(wnd.FindSurfById(5), nullptr);
  Key(KtKeyEvent::kKeyDown, 35);
  Type("z");
  Key(KtKeyEvent::kChar, 13);
  EXPECT_EQ(Reports().back(), Result(5, 1, u"xz"));
  // 20133 closes without an answer; 21133 without an entry is dropped.
  Send(20132, Fn("text_entry", R"(3,"","")"));
  Send(21133, Fn("speech_result", R"(1,"spoken")"));
  ASSERT_NE(Entry(), nullptr);
  EXPECT_EQ(Narrow(Entry()->GetPanel()->GetEditor()->GetEditText()), "spoken");
  Send(20133, "");
  EXPECT_EQ(wnd.GetTextEntry(), nullptr);
  Send(21133, Fn("speech_result", R"(1,"late")"));
  EXPECT_TRUE(Reports().empty());
  // A cancel (result 0) answers with 0 and tells no surface.
  Send(20132, Fn("text_entry", R"(9,"","kept")"));
  wnd.EndModalDialog(9, 0, CKTString());
  EXPECT_EQ(Reports(), std::vector<Report>{Result(9, 0, u"")});
  // A link loss forgets the entry with the children.
  Send(20132, Fn("text_entry", "4"));
  wnd.ForgetTextEntry(nullptr);
  EXPECT_EQ(wnd.GetTextEntry(), nullptr);
  EXPECT_FALSE(wnd.IsTextEntryOpen());
}

// A link loss drops the page with the in-place entry on it; the entry's destructor hands its
// own children to the next pass. Its focused field gives up the focus as it is dropped, so
// the next entry's focus change never reaches it through its deleted entry.
TEST_F(TextEntryTest, AFieldDroppedWithItsPageGivesUpTheFocusAtOnce) {
  ASSERT_NE(AddText(5, 100, 40, "x"), nullptr);
  Send(21203, Fn("text_edit_dialog", "5", R"({"title":"Rename"})"));
  ASSERT_NE(Entry(), nullptr);
  ASSERT_NE(wnd.GetFocusEditText(), nullptr);
  {
    CKTLock lock(wnd.GetTreeLock());
    wnd.ForgetTextEntry(nullptr);
    wnd.RemoveAllChildren();
  }
  EXPECT_EQ(wnd.GetFocusEditText(), nullptr);
  DeleteClosed();  // the entry goes; its children wait for the next pass
  Send(20132, Fn("text_entry", "4"));
  ASSERT_NE(Entry(), nullptr);
  DeleteClosed();
}

// Every id the viewer hands its own surfaces (counted from 0, or fixed) may be a controller's
// too: with an entry of either form open, controller surfaces holding each of those ids are
// the ones the controller's messages move, and the viewer's own surfaces stay where they are.
TEST_F(TextEntryTest, ControllerIdsNeverReachTheViewersOwnSurfaces) {
  ASSERT_NE(AddText(5, 20, 40, "old"), nullptr);
  struct Form {
    const char* name;
    int code;
    std::string body;
  };
  const Form forms[] = {
      {"in place", 21203, Fn("text_edit_dialog", "5", R"({"title":"Rename"})")},
      {"controller entry", 20132, Fn("text_entry", R"(77,"Name","ab")")},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    Send(form.code, form.body);
    ASSERT_NE(Entry(), nullptr);
    // The entry's own surfaces, with where each is placed now.
    std::vector<std::pair<CSurf*, CKTRect>> own;
    std::vector<CSurf*> pending{Entry()};
    while (!pending.empty()) {
      CSurf* surf = pending.back();
      pending.pop_back();
      own.emplace_back(surf, surf->GetRect(0));
      for (CSurf* c = surf->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) pending.push_back(c);
    }
    ASSERT_GT(own.size(), 10u);
    EXPECT_EQ(std::count_if(own.begin(), own.end(), [](const auto& o) { return o.first->GetId() < 0; }),
              form.code == 21203 ? 2 : 1)
        << "the fixed ids of the panel and the caret";
    // A controller surface under every one of those ids, added after the entry's, then moved.
    std::string adds;
    std::string moves;
    int y = 0;
    for (const auto& o : own) {
      const std::string id = std::to_string(o.first->GetId());
      if (wnd.FindSurfById(o.first->GetId()) == nullptr) {
        if (!adds.empty()) adds += ",";
        adds += R"(["add_surface",10,{"id":)" + id + R"(,"code":6,"style":0,"rect0":[0,0,10,10],"rect1":[0,0,10,10],"config":")" +
                Fn("text", R"(6,"c",16777215,20)") + R"("}])";
      }
      if (!moves.empty()) moves += ",";
      moves += R"(["set_rect",)" + id + ",[3," + std::to_string(++y) + ",7,9]]";
    }
    if (!adds.empty()) Deliver(R"([{"code":20114,"entries":[)" + adds + "]}]");
    Deliver(R"([{"code":20118,"entries":[)" + moves + "]}]");
    y = 0;
    for (const auto& o : own) {
      const int id = o.first->GetId();
      ++y;
      EXPECT_EQ(o.first->GetRect(0), o.second) << "the viewer's surface " << id << " moved";
      CSurf* controllers = wnd.FindSurfById(id);
      ASSERT_NE(controllers, nullptr) << id;
      EXPECT_NE(controllers, o.first) << id;
      if (controllers != page->FindSurfById(5)) {
        EXPECT_EQ(controllers->GetRect(0), CKTRect(3, y, 7, 9)) << id;
      }
    }
    Send(20133, "");
    EXPECT_EQ(wnd.GetTextEntry(), nullptr);
  }
}

TEST_F(TextEntryTest, RecordReadingStopsWhereTheBodyEnds) {
  const std::string full = Fn("text_entry_params", "",
                              R"({"slots":[1,2,3,4,5,6,7,8],"flags":2,"title":")" +
                                  std::string(70, 'T') + R"(","voice_flags":1,"voice":5})");
  auto Read = [](const std::string& hex) {
    CKTMSG msg(0, 21203, 0, 0);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      msg.WriteU8(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    msg.Rewind();
    TextEntryParams params;
    params.slots[76] = 99;  // cleared first
    EXPECT_TRUE(ReadTextEntryParams(&msg, &params));
    return params;
  };
  const TextEntryParams whole = Read(full);
  const int expected[] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(whole.slots[i], expected[i]) << i;
  EXPECT_EQ(whole.slots[TextEntryParams::kFlagsSlot], 2);
  EXPECT_EQ(Narrow(whole.Title()), std::string(63, 'T'));
  EXPECT_EQ(whole.slots[TextEntryParams::kVoiceFlagsSlot], 1);
  EXPECT_EQ(whole.slots[TextEntryParams::kVoiceValueSlot], 5);
  // Cut after slot 1 (8 bytes) and inside the title: what was not reached stays 0.
  const TextEntryParams cut = Read(full.substr(0, 16));
  EXPECT_EQ(cut.slots[1], 2);
  EXPECT_EQ(cut.slots[2], 0);
  EXPECT_EQ(cut.slots[76], 0);
  const TextEntryParams noTitle = Read(full.substr(0, 9 * 8 + 16));
  EXPECT_EQ(noTitle.slots[7], 8);
  EXPECT_EQ(Narrow(noTitle.Title()), "");
  EXPECT_FALSE(ReadTextEntryParams(nullptr, nullptr));
}

TEST_F(TextEntryTest, VoiceStripStartsStopsAndGoAndTheCloseIconEndTheEntry) {
  // Voice value 5 with flags bit 0: speech input is on from the start.
  Send(20132, Fn("text_entry", R"(21,"Say","",7)", R"({"voice":5,"flags":1})"));
  CKeyboardHeader* panel = Entry()->GetPanel();
  EXPECT_EQ(panel->GetPicture()->GetImageId(0), 7u);
  EXPECT_EQ(panel->GetPicture()->GetStyle() & CKeyboardHeader::kPictureStyle,
            CKeyboardHeader::kPictureStyle);
  EXPECT_EQ(panel->GetVoiceMode(), 1);
  EXPECT_EQ(Reports(), std::vector<Report>({{20263, 1, 5}}));
  // Both voice keys share the right 100 pixels left of the close icon; "ABC" shows.
  ASSERT_NE(panel->GetModeKey(), nullptr);
  EXPECT_EQ(panel->GetModeKey()->GetRect(0), CKTRect(650, 2, 100, 46));
  EXPECT_EQ(panel->GetMicrophoneKey()->GetRect(0), CKTRect(650, 2, 100, 46));
  EXPECT_EQ(panel->GetModeKey()->GetAlpha(), 255);
  EXPECT_EQ(panel->GetMicrophoneKey()->GetAlpha(), 0);
  EXPECT_EQ(panel->GetStatusText()->GetRect(0), panel->GetTitle()->GetRect(0));
  EXPECT_EQ(Narrow(panel->GetStatusText()->GetText()), "Listening...");
  EXPECT_EQ(panel->GetStatusText()->GetAlpha(), 255);
  EXPECT_EQ(panel->GetGoKey()->GetRect(0), CKTRect(300, 542, 200, 50));
  EXPECT_EQ(panel->GetGoKey()->GetAlpha(), 255);
  // "ABC" stops speech input and fades the status out; the microphone starts it again.
  Tap(panel->GetModeKey());
  EXPECT_EQ(panel->GetVoiceMode(), 0);
  ASSERT_NE(panel->GetStatusText()->FindAnimation(surfkind::kAlpha), nullptr);
  EXPECT_EQ(panel->GetStatusText()->FindAnimation(surfkind::kAlpha)->GetTo(), 0);
  EXPECT_EQ(panel->GetMicrophoneKey()->GetAlpha(), 255);
  Tap(panel->GetMicrophoneKey());
  EXPECT_EQ(panel->GetVoiceMode(), 1);
  EXPECT_EQ(Reports(), std::vector<Report>({{20263, 0, 5}, {20263, 1, 5}}));
  // 21133: sub-code 1 fills the editor, sub-code 0 switches speech input off.
  Send(21133, Fn("speech_result", R"(1,"hello")"));
  Send(21133, Fn("speech_result", "0"));
  EXPECT_EQ(panel->GetVoiceMode(), 0);
  EXPECT_EQ(Reports(), std::vector<Report>({{20263, 0, 5}}));
  // "Go" reports the editor's text; the panel, once deleted, stops speech input again.
  panel->OnChildAction(panel->GetGoKey(), 0);
  EXPECT_EQ(Reports(), std::vector<Report>{Result(21, 1, u"hello")});
  DeleteClosed();
  EXPECT_EQ(Reports(), std::vector<Report>({{20263, 0, 5}}));
  // The close icon cancels with an empty text; without a voice the stop names none.
  Send(20132, Fn("text_entry", R"(22,"","typed")"));
  panel = Entry()->GetPanel();
  panel->GetEditor()->SetFocus();
  Tap(panel->GetCloseIcon());
  EXPECT_EQ(wnd.GetTextEntry(), nullptr);
  EXPECT_EQ(wnd.GetFocusEditText(), nullptr);
  EXPECT_EQ(Reports(), std::vector<Report>{Result(22, 0, u"")});
  DeleteClosed();
  EXPECT_EQ(Reports(), std::vector<Report>({{20263, 0, 0x7FFF}}));
  // Voice values 0 and 0x7FFF build no strip and start nothing, whatever the flags.
  for (int voice : {0, 0x7FFF}) {
    Send(20132, Fn("text_entry", R"(23,"","")",
                   R"({"voice":)" + std::to_string(voice) + R"(,"flags":1})"));
    EXPECT_EQ(Entry()->GetPanel()->GetModeKey(), nullptr);
    EXPECT_EQ(Entry()->GetPanel()->GetVoiceMode(), 0);
    EXPECT_TRUE(Reports().empty()) << voice;
  }
}

TEST_F(TextEntryTest, PanelFollowsItsRectAnimationAndModeOneKeepsThePageBright) {
  CSurfText* label = AddText(5, 20, 40, "old");
  ASSERT_NE(label, nullptr);
  Send(21203, Fn("text_edit_dialog", "5", R"({"title":"T","voice":9})"));
  CSurfTextEntry* entry = Entry();
  CKeyboardHeader* panel = entry->GetPanel();
  // The record's close icon starts invisible and fades in with the edit container.
  ASSERT_NE(panel->GetCloseIcon()->FindAnimation(surfkind::kAlpha), nullptr);
  EXPECT_EQ(panel->GetCloseIcon()->FindAnimation(surfkind::kAlpha)->GetTo(), 255);
  EXPECT_EQ(panel->GetPicture(), nullptr);
  EXPECT_EQ(panel->GetVoiceMode(), 0);
  EXPECT_EQ(panel->GetMicrophoneKey()->GetAlpha(), 255);
  // Mode 1 shows without fading the page or the edited surface.
  CSurf* pageSurf = wnd.FindSurfById(10);
  for (CSurf* surf : {static_cast<CSurf*>(label), pageSurf}) {
    surf->StopAnimationKind(surfkind::kAlpha, CSurf::kAnyLayout);
  }
  entry->Layout(0, 1);
  EXPECT_EQ(label->FindAnimation(surfkind::kAlpha), nullptr);
  EXPECT_EQ(pageSurf->FindAnimation(surfkind::kAlpha), nullptr);
  EXPECT_NE(pageSurf->FindAnimation(surfkind::kZoom), nullptr);
  // Every step of a rect animation of the panel places its children again.
  panel->AnimateRect(0, surfkind::kRect, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 400, 300), 0,
                     200, 0, surfcurve::kLinear, 0);
  for (int step = 0; step < 5; ++step) {
    clock.Advance(50);
    wnd.StepAnimations();
    const CKTRect r = panel->GetRect(0);
    EXPECT_EQ(panel->GetCloseIcon()->GetRect(0), CKTRect(r.width - 48, 2, 46, 46)) << step;
    EXPECT_EQ(panel->GetTitle()->GetRect(0).width, r.width - 58) << step;
  }
  EXPECT_EQ(panel->GetRect(0).width, 400);
  // The controller's form in mode 1 leaves the background clear.
  Send(20132, Fn("text_entry", "8"));
  Entry()->Layout(0, 1);
  ASSERT_NE(Entry()->GetBackground()->FindAnimation(surfkind::kAlpha), nullptr);
  EXPECT_EQ(Entry()->GetBackground()->FindAnimation(surfkind::kAlpha)->GetTo(), 0);
}

class KeyRecorder : public CKeyHandler {
 public:
  void OnKey(CKeyboardKey* key) override { keys.push_back(key); }
  std::vector<CKeyboardKey*> keys;
};

TEST_F(TextEntryTest, KeyboardKeysReportTheirPressAndShowTheShiftedCharacter) {
  KeyRecorder recorder;
  auto* key = new CKeyboardKey(page, CKTRect(100, 100, 40, 40), CKTRect(100, 100, 40, 40),
                               &recorder, u'a', u'A');
  page->AddChild(key);
  EXPECT_EQ(Narrow(key->GetLabel()->GetText()), "a");
  EXPECT_EQ(key->GetLabel()->GetRect(0), CKTRect(0, 0, 40, 40));
  EXPECT_EQ(key->GetLabel()->GetConfiguredSize(), CKeyboardKey::kLabelSize);
  key->SetShift(1);
  EXPECT_EQ(Narrow(key->GetLabel()->GetText()), "A");
  key->SetShift(0);
  EXPECT_EQ(Narrow(key->GetLabel()->GetText()), "a");
  // A press inside: pressed at once, the handler told; outside: not handled.
  EXPECT_EQ(key->OnTouchDown(0, 39, 0, 0, nullptr), 1);
  EXPECT_EQ(key->GetPressedStep(), CSurfButton::kSteps);
  EXPECT_TRUE(key->IsTouchActive());
  EXPECT_EQ(recorder.keys, std::vector<CKeyboardKey*>{key});
  EXPECT_EQ(key->OnTouchDown(0, 40, 10, 0, nullptr), 2);
  EXPECT_EQ(key->OnTouchDown(0, -1, 10, 0, nullptr), 2);
  EXPECT_EQ(recorder.keys.size(), 1u);
  // The rect moves the label with it; the other forms.
  key->SetRect(1, CKTRect(0, 0, 60, 30), 1);
  EXPECT_EQ(key->GetLabel()->GetRect(1), CKTRect(0, 0, 60, 30));
  auto* text = new CKeyboardKey(page, CKTRect(0, 0, 80, 40), CKTRect(0, 0, 80, 40), &recorder,
                                CKTString("Space"));
  page->AddChild(text);
  EXPECT_EQ(Narrow(text->GetLabel()->GetText()), "Space");
  auto* picture = new CKeyboardKey(page, CKTRect(0, 0, 40, 40), CKTRect(0, 0, 40, 40), &recorder, 31);
  page->AddChild(picture);
  EXPECT_EQ(picture->GetLabel(), nullptr);
  EXPECT_EQ(picture->GetImageId(CSurfButton::kNormal, 0), 31);
  // The panel is a key handler: its keys cancel the entry.
  Send(20132, Fn("text_entry", R"(30,"","x")"));
  CKeyboardHeader* panel = Entry()->GetPanel();
  auto* cancel = new CKeyboardKey(panel, CKTRect(0, 0, 40, 40), CKTRect(0, 0, 40, 40), panel,
                                  CKTString("X"));
  panel->AddChild(cancel);
  EXPECT_EQ(cancel->OnTouchDown(0, 5, 5, 0, nullptr), 1);
  EXPECT_EQ(wnd.GetTextEntry(), nullptr);
  // No key reports to the controller itself.
  EXPECT_EQ(Reports(), std::vector<Report>{Result(30, 0, u"")});
}

}  // namespace
