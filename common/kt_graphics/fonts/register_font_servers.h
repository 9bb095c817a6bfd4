#pragma once
// Installs the makers of the three font servers in the font-server factory. The viewer's
// entry calls it once before CMainWndFonts::StartFontServers; tests call it too.
void RegisterFontServerMakers();
