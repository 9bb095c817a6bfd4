// Edit fields and the text entry on Mesa with FreeType and DejaVu Sans, one small frame each,
// against reviewed golden pictures: a single-line field with its selection and caret, a
// password's dots, a multi-line field's rows with a selection over two of them and a
// hexadecimal grid; then the controller's text entry at rest, and nothing of it left after
// it was laid out to close (mode 2).
#include <GL/glew.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin_images.h"
#include "font_files.h"
#include "graphstore.h"
#include "ft_fontserver.h"
#include "gl_test_env.h"
#include "ktmsg.h"
#include "launcher_surf.h"
#include "launcher_test_util.h"
#include "surf_edit_text.h"
#include "surf_gl_frame.h"
#include "surf_text_entry.h"
#include "test_support.h"

namespace {

constexpr int kGrey = 64;

class EditPixelTest : public launchertest::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    path = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(ft.LoadFont(path.c_str()));
    CurrentFontServer = &ft;
  }

  std::vector<uint32_t> Frame() { return surfgltest::RenderFrame(*wnd, 0, kGrey); }

  // Pixels off the golden picture beyond a small fuzz; fails the test when it cannot tell.
  int OffGolden(const std::vector<uint32_t>& pixels, const std::string& golden) {
    kttest::TempDir work;
    const std::string ppm = work.File("frame.ppm");
    kttest::OffscreenGL& gl = kttest::SharedGL();
    EXPECT_TRUE(kttest::WritePixelsAsPPM(ppm, gl.Width(), gl.Height(), pixels));
    bool ok = false;
    const std::string answer = kttest::RunPython(
        "tools/oracles/golden_compare.py",
        {ppm, kttest::SourceDir() + "/tests/data/golden/" + golden, "4"}, &ok);
    EXPECT_TRUE(ok) << answer << " (ImageMagick's compare: Debian package imagemagick)";
    return ok ? std::stoi(answer) : -1;
  }

  CSurfEditText* Field(const CKTRect& r, const char* text, uint32_t style) {
    auto* edit = new CSurfEditText(wnd, NewLocalSurfID(), r, r, CKTString(text), 18, nullptr);
    edit->SetStyle(style);
    wnd->AddChild(edit);
    return edit;
  }

  std::string path;
  CFT_FontServer ft;
};

TEST_F(EditPixelTest, SelectionCaretDotsRowsAndTheHexGridMatchTheGolden) {
  CSurfEditText* line = Field(CKTRect(8, 8, 240, 28), "Kitchen lights", 0);
  CSurfEditText* secret = Field(CKTRect(8, 44, 240, 28), "secret", 0);
  secret->SetPassword(1);
  CSurfEditText* rows = Field(CKTRect(8, 80, 240, 72), "First row\nsecond row of text\nthird",
                              EditStyle::kMultiLine);
  CSurfEditText* grid = Field(CKTRect(8, 160, 240, 60), "0123 4567 89ab cdef 0A1B", EditStyle::kHexGrid);
  // The single line focused with part of it selected (Shift+Left from the end), the rows
  // with a selection from the first row into the second.
  line->SetFocus();
  line->OnKeyDown(35, 0);
  for (int i = 0; i < 6; ++i) line->OnKeyDown(37, 1);
  Frame();  // splits the rows and builds the grid's glyphs
  // Drags: from the first row into the second, and over part of the grid's first row.
  for (CSurfEditText* edit : {rows, grid}) {
    edit->SetFocus();
    edit->OnTouchDown(0, 30, 5, 0, nullptr);
    edit->OnTouchMove(0, 100, 30, 0);
    clock.Advance(300);  // not a double tap, which would select everything
    edit->OnTouchUp(0, 100, 30, 0);
  }
  wnd->SetFocusEditText(nullptr);
  EXPECT_LT(rows->GetAnchor(), 9);
  EXPECT_GT(rows->GetCaret(), 10);
  const std::vector<uint32_t> frame = Frame();
  ASSERT_EQ(rows->GetLineCount(), 3);
  const int off = OffGolden(frame, "edit_fields.png");
  // Glyph edges may round differently between the rasterisers.
  EXPECT_LE(off, 200) << "pixels off the golden picture";
}

TEST_F(EditPixelTest, TextEntryAtRestMatchesTheGoldenAndLeavesNothingAfterClosing) {
  // The close icon's picture comes from the built-in ones, as in the viewer.
  CGraphicStore store;
  for (const BuiltinSlot& slot : kBuiltinSlotResources) store.LoadBuiltinImage(slot.slot, slot.resource, 0, 0);
  CKTMSG msg(0, 20132, 0, 0);
  msg.WriteI32(7);
  msg.WriteString(CKTString("Scene name"));
  msg.WriteString(CKTString("Evening"));
  for (int value : {0, 0, 0, 0, 0x7FFF, 0}) msg.WriteI32(value);
  msg.Rewind();
  const CKTRect r(0, 0, 256, 256);
  auto* entry = new CSurfTextEntry(wnd, r, r, &msg);
  wnd->OpenTextEntry(entry);
  Step(300);
  Step(300);
  const int off = OffGolden(Frame(), "text_entry.png");
  EXPECT_LE(off, 200) << "pixels off the golden picture";
  // Mode 2 fades the panel and the background out: the grey window is all that shows.
  wnd->CloseTextEntry(0);
  Step(300);
  Step(300);
  const std::vector<uint32_t> after = Frame();
  int notGrey = 0;
  for (uint32_t p : after) {
    const int red = static_cast<int>(p & 0xFF);
    if (red < kGrey - 3 || red > kGrey + 3) ++notGrey;
  }
  EXPECT_EQ(notGrey, 0);
}

}  // namespace
