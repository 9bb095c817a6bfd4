// The on-screen text entry against the scripted controller over a loopback session: its
// encoders build 20132, 21203 and 21133, its decoder reads the 20208 answers. Keys go
// through the main window's routing, as the viewer's window hands them over.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input_test_fixture.h"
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
  // Edit area: at most 800 x 40, centred; the editor inset by 10.
  EXPECT_EQ(panel->GetEditor()->GetRect(0), CKTRect(10, 280, 780, 40));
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

}  // namespace
