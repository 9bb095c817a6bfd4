#pragma once
// The GL side of the text servers: coverage and RGBA blocks become textures wrapped in a
// CGLDIB, and a caller's old text texture is freed.
#include <cstdint>

class CGLDIB;

// A new GL_ALPHA (or GL_RGBA) texture of textureWidth x textureHeight from `pixels`,
// linear filters, clamped; -1 off the UI thread or when GL gives no name.
int CreateTextTexture(const uint8_t* pixels, int textureWidth, int textureHeight, bool rgba);
// Replaces the width x height corner of `texture` in place.
void UpdateTextTexture(int texture, const uint8_t* pixels, int width, int height, bool rgba);
// Deletes a texture at once on the UI thread; elsewhere it is reported and queued, as
// the graphic store's immediate deletion does. -1 is ignored. Answers -1.
int DeleteTextTextureNow(int texture);
// A CGLDIB around a new texture of the block with `flags` and `baseline`; null when no
// texture could be made.
CGLDIB* MakeTextDIB(const uint8_t* pixels, int width, int height, int textureWidth,
                    int textureHeight, bool rgba, int flags, int baseline);
