#pragma once
// Texture objects kept by size and format for the next picture of the same kind: fresh
// storage costs Mesa 1.5 to 2 times what re-specifying a kept texture with
// glTexSubImage2D does. The pool belongs to the UI thread (the only one with the context
// current); off it every call does nothing and answers 0 or false.
#include <cstddef>

namespace gltexpool {

// Most textures and texture bytes kept at once.
constexpr int kMaxKeptTextures = 8;
constexpr size_t kMaxKeptBytes = size_t{64} << 20;

// A kept texture of exactly this size and internal format (GL_RGBA or GL_RGB), taken out
// of the pool, or 0 when none.
unsigned Take(int width, int height, int internalFormat);
// Keeps `name` for a later picture; false when the pool is full or the call is off the UI
// thread (the caller then deletes or queues it as before).
bool Give(unsigned name, int width, int height, int internalFormat);
// Deletes every kept texture (the context is current).
void Drain();
// Forgets every kept texture without a GL call (the context is gone).
void Forget();
int KeptCount();

}  // namespace gltexpool
