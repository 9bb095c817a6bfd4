// The edit field without GL: configuration as the scripted controller encodes it, the key,
// character and clipboard rules as tables of sequences on a font server of fixed advance
// (every character 10 pixels), focus, touches and the focus timer on the hand-driven clock.
// What the field sends is read at the far end of a loopback session and decoded by the
// scripted controller's own report decoder.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "clipboard.h"
#include "gl_es.h"
#include "input_test_fixture.h"
#include "key_event_handler.h"
#include "ktmsg.h"
#include "main_thread_proc.h"
#include "program_variant.h"
#include "mainwnd_keys.h"
#include "render_pass.h"
#include "surf_animation.h"
#include "surf_edit_lines.h"
#include "surf_edit_text.h"
#include "surf_factory.h"
#include "surf_rect.h"
#include "test_support.h"
#include "variant_scope.h"

using inputtest::InputTest;
using inputtest::Report;

namespace {

// Every character 10 pixels wide, lines of the size; textures named -1 (no GL here).
class FixedAdvanceFontServer : public CFontServer {
 public:
  CGLDIB* RenderText(const CKTString& text, TextStyle* style) override {
    CKTString copy(text);
    rendered.push_back(std::u16string(copy.IsEmpty() ? u"" : copy.GetWide()));
    flags.push_back(style->previousTextureFlags);
    if (copy.IsEmpty()) return nullptr;
    const int width = copy.GetLength() * 10;
    style->boxWidth = width;
    auto* dib = new CGLDIB(-1, width, 20, (width + 3) & ~3, 20);
    dib->SetFlags(CGLDIB::kFlagAlpha);
    dib->SetTextBaseline(9);
    return dib;
  }
  void MeasureString(TextExtent* out, int32_t, int32_t, const CKTString& text, int32_t, int32_t,
                     float) override {
    out->width = CKTString(text).GetLength() * 10;
    out->height = 20;
    out->baseline = 10;
  }
  int32_t FitText(int32_t, const char16_t* text, int32_t count, int32_t width, int32_t,
                  bool) override {
    // Line breaks take no room.
    int fit = 0;
    for (int used = 0; fit < count; ++fit) {
      if (text[fit] != u'\n' && (used += 10) > width) break;
    }
    return fit;
  }
  std::vector<std::u16string> rendered;
  std::vector<int> flags;
};

std::string EditConfig(const std::string& args, const std::string& kwargs = "{}") {
  return inputtest::ConfigHex(R"({"fn":"edit_text","args":[)" + args + R"(],"kwargs":)" +
                              kwargs + "}");
}

std::unique_ptr<CKTMSG> Hex(const std::string& hex) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    msg->WriteU8(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  msg->Rewind();
  return msg;
}

std::string Narrow(const CKTString& text) {
  CKTString copy(text);
  std::string out;
  for (int i = 0; i < copy.GetLength(); ++i) out.push_back(static_cast<char>(copy.GetAt(i)));
  return out;
}

// The report of a text event as the decoder prints it: the UTF-16 units.
Report TextEvent(int id, const std::u16string& text) {
  Report report{20185, id, 21, static_cast<long long>(text.size())};
  for (char16_t c : text) report.push_back(c);
  return report;
}

// Installs the window layer's clipboard on SDL's video system (its offscreen driver
// without a display: an in-process clipboard).
struct SdlClipboard {
  SdlClipboard() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
      if (std::getenv("DISPLAY") == nullptr) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
      started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    EditPlatformHooks hooks;
    hooks.setClipboardText = [](const std::u16string& t) { return platform::SetClipboardText(t); };
    hooks.getClipboardText = [](std::u16string* t) { return platform::GetClipboardText(t); };
    hooks.setTextCursor = [](int ibeam) { cursor = ibeam; };
    SetEditPlatformHooks(hooks);
  }
  ~SdlClipboard() {
    SetEditPlatformHooks(EditPlatformHooks());
    if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  bool started = false;
  static inline int cursor = -1;
};

class EditTextTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterEditTextSurfClass();
    saved = CurrentFontServer;
    CurrentFontServer = &server;
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override {
    CurrentFontServer = saved;
    InputTest::TearDown();
  }

  CSurfEditText* Create(int id, const std::string& config, uint32_t style = 0,
                        const std::string& rect = "[0,0,100,40]") {
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
            R"(,"code":63,"style":)" + std::to_string(style) + R"(,"rect0":)" + rect +
            R"(,"rect1":)" + rect + R"(,"config":")" + config + R"("}]]}])");
    auto* edit = dynamic_cast<CSurfEditText*>(wnd.FindSurfById(id));
    EXPECT_NE(edit, nullptr);
    return edit;
  }
  CSurfEditText* Field(const std::string& text, int mode = 0, int minimum = 0, int maximum = 0,
                       uint32_t style = 0) {
    return Create(1, EditConfig(std::to_string(mode) + ",\"" + text + "\",16777215,20",
                                R"({"minimum":)" + std::to_string(minimum) + R"(,"maximum":)" +
                                    std::to_string(maximum) + "}"),
                  style);
  }

  FixedAdvanceFontServer server;
  CFontServer* saved = nullptr;
  CSurf* page = nullptr;
};

// One step of a sequence: a character, a key down, or a clipboard command.
struct Step {
  char kind;  // 'c' character, 'k' key, 'p' clipboard command
  int code;
  int modifiers = 0;
};

void Play(CSurfEditText* edit, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    if (step.kind == 'c') edit->OnChar(step.code, step.modifiers);
    if (step.kind == 'k') edit->OnKeyDown(step.code, step.modifiers);
    if (step.kind == 'p') edit->OnClipboardCommand(step.code);
  }
}

std::vector<Step> Type(const std::string& text) {
  std::vector<Step> steps;
  for (char c : text) steps.push_back({'c', static_cast<unsigned char>(c)});
  return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr int kLeft = 37, kRight = 39, kHome = 36, kEnd = 35, kDelete = 46;

TEST_F(EditTextTest, ConfigurationFieldsAndDefaults) {
  CSurfEditText* edit = Field("hello", 1, 10, 200);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(Narrow(edit->GetEditText()), "hello");
  EXPECT_EQ(edit->GetInputMode(), 1);
  EXPECT_EQ(edit->GetMinimum(), 10);
  EXPECT_EQ(edit->GetMaximum(), 200);
  EXPECT_EQ(edit->GetConfiguredSize(), 20);
  EXPECT_EQ(edit->GetAlignment(), 0x11);
  EXPECT_EQ(edit->GetFitMode(), 3);
  EXPECT_EQ(edit->IsEnabled(), 1);
  EXPECT_EQ(edit->IsSilent(), 0);
  // The caret: a white child of one pixel, invisible until focus.
  CSurfRect* caret = edit->GetCaretSurface();
  ASSERT_NE(caret, nullptr);
  EXPECT_EQ(caret->GetId(), CSurfEditText::kCaretId);
  EXPECT_EQ(edit->GetLastChild(), caret);
  EXPECT_EQ(caret->GetAlpha(), 0);
  EXPECT_EQ(caret->GetRect(0), CKTRect(0, 0, 1, 40));
  // Mode 0 reads no range.
  CSurfEditText* free = Create(2, EditConfig(R"(0,"x",255,12)"));
  EXPECT_EQ(free->GetMinimum(), 0);
  EXPECT_EQ(free->GetColor(), 255u);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(EditTextTest, BadConfigurationsAreReadSafely) {
  kttest::ReportCapture capture;
  CSurfEditText* edit = Field("abcdef");
  edit->SetFocus();
  Play(edit, {{'k', kEnd}});
  ASSERT_EQ(edit->GetCaret(), 6);
  // A shorter text under the caret and the selection: indexes clamped, nothing else moves.
  edit->ReadConfig(Hex(EditConfig(R"(0,"ab",16777215,20)")).get(), 0);
  EXPECT_EQ(Narrow(edit->GetEditText()), "ab");
  EXPECT_EQ(edit->GetCaret(), 2);
  EXPECT_EQ(edit->GetAnchor(), 2);
  // Cut at every field: reading stops and the text stays.
  const std::string full = EditConfig(R"(1,"zz",255,20)", R"({"minimum":1,"maximum":9})");
  for (size_t cut = 0; cut < full.size(); cut += 2) {
    edit->ReadConfig(Hex(full.substr(0, cut)).get(), 0);
    const std::string text = Narrow(edit->GetEditText());
    EXPECT_TRUE(text == "ab" || cut >= full.size() - 16) << cut << " " << text;
  }
  // An unknown input mode becomes free text; a minimum at or above the maximum is no range.
  edit->ReadConfig(Hex(EditConfig(R"(7,"q",255,20)")).get(), 0);
  EXPECT_EQ(edit->GetInputMode(), 0);
  edit->ReadConfig(Hex(EditConfig(R"(1,"",255,20)", R"({"minimum":50,"maximum":5})")).get(), 0);
  edit->SetFocus();
  Play(edit, Type("7"));
  EXPECT_EQ(Narrow(edit->GetEditText()), "7");
  // Narrow texts at and past half the string build limit (10,000 characters widen to 20,002
  // bytes): the field keeps what it holds, the first kMaxUnits characters, read from the
  // text itself.
  for (int length : {9999, 10000}) {
    const std::string text(static_cast<size_t>(length) - 1, 'x');
    edit->ReadConfig(Hex(EditConfig("0,\"" + text + "y\",255,20", R"({"wide":false})")).get(), 0);
    EXPECT_EQ(Narrow(edit->GetEditText()), std::string(CSurfEditText::kMaxUnits, 'x')) << length;
  }
}

// Sequences from the rules of keys and characters; the field is 100 pixels wide, so nine
// characters fit the box (90 <= 99) and ten do not.
TEST_F(EditTextTest, KeyAndCharacterSequences) {
  struct Case {
    const char* name;
    const char* start;
    int mode, minimum, maximum;
    std::vector<Step> steps;
    const char* text;
    int caret, anchor, first;
  };
  const std::vector<Step> select2to4 = {{'k', kHome}, {'k', kRight}, {'k', kRight},
                                        {'k', kRight, 1}, {'k', kRight, 1}};
  const Case cases[] = {
      {"typing replaces the selection of focus", "hello", 0, 0, 0, Type("X"), "X", 1, 1, 0},
      {"shift extends", "abcdef", 0, 0, 0, select2to4, "abcdef", 4, 2, 0},
      {"left collapses then moves", "abcdef", 0, 0, 0, select2to4 + std::vector<Step>{{'k', kLeft}}, "abcdef", 1, 1, 0},
      {"right collapses then moves", "abcdef", 0, 0, 0, select2to4 + std::vector<Step>{{'k', kRight}}, "abcdef", 5, 5, 0},
      {"left stops at 0", "ab", 0, 0, 0, {{'k', kHome}, {'k', kLeft}}, "ab", 0, 0, 0},
      {"right stops at the end", "ab", 0, 0, 0, {{'k', kEnd}, {'k', kRight}}, "ab", 2, 2, 0},
      {"'.' with a selection only deletes it", "abcdef", 0, 0, 0, select2to4 + Type("."), "abef", 2, 2, 0},
      {"'.' without one is typed", "ab", 0, 0, 0, std::vector<Step>{{'k', kEnd}} + Type("."), "ab.", 3, 3, 0},
      {"backspace removes before the caret", "abc", 0, 0, 0, {{'k', kEnd}, {'c', 8}}, "ab", 2, 2, 0},
      {"backspace deletes a selection", "abcdef", 0, 0, 0, select2to4 + std::vector<Step>{{'c', 8}}, "abef", 2, 2, 0},
      {"delete removes at the caret", "abc", 0, 0, 0, {{'k', kHome}, {'k', kDelete}}, "bc", 0, 0, 0},
      {"delete at the end changes nothing", "abc", 0, 0, 0, {{'k', kEnd}, {'k', kDelete}}, "abc", 3, 3, 0},
      {"insert in the middle", "ac", 0, 0, 0, std::vector<Step>{{'k', kHome}, {'k', kRight}} + Type("b"), "abc", 2, 2, 0},
      {"control characters are ignored", "", 0, 0, 0, Type("a") + std::vector<Step>{{'c', 1}, {'c', 13}, {'c', 16}, {'c', 27}}, "a", 1, 1, 0},
      {"a refused character keeps the selection", "abc", 0, 0, 0, {{'c', 1}}, "abc", 3, 0, 0},
      {"typing scrolls the start right", "", 0, 0, 0, Type("abcdefghijkl"), "abcdefghijkl", 12, 12, 2},
      {"home shows the start", "", 0, 0, 0, Type("abcdefghijkl") + std::vector<Step>{{'k', kHome}}, "abcdefghijkl", 0, 0, 0},
      {"end fits the tail", "", 0, 0, 0, Type("abcdefghijkl") + std::vector<Step>{{'k', kHome}, {'k', kEnd}}, "abcdefghijkl", 12, 12, 3},
      {"right scrolls when the caret leaves the box", "abcdefghijkl", 0, 0, 0,
       std::vector<Step>{{'k', kHome}} + std::vector<Step>(10, Step{'k', kRight}), "abcdefghijkl", 10, 10, 1},
      {"left before the start scrolls back", "", 0, 0, 0, Type("abcdefghijkl") + std::vector<Step>(11, Step{'k', kLeft}), "abcdefghijkl", 1, 1, 1},
      {"backspace scrolls back", "", 0, 0, 0, Type("abcdefghijkl") + std::vector<Step>{{'c', 8}, {'c', 8}}, "abcdefghij", 10, 10, 0},
      {"decimal: digits and signs only", "", 1, 0, 0, Type("-1a2+"), "-12+", 4, 4, 0},
      {"decimal range: fewer characters than the minimum stay", "", 1, 10, 200, Type("3"), "3", 1, 1, 0},
      {"decimal range: 250 is refused", "", 1, 10, 200, Type("250"), "25", 2, 2, 0},
      {"decimal key then '.' is reported, not typed", "", 1, 0, 0, Type("1") + std::vector<Step>{{'k', 190}} + Type("."), "1", 1, 1, 0},
      {"'.' alone passes in decimal mode", "", 1, 0, 0, Type("1."), "1.", 2, 2, 0},
      {"hex: digits of both cases", "", 3, 0, 0, Type("aF9gZ"), "aF9", 3, 3, 0},
      {"hex range by value whatever the length", "", 3, 0, 255, Type("fff"), "ff", 2, 2, 0},
  };
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSurfEditText* edit = Create(++id, EditConfig(std::to_string(c.mode) + ",\"" + c.start +
                                                      "\",16777215,20",
                                                  R"({"minimum":)" + std::to_string(c.minimum) +
                                                      R"(,"maximum":)" +
                                                      std::to_string(c.maximum) + "}"));
    ASSERT_NE(edit, nullptr);
    edit->SetFocus();
    Play(edit, c.steps);
    EXPECT_EQ(Narrow(edit->GetEditText()), c.text);
    EXPECT_EQ(edit->GetCaret(), c.caret);
    EXPECT_EQ(edit->GetAnchor(), c.anchor);
    EXPECT_EQ(edit->GetFirstVisible(), c.first);
    // The caret surface stands where the caret is drawn.
    EXPECT_EQ(edit->GetCaretSurface()->GetRect(0).x, edit->CharX(edit->GetCaret(), 0));
    edit->KillFocus();
  }
}

TEST_F(EditTextTest, EventsOfKeysCharactersAndFocus) {
  CSurfEditText* edit = Field("ab", 1, 10, 200);
  edit->SetFocus();
  // Focus taken; select-all sends nothing.
  Play(edit, {{'p', 1}});
  // Unlisted keys (a letter, Tab, Backspace as key codes) go to the controller.
  Play(edit, {{'k', 65, 2}, {'k', 9}, {'k', 8}});
  // Mode 1: a letter is reported, then 2, 5 typed and 0 refused still sends the text.
  Play(edit, {{'k', kEnd}, {'c', 'x'}});
  Play(edit, {{'c', 8}, {'c', 8}});  // "a" is refused nowhere: "ab" -> "a" -> ""
  Play(edit, Type("250"));
  // Backspace at 0 sends the unchanged text again.
  Play(edit, {{'k', kHome}, {'c', 8}});
  // Tab with no next field: 24 with 9; Shift+Tab with no previous: 24 with 9 and Shift.
  Play(edit, {{'c', 9}, {'c', 9, 1}});
  edit->KillFocus();
  EXPECT_EQ(Reports(), (std::vector<Report>{
                           {20185, 1, 22},
                           {20185, 1, 24, 65, 2},
                           {20185, 1, 24, 9, 0},
                           {20185, 1, 24, 8, 0},
                           {20185, 1, 24, 'x', 0},
                           TextEvent(1, u"a"),
                           TextEvent(1, u""),
                           TextEvent(1, u"2"),
                           TextEvent(1, u"25"),
                           TextEvent(1, u"25"),
                           TextEvent(1, u"25"),
                           {20185, 1, 24, 9, 0},
                           {20185, 1, 24, 9, 1},
                           {20185, 1, 23},
                       }));
  // Focus changes only when they change something.
  edit->KillFocus();
  EXPECT_TRUE(Reports().empty());
}

TEST_F(EditTextTest, TabMovesAlongTheChainAndTheWindowHoldsOneFocus) {
  CSurfEditText* first = Create(1, EditConfig(R"(0,"one",255,20)"));
  CSurfEditText* second = Create(2, EditConfig(R"(0,"two",255,20)"), 0, "[0,50,100,40]");
  first->SetNextField(second);
  second->SetPreviousField(first);
  first->SetFocus();
  EXPECT_EQ(wnd.GetFocusEditText(), first);
  first->OnChar(9, 0);
  EXPECT_EQ(first->IsFocused(), 0);
  EXPECT_EQ(second->IsFocused(), 1);
  EXPECT_EQ(wnd.GetFocusEditText(), second);
  second->OnChar(9, 1);
  EXPECT_EQ(first->IsFocused(), 1);
  // Another field taking focus takes it from the first.
  second->SetFocus();
  EXPECT_EQ(first->IsFocused(), 0);
  // A disabled next field is skipped: the key goes to the controller.
  first->SetFocus();
  second->SetEnabled(0);
  first->OnChar(9, 0);
  EXPECT_EQ(first->IsFocused(), 1);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20185, 1, 22},
                                            {20185, 1, 23},
                                            {20185, 2, 22},
                                            {20185, 2, 23},
                                            {20185, 1, 22},
                                            {20185, 1, 23},
                                            {20185, 2, 22},
                                            {20185, 2, 23},
                                            {20185, 1, 22},
                                            {20185, 1, 24, 9, 0}}));
  // The key routing reaches the focused field.
  KtKeyEvent key;
  key.kind = KtKeyEvent::kChar;
  key.code = 'Z';
  EXPECT_EQ(RouteKeyEvent(&wnd, key), KeyRoute::kToField);
  EXPECT_EQ(Narrow(first->GetEditText()), "Z");
  // A deleted field is forgotten by the window.
  wnd.FindSurfById(10)->RemoveChild(first);
  delete first;
  EXPECT_EQ(wnd.GetFocusEditText(), nullptr);
}

TEST_F(EditTextTest, FocusCommandsAreQueuedOnlyWhenTheyChangeSomething) {
  CSurfEditText* edit = Field("abc");
  auto command = [&](int code) {
    CKTMSG msg(0, 20185, 0, 0);
    msg.WriteI32(code);
    msg.Rewind();
    edit->OnCommand(&msg);
  };
  command(26);  // not focused: nothing queued
  wnd.RunMainThreadProcs();
  command(25);
  EXPECT_EQ(edit->IsFocused(), 0);  // only queued
  wnd.RunMainThreadProcs();
  EXPECT_EQ(edit->IsFocused(), 1);
  command(25);
  wnd.RunMainThreadProcs();
  command(26);
  wnd.RunMainThreadProcs();
  EXPECT_EQ(edit->IsFocused(), 0);
  // A queued command for a field deleted before it runs reaches nothing.
  command(25);
  page->RemoveChild(edit);
  delete edit;
  wnd.RunMainThreadProcs();
  EXPECT_EQ(Reports(), (std::vector<Report>{{20185, 1, 22}, {20185, 1, 23}}));
}

TEST_F(EditTextTest, ReadOnlyIgnoresEditsButMovesAndCopies) {
  SdlClipboard clipboard;
  CSurfEditText* edit = Field("abc");
  edit->SetProperty(0x80000, 1, 0);
  edit->SetFocus();
  Play(edit, Type("x") + std::vector<Step>{{'k', kDelete}, {'c', 8}, {'p', 4}, {'k', kLeft}});
  EXPECT_EQ(Narrow(edit->GetEditText()), "abc");
  EXPECT_EQ(edit->GetCaret(), 0);
  Play(edit, {{'p', 1}, {'p', 3}});
  std::u16string copied;
  ASSERT_TRUE(platform::GetClipboardText(&copied));
  EXPECT_EQ(copied, u"abc");
  edit->SetProperty(0x80000, 0, 0);
  Play(edit, Type("z"));
  EXPECT_EQ(Narrow(edit->GetEditText()), "z");
}

TEST_F(EditTextTest, ClipboardCopyPasteLimitsAndPasswordRefusal) {
  SdlClipboard clipboard;
  CSurfEditText* edit = Field("hello world");
  edit->SetFocus();
  // Select "world" and copy it; paste it at the start.
  Play(edit, {{'k', kEnd}});
  for (int i = 0; i < 5; ++i) edit->OnKeyDown(kLeft, 1);
  CKTString selected;
  edit->GetSelectedText(&selected);
  EXPECT_EQ(Narrow(selected), "world");
  Play(edit, {{'p', 3}, {'k', kHome}, {'p', 4}});
  EXPECT_EQ(Narrow(edit->GetEditText()), "worldhello world");
  EXPECT_EQ(edit->GetCaret(), 5);
  EXPECT_EQ(edit->GetAnchor(), 5);
  EXPECT_EQ(edit->IsModified(), 1);
  // Text beyond UTF-16's basic plane and accents cross the UTF-8 boundary intact.
  ASSERT_TRUE(platform::SetClipboardText(u"\u00e9\U0001F600"));
  Play(edit, {{'p', 1}, {'p', 4}});
  EXPECT_EQ(std::u16string(CKTString(edit->GetEditText()).GetWide()), u"\u00e9\U0001F600");
  // A lone surrogate becomes U+FFFD on the way.
  ASSERT_TRUE(platform::SetClipboardText(std::u16string(1, char16_t(0xD800))));
  Play(edit, {{'p', 1}, {'p', 4}});
  EXPECT_EQ(std::u16string(CKTString(edit->GetEditText()).GetWide()), u"\uFFFD");
  // A 1 MB paste: the field keeps what one string field carries (10,000 bytes).
  ASSERT_TRUE(platform::SetClipboardText(std::u16string(1 << 20, u'q')));
  Play(edit, {{'p', 1}, {'p', 4}});
  EXPECT_EQ(edit->GetEditText().GetLength(), CSurfEditText::kMaxUnits);
  // A password field refuses to copy.
  ASSERT_TRUE(platform::SetClipboardText(u"before"));
  edit->SetTextAndNotify(CKTString("secret"));
  edit->SetPassword(1);
  Play(edit, {{'p', 1}, {'p', 3}});
  std::u16string after;
  ASSERT_TRUE(platform::GetClipboardText(&after));
  EXPECT_EQ(after, u"before");
  // Decimal mode pastes character by character through the filter.
  CSurfEditText* number = Create(2, EditConfig(R"(1,"",255,20)"), 0, "[0,50,100,40]");
  number->SetFocus();
  ASSERT_TRUE(platform::SetClipboardText(u"1a2"));
  // What came before, up to the new field's focus report.
  std::vector<Report> before;
  EXPECT_TRUE(ReportsUntil({20185, 2, 22}, &before)) << before.size() << " reports";
  number->OnClipboardCommand(4);
  EXPECT_EQ(Narrow(number->GetEditText()), "12");
  std::vector<Report> pasted;
  ReportsUntil(TextEvent(2, u"12"), &pasted);
  EXPECT_EQ(pasted, (std::vector<Report>{TextEvent(2, u"1"), {20185, 2, 24, 'a', 0},
                                         TextEvent(2, u"12")}));
}

TEST_F(EditTextTest, PasswordShowsDotsAndTheLastTypedCharacterForOneSecond) {
  CSurfEditText* edit = Field("");
  edit->SetPassword(1);
  edit->SetFocus();
  Play(edit, Type("abc"));
  CKTString shown;
  edit->GetDisplayText(&shown);
  EXPECT_EQ(std::u16string(shown.GetWide()), u"\u25CF\u25CFc");
  Wait(950);
  edit->GetDisplayText(&shown);
  EXPECT_EQ(std::u16string(shown.GetWide()), u"\u25CF\u25CFc");
  Wait(100);
  edit->GetDisplayText(&shown);
  EXPECT_EQ(std::u16string(shown.GetWide()), u"\u25CF\u25CF\u25CF");
  // A long password that scrolls still shows dots only.
  Play(edit, Type("defghijklm"));
  edit->KillFocus();
  edit->GetDisplayText(&shown);
  EXPECT_EQ(std::u16string(shown.GetWide()), std::u16string(13, u'\u25CF'));
}

TEST_F(EditTextTest, CaretBlinksWhileFocused) {
  CSurfEditText* edit = Field("ab");
  edit->SetFocus();
  CSurfRect* caret = edit->GetCaretSurface();
  // Focus fades the caret in over 250 ms, at the end of the selection.
  EXPECT_EQ(caret->GetRect(0).x, 20);
  caret->RunAnimations(CSurfAnimation::CounterNow() + surftest::ManualClock::CounterAt(300));
  // 50 ms ticks; every fifth advances the phase: on 750 ms, off 250 ms.
  std::vector<int> alphas;
  for (int tick = 0; tick < 20; ++tick) {
    Wait(50);
    if (tick % 5 == 4) alphas.push_back(caret->GetAlpha());
  }
  EXPECT_EQ(alphas, (std::vector<int>{255, 255, 0, 255}));
  EXPECT_EQ(edit->GetBlinkPhase(), 0);
  // Losing focus stops the timer.
  edit->KillFocus();
  const int phase = edit->GetBlinkPhase();
  for (int tick = 0; tick < 10; ++tick) Wait(50);
  EXPECT_EQ(edit->GetBlinkPhase(), phase);
}

TEST_F(EditTextTest, TouchesFocusPlaceTheCaretSelectAndDoubleTap) {
  SdlClipboard clipboard;
  CSurfEditText* edit = Field("abcdef");
  // The first tap on an unfocused field selects everything and reports focus.
  EXPECT_EQ(Down(34, 10), 1);
  EXPECT_EQ(edit->IsFocused(), 1);
  EXPECT_EQ(edit->GetAnchor(), 0);
  EXPECT_EQ(edit->GetCaret(), 6);
  Up(34, 10);
  // Later, a tap places the caret at the nearest character edge (34 -> 3, 35 -> 3: the
  // shorter prefix wins the tie).
  wnd.CheckTimers();
  clock.Advance(300);
  EXPECT_EQ(Down(35, 10), 1);
  EXPECT_EQ(edit->GetCaret(), 3);
  EXPECT_EQ(edit->GetAnchor(), 3);
  // Dragging selects from the anchor; the release places the caret.
  EXPECT_EQ(Move(52, 10), 1);
  EXPECT_EQ(edit->GetCaret(), 5);
  EXPECT_EQ(edit->GetAnchor(), 3);
  clock.Advance(300);
  EXPECT_EQ(Up(52, 10), 1);
  CKTString selected;
  edit->GetSelectedText(&selected);
  EXPECT_EQ(Narrow(selected), "de");
  // A second release within 199 ms selects everything.
  clock.Advance(100);
  EXPECT_EQ(Down(12, 10), 1);
  clock.Advance(50);
  EXPECT_EQ(Up(12, 10), 1);
  EXPECT_EQ(edit->GetAnchor(), 0);
  EXPECT_EQ(edit->GetCaret(), 6);
  // Hover: entering the box shows the I-beam, leaving it the arrow.
  EXPECT_EQ(edit->OnTouchMove(0, 10, 10, 0), 1);
  EXPECT_EQ(SdlClipboard::cursor, 1);
  EXPECT_EQ(edit->OnTouchMove(0, 500, 10, 0), 1);
  EXPECT_EQ(SdlClipboard::cursor, 0);
  // A disabled field takes no touch.
  edit->SetEnabled(0);
  EXPECT_EQ(edit->IsFocused(), 0);
  EXPECT_EQ(edit->OnTouchDown(0, 10, 10, 0, nullptr), 2);
  EXPECT_EQ(edit->HitTest(0, 10, 10, nullptr), 0);
  edit->SetEnabled(1);
  EXPECT_EQ(edit->HitTest(0, 10, 10, nullptr), 1);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20185, 1, 22}, {20185, 1, 23}}));
}

TEST_F(EditTextTest, DragBeyondTheBoxScrollsOnTheFocusTimer) {
  CSurfEditText* edit = Field("abcdefghijklmnopqrst");
  edit->SetFocus();
  Play(edit, {{'k', kHome}});
  ASSERT_EQ(edit->OnTouchDown(0, 5, 10, 0, nullptr), 1);
  ASSERT_EQ(edit->GetCaret(), 0);
  // 120 pixels right of the box: speed 3, one step each 50 ms tick.
  EXPECT_EQ(edit->OnTouchMove(0, 220, 10, 0), 1);
  EXPECT_EQ(edit->GetAutoScrollDirection(), 1);
  EXPECT_EQ(edit->GetCaret(), 8);  // moved to the last fitting index
  Wait(50);
  Wait(50);
  EXPECT_EQ(edit->GetFirstVisible(), 2);
  for (int i = 0; i < 30; ++i) Wait(50);
  // The end stops the scrolling: the caret can reach the end of the text.
  EXPECT_EQ(edit->GetAutoScrollDirection(), 0);
  EXPECT_EQ(edit->GetCaret(), 20);
  EXPECT_EQ(edit->GetFirstVisible(), 11);
  // Back inside the box the caret follows the finger again; the release ends the drag.
  EXPECT_EQ(edit->OnTouchMove(0, 20, 10, 0), 1);
  EXPECT_EQ(edit->GetCaret(), 13);
  EXPECT_EQ(CSurfEditText::AutoScrollSpeed(49), 1);
  EXPECT_EQ(CSurfEditText::AutoScrollSpeed(50), 2);
  EXPECT_EQ(CSurfEditText::AutoScrollSpeed(100), 3);
}

TEST_F(EditTextTest, SilentFieldsTellTheListenerOnlyAndEncipheredTextsGoPlainWithoutCipher) {
  struct Listener : CEditChangeListener {
    void OnEditText(CSurfEditText*, const CKTString& text) override { texts.push_back(Narrow(text)); }
    std::vector<std::string> texts;
  } listener;
  auto* panelField = new CSurfEditText(page, 5, CKTRect(0, 0, 100, 40), CKTRect(0, 0, 100, 40),
                                       CKTString("given"), 18, nullptr);
  page->AddChild(panelField);
  EXPECT_EQ(panelField->IsSilent(), 1);
  EXPECT_EQ(panelField->GetCaretSurface()->GetAlpha(), 255);
  EXPECT_EQ(Narrow(panelField->GetFocusText()), "given");
  panelField->SetChangeListener(&listener);
  panelField->SetFocus();
  Play(panelField, Type("x"));
  panelField->SetTextAndNotify(CKTString("set"));
  EXPECT_EQ(listener.texts, (std::vector<std::string>{"x", "set"}));
  panelField->KillFocus();
  EXPECT_TRUE(Reports().empty());
  // Style bit 31 on a link without a cipher: the plain string, as that controller reads it.
  CSurfEditText* secret = Create(6, EditConfig(R"(0,"",255,20)"), 0x80000000u);
  secret->SetFocus();
  Play(secret, Type("pw"));
  EXPECT_EQ(Reports(), (std::vector<Report>{{20185, 6, 22}, TextEvent(6, u"p"), TextEvent(6, u"pw")}));
}

TEST_F(EditTextTest, DrawingRendersTheVisibleTailWithTheNoShorteningFlag) {
  CSurfEditText* edit = Field("abcdefghijkl");
  CRenderPass pass;
  const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  edit->Draw(255, &clip, identity, &pass);
  ASSERT_FALSE(server.rendered.empty());
  EXPECT_EQ(server.rendered.back(), u"abcdefghijkl");
  EXPECT_EQ(server.flags.back() & 0x100, 0);
  edit->SetFocus();
  Play(edit, {{'k', kEnd}});
  edit->Draw(255, &clip, identity, &pass);
  EXPECT_EQ(server.rendered.back(), u"defghijkl");
  EXPECT_EQ(server.flags.back() & 0x100, 0x100);
  // Unchanged, nothing renders again.
  const size_t renders = server.rendered.size();
  edit->Draw(255, &clip, identity, &pass);
  EXPECT_EQ(server.rendered.size(), renders);
}

// ---------------------------------------------------------------- multi-line and grids

constexpr uint32_t kMultiLine = 0x400000, kGrid4 = 0x100000, kUp = 38, kDown = 40;

std::vector<std::u16string> LinesOf(const CSurfEditText* edit) {
  std::vector<std::u16string> lines;
  for (int i = 0; i < edit->GetLineCount(); ++i) lines.push_back(edit->LineAt(i)->GetCharacters());
  return lines;
}

TEST_F(EditTextTest, MultiLineSplitsKeepsUnchangedTexturesAndPlacesTheCaret) {
  CRenderPass pass;
  const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Carriage returns go at configuration; the text ends with a line feed: one more line.
  CSurfEditText* edit =
      Create(1, EditConfig(R"(0,"ab\r\n",16777215,20)"), kMultiLine, "[0,0,100,60]");
  EXPECT_EQ(Narrow(edit->GetEditText()), "ab\n");
  edit->Draw(255, &clip, identity, &pass);
  EXPECT_EQ(LinesOf(edit), (std::vector<std::u16string>{u"ab\n", u""}));
  EXPECT_EQ(edit->GetSplitWidth(), 100);
  int x = -1, y = -1;
  edit->CaretPosition(3, &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(0, 20));
  edit->CaretPosition(2, &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(20, 0));
  // Lines end where the fit ends, also inside a word; a long one wraps.
  edit->SetFocus();
  Play(edit, {{'k', kEnd}});
  Play(edit, Type("0123456789abcd"));
  EXPECT_EQ(LinesOf(edit), (std::vector<std::u16string>{u"ab\n", u"0123456789", u"abcd"}));
  EXPECT_EQ(edit->GetCaretSurface()->GetRect(0), CKTRect(40, 40, 1, 20));
  // Enter is a line feed in a multi-line field (the character; the key does nothing).
  Play(edit, {{'k', 13}, {'c', 13}, {'c', 9}});
  EXPECT_EQ(LinesOf(edit), (std::vector<std::u16string>{u"ab\n", u"0123456789", u"abcd\n", u""}));
  Play(edit, {{'c', 8}, {'c', 8}});
  // Unchanged lines keep their textures: typing on the last line renders that line only.
  edit->Draw(255, &clip, identity, &pass);
  const CGLDIB* first = const_cast<CEditTextLine*>(edit->LineAt(0))->GetTexture();
  ASSERT_NE(first, nullptr);
  const size_t renders = server.rendered.size();
  Play(edit, Type("e"));
  edit->Draw(255, &clip, identity, &pass);
  EXPECT_EQ(const_cast<CEditTextLine*>(edit->LineAt(0))->GetTexture(), first);
  EXPECT_EQ(server.rendered.size(), renders + 1);
  EXPECT_EQ(server.rendered.back(), u"abce");
  // A box too narrow for any character still puts one on every line.
  CSurfEditText* thin = Create(2, EditConfig(R"(0,"xyz",16777215,20)"), kMultiLine, "[0,0,5,60]");
  thin->Draw(255, &clip, identity, &pass);
  EXPECT_EQ(LinesOf(thin), (std::vector<std::u16string>{u"x", u"y", u"z"}));
}

TEST_F(EditTextTest, MultiLineUpDownTheWheelAndTouches) {
  CRenderPass pass;
  const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Three rows of 20 show in 60 pixels; six lines.
  CSurfEditText* edit = Create(1, EditConfig(R"(0,"abcdefghij\nabc\nabcdefgh\nd\ne\nf",16777215,20)"),
                               kMultiLine, "[0,0,100,60]");
  edit->Draw(255, &clip, identity, &pass);
  ASSERT_EQ(edit->GetLineCount(), 6);
  edit->SetFocus();
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int caret, anchor, firstLine;
  };
  const std::vector<Step> toEight = {{'k', kHome}, {'k', kRight}, {'k', kRight}, {'k', kRight},
                                     {'k', kRight}, {'k', kRight}, {'k', kRight}, {'k', kRight},
                                     {'k', kRight}};
  const Case cases[] = {
      {"up on the first line changes nothing", toEight + std::vector<Step>{{'k', kUp}}, 8, 8, 0},
      {"down keeps x; a short line stops before its feed", toEight + std::vector<Step>{{'k', kDown}}, 14, 14, 0},
      {"down again at the same x", toEight + std::vector<Step>{{'k', kDown}, {'k', kDown}}, 18, 18, 0},
      {"down to the last line scrolls", toEight + std::vector<Step>(5, Step{'k', kDown}), 29, 29, 3},
      {"down on the last line changes nothing", toEight + std::vector<Step>(7, Step{'k', kDown}), 29, 29, 3},
      // The x is the caret's own each time: short lines on the way pull it left.
      {"up from the bottom scrolls back to its line", toEight + std::vector<Step>(5, Step{'k', kDown}) + std::vector<Step>(5, Step{'k', kUp}), 1, 1, 0},
      {"left keeps the caret's line in view", {{'k', kEnd}, {'k', kLeft}}, 28, 28, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Play(edit, c.steps);
    EXPECT_EQ(edit->GetCaret(), c.caret);
    EXPECT_EQ(edit->GetAnchor(), c.anchor);
    EXPECT_EQ(edit->GetFirstVisibleLine(), c.firstLine);
    int x = 0, y = 0;
    edit->CaretPosition(edit->GetCaret(), &x, &y);
    EXPECT_EQ(edit->GetCaretSurface()->GetRect(0), CKTRect(x, y, 1, 20));
  }
  // The wheel: a negative delta shows later lines while any are hidden.
  Play(edit, {{'k', kHome}});
  EXPECT_EQ(edit->GetFirstVisibleLine(), 3);  // Home alone does not scroll
  EXPECT_EQ(edit->OnMouseWheel(0, 0, 0, 0xFF88), 0);
  EXPECT_EQ(edit->OnMouseWheel(0, 0, 0, 120), 1);
  EXPECT_EQ(edit->OnMouseWheel(0, 0, 0, -120), 1);
  EXPECT_EQ(edit->GetFirstVisibleLine(), 3);
  for (int i = 0; i < 3; ++i) edit->OnMouseWheel(0, 0, 0, 120);
  EXPECT_EQ(edit->GetFirstVisibleLine(), 0);
  EXPECT_EQ(edit->OnMouseWheel(0, 0, 0, 120), 0);
  // Touches find the line, then the character (nearest edge); beyond every line: the end.
  EXPECT_EQ(edit->CharIndexAtPoint(24, 25, 0), 13);
  EXPECT_EQ(edit->CharIndexAtPoint(26, 25, 0), 14);
  EXPECT_EQ(edit->CharIndexAtPoint(500, 0, 0), 10);
  EXPECT_EQ(edit->CharIndexAtPoint(0, 500, 0), 29);
  // A field whose lines all fit does not scroll by the wheel.
  CSurfEditText* small = Create(2, EditConfig(R"(0,"a\nb",16777215,20)"), kMultiLine, "[0,0,100,60]");
  small->Draw(255, &clip, identity, &pass);
  EXPECT_EQ(small->OnMouseWheel(0, 0, 0, 0xFF88), 0);
  EXPECT_EQ(small->OnMouseWheel(0, 0, 0, 120), 0);
}

TEST_F(EditTextTest, HexGridTakesDigitsIntoCellsAndPlacesCaretAndTouches) {
  CRenderPass pass;
  const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Cells of 10: groups of 4 digits and a space are 50 wide, so 10 cells a row, 3 rows.
  CSurfEditText* edit = Create(1, EditConfig(R"(0,"",16777215,20)"), kGrid4, "[0,0,100,60]");
  edit->SetFocus();
  Play(edit, Type("1"));
  EXPECT_EQ(Narrow(edit->GetEditText()), "");  // no atlas before the first draw: no cells
  edit->Draw(255, &clip, identity, &pass);
  EXPECT_EQ(server.rendered.back(), u"0123456789ABCDEF");
  const CHexGlyphAtlas* atlas = edit->GetHexAtlas();
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(atlas->GetWidest(), 10);
  EXPECT_EQ(atlas->GetOffset(11), 110);
  // Lowercase digits use the uppercase glyphs; other characters have none.
  EXPECT_EQ(HexDigitValue('a'), HexDigitValue('A'));
  EXPECT_EQ(HexDigitValue('g'), 255);
  EXPECT_EQ(atlas->GlyphWidth('f'), atlas->GlyphWidth('F'));
  EXPECT_EQ(atlas->GlyphWidth('x'), 0);
  CSurfEditText::GridMetrics m;
  edit->GetGridMetrics(&m, 0);
  EXPECT_EQ(m.cellsPerRow, 10);
  EXPECT_EQ(m.rows, 3);
  EXPECT_EQ(m.groupWidth, 50);
  Play(edit, Type("12g3 4.z56789abcd"));
  EXPECT_EQ(Narrow(edit->GetEditText()), "123 456789abcd");
  // Caret index 12 stands in row 1, column 2.
  Play(edit, {{'k', kHome}});
  for (int i = 0; i < 12; ++i) Play(edit, {{'k', kRight}});
  EXPECT_EQ(edit->GetCaretSurface()->GetRect(0), CKTRect(20, 20, 1, 20));
  EXPECT_EQ(edit->CharIndexAtPoint(26, 25, 0), 13);
  EXPECT_EQ(edit->CharIndexAtPoint(99, 59, 0), 14);  // clamped to the text
  // Typing stops when every cell holds a character.
  Play(edit, {{'k', kEnd}});
  Play(edit, Type("0123456789ABCDEFFEDCBA"));
  EXPECT_EQ(edit->GetEditText().GetLength(), 30);
  edit->Draw(255, &clip, identity, &pass);
}

// A zero line height (size 0) would divide by zero in every grid and line measure: the
// index is 0, the caret at the origin, nothing scrolls or is typed.
TEST_F(EditTextTest, ZeroLineHeightNeitherDividesNorTypesIntoAGrid) {
  CRenderPass pass;
  const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  CSurfEditText* grid = Create(1, EditConfig(R"(0,"12",16777215,0)"), kGrid4, "[0,0,100,60]");
  grid->Draw(255, &clip, identity, &pass);
  grid->SetFocus();
  // A refused character also leaves the selection it would have replaced.
  Play(grid, Type("3"));
  EXPECT_EQ(Narrow(grid->GetEditText()), "12");
  EXPECT_EQ(grid->GetAnchor(), 0);
  EXPECT_EQ(grid->GetCaret(), 2);
  EXPECT_EQ(grid->CharIndexAtPoint(50, 30, 0), 0);
  EXPECT_EQ(grid->GetCaretSurface()->GetRect(0), CKTRect(0, 0, 1, 0));
  CSurfEditText* lines =
      Create(2, EditConfig(R"(0,"a\nb\nc",16777215,0)"), kMultiLine, "[0,0,100,60]");
  lines->Draw(255, &clip, identity, &pass);
  lines->SetFocus();
  Play(lines, {{'k', kDown}, {'k', kUp}, {'k', kLeft}});
  EXPECT_EQ(lines->OnMouseWheel(0, 0, 0, 0xFF88), 0);
  EXPECT_EQ(lines->GetFirstVisibleLine(), 0);
  EXPECT_EQ(lines->CharIndexAtPoint(0, 30, 0), 5);
}

}  // namespace

// ---------------------------------------------------------------- enciphered text

#include "controller_fixture.h"
#include "ktserver.h"

namespace {

// Logged in, the session has the controller's cipher: a field with style bit 31 sends its
// text enciphered, and only the controller's own cipher reads it back.
TEST(EditTextCipher, TheLoggedInControllerDeciphersTheTextEvent) {
  const char kPassword[] = "open sesame";
  logintest::ScriptedController controller(
      {"--password", kPassword, "--decode", "20185=i32,i32,str"});
  ASSERT_TRUE(controller.Ok());
  CKTServer server;
  SetGlobalServer(&server);
  server.SetLogin(14, CKTString(controller.Address().c_str()), CKTString(kPassword),
                  CKTString("user"), CKTString("access"), 0);
  server.SetClientIdentity(CKTString("00-11-22-33-44-55"), CKTString("HOST"),
                           CKTString("WINDOWS"), CKTString("WINDOWS"));
  ASSERT_EQ(server.Connect(nullptr), 1001);
  ASSERT_NE(server.GetCipher(), nullptr);
  {
    const CKTRect r(0, 0, 100, 40);
    CSurfEditText plain(nullptr, 41, r, r);
    plain.SetTextAndNotify(CKTString("open 1"));
    CSurfEditText secret(nullptr, 42, r, r);
    secret.SetStyle(EditStyle::kEnciphered);
    secret.SetTextAndNotify(CKTString("pin 1234"));
  }
  std::vector<logintest::Record> events = controller.WaitRecords("20185", 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["fields"], "[41, 21, \"open 1\"]");
  // The recorder never writes a deciphered secret; it tells that its cipher read it (the
  // blob's authentication holds) as a UTF-16 text.
  EXPECT_EQ(events[1]["fields"],
            "[42, 21, {\"enciphered\": true, \"width\": 16, \"deciphered\": true}]");
  // On the wire the enciphered text is not the plain one: "pin" in UTF-16 is not there.
  EXPECT_EQ(events[1]["body"].find("700069006e00"), std::string::npos) << events[1]["body"];
  EXPECT_NE(events[0]["body"].find("6f00700065006e00"), std::string::npos) << events[0]["body"];
  server.Close();
  SetGlobalServer(nullptr);
}

// The configurator build: a click into an unfocused field places the caret and selects
// nothing; a press at one character and a release at another selects between them; a press
// outside dragged into the field moves the caret to the release; a double click selects
// all; the pointer is the text cursor over an editable field, none over a read-only one.
TEST_F(EditTextTest, ConfiguratorBuildPlacesTheCaretByMouse) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CSurfEditText* edit = Field("abcdef");
  EXPECT_EQ(Down(34, 10), 1);
  EXPECT_EQ(edit->IsFocused(), 1);
  EXPECT_EQ(edit->GetAnchor(), 3);
  EXPECT_EQ(edit->GetCaret(), 3);
  EXPECT_EQ(Move(52, 10), 1);
  clock.Advance(300);
  EXPECT_EQ(Up(52, 10), 1);
  EXPECT_EQ(edit->GetAnchor(), 3);
  EXPECT_EQ(edit->GetCaret(), 5);
  clock.Advance(300);
  EXPECT_EQ(edit->OnTouchUp(0, 12, 10, 0), 1) << "a release without a press in the field";
  EXPECT_EQ(edit->GetCaret(), 1);
  clock.Advance(50);
  EXPECT_EQ(Up(22, 10), 1);
  EXPECT_EQ(edit->GetAnchor(), 0);
  EXPECT_EQ(edit->GetCaret(), 6);
  clock.Advance(300);
  EXPECT_EQ(edit->OnTouchUp(0, 500, 10, 0), 2) << "outside: not taken";
  EXPECT_EQ(edit->HitTestHover(0, 10, 10, nullptr), HoverCursor::kText);
  EXPECT_EQ(edit->HitTestHover(0, 500, 10, nullptr), HoverCursor::kNone);
  CSurfEditText* locked = Create(2, EditConfig("0,\"ro\",16777215,20"), EditStyle::kReadOnly,
                                 "[0,50,100,40]");
  EXPECT_EQ(locked->HitTestHover(0, 10, 10, nullptr), HoverCursor::kNone);
}

}  // namespace
