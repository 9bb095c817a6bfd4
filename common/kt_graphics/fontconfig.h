#pragma once
// "font.config" in the font folder: int32 server type, then the TrueType file name as a
// string record. Nothing in the viewer reads or writes it today; these define the record.
#include <cstdint>

class CFontServer;

// The server the record describes: a FreeType server with the named font loaded, or the
// null server in every other case. The caller owns the result.
CFontServer* CreateFontServerFromConfig();
bool WriteFontConfig(int32_t type, const char* name);
