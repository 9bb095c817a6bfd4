#pragma once
// The configurator's about box: a modal plain window over its owner with the logo and the
// version text on a light grey ground.
#include <string>

#include "ktrect.h"

class CKTDibDC;

// Client size of the box: 221 by 122 dialog units of the 8-point shell font.
constexpr int kAboutBoxWidth = 332;
constexpr int kAboutBoxHeight = 198;
constexpr uint32_t kAboutBoxBackground = 0xC8C8C8;  // red, green and blue 200
constexpr int kAboutLogoWidth = 150;
constexpr int kAboutLogoTop = 30;
// The product title after "About " in the caption.
extern const char kConfiguratorProductTitle[];

std::string AboutBoxCaption();
// Where the box goes: centred over the owner's rectangle (screen coordinates).
CKTRect AboutBoxPlacement(const CKTRect& owner);
// Paints the box's whole client area into `target` (kAboutBoxWidth x kAboutBoxHeight or
// any other size): the ground, the logo 150 pixels wide at y 30, and the version text in
// black centred in the rest below it (in the whole area without a logo).
void PaintAboutBox(CKTDibDC* target);
// Opens the box over `owner` and returns once it is closed (its close button, or the
// window system's close request). UI thread only; the owner's events wait meanwhile.
// False when the window cannot be made.
bool ShowAboutBox(const CKTRect& owner);
