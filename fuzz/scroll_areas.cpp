// A scroll area built from controller bytes, then driven by them: the first byte picks the
// type code (5, 30, 37, 54, 61, 46 the spinner, or 14 the stand-alone bar over a tall
// surface) and the flag nibble, the next four the style, then the
// configuration body; what the body leaves is read as operations (properties, commands,
// touches, the wheel, page steps, edge moves) with their values, and the animations they
// start are stepped. No GL context exists; nothing here may draw.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "fuzz_quiet.h"
#include "ktmsg.h"
#include "surf.h"
#include "surf_animation.h"
#include "surf_scroll.h"
#include "surf_scroll_bar.h"

namespace {

using fuzzsupport::Take;

// The stand-alone bar bound by its record to ids among a viewport's tall content (10) and
// its rows, then pressed, dragged, paged and updated; rows may be deleted between steps.
int FuzzScrollBar(const uint8_t* data, size_t size) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 800, 600), 0);
  const CKTRect view(0, 0, 200, 150);
  CSurf* viewport = new CSurf(&root, 9, view, view, 0);
  root.AddChild(viewport);
  const CKTRect tall(0, 0, 200, 900);
  viewport->AddChild(new CSurf(viewport, 10, tall, tall, 0));
  const CKTRect barRect(200, 0, 12, 150);
  auto* bar = new CSurfScrollBar(&root, 2, barRect, barRect);
  root.AddChild(bar);
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->Reserve(static_cast<int>(size));
  msg->WriteBytes(data + 5, static_cast<int>(size - 5));
  msg->Rewind();
  bar->ReadConfig(msg.get(), 0);
  const uint8_t* end = data + size;
  const int64_t left = msg->HasError() ? 0 : int64_t{msg->GetLength()} - msg->GetCursor();
  const uint8_t* p = left > 0 && left <= static_cast<int64_t>(size - 5) ? end - left : end;
  int64_t now = 0;
  for (int step = 0; step < 64 && p < end; ++step) {
    const int op = *p++ % 7;
    const int32_t a = Take(p, end);
    const int32_t b = Take(p, end);
    switch (op) {
      case 0: bar->SetProperty(a, b, 0); break;
      case 1: bar->OnTouchDown(0, a % 300, b % 300, 0, nullptr); break;
      case 2: bar->OnTouchMove(0, a % 300, b % 300, 0); break;
      case 3: bar->OnTouchUp(0, a % 300, b % 300, 0); break;
      case 4: bar->ScrollTargets(0, a < 0 ? -1 : 1); break;
      case 5: {
        CSurf* content = root.FindSurfById(10);
        if (content != nullptr) content->SetRect(0, CKTRect(0, a % 2000, 200, b % 4000), 0);
        break;
      }
      default: {
        CSurf* gone = viewport->UnlinkChildById(10);
        delete gone;
        break;
      }
    }
    now += 16 * CSurfAnimation::CounterFrequency() / 1000 + 1;
    bar->RunAnimations(CSurfAnimation::CounterNow() + now);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    fuzzsupport::SilenceLogAndReports();
    return true;
  }();
  (void)quiet;
  if (size < 5) return 0;
  static const int kCodes[] = {5, 30, 37, 54, 61, 46, 14};
  const int code = kCodes[data[0] % 7];
  if (code == 14) return FuzzScrollBar(data, size);
  const int nibble = (data[0] >> 4) & 0xF;
  uint32_t style = 0;
  std::memcpy(&style, data + 1, 4);
  const CKTRect r(0, 0, 200, 150);
  CSurf root(nullptr, 1, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 800, 600), 0);
  CSurfScroll* area = code == 61   ? new CSurfScrollDeskTop(&root, 2, r, r)
                     : code == 46 ? new CSurfScrollSpinner(&root, 2, r, r)
                                  : new CSurfScroll(&root, 2, r, r, code);
  root.AddChild(area);
  area->SetStyle(style);
  for (int i = 0; i < 6; ++i) {
    const CKTRect row(0, i * 40, 200, 40);
    CSurf* child = new CSurf(area, 10 + i, row, row, 0);
    child->SetStyle(i == 2 ? 0x80000400u : 0x400u);
    area->AddChild(child);
  }
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->Reserve(static_cast<int>(size));
  msg->WriteBytes(data + 5, static_cast<int>(size - 5));
  msg->Rewind();
  area->ReadConfig(msg.get(), nibble);
  // The operations: what the configuration did not read, in 13-byte steps.
  const uint8_t* end = data + size;
  const int64_t left = msg->HasError() ? static_cast<int64_t>(size - 5)
                                       : int64_t{msg->GetLength()} - msg->GetCursor();
  const uint8_t* p = left >= 0 && left <= static_cast<int64_t>(size - 5) ? end - left : end;
  int64_t now = 0;
  for (int step = 0; step < 64 && p < end; ++step) {
    const int op = *p++ % 10;
    const int32_t a = Take(p, end);
    const int32_t b = Take(p, end);
    const int32_t c = Take(p, end);
    switch (op) {
      case 0: area->SetProperty(a, b, c & 0xFFF); break;
      case 1: area->AnimateCommand(a, b, c, 0); break;
      case 2: area->OnTouchDown(0, a % 400, b % 400, c, nullptr); break;
      case 3: area->OnTouchMove(0, a % 400, b % 400, c); break;
      case 4: area->OnTouchUp(0, a % 400, b % 400, c); break;
      case 5: area->OnMouseWheel(0, a % 400, b % 400, c); break;
      case 6: area->ScrollByPage(0, a); break;
      case 7: area->MoveToEdge(0, a, b, CKTRect(0, 0, 10, 10)); break;
      case 8: area->ScrollIntoView(area->FindSurfById(10 + (a & 7))); break;
      default: area->OnTimer(); break;
    }
    now += 16 * CSurfAnimation::CounterFrequency() / 1000 + 1;
    if (area->RunAnimations(CSurfAnimation::CounterNow() + now) == 0) area->OnAllAnimationsEnd();
  }
  return 0;
}
