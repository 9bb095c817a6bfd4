#pragma once
// CGLProgram: the base of every object that owns GLSL programs (up to nine handles), the
// shader compile step they share, and CGLVertexAttribEnabler, which keeps vertex
// attributes enabled for the length of one draw. UI thread, context current.
#include <string>

#include "matrix.h"

// Compiles one NUL-terminated source. 0 when the shader object cannot be made or does
// not compile; the driver's log then goes to standard output as
// "ERROR: <name>:shader:\n<log>\n".
unsigned CompileShaderSource(unsigned type, const char* source);
// The same; a failed compile also leaves the driver's log in `log` (when given).
unsigned CompileShaderSource(unsigned type, const char* source, std::string* log);

// The program's info log formatted as "<name>:program:\n<log>\n" (not written anywhere).
std::string LogProgramInfo(unsigned program);

// A fixed attribute location bound before linking.
struct GLAttribBinding {
  unsigned index;
  const char* name;
};

class CGLProgram {
 public:
  static constexpr int kHandleCount = 9;
  static constexpr int kBatchCapacity = 128;

  struct BatchEntry {
    int key = 0;
    int values[6] = {};
    int extra = 0;
    Matrix4 matrix = {};
  };

  CGLProgram();
  virtual ~CGLProgram();
  CGLProgram(const CGLProgram&) = delete;
  CGLProgram& operator=(const CGLProgram&) = delete;

  // Compiles both sources and links them into the next free handle (1..9); the shader
  // objects are deleted once linked. Answers the handle, or 0 when all nine are taken.
  // A program whose shaders fail keeps its handle but is never used by a draw.
  int BuildProgram(const char* vertexSource, const char* fragmentSource,
                   const GLAttribBinding* bindings = nullptr, int bindingCount = 0);
  // The same from shaders compiled by the caller (one vertex shader may serve two
  // programs); the caller deletes them. A 0 shader is not attached.
  int LinkProgram(unsigned vertexShader, unsigned fragmentShader,
                  const GLAttribBinding* bindings = nullptr, int bindingCount = 0);

  // -1 for an unused handle, a failed program or a name the program does not use.
  int GetUniformLocation(int handle, const char* name) const;
  int GetAttribLocation(int handle, const char* name) const;
  // glUseProgram on the handle's program; false (and no GL call) when it did not build,
  // so the caller skips its draw instead of drawing with whatever was bound before.
  bool UseProgram(int handle) const;
  bool IsUsable(int handle) const;
  // GL name of a handle, -1 when none.
  int GetProgram(int handle) const;

  // Draw-record table. AddBatchEntry answers the new count (the old count when full).
  int AddBatchEntry(int key, const int (&values)[6], int extra, const Matrix4 matrix);
  // Records from the cursor on that share the cursor record's key, its second or fourth int.
  int CountBatchRunByKey() const;
  int CountBatchRunBySecond() const;
  int CountBatchRunByFourth() const;
  // Stable sort by key ascending (signed).
  void SortBatchEntries();
  int GetLargestBatchKey() const { return m_batchLargestKey; }
  int GetBatchCount() const { return m_batchCount; }
  const BatchEntry& GetBatchEntry(int index) const { return m_batch[index]; }
  void ResetBatch();

 private:
  int FindFreeHandle() const;
  template <typename SameRun>
  int CountRun(SameRun same) const;

  int m_programs[kHandleCount];
  bool m_usable[kHandleCount];
  BatchEntry m_batch[kBatchCapacity];
  int m_batchCount = 0;
  int m_batchLargestKey = -1;
  int m_batchCursor = 0;
};

class CGLVertexAttribEnabler {
 public:
  static constexpr unsigned kCapacity = 16;

  CGLVertexAttribEnabler() = default;
  // Disables what Enable switched on, in the order of enabling.
  virtual ~CGLVertexAttribEnabler();
  CGLVertexAttribEnabler(const CGLVertexAttribEnabler&) = delete;
  CGLVertexAttribEnabler& operator=(const CGLVertexAttribEnabler&) = delete;

  // A negative location (a name the program lacks) and a 17th attribute are refused,
  // so nothing stays enabled that the scope cannot disable.
  void Enable(int attribute);
  unsigned GetCount() const { return m_count; }

 private:
  unsigned m_attributes[kCapacity] = {};
  unsigned m_count = 0;
};
