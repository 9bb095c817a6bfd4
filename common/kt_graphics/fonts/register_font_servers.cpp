/*
 * Gives the font-server factory one plain function per server kind; each call of a maker allocates
 * a fresh server and returns it as a raw pointer.
 */
#include "register_font_servers.h"

#include "fontserver_factory.h"
#include "ft_fontserver.h"
#include "ktfontserver.h"
#include "windows_fontserver.h"

namespace {
CFontServer* MakeWindows() { return new CWindowsFontServer(); }
CFontServer* MakePack() { return new CKTFontServer(); }
CFontServer* MakeFreeType() { return new CFT_FontServer(); }
}  // namespace

void RegisterFontServerMakers() {
  SetWindowsFontServerMaker(&MakeWindows);
  SetPackFontServerMaker(&MakePack);
  SetFreeTypeFontServerMaker(&MakeFreeType);
}
