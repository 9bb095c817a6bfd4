/*
 * Edits a float rectangle in place, either moving its edges or cutting strips off it. Sizes are
 * not clamped, so a strip wider than the rectangle leaves a negative size, which Normalize can
 * turn round.
 */
#include "floatrect.h"

void CFloatRect::Set(float newX, float newY, float newWidth, float newHeight) {
  x = newX;
  y = newY;
  width = newWidth;
  height = newHeight;
}

void CFloatRect::Normalize() {
  if (width < 0.0f) {
    x += width;
    width = -width;
  }
  if (height < 0.0f) {
    y += height;
    height = -height;
  }
}

void CFloatRect::Inflate(float dx, float dy) {
  x -= dx;
  y -= dy;
  width += 2.0f * dx;
  height += 2.0f * dy;
}

// The corner opposite the chosen one stays put. Corner 1 with d = 2 turns (0, 0, 10, 10) into (0,
// -2, 12, 12): left edge 0 and bottom edge 10 are unchanged.
void CFloatRect::ExtendCorner(int corner, float d) {
  switch (corner) {
    case 0:
      x -= d;
      y -= d;
      break;
    case 1:
      y -= d;
      break;
    case 2:
      break;
    case 3:
      x -= d;
      break;
    default:
      return;
  }
  width += d;
  height += d;
}

CFloatRect CFloatRect::SplitLeft(float d) {
  const CFloatRect strip(x, y, d, height);
  x += d;
  width -= d;
  return strip;
}

CFloatRect CFloatRect::SplitRight(float d) {
  // Taken before width shrinks, because the strip is placed from the old right edge.
  const CFloatRect strip(x + width - d, y, d, height);
  width -= d;
  return strip;
}

CFloatRect CFloatRect::SplitTop(float d) {
  const CFloatRect strip(x, y, width, d);
  y += d;
  height -= d;
  return strip;
}

CFloatRect CFloatRect::SplitBottom(float d) {
  const CFloatRect strip(x, y + height - d, width, d);
  height -= d;
  return strip;
}

bool CFloatRect::ContainsPoint(float px, float py) const {
  return px >= x && px < x + width && py >= y && py < y + height;
}
