#pragma once
// The few GL calls that move pixels or vertex data to the GPU or free GL names, behind a
// counter each, so tests and benchmarks can tell an upload that happened from one that
// was skipped. Every call needs the GL context current (the UI thread).
#include <cstdint>

struct GLCallCounts {
  uint64_t buffersGenerated = 0;
  uint64_t bufferDataUploads = 0;     // glBufferData
  uint64_t bufferSubDataUploads = 0;  // glBufferSubData
  uint64_t bufferDeleteCalls = 0;     // glDeleteBuffers calls
  uint64_t buffersDeleted = 0;        // names passed to them
  uint64_t texturesGenerated = 0;
  uint64_t textureUploads = 0;        // glTexImage2D
  uint64_t textureDeleteCalls = 0;
  uint64_t texturesDeleted = 0;
};

GLCallCounts GetGLCallCounts();
void ResetGLCallCounts();

// One new name, 0 when GL gave none.
unsigned GLGenBuffer();
unsigned GLGenTexture();
void GLBufferData(unsigned target, int64_t size, const void* data, unsigned usage);
void GLBufferSubData(unsigned target, int64_t offset, int64_t size, const void* data);
void GLTexImage2D(int internalFormat, int width, int height, unsigned format,
                  const void* pixels);
void GLDeleteBuffers(int count, const unsigned* names);
void GLDeleteTextures(int count, const unsigned* names);
