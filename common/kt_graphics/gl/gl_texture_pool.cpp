/*
 * Recycles GL texture names so that a picture of the same size and format can reuse existing
 * storage. Give puts a name into one list under a count limit and a byte limit, and Take removes a
 * matching name, so the pool no longer holds what it hands out. Take, Give and Drain first compare
 * the context generation and drop a list left from an earlier context, because its names mean
 * nothing in the new one.
 */
#include "gl_texture_pool.h"

#include <GL/glew.h>

#include <vector>

#include "gl_calls.h"
#include "gl_window.h"
#include "ui_thread.h"

namespace gltexpool {
namespace {

struct KeptTexture {
  unsigned name;
  int width;
  int height;
  int format;
};

// Counts 3 bytes a pixel for GL_RGB and 4 for other formats: 4096 x 4096 in GL_RGBA is 67108864
// bytes, which exactly fills kMaxKeptBytes.
size_t Bytes(int width, int height, int format) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * (format == GL_RGB ? 3 : 4);
}

// Touched only on the UI thread, so it needs no lock.
std::vector<KeptTexture>& Kept() {
  static auto* kept = new std::vector<KeptTexture>();
  return *kept;
}

size_t g_keptBytes = 0;
unsigned long g_generation = 0;

// Names kept from a context that has since gone are forgotten, never handed out.
void ForgetOtherContexts() {
  const unsigned long now = platform::GLContextGeneration();
  if (now == g_generation) return;
  Kept().clear();
  g_keptBytes = 0;
  g_generation = now;
}

}  // namespace

unsigned Take(int width, int height, int internalFormat) {
  if (!IsUIThread()) return 0;
  ForgetOtherContexts();
  std::vector<KeptTexture>& kept = Kept();
  // Searches from the newest entry back; i stays one above the index, so the unsigned counter can
  // stop at 0.
  for (size_t i = kept.size(); i > 0; --i) {
    const KeptTexture& entry = kept[i - 1];
    if (entry.width != width || entry.height != height || entry.format != internalFormat) continue;
    const unsigned name = entry.name;
    g_keptBytes -= Bytes(width, height, internalFormat);
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i - 1));
    return name;
  }
  return 0;
}

bool Give(unsigned name, int width, int height, int internalFormat) {
  if (!IsUIThread() || name == 0 || width <= 0 || height <= 0) return false;
  ForgetOtherContexts();
  const size_t bytes = Bytes(width, height, internalFormat);
  std::vector<KeptTexture>& kept = Kept();
  if (static_cast<int>(kept.size()) >= kMaxKeptTextures || g_keptBytes + bytes > kMaxKeptBytes) {
    return false;
  }
  kept.push_back(KeptTexture{name, width, height, internalFormat});
  g_keptBytes += bytes;
  return true;
}

void Drain() {
  if (!IsUIThread()) return;
  ForgetOtherContexts();
  for (const KeptTexture& entry : Kept()) GLDeleteTextures(1, &entry.name);
  Kept().clear();
  g_keptBytes = 0;
}

void Forget() {
  if (!IsUIThread()) return;
  Kept().clear();
  g_keptBytes = 0;
}

int KeptCount() { return IsUIThread() ? static_cast<int>(Kept().size()) : 0; }

}  // namespace gltexpool
