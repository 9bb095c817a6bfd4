#pragma once
// Where the concrete font servers are made. The GDI, pack and FreeType servers register
// their makers here when they are built into the program; until a maker is installed the
// matching Make call answers null and the caller keeps its current server.
#include "fontserver.h"

using FontServerMaker = CFontServer* (*)();

void SetWindowsFontServerMaker(FontServerMaker maker);
void SetPackFontServerMaker(FontServerMaker maker);
void SetFreeTypeFontServerMaker(FontServerMaker maker);

// A new server of that kind, owned by the caller; null when none can be made.
CFontServer* MakeWindowsFontServer();
CFontServer* MakePackFontServer();
CFontServer* MakeFreeTypeFontServer();
