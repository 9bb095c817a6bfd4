#pragma once
// Small pieces of the configurator's shell: pictures from the program's "PNG" resources
// and the process-wide colour theme that the text colourisers read.

class CKTDibDC;

// A new surface with the picture of the resource (colours as in the PNG, alpha straight),
// or null when the program carries no such resource or it is no valid PNG. With width and
// height both above 0, a copy shrunk to that size instead.
CKTDibDC* LoadResourcePicture(int resourceId, int width, int height);

// 0 = dark (the mode at start), 1 = light.
enum ThemeMode { kThemeDark = 0, kThemeLight = 1 };
using ThemeChangedCallback = void (*)();
// UI thread only, like every reader of the mode.
void SetThemeChangedCallback(ThemeChangedCallback callback);
// A mode outside 0..1 or the current one changes nothing and calls nothing.
void SetThemeMode(int mode);
int GetThemeMode();
bool IsLightTheme();
