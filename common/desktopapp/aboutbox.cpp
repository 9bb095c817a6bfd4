/*
 * Paints the about box once into an off-screen surface and shows it in a window with its own
 * blocking event loop. ShowAboutBox places the window by the owner's rectangle, has PaintAboutBox
 * fill the surface, presents it, and presents the same pixels again on an expose event.
 * PaintAboutBox works from back to front, ground, logo, then text, because Over blends with the
 * pixel already there.
 */
#include "aboutbox.h"

#include <algorithm>
#include <memory>

#include "desktopapp.h"
#include "dibdc.h"
#include "ktreport.h"
#include "ktstring.h"
#include "plain_window.h"
#include "window_events.h"
#include "windows_fontserver.h"

const char kConfiguratorProductTitle[] = "Karv Connect Pro Configurator";

namespace {

constexpr int kTextSize = 14;

// Straight-alpha source over the opaque ground.
uint32_t Over(uint32_t ground, uint32_t source) {
  const uint32_t a = source >> 24;
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t s = (source >> shift) & 0xFF;
    const uint32_t g = (ground >> shift) & 0xFF;
    // Adding 127 rounds the division to nearest: black at alpha 128 over 200 gives (0 + 200 * 127
    // + 127) / 255 = 100, where plain truncation would give 99.
    out |= ((s * a + g * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

void DrawVersionText(CKTDibDC* target, const CKTRect& area) {
  CWindowsFontServer fonts;
  TextStyle style;
  style.size = kTextSize;
  style.boxWidth = area.width;
  CWindowsFontServer::Block block;
  // Without a rendered block the box is still shown, just without its text.
  if (!fonts.RenderToBlock(CKTString(kVersionText), &style, &block)) return;
  // A block larger than the area gives an offset before the area's edge; the loop below clips only
  // against the target surface, not against the area.
  const int left = area.x + (area.width - block.width) / 2;
  const int top = area.y + (area.height - block.height) / 2;
  uint32_t* pixels = target->GetPixels();
  const int pitch = target->GetRowPitch();
  for (int y = 0; y < block.height; ++y) {
    for (int x = 0; x < block.width; ++x) {
      const int tx = left + x;
      const int ty = top + y;
      if (tx < 0 || ty < 0 || tx >= target->GetWidth() || ty >= target->GetHeight()) continue;
      // Rows of the block lie textureWidth apart, which need not equal its visible width.
      const uint32_t coverage = block.pixels[static_cast<size_t>(y) * block.textureWidth + x];
      uint32_t& pixel = pixels[static_cast<int64_t>(ty) * pitch + tx];
      // The coverage becomes the alpha byte and the colour bits stay 0. Coverage 0 leaves the
      // pixel as it was, 255 makes it black.
      pixel = Over(pixel, coverage << 24);  // black text
    }
  }
}

}  // namespace

std::string AboutBoxCaption() { return std::string("About ") + kConfiguratorProductTitle; }

CKTRect AboutBoxPlacement(const CKTRect& owner) {
  // An owner at x 100 and 1000 wide puts the box at 100 + (1000 - 332) / 2 = 434. An owner smaller
  // than the box makes the term negative, so the box overhangs it on both sides.
  return CKTRect(owner.x + (owner.width - kAboutBoxWidth) / 2,
                 owner.y + (owner.height - kAboutBoxHeight) / 2, kAboutBoxWidth, kAboutBoxHeight);
}

void PaintAboutBox(CKTDibDC* target) {
  if (target == nullptr || target->GetPixels() == nullptr) return;
  const int width = target->GetWidth();
  const int height = target->GetHeight();
  target->FillRect(0xFF000000u | kAboutBoxBackground, 0, 0, width, height);
  CKTRect textArea(0, 0, width, height);
  std::unique_ptr<CKTDibDC> full(LoadResourcePicture(122, 0, 0));
  if (full && full->GetWidth() > 0) {
    // Keeps the proportions: a 600 x 200 picture becomes 150 x 50. The width test above also
    // prevents a division by zero.
    const int logoHeight = kAboutLogoWidth * full->GetHeight() / full->GetWidth();
    std::unique_ptr<CKTDibDC> logo(
        full->CreateShrunk(kAboutLogoWidth, logoHeight, CKTDibDC::kSourceFlags));
    full.reset();
    if (logo) {
      const int left = (width - logo->GetWidth()) / 2;
      uint32_t* pixels = target->GetPixels();
      for (int y = 0; y < logo->GetHeight(); ++y) {
        for (int x = 0; x < logo->GetWidth(); ++x) {
          const int tx = left + x;
          const int ty = kAboutLogoTop + y;
          if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
          uint32_t& pixel = pixels[static_cast<int64_t>(ty) * target->GetRowPitch() + tx];
          pixel = Over(pixel, logo->GetPixels()[static_cast<int64_t>(y) * logo->GetRowPitch() + x]);
        }
      }
      const int below = kAboutLogoTop + logo->GetHeight();
      // With a logo 50 high the text area starts at 30 + 50 = 80 and is 198 - 80 = 118 high. The
      // lower bound of 0 covers a logo that reaches past the bottom edge.
      textArea = CKTRect(0, below, width, std::max(0, height - below));
    }
  }
  DrawVersionText(target, textArea);
}

bool ShowAboutBox(const CKTRect& owner) {
  const CKTRect place = AboutBoxPlacement(owner);
  std::unique_ptr<platform::PlainWindow> window = platform::PlainWindow::Create(
      AboutBoxCaption(), place.x, place.y, place.width, place.height, false);
  if (!window) return false;
  // Must live as long as the loop, since expose events present it again without repainting.
  CKTDibDC picture(place.width, place.height);
  PaintAboutBox(&picture);
  window->Present(picture.GetPixels(), picture.GetWidth(), picture.GetHeight(),
                  picture.GetRowPitch());
  // Modal: the box's own loop takes every event until the box is closed; what the owner
  // would get meanwhile is dropped, as a modal dialog keeps input from its owner.
  for (;;) {
    platform::WaitWindowEvent(100);
    platform::WindowEvent event;
    while (platform::PollWindowEvent(&event)) {
      if (event.kind == platform::WindowEventKind::kQuit) {
        // The process is asked to end: the box goes and the owner's loop sees it again.
        platform::PostCloseEvent();
        return true;
      }
      if (event.window != window->GetId()) continue;
      if (event.kind == platform::WindowEventKind::kClose) return true;
      if (event.kind == platform::WindowEventKind::kExposed) {
        window->Present(picture.GetPixels(), picture.GetWidth(), picture.GetHeight(),
                        picture.GetRowPitch());
      }
    }
  }
}
