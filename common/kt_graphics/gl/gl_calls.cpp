/*
 * Thin wrappers hand their arguments to GL and bump an atomic counter, so a caller can reset the
 * counters, run some drawing and read how much work reached GL. A uniform at location -1 or a
 * deletion of no names returns before both the GL call and the count. Draws can also be recorded:
 * while that is on, a draw reads back the program and blend state in force and appends them to a
 * list behind a mutex. Switching recording on or off empties the list, so records must be fetched
 * before it is stopped.
 */
#include "gl_calls.h"

#include <GL/glew.h>

#include <atomic>
#include <mutex>

namespace {

struct AtomicCounts {
  std::atomic<uint64_t> buffersGenerated{0};
  std::atomic<uint64_t> bufferDataUploads{0};
  std::atomic<uint64_t> bufferSubDataUploads{0};
  std::atomic<uint64_t> bufferDeleteCalls{0};
  std::atomic<uint64_t> buffersDeleted{0};
  std::atomic<uint64_t> texturesGenerated{0};
  std::atomic<uint64_t> textureUploads{0};
  std::atomic<uint64_t> textureDeleteCalls{0};
  std::atomic<uint64_t> texturesDeleted{0};
  std::atomic<uint64_t> uniformSends{0};
  std::atomic<uint64_t> matrixSends{0};
  std::atomic<uint64_t> framebufferInvalidations{0};
  std::atomic<uint64_t> drawCalls{0};
};

AtomicCounts g_counts;
std::atomic<bool> g_invalidateForcedMissing{false};

}  // namespace

// Copies the counters one load at a time. Each value is whole, but the set is not one instant if
// another thread is counting meanwhile, so compare counters with each other only when no calls are
// running.
GLCallCounts GetGLCallCounts() {
  GLCallCounts out;
  out.buffersGenerated = g_counts.buffersGenerated.load();
  out.bufferDataUploads = g_counts.bufferDataUploads.load();
  out.bufferSubDataUploads = g_counts.bufferSubDataUploads.load();
  out.bufferDeleteCalls = g_counts.bufferDeleteCalls.load();
  out.buffersDeleted = g_counts.buffersDeleted.load();
  out.texturesGenerated = g_counts.texturesGenerated.load();
  out.textureUploads = g_counts.textureUploads.load();
  out.textureDeleteCalls = g_counts.textureDeleteCalls.load();
  out.texturesDeleted = g_counts.texturesDeleted.load();
  out.uniformSends = g_counts.uniformSends.load();
  out.matrixSends = g_counts.matrixSends.load();
  out.framebufferInvalidations = g_counts.framebufferInvalidations.load();
  out.drawCalls = g_counts.drawCalls.load();
  return out;
}

void ResetGLCallCounts() {
  g_counts.buffersGenerated = 0;
  g_counts.bufferDataUploads = 0;
  g_counts.bufferSubDataUploads = 0;
  g_counts.bufferDeleteCalls = 0;
  g_counts.buffersDeleted = 0;
  g_counts.texturesGenerated = 0;
  g_counts.textureUploads = 0;
  g_counts.textureDeleteCalls = 0;
  g_counts.texturesDeleted = 0;
  g_counts.uniformSends = 0;
  g_counts.matrixSends = 0;
  g_counts.framebufferInvalidations = 0;
  g_counts.drawCalls = 0;
}

// The name starts at 0 so that a call that writes nothing still answers 0. The counter tells how
// often a name was asked for, whatever came back.
unsigned GLGenBuffer() {
  GLuint name = 0;
  glGenBuffers(1, &name);
  ++g_counts.buffersGenerated;
  return name;
}

unsigned GLGenTexture() {
  GLuint name = 0;
  glGenTextures(1, &name);
  ++g_counts.texturesGenerated;
  return name;
}

void GLBufferData(unsigned target, int64_t size, const void* data, unsigned usage) {
  glBufferData(target, static_cast<GLsizeiptr>(size), data, usage);
  ++g_counts.bufferDataUploads;
}

void GLBufferSubData(unsigned target, int64_t offset, int64_t size, const void* data) {
  glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
  ++g_counts.bufferSubDataUploads;
}

// Allocates level 0 with no border, replacing the bound texture's storage. Rows are read with the
// current GL_UNPACK_ALIGNMENT, so tightly packed RGB rows must have a length that fits it.
void GLTexImage2D(int internalFormat, int width, int height, unsigned format,
                  const void* pixels) {
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE,
               pixels);
  ++g_counts.textureUploads;
}

// Writes from corner 0,0 into storage that must already exist and be at least this large. It
// shares the counter of GLTexImage2D; the column patch in CGLDIB::ExtendRightEdge calls GL
// directly and is not counted.
void GLTexSubImage2D(int width, int height, unsigned format, const void* pixels) {
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
  ++g_counts.textureUploads;
}

// One call with 3 names adds 1 to bufferDeleteCalls and 3 to buffersDeleted, which shows whether
// deletions are batched. A negative count would be a GL error and would wrap to a huge number in
// the unsigned sum, so it stops here with 0.
void GLDeleteBuffers(int count, const unsigned* names) {
  if (count <= 0) return;
  glDeleteBuffers(count, names);
  ++g_counts.bufferDeleteCalls;
  g_counts.buffersDeleted += static_cast<uint64_t>(count);
}

void GLDeleteTextures(int count, const unsigned* names) {
  if (count <= 0) return;
  glDeleteTextures(count, names);
  ++g_counts.textureDeleteCalls;
  g_counts.texturesDeleted += static_cast<uint64_t>(count);
}

// GL itself ignores location -1; the early return is there so that the counter shows real sends.
// The value goes to the program in use, so UseProgram must come first.
void GLUniform1i(int location, int value) {
  if (location == -1) return;
  glUniform1i(location, value);
  ++g_counts.uniformSends;
}

void GLUniform1f(int location, float x) {
  if (location == -1) return;
  glUniform1f(location, x);
  ++g_counts.uniformSends;
}

void GLUniform2f(int location, float x, float y) {
  if (location == -1) return;
  glUniform2f(location, x, y);
  ++g_counts.uniformSends;
}

void GLUniform3f(int location, float x, float y, float z) {
  if (location == -1) return;
  glUniform3f(location, x, y, z);
  ++g_counts.uniformSends;
}

void GLUniform4f(int location, float x, float y, float z, float w) {
  if (location == -1) return;
  glUniform4f(location, x, y, z, w);
  ++g_counts.uniformSends;
}

void GLUniform4i(int location, int x, int y, int z, int w) {
  if (location == -1) return;
  glUniform4i(location, x, y, z, w);
  ++g_counts.uniformSends;
}

// GL_FALSE means no transposing: the 16 floats are read column by column. Counted in matrixSends,
// apart from the other uniforms.
void GLUniformMatrix4(int location, const float* columnMajor) {
  if (location == -1) return;
  glUniformMatrix4fv(location, 1, GL_FALSE, columnMajor);
  ++g_counts.matrixSends;
}

// The forced flag is tested first so that it wins over what the driver offers. The entry point is
// checked as well as the version and extension flags, because calling a null GLEW pointer would
// crash.
bool GLInvalidateFramebufferOffered() {
  if (g_invalidateForcedMissing.load()) return false;
  return (GLEW_VERSION_4_3 || GLEW_ARB_invalidate_subdata) && glInvalidateFramebuffer != nullptr;
}

void ForceGLInvalidateFramebufferMissing(bool missing) { g_invalidateForcedMissing = missing; }

bool GLInvalidateFramebuffer(unsigned target, int count, const unsigned* attachments) {
  if (count < 1 || attachments == nullptr || !GLInvalidateFramebufferOffered()) return false;
  glInvalidateFramebuffer(target, count, attachments);
  ++g_counts.framebufferInvalidations;
  return true;
}

namespace {
std::atomic<bool> g_recordDraws{false};
std::mutex g_drawRecordsMutex;
std::vector<GLDrawRecord> g_drawRecords;

int GetInteger(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}
}  // namespace

// Counts the draw whether or not recording is on. The state queries run only while recording,
// since reading GL state back can stall the driver, and they come before the draw to show what it
// runs with. The lock covers just the append and is released before glDrawArrays.
void GLDrawArrays(unsigned mode, int first, int count) {
  ++g_counts.drawCalls;
  if (g_recordDraws.load()) {
    GLDrawRecord record;
    record.mode = mode;
    record.count = count;
    record.program = GetInteger(GL_CURRENT_PROGRAM);
    record.blend = glIsEnabled(GL_BLEND) == GL_TRUE;
    record.sourceRGB = GetInteger(GL_BLEND_SRC_RGB);
    record.destinationRGB = GetInteger(GL_BLEND_DST_RGB);
    record.equation = GetInteger(GL_BLEND_EQUATION_RGB);
    std::lock_guard<std::mutex> hold(g_drawRecordsMutex);
    g_drawRecords.push_back(record);
  }
  glDrawArrays(static_cast<GLenum>(mode), first, count);
}

void RecordGLDraws(bool on) {
  std::lock_guard<std::mutex> hold(g_drawRecordsMutex);
  g_drawRecords.clear();
  g_recordDraws = on;
}

// Answers a copy made under the lock, so the caller can walk it while further draws are recorded.
std::vector<GLDrawRecord> GetGLDrawRecords() {
  std::lock_guard<std::mutex> hold(g_drawRecordsMutex);
  return g_drawRecords;
}
