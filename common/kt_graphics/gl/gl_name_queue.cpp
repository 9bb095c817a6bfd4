/*
 * Routes GL names that their owners drop to an installed sink, or handles them on the spot when
 * there is none. The sinks are atomic pointers, so any thread may drop a name while another
 * installs them.
 */
#include "gl_name_queue.h"

#include <atomic>

#include "gl_calls.h"
#include "ktreport.h"
#include "ui_thread.h"

namespace {
std::atomic<GLNameSink> g_bufferSink{nullptr};
std::atomic<GLNameSink> g_textureSink{nullptr};
}  // namespace

void SetGLNameQueues(GLNameSink buffers, GLNameSink textures) {
  g_bufferSink = buffers;
  g_textureSink = textures;
}

void QueueGLBufferDelete(int name) {
  if (name == -1) return;
  // Loaded once, so the pointer tested is the pointer called even if the sink is replaced
  // meanwhile.
  if (GLNameSink sink = g_bufferSink.load()) {
    sink(name);
  } else if (IsUIThread()) {
    const unsigned glName = static_cast<unsigned>(name);
    GLDeleteBuffers(1, &glName);
  } else {
    LogError("ERROR: GL buffer %d dropped off the UI thread with no deletion queue\n", name);
  }
}

// Leaving -1 behind makes a second drop do nothing.
void DropGLBuffer(int* name) {
  QueueGLBufferDelete(*name);
  *name = -1;
}

void QueueGLTextureDelete(int name) {
  if (name == -1) return;
  if (GLNameSink sink = g_textureSink.load()) {
    sink(name);
  } else if (IsUIThread()) {
    const unsigned glName = static_cast<unsigned>(name);
    GLDeleteTextures(1, &glName);
  } else {
    LogError("ERROR: GL texture %d dropped off the UI thread with no deletion queue\n", name);
  }
}
