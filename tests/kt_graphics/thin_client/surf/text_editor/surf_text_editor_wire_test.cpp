// The code editor against the scripted controller's own encoder and decoder
// (tools/peers/controller/code_editor_messages.py): the editor is made from a 20114 record,
// commands arrive as frames over the loopback session and go through the main window's
// dispatcher, and the events the editor sends are read at the far end and decoded there.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "editor_test_util.h"
#include "mainwnd_receiver.h"
#include "socketsink.h"
#include "test_support.h"

namespace {

using editortest::EditorTest;

class CountingSink : public CMainWndReceiver {
 public:
  explicit CountingSink(CMainWndCore* wnd) : CMainWndReceiver(uint16_t{1}, wnd) {}
  void OnMessage(CKTMSG* message) override {
    CMainWndReceiver::OnMessage(message);
    ++handled;
  }
  int handled = 0;
};

class EditorWireTest : public EditorTest {
 protected:
  static constexpr int kWireId = 77;
  void SetUp() override {
    EditorTest::SetUp();
    RegisterTextEditorSurfClass();
    sink = std::make_unique<CountingSink>(wnd);
    SetMainWindowSink(sink.get());
  }
  void TearDown() override {
    if (CSurf* made = wnd->FindSurfById(kWireId)) {
      wnd->RemoveChild(made);
      delete made;
    }
    SetMainWindowSink(nullptr);
    EditorTest::TearDown();
  }
  // Frames of the controller's encoder, written at the far end and pumped until the
  // main window took them all.
  void Deliver(const std::string& json) {
    bool ok = false;
    const std::string out = kttest::RunPythonWithInput("tools/peers/controller/code_editor_messages.py",
                                                       {"encode"}, json, &ok);
    ASSERT_TRUE(ok) << json;
    std::istringstream lines(out);
    std::string line;
    int target = sink->handled;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      ASSERT_TRUE(pair.PeerSend(kttest::FromHex(line)));
      ++target;
    }
    for (int i = 0; i < 200 && sink->handled < target; ++i) session.server.Pump(20);
    ASSERT_EQ(sink->handled, target) << json;
  }
  // What the editor sent, as the controller's decoder prints it (one event a line).
  std::vector<std::string> Decoded() {
    std::vector<unsigned char> stream;
    sessiontest::PeerPacket packet;
    while (sessiontest::PeerReadPacket(pair.peer, &packet, 300)) {
      const std::vector<unsigned char> bytes = sessiontest::Packet(packet.sink, packet.code, packet.body);
      stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    bool ok = false;
    const std::string out = kttest::RunPythonWithInput(
        "tools/peers/controller/code_editor_messages.py", {"decode"}, kttest::ToHex(stream.data(), stream.size()), &ok);
    EXPECT_TRUE(ok) << out;
    std::vector<std::string> events;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty()) events.push_back(line);
    }
    return events;
  }
  CSurfTextEditor* Made() {
    Deliver(R"([{"add":[)" + std::to_string(wnd->GetId()) + "," + std::to_string(kWireId) +
            R"(,[0,0,400,200],16,131072]}])");
    auto* made = dynamic_cast<CSurfTextEditor*>(wnd->FindSurfById(kWireId));
    EXPECT_NE(made, nullptr);
    return made;
  }
  static std::string Hex(const std::string& bytes) { return kttest::ToHex(bytes.data(), bytes.size()); }

  std::unique_ptr<CountingSink> sink;
};

// 82 then 84: the text comes back as the controller sent it, tabs expanded to the next
// multiple of 4, CR LF as LF, a lone CR and bytes above 127 kept, a final LF dropped.
TEST_F(EditorWireTest, TextComesBackAsEvent82) {
  CSurfTextEditor* made = Made();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetFontSize(), 16);
  EXPECT_TRUE(made->GetStyle() & CSurfTextEditor::kMarksShown);
  struct Case {
    std::string sent, back;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a\tb\r\nc", "a   b\nc", "tab to column 4, CR LF as LF"},
      {"abcd\tx\n\ty\n", "abcd    x\n    y", "tab at a multiple of 4 takes 4; final LF adds no line"},
      {"one\r\n\r\ntwo\rthree", "one\n\ntwo\rthree", "an empty line kept, a lone CR is a character"},
      {"", "", "empty text"},
      {"\x80\xff\x7f", "\x80\xff\x7f", "8-bit bytes"},
      {"x\n\n", "x\n", "the last empty line before the final LF"},
  };
  // All cases in one run of the encoder and one of the decoder.
  std::string frames = "[";
  std::vector<std::string> want;
  for (const Case& c : cases) {
    frames += std::string(frames.size() > 1 ? "," : "") + R"({"entries":[["set_text_hex",77,")" + Hex(c.sent) +
              R"("]]},{"entries":[["get_text",77]]})";
    want.push_back("77 82 " + (c.back.empty() ? std::string("-") : Hex(c.back)));
  }
  Deliver(frames + "]");
  const std::vector<std::string> events = Decoded();
  ASSERT_EQ(events.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(events[i], want[i]) << cases[i].why;
}

// 88's categories, 86's marks and 85's highlight as the controller encodes them; a mark
// toggled with F9 comes back as event 86, F5 and F10 as 87, and the undo state as 83.
TEST_F(EditorWireTest, LanguageMarksAndEvents) {
  CSurfTextEditor* made = Made();
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(made->EnsureGlyphAtlas());
  Deliver(R"([{"entries":[["language",77,0,[[1193046,["foo","bar"]]]]]},)"
          R"({"entries":[["set_text",77,"foo = 1\nlocal bar\nx\ny"]]},)"
          R"({"entries":[["marks",77,[3,1,3200]]]},{"entries":[["highlight",77,2]]}])");
  ASSERT_NE(made->GetColorizer(), nullptr);
  RenderPass(made, 0);
  EXPECT_EQ(made->GetLine(0)->Cells()[0].color, 0x123456u) << "the controller's category";
  EXPECT_EQ(made->GetLine(1)->Cells()[6].color, 0x123456u);
  EXPECT_EQ(made->GetMarks(), (std::vector<int>{1, 3})) << "3200 is past the marks";
  EXPECT_EQ(made->GetHighlightedLine(), 2);
  EXPECT_TRUE(Decoded().empty()) << "commands send nothing";

  made->SetFocus();
  made->SetCaret(2, 0, 1);
  made->OnKeyDown(0x78, 0);  // F9
  made->OnKeyDown(0x74, 0);  // F5
  made->OnKeyDown(0x79, 0);  // F10
  made->OnChar('z', 0);
  RenderPass(made, 0);
  Deliver(R"([{"entries":[["get_text",77]]}])");
  made->OnChar('q', 0);
  RenderPass(made, 0);
  EXPECT_EQ(Decoded(), (std::vector<std::string>{"77 86 3 1 2 3", "77 87 0", "77 87 1", "77 83 1",
                                                 "77 82 " + Hex("foo = 1\nlocal bar\nzx\ny"),
                                                 "77 83 1"}));
}

// Counts the controller must not send: each command is dropped whole and nothing changes.
TEST_F(EditorWireTest, BadCountsAreDropped) {
  CSurfTextEditor* made = Made();
  ASSERT_NE(made, nullptr);
  Deliver(R"([{"entries":[["set_text",77,"keep\nthis"]]},{"entries":[["marks",77,[1]]]}])");
  Deliver(R"([{"entries":[["set_text",77,"gone",5]]},{"entries":[["set_text",77,"gone",-1]]},)"
          R"({"entries":[["marks",77,[2],3]]},{"entries":[["language",77,0,[],-1]]},)"
          R"({"entries":[["language",77,7]]}])");
  EXPECT_EQ(made->GetText(), "keep\nthis");
  EXPECT_EQ(made->GetMarks(), (std::vector<int>{1}));
  EXPECT_EQ(made->GetColorizer(), nullptr);
}

}  // namespace
