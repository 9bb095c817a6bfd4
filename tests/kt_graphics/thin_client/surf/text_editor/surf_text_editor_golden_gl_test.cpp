// The code editor's frames on Mesa with the GDI stand-in's glyph atlas, Lua and JSON in both
// theme modes: against reviewed golden pictures (ImageMagick's compare) and against the
// numpy model of the drawing rules (tools/oracles/code_editor_oracle.py), which checks the
// gutter, selection, caret, highlight, mark dots, both scroll bars' thumbs and every
// glyph's palette colour from its own tables.
#include <GL/glew.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktopapp.h"
#include "find_dlg.h"
#include "editor_test_util.h"
#include "gl_test_env.h"
#include "surf_gl_frame.h"
#include "test_support.h"

namespace {

using editortest::EditorTest;

struct Scene {
  const char* name;
  int language;  // 0 Lua, 1 JSON
  int mode;      // kThemeDark or kThemeLight
};

// Palette index per cell (its last digit, "a" for 40), "." where not checked: from the
// colouring rules by hand, independently of the colourisers.
const std::vector<std::string> kLua = {
    "local t = {1, \"a\"}",   "-- note",  "if t then return nil end", "x = 0x1F + 2e-3",
    "t.name = \"str\"",       "print(tostring(t), type(t), pairs)",
    "-- line 7", "-- line 8", "-- line 9", "-- line 10", "-- line 11", "-- line 12",
    "-- line 13", "-- line 14"};
const std::vector<std::string> kLuaIndices = {
    "44444.0.a.93a.2229", "11.1111", "55.0.5555.555555.444.555", "0.a.3333.a.3333",
    "0a0000.a.22222",     "00000966666666909a.6666909a.666669",
    "11.1111.1", "11.1111.1", "11.1111.1", "11.1111.11", "11.1111.11", "11.1111.11",
    "11.1111.11", "11.1111.11"};
const std::vector<std::string> kJson = {"{", "  \"a\": 1,", "  \"b\": [true, null],", "  \"s\": \"x\"",
                                        "}"};
const std::vector<std::string> kJsonIndices = {"9", "..888a.3a", "..888a.94444a.44449a", "..888a.222", "9"};

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string JsonStrings(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); ++i) {
    out += i ? ",\"" : "\"";
    for (char ch : lines[i]) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += "\"";
  }
  return out + "]";
}

class EditorGoldenTest : public EditorTest, public ::testing::WithParamInterface<Scene> {
 protected:
  void TearDown() override {
    SetThemeMode(kThemeDark);
    EditorTest::TearDown();
  }
};

TEST_P(EditorGoldenTest, MatchesTheGoldenAndTheModel) {
  const Scene scene = GetParam();
  const CKTRect rect(4, 4, 248, 200);
  SetThemeMode(scene.mode);
  editor->SetRect(0, rect, 0);
  editor->SetProperty(CSurfTextEditor::kMarksShown, 1, 0);
  Command(88, {scene.language, 0});
  const bool lua = scene.language == 0;
  SetText(Join(lua ? kLua : kJson));
  Command(86, {2}, std::string(lua ? "\x00\x00\x02\x00" : "\x03\x00\x04\x00", 4), true);
  Command(85, {lua ? 1 : 0});
  std::string selection = "null", caret = "null", covered = "[]";
  if (lua) {
    editor->SetFocus();
    editor->SetCaret(3, 4, 1);
    editor->SetCaret(4, 6, 2);
    selection = "[[3,4],[4,6]]";
    caret = "[4,6]";
  } else {
    // The find dialog over the top right corner, with the editor's last find text.
    editor->SetFocus();
    editor->OnClipboardCommand(6);
    ASSERT_NE(editor->GetFindDialog(), nullptr);
  }
  std::vector<uint32_t> frame = surfgltest::RenderFrame(*wnd, 0, 0);
  if (!lua) {
    // Placed at the first render; its frame may reach a few pixels past its rectangle.
    frame = surfgltest::RenderFrame(*wnd, 0, 0);
    const CKTRect dialog = editor->GetFindDialog()->GetRect(0);
    covered = "[[" + std::to_string(rect.x + dialog.x - 4) + "," + std::to_string(rect.y + dialog.y - 4) + "," +
              std::to_string(dialog.width + 8) + "," + std::to_string(dialog.height + 8) + "]]";
  }
  kttest::TempDir work;
  kttest::OffscreenGL& gl = kttest::SharedGL();
  const std::string ppm = work.File("editor.ppm");
  ASSERT_TRUE(kttest::WritePixelsAsPPM(ppm, gl.Width(), gl.Height(), frame));

  bool ok = false;
  const std::string answer = kttest::RunPython(
      "tools/oracles/golden_compare.py",
      {ppm, kttest::SourceDir() + "/tests/data/golden/code_editor_" + scene.name + ".png", "4"}, &ok);
  ASSERT_TRUE(ok) << answer << " (ImageMagick's compare: Debian package imagemagick)";
  // Glyph edges may round differently between the rasterisers.
  EXPECT_LE(std::stoi(answer), 150) << "pixels off the golden picture";

  const std::string state =
      "{\"mode\":" + std::to_string(scene.mode) + ",\"editors\":[{\"rect\":[" + std::to_string(rect.x) + "," +
      std::to_string(rect.y) + "," + std::to_string(rect.width) + "," + std::to_string(rect.height) +
      "],\"cw\":" + std::to_string(editor->GetCharWidth()) + ",\"lh\":" + std::to_string(editor->GetLineHeight()) +
      ",\"scroll\":[" + std::to_string(editor->GetScrollX()) + "," + std::to_string(editor->GetScrollY()) +
      "],\"lines\":" + JsonStrings(lua ? kLua : kJson) + ",\"indices\":" + JsonStrings(lua ? kLuaIndices : kJsonIndices) +
      ",\"selection\":" + selection + ",\"caret\":" + caret + ",\"highlight\":" + (lua ? "1" : "0") +
      ",\"marks\":" + (lua ? "[0,2]" : "[3,4]") + ",\"covered\":" + covered + "}]}";
  const std::string model = kttest::RunPythonWithInput("tools/oracles/code_editor_oracle.py", {ppm}, state, &ok);
  EXPECT_TRUE(ok) << model << "\n" << state;
}

INSTANTIATE_TEST_SUITE_P(Scenes, EditorGoldenTest,
                         ::testing::Values(Scene{"lua_dark", 0, kThemeDark}, Scene{"lua_light", 0, kThemeLight},
                                           Scene{"json_dark", 1, kThemeDark}, Scene{"json_light", 1, kThemeLight}),
                         [](const ::testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

}  // namespace
