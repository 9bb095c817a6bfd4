// The code editor: Recolor of 10,000 lines of lua-penlight against a memcpy of their bytes;
// an editor frame on Mesa (unchanged, and after a new text by 82) against its visible
// glyphs drawn from one prebuilt buffer; a keystroke at line 5,000 to its drawn frame
// against an unchanged frame. A keystroke must fit the 20 ms frame.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_context.h"
#include "clip_stack.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_text_editor.h"
#include "text_colorizer.h"
#include "windows_fontserver.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 360;

// Reads lines from the Penlight .lua files in the order readdir gives them, starting over at the
// first file when one pass yields fewer than count. The result is empty when the folder can't be
// opened or holds no .lua file, so a caller that needs the full number has to check the size.
std::vector<std::string> PenlightLines(size_t count) {
  std::vector<std::string> lines;
  const char* folder = "/usr/share/lua/5.4/pl";
  DIR* dir = opendir(folder);
  if (dir == nullptr) return lines;
  std::vector<std::string> files;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lua") == 0) files.push_back(name);
  }
  closedir(dir);
  while (lines.size() < count && !files.empty()) {
    for (const std::string& f : files) {
      std::ifstream in(std::string(folder) + "/" + f);
      std::string line;
      while (std::getline(in, line) && lines.size() < count) lines.push_back(line);
    }
  }
  return lines;
}

void BM_RecolorPenlight10k(benchmark::State& state) {
  const std::vector<std::string> lines = PenlightLines(10000);
  // SkipWithError doesn't leave the function: the cells are still prepared, and the timed loop
  // then ends without a pass.
  if (lines.size() < 10000) state.SkipWithError("lua-penlight is not installed");
  std::vector<std::vector<TextCell>> cells;
  for (const std::string& l : lines) {
    std::vector<TextCell> c(l.size());
    // One cell per byte, widened through uint8_t so that bytes above 127 don't turn negative. This
    // happens before the loop, so only Reset and Colorize are timed.
    for (size_t i = 0; i < l.size(); ++i) c[i].ch = static_cast<uint8_t>(l[i]);
    cells.push_back(std::move(c));
  }
  CTextColorizerLua lua;
  for (auto _ : state) {
    lua.Reset();
    for (auto& c : cells) benchmark::DoNotOptimize(lua.Colorize(c.data(), static_cast<int>(c.size())));
  }
}
BENCHMARK(BM_RecolorPenlight10k)->Unit(benchmark::kMillisecond);

void BM_MemcpyPenlight10k(benchmark::State& state) {
  const std::vector<std::string> lines = PenlightLines(10000);
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  std::vector<char> out(all.size());
  for (auto _ : state) {
    std::memcpy(out.data(), all.data(), all.size());
    // Makes the compiler treat the copied bytes as read, so it can't drop the memcpy.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyPenlight10k)->Unit(benchmark::kMillisecond);

// ---- frames

CTextAtlas* g_atlas = nullptr;

// A window filled by one editor, set up in a fixed order: the GL context is made current before
// the shaders are created, and the atlas hooks are installed before the editor is constructed. The
// last step draws one frame, so first-time work stays out of the benchmarks.
struct EditorScene {
  EditorScene() {
    benchsupport::SmallContext().Window().MakeCurrent();
    CreateShaderSet();
    TextEditorShell shell;
    // The first request builds the atlas at the height asked for; later ones share it with another
    // reference, whatever height they pass.
    shell.getTextAtlas = [](int height) {
      if (g_atlas == nullptr) {
        CWindowsFontServer fonts;
        g_atlas = fonts.BuildGlyphAtlas(height);
      } else {
        g_atlas->AddRef();
      }
      return g_atlas;
    };
    shell.releaseTextAtlas = [](CTextAtlas* atlas) {
      // Clearing the pointer along with the delete makes the next request build a new atlas
      // instead of adding a reference to a freed one.
      if (atlas->Release()) {
        delete atlas;
        g_atlas = nullptr;
      }
    };
    SetTextEditorShell(shell);
    wnd = new CMainWndCore(CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 0);
    editor = new CSurfTextEditor(wnd, 9, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 79);
    wnd->AddChild(editor);
    for (const std::string& l : PenlightLines(10000)) text += l + "\n";
    Command(88, {0, 0}, "");
    SetText();
    editor->SetFocus();
    Frame();
  }
  ~EditorScene() {
    delete wnd;
    DeleteShaderSet();
  }
  // Sends one command the way a message would bring it: the number, its words, then the bytes if
  // there are any. Rewind puts the reader back at the number, and the tree lock is held while the
  // editor handles it.
  void Command(int number, const std::vector<int32_t>& words, const std::string& bytes) {
    CKTMSG msg(0, 20185, 64 + static_cast<int>(bytes.size()), 0);
    msg.WriteI32(number);
    for (int32_t w : words) msg.WriteI32(w);
    if (!bytes.empty()) msg.WriteBytesPadded(bytes.data(), static_cast<int>(bytes.size()));
    msg.Rewind();
    CKTLock lock(wnd->GetTreeLock());
    editor->OnCommand(&msg);
  }
  // The byte count goes ahead of the bytes: a text of "ab\n" is sent as 82, 3 and those three
  // bytes.
  void SetText() { Command(82, {static_cast<int32_t>(text.size())}, text); }
  void Frame() {
    // The projection spans 640 x 360 while the viewport is 64 x 64, so the whole editor is drawn,
    // squeezed into few pixels.
    glViewport(0, 0, 64, 64);
    glClear(GL_COLOR_BUFFER_BIT);
    Matrix4 projection;
    wnd->GetProjectionMatrix(projection, kW, kH);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, kW, kH));
    CRenderPass pass;
    pass.stencilOwner = wnd;
    {
      CKTLock lock(wnd->GetTreeLock());
      wnd->Render(255, &clip, projection, &pass);
    }
    // Waits until GL has finished, so the drawing itself counts in the frame's time and not just
    // the queuing of commands. The tree lock is already released here.
    glFinish();
  }
  CMainWndCore* wnd = nullptr;
  CSurfTextEditor* editor = nullptr;
  std::string text;
};

// Built on first use and then shared by the editor benchmarks. It is never deleted, so the text
// and caret one benchmark leaves behind are what the next one finds.
EditorScene& Scene() {
  static EditorScene* scene = new EditorScene();
  return *scene;
}

void BM_EditorFrameUnchanged(benchmark::State& state) {
  EditorScene& s = Scene();
  s.editor->SetCaret(0, 0, 1);
  // An untimed frame takes up the work the caret move causes, leaving only unchanged frames in the
  // loop.
  s.Frame();
  for (auto _ : state) s.Frame();
}
BENCHMARK(BM_EditorFrameUnchanged)->Unit(benchmark::kMillisecond);

void BM_EditorFrameAfterSetText(benchmark::State& state) {
  EditorScene& s = Scene();
  for (auto _ : state) {
    s.SetText();
    s.Frame();
  }
}
BENCHMARK(BM_EditorFrameAfterSetText)->Unit(benchmark::kMillisecond);

// The glyphs one frame shows, from one buffer built beforehand.
void BM_VisibleGlyphsOneBuffer(benchmark::State& state) {
  EditorScene& s = Scene();
  const int lh = s.editor->GetLineHeight();
  const int cw = s.editor->GetCharWidth();
  int glyphs = 0;
  for (int l = 0; l < s.editor->GetLineCount() && l * lh < kH; ++l) {
    glyphs += std::min(s.editor->GetLine(l)->Length(), kW / cw + 2) + 4;
  }
  // Six vertices of nine floats per glyph, so 86 glyphs take 4,644 floats. The draw call's glyphs
  // * 6 has to agree with this.
  std::vector<float> vertices(static_cast<size_t>(glyphs) * 6 * 9, 0.5f);
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
               GL_STATIC_DRAW);
  Matrix4 projection;
  s.wnd->GetProjectionMatrix(projection, kW, kH);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    // g_atlas is set only through the scene's getTextAtlas hook, so Scene() has to come before
    // this.
    ShaderText()->BeginColoredGlyphs(g_atlas->GetTexture());
    ShaderText()->DrawColoredGlyphs(projection, static_cast<int>(buffer), 0, glyphs * 6);
    glFinish();
  }
  glDeleteBuffers(1, &buffer);
}
BENCHMARK(BM_VisibleGlyphsOneBuffer)->Unit(benchmark::kMillisecond);

void BM_KeystrokeFrameAtLine5000(benchmark::State& state) {
  EditorScene& s = Scene();
  s.editor->SetCaret(5000, 0, 1);
  s.Frame();
  int i = 0;
  for (auto _ : state) {
    // Odd passes type an x and even ones send 8, the backspace that removes it, so the line
    // doesn't grow however many iterations run.
    s.editor->OnChar(++i % 2 == 0 ? 8 : 'x', 0);
    s.Frame();
  }
}
BENCHMARK(BM_KeystrokeFrameAtLine5000)->Unit(benchmark::kMillisecond);

// Has the same caret and warm-up frame as the keystroke benchmark, so the difference between the
// two is the cost of the keystroke.
void BM_UnchangedFrameAtLine5000(benchmark::State& state) {
  EditorScene& s = Scene();
  s.editor->SetCaret(5000, 0, 1);
  s.Frame();
  for (auto _ : state) s.Frame();
}
BENCHMARK(BM_UnchangedFrameAtLine5000)->Unit(benchmark::kMillisecond);

}  // namespace

