// Vector lists come from the controller inside image configurations. No GL context exists:
// the counting layer's buffer calls land in stand-ins installed below, which hand out names
// and track which are alive, so every upload and delete can be checked after each input.
#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
#include <set>

#include "clip_stack.h"
#include "gl_calls.h"
#include "graphic_encoder.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "ui_thread.h"

namespace {

std::set<GLuint> g_live;
GLuint g_nextName = 1;

void GLAPIENTRY FakeGenBuffers(GLsizei n, GLuint* names) {
  for (GLsizei i = 0; i < n; ++i) {
    names[i] = g_nextName++;
    g_live.insert(names[i]);
  }
}

void GLAPIENTRY FakeDeleteBuffers(GLsizei n, const GLuint* names) {
  for (GLsizei i = 0; i < n; ++i) {
    // A name deleted twice or never handed out is a fault of the owner.
    if (g_live.erase(names[i]) != 1) std::abort();
  }
}

void GLAPIENTRY FakeBindBuffer(GLenum, GLuint name) {
  if (name != 0 && g_live.count(name) == 0) std::abort();
}

void GLAPIENTRY FakeBufferData(GLenum, GLsizeiptr size, const void* data, GLenum) {
  if (size <= 0 || data == nullptr) std::abort();
  // Reads the whole range so the sanitizer sees a short source.
  volatile uint8_t sink = 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  sink = sink ^ bytes[0] ^ bytes[size - 1];
}

void InstallFakeGL() {
  __glewGenBuffers = FakeGenBuffers;
  __glewDeleteBuffers = FakeDeleteBuffers;
  __glewBindBuffer = FakeBindBuffer;
  __glewBufferData = FakeBufferData;
}

// The fewest bytes an item of this type takes on the wire, its type code included.
size_t MinItemBytes(int type) {
  switch (type) {
    case 1: return 2 + 3 + 4 + 4;
    case 3: return 2 + 3 + 1 + 4;
    case 4: return 2 + 9 + 4;
    case 8: return 2 + 8 + 4;
    case 5: return 2 + 6 + 2 + 4;
    case 6: return 2 + 9 + 2 + 4;
    case 9: return 2 + 8 + 2 + 4;
    case 10: case 11: return 2 + 16;
    default: std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUIThread();
  InstallFakeGL();
  ResetGLCallCounts();
  CKTMSG msg(0, 20117, 0, 0);
  if (size > 0) msg.WriteBytes(data, static_cast<int>(size));
  msg.Rewind();
  {
    CGraphicEncoder encoder;
    encoder.Load(&msg);
    const uint32_t declared =
        size >= 8 ? static_cast<uint32_t>(data[4] | data[5] << 8 | data[6] << 16) |
                        static_cast<uint32_t>(data[7]) << 24
                  : 0;
    // Every item was read whole from bytes that were there: none from a failed read.
    size_t used = 8;
    int count = 0;
    for (CGraphicPrimitive* p = encoder.GetHead(); p != nullptr; p = p->m_pNext) {
      used += MinItemBytes(p->m_type);
      ++count;
    }
    if (count != encoder.GetCount() || static_cast<uint32_t>(count) > declared) std::abort();
    if (count > 0 && used > size) std::abort();
    // Each buffer was uploaded once, and only buffers of built items are alive.
    GLCallCounts counts = GetGLCallCounts();
    if (counts.buffersGenerated != counts.bufferDataUploads) std::abort();
    if (g_live.size() != counts.buffersGenerated - counts.buffersDeleted) std::abort();
    // Drawing without shaders only builds the target-sized buffers of the fix-dy gradients.
    const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    CRenderPass pass;
    CClipStack clip;
    const int w = size > 8 ? data[size - 1] * 16 : 640;
    encoder.Draw(255, identity, &pass, &clip, 0x10000, w, 480);
    encoder.Draw(255, identity, &pass, &clip, 0, 320, w);
    counts = GetGLCallCounts();
    if (counts.buffersGenerated != counts.bufferDataUploads) std::abort();
  }
  // The encoder gone, every name it made is deleted exactly once.
  if (!g_live.empty()) std::abort();
  return 0;
}
