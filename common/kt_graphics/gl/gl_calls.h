#pragma once
// The few GL calls that move pixels or vertex data to the GPU or free GL names, behind a
// counter each, so tests and benchmarks can tell an upload that happened from one that
// was skipped. Every call needs the GL context current (the UI thread).
#include <cstdint>
#include <vector>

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
  uint64_t uniformSends = 0;          // glUniform* other than matrices
  uint64_t matrixSends = 0;           // glUniformMatrix4fv
  uint64_t framebufferInvalidations = 0;  // glInvalidateFramebuffer
  uint64_t drawCalls = 0;                 // glDrawArrays through GLDrawArrays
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
// New pixels for the whole of the bound texture's storage; counted as an upload too.
void GLTexSubImage2D(int width, int height, unsigned format, const void* pixels);
void GLDeleteBuffers(int count, const unsigned* names);
void GLDeleteTextures(int count, const unsigned* names);

// Uniform sends of the shader classes; a location of -1 (a name the program lacks) makes
// no call and is not counted.
void GLUniform1i(int location, int value);
void GLUniform1f(int location, float x);
void GLUniform2f(int location, float x, float y);
void GLUniform3f(int location, float x, float y, float z);
void GLUniform4f(int location, float x, float y, float z, float w);
void GLUniform4i(int location, int x, int y, int z, int w);
void GLUniformMatrix4(int location, const float* columnMajor);

// Discards the named attachments of the frame buffer bound to `target` (their content is
// about to be overwritten). Only an optimisation: skipped, answering false, where GL
// reports neither version 4.3 nor ARB_invalidate_subdata.
bool GLInvalidateFramebuffer(unsigned target, int count, const unsigned* attachments);
// Whether the call above reaches GL. Tests force "not offered" (Mesa offers it everywhere)
// to run the path without it; false asks GL again.
bool GLInvalidateFramebufferOffered();
void ForceGLInvalidateFramebufferMissing(bool missing);

// glDrawArrays of the shader set's programs, counted. While draws are recorded (tests of
// what a surface draws with), each one also keeps the program and blend state it ran with.
void GLDrawArrays(unsigned mode, int first, int count);
struct GLDrawRecord {
  unsigned mode = 0;
  int count = 0;
  int program = 0;         // GL name of the program in use
  bool blend = false;      // GL_BLEND enabled
  int sourceRGB = 0;       // GL_BLEND_SRC_RGB
  int destinationRGB = 0;  // GL_BLEND_DST_RGB
  int equation = 0;        // GL_BLEND_EQUATION_RGB
};
// Starts (true) or stops recording; either way the record is emptied.
void RecordGLDraws(bool on);
std::vector<GLDrawRecord> GetGLDrawRecords();
