/*
 * Keeps one process-wide maker slot for each of three server kinds, filled by the Set calls and
 * read by the Make calls through MakeWith.
 */
#include "fontserver_factory.h"

#include <atomic>

namespace {

std::atomic<FontServerMaker> gWindowsMaker{nullptr};
std::atomic<FontServerMaker> gPackMaker{nullptr};
std::atomic<FontServerMaker> gFreeTypeMaker{nullptr};

CFontServer* MakeWith(const std::atomic<FontServerMaker>& maker) {
  // Loaded once, so the null test and the call use the same maker even if another thread stores a
  // new one.
  FontServerMaker make = maker.load();
  return make != nullptr ? make() : nullptr;
}

}  // namespace

void SetWindowsFontServerMaker(FontServerMaker maker) { gWindowsMaker.store(maker); }
void SetPackFontServerMaker(FontServerMaker maker) { gPackMaker.store(maker); }
void SetFreeTypeFontServerMaker(FontServerMaker maker) { gFreeTypeMaker.store(maker); }

CFontServer* MakeWindowsFontServer() { return MakeWith(gWindowsMaker); }
CFontServer* MakePackFontServer() { return MakeWith(gPackMaker); }
CFontServer* MakeFreeTypeFontServer() { return MakeWith(gFreeTypeMaker); }
