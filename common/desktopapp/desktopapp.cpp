#include "desktopapp.h"

#include <memory>

#include "alphadib.h"
#include "builtin_images.h"
#include "dibdc.h"
#include "pngload.h"

namespace {

int g_themeMode = kThemeDark;
ThemeChangedCallback g_themeCallback = nullptr;

}  // namespace

CKTDibDC* LoadResourcePicture(int resourceId, int width, int height) {
  const BuiltinResource* resource = FindBuiltinResource(resourceId);
  if (resource == nullptr) return nullptr;
  // Our surfaces hold the PNG's own byte order, so no red and blue exchange is needed for
  // the colours to come out as drawn.
  std::unique_ptr<CKTDibDC> picture(
      LoadPNGFromMemory(resource->data, resource->length, kPNGKeepStraightAlpha));
  if (!picture) return nullptr;
  if (width > 0 && height > 0) return picture->CreateShrunk(width, height, CKTDibDC::kSourceFlags);
  return picture.release();
}

void SetThemeChangedCallback(ThemeChangedCallback callback) { g_themeCallback = callback; }

void SetThemeMode(int mode) {
  if (mode < kThemeDark || mode > kThemeLight || mode == g_themeMode) return;
  g_themeMode = mode;
  if (g_themeCallback != nullptr) g_themeCallback();
}

int GetThemeMode() { return g_themeMode; }

bool IsLightTheme() { return g_themeMode == kThemeLight; }
