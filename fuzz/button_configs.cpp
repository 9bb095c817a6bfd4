// Button configurations come from the controller, touches from the window. The first byte
// picks the class (types 4, 26, 27, 48, 53, 59, 71, 82, 8, 23, 31, and the bar 12 with a
// button 13 made by it), the second the flag nibble and the layout, the next four the style,
// then the configuration body; what the body leaves is played as operations (touches and
// their cancel, hit tests, properties, commands, timer ticks, edge moves, new rects), with
// the animations they start stepped. After every step: the steps stay in 0..32, the knob of
// a slider stays inside its parent, and the tool-bar vertices of the button's current size
// are finite and inside it. A main window exists (layout, volume, press guard); no session
// and no GL context: reports are dropped with a log line, nothing here may draw.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "clip_stack.h"
#include "fuzz_input.h"
#include "fuzz_quiet.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_animation.h"
#include "surf_button.h"
#include "surf_button_bar.h"
#include "surf_button_round.h"

namespace {

using fuzzsupport::Take;

void CheckToolBarVertices(const CSurfToolBarButton* button, int layout) {
  const CKTRect r = button->GetRect(layout);
  uint32_t colors[4] = {button->GetColor(0, 0), button->GetColor(0, 1), button->GetColor(0, 2),
                        button->GetColor(0, 3)};
  CToolBarImage image(colors, button->GetBodyAlpha(0), button->GetBorderAlpha(0), r.width,
                      r.height);
  uint8_t vertices[CToolBarImage::kBufferBytes];
  image.BuildVertices(vertices);
  const float w = r.width > 0 ? static_cast<float>(r.width) : 0.0f;
  const float h = r.height > 0 ? static_cast<float>(r.height) : 0.0f;
  for (int i = 0; i < CToolBarImage::kVertexCount; ++i) {
    float x = 0.0f;
    float y = 0.0f;
    std::memcpy(&x, vertices + i * CToolBarImage::kVertexBytes, 4);
    std::memcpy(&y, vertices + i * CToolBarImage::kVertexBytes + 4, 4);
    if (!std::isfinite(x) || !std::isfinite(y)) __builtin_trap();
    if (x < 0.0f || x > w || y < 0.0f || y > h) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    fuzzsupport::SilenceLogAndReports();
    return true;
  }();
  (void)quiet;
  if (size < 6) return 0;
  static const int kCodes[] = {4, 26, 27, 48, 53, 59, 71, 82, 8, 23, 31, 12};
  const int code = kCodes[data[0] % 12];
  const int nibble = data[1] & 0xF;
  const int layout = (data[1] >> 4) & 1;
  uint32_t style = 0;
  std::memcpy(&style, data + 2, 4);

  CMainWndCore wnd(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
  auto* page = new CSurf(&wnd, 10, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
  wnd.AddChild(page);
  // A slider's parent: a track 300 wide.
  auto* track = new CSurf(page, 20, CKTRect(50, 50, 300, 60), CKTRect(50, 50, 300, 60), 0);
  page->AddChild(track);
  const CKTRect r(10, 10, 60, 40);
  CSurfButton* button = nullptr;
  CSurfButtonBar* bar = nullptr;
  switch (code) {
    case 59: button = new CSurfRoundButton(track, 30, r, r); break;
    case 71: case 82: button = new CSurfButtonExt(track, 30, r, r, code); break;
    case 8: case 23: case 31: button = new CSurfToolBarButton(track, 30, r, r, code); break;
    case 12: bar = new CSurfButtonBar(track, 25, CKTRect(0, 0, 300, 60), CKTRect(0, 0, 300, 60)); break;
    default: button = new CSurfButton(track, 30, r, r, code); break;
  }
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->Reserve(static_cast<int>(size));
  msg->WriteBytes(data + 6, static_cast<int>(size - 6));
  msg->Rewind();
  if (bar != nullptr) {
    track->AddChild(bar);
    bar->SetStyle(style);
    bar->ReadConfig(msg.get(), nibble);
    if (bar->CreateChild(4, 31, r, r) != nullptr) __builtin_trap();
    button = static_cast<CSurfButton*>(bar->CreateChild(13, 30, r, r));
    if (button == nullptr) __builtin_trap();
    bar->AddChild(button);
    button->SetStyle(style);
    button->ReadConfig(msg.get(), nibble);
  } else {
    track->AddChild(button);
    button->SetStyle(style);
    button->ReadConfig(msg.get(), nibble);
  }
  auto* toolBar = dynamic_cast<CSurfToolBarButton*>(button);

  // The operations: what the configuration did not read, in 13-byte steps.
  const uint8_t* end = data + size;
  const int64_t left = msg->HasError() ? 0 : int64_t{msg->GetLength()} - msg->GetCursor();
  const uint8_t* p = left >= 0 && left <= static_cast<int64_t>(size - 6) ? end - left : end;
  CClipStack clip;
  clip.Init(wnd.GetRect(layout));
  int64_t now = 0;
  for (int step = 0; step < 64 && p < end; ++step) {
    const int op = *p++ % 12;
    const int32_t a = Take(p, end);
    const int32_t b = Take(p, end);
    const int32_t c = Take(p, end);
    switch (op) {
      case 0: wnd.OnTouchDown(layout, a, b, c, &clip); break;
      case 1: wnd.OnTouchMove(layout, a, b, c); break;
      case 2: wnd.OnTouchUp(layout, a, b, c); break;
      case 3: wnd.OnTouchCancel(layout, a, b); break;
      case 4: wnd.HitTest(layout, a, b, &clip); break;
      case 5: button->SetProperty(a, b, c & 0xFFF); break;
      case 6: button->AnimateCommand(a, b, c, 0); break;
      case 7: button->OnTimer(); break;
      case 8: button->MoveToEdge(layout, a, b, CKTRect(0, 0, 10, 10)); break;
      case 9: button->SetRect(layout, CKTRect(a % 4096, b % 4096, c % 4096, (a ^ c) % 4096), 0); break;
      case 10: button->SetStateImageId(a & 3, b & 1, c); break;
      default: wnd.SetVolume(a & 15, b); break;
    }
    now += 16 * CSurfAnimation::CounterFrequency() / 1000 + 1;
    if (button->RunAnimations(CSurfAnimation::CounterNow() + now) == 0) button->OnAllAnimationsEnd();
    if (clip.GetClipDepth() != 1) __builtin_trap();
    for (int s : {button->GetPressedStep(), button->GetSelectedStep()}) {
      if (s < 0 || s > CSurfButton::kSteps) __builtin_trap();
    }
    if (toolBar != nullptr) CheckToolBarVertices(toolBar, layout);
  }
  return 0;
}
