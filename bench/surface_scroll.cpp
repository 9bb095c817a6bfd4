// Scroll areas rendered offscreen on Mesa at 800 x 600: frames of an area of 1,000 rows (20
// in view) while its offset moves as in a fling, against a plain surface holding only the
// 20 rows in view; an edge-fade area of 200 rows whose frame buffer stays clean, against
// the same area without the fade; a spinner of 100 items (5 in view, wrapping around, so
// drawn in three passes) against a plain surface holding its 5 visible items drawn once.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "clip_stack.h"
#include "ktmsg.h"
#include "offscreen_gl.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf.h"
#include "surf_rect.h"
#include "surf_scroll.h"
#include "surf_scroll_bar.h"
#include "ui_thread.h"

namespace {

constexpr int kW = 800;
constexpr int kH = 600;
constexpr int kRowH = 20;
constexpr int kView = 400;  // 20 rows

kttest::OffscreenGL& Context() {
  static kttest::OffscreenGL* context = [] {
    auto* made = new kttest::OffscreenGL(kW, kH);
    SetUIThread();
    CreateShaderSet();
    return made;
  }();
  return *context;
}

void RenderFrame(CSurf* root) {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  Matrix4 projection;
  root->GetProjectionMatrix(projection, kW, kH);
  CClipStack clip;
  clip.Init(CKTRect(0, 0, kW, kH));
  CRenderPass pass;
  pass.stencilOwner = root;
  root->Render(255, &clip, projection, &pass);
  glFinish();
}

void AddRows(CSurf* parent, int count, int firstY) {
  for (int i = 0; i < count; ++i) {
    const CKTRect r(0, firstY + i * kRowH, kView, kRowH);
    parent->AddChild(new CSurfRect(parent, 100 + i, r, r, 0x00204080u + static_cast<uint32_t>(i % 200), 1));
  }
}

// A type-30 area configured with content (kView x rows * 20) and, when asked, 10 px fades.
std::unique_ptr<CKTMSG> AreaConfig(int rows, bool fade) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (int v : {kView, rows * kRowH, kView, rows * kRowH}) msg->WriteI32(v);
  for (int i = 0; i < 8; ++i) msg->WriteI32(0);
  for (int layout = 0; layout < 2; ++layout) {
    for (int i = 0; i < 3; ++i) msg->WriteU16(0);
    msg->WriteU8(0);
    msg->WriteU8(0);
    msg->WriteU16(0);
    msg->WriteU16(fade ? 10 : 0);
    msg->WriteU16(fade ? 10 : 0);
    for (int i = 0; i < 4; ++i) msg->WriteU8(255);
  }
  msg->WriteU8(0);
  for (int i = 0; i < 4; ++i) msg->WriteI32(0);
  msg->WriteU8(0);
  msg->Rewind();
  return msg;
}

struct Tree {
  std::unique_ptr<CSurf> root;
  CSurfScroll* area = nullptr;
  Tree(int rows, bool fade) {
    root = std::make_unique<CSurf>(nullptr, 1, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 0);
    area = new CSurfScroll(root.get(), 20, CKTRect(100, 100, kView, kView),
                           CKTRect(100, 100, kView, kView), 30);
    root->AddChild(area);
    area->ReadConfig(AreaConfig(rows, fade).get(), 0);
    AddRows(area, rows, 0);
  }
};

void BM_ScrollAreaFling1000Rows(benchmark::State& state) {
  Context();
  Tree tree(1000, false);
  const int range = 1000 * kRowH - kView;
  // Every row is drawn once first: its shape buffer is made on its first draw, which is
  // not what a fling through a list seen before costs.
  for (int o = 0; o < range; o += kView) {
    tree.area->SetProperty(0x3000000, -o, 0);
    RenderFrame(tree.root.get());
  }
  int offset = 0;
  for (auto _ : state) {
    // A fling moves the offset every frame: the rows in view change with it.
    offset = (offset + 37) % range;
    tree.area->SetProperty(0x3000000, -offset, 0);
    RenderFrame(tree.root.get());
  }
}
BENCHMARK(BM_ScrollAreaFling1000Rows)->Unit(benchmark::kMicrosecond);

void BM_PlainSurfaceWith20Rows(benchmark::State& state) {
  Context();
  auto root = std::make_unique<CSurf>(nullptr, 1, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 0);
  auto* holder = new CSurf(root.get(), 20, CKTRect(100, 100, kView, kView),
                           CKTRect(100, 100, kView, kView), 0);
  root->AddChild(holder);
  AddRows(holder, kView / kRowH, 0);
  for (auto _ : state) RenderFrame(root.get());
}
BENCHMARK(BM_PlainSurfaceWith20Rows)->Unit(benchmark::kMicrosecond);

void BM_EdgeFade200RowsCleanBuffer(benchmark::State& state) {
  Context();
  Tree tree(200, true);
  tree.area->SetProperty(0x3000000, -1000, 0);
  RenderFrame(tree.root.get());  // builds the frame buffer once
  for (auto _ : state) RenderFrame(tree.root.get());
}
BENCHMARK(BM_EdgeFade200RowsCleanBuffer)->Unit(benchmark::kMicrosecond);

void BM_NoFade200Rows(benchmark::State& state) {
  Context();
  Tree tree(200, false);
  tree.area->SetProperty(0x3000000, -1000, 0);
  for (auto _ : state) RenderFrame(tree.root.get());
}
BENCHMARK(BM_NoFade200Rows)->Unit(benchmark::kMicrosecond);

constexpr int kSpinnerView = 5 * kRowH;

void BM_Spinner100Items(benchmark::State& state) {
  Context();
  auto root = std::make_unique<CSurf>(nullptr, 1, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 0);
  auto* spinner = new CSurfScrollSpinner(root.get(), 20, CKTRect(100, 100, kView, kSpinnerView),
                                         CKTRect(100, 100, kView, kSpinnerView));
  root->AddChild(spinner);
  auto config = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (int v : {kRowH, 50, 0}) config->WriteI32(v);
  config->Rewind();
  spinner->ReadConfig(config.get(), 0);
  AddRows(spinner, 100, 0);
  RenderFrame(root.get());
  for (auto _ : state) RenderFrame(root.get());
}
BENCHMARK(BM_Spinner100Items)->Unit(benchmark::kMicrosecond);

void BM_Spinner5VisibleItemsOnce(benchmark::State& state) {
  Context();
  auto root = std::make_unique<CSurf>(nullptr, 1, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 0);
  auto* holder = new CSurf(root.get(), 20, CKTRect(100, 100, kView, kSpinnerView),
                           CKTRect(100, 100, kView, kSpinnerView), 0);
  root->AddChild(holder);
  AddRows(holder, 5, 0);
  RenderFrame(root.get());
  for (auto _ : state) RenderFrame(root.get());
}
BENCHMARK(BM_Spinner5VisibleItemsOnce)->Unit(benchmark::kMicrosecond);

}  // namespace
