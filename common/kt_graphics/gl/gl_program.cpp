/*
 * Builds GLSL programs into a small table of handles and guards their use, so that a program that
 * failed to build leads to a skipped draw. Compiling yields shader names, linking fills a table
 * slot, and the usable mark is set only after a successful link; uniform lookups, attribute
 * lookups and UseProgram all test that mark. A separate fixed table gathers draw records, which
 * are added, sorted by key and counted in runs of equal values until it is reset. Vertex
 * attributes are enabled through a scope object that disables them when it ends.
 */
#include "gl_program.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ktreport.h"

namespace {
// Includes the terminating NUL; a longer driver log is cut at 1023 characters.
constexpr int kLogCapacity = 1024;

// Handles count from 1 so that 0 can mean none; handle h lives at index h - 1 of both arrays.
bool IsValidHandle(int handle) { return handle >= 1 && handle <= CGLProgram::kHandleCount; }
}  // namespace

unsigned CompileShaderSource(unsigned type, const char* source) {
  return CompileShaderSource(type, source, nullptr);
}

unsigned CompileShaderSource(unsigned type, const char* source, std::string* log) {
  if (source == nullptr) {
    LogError("ERROR: CompileShaderSource: no source\n");
    return 0;
  }
  const GLuint shader = glCreateShader(type);
  if (shader == 0) return 0;
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != 0) return shader;

  // Zeroed first, so the text is an empty string if the driver writes no log.
  char text[kLogCapacity] = {};
  glGetShaderInfoLog(shader, kLogCapacity, nullptr, text);
  std::printf("ERROR: %d:shader:\n%s\n\n", static_cast<int>(shader), text);
  std::fflush(stdout);
  if (log != nullptr) *log = text;
  glDeleteShader(shader);
  return 0;
}

// The 32 extra bytes hold the rest of the line: a full log of 1023 characters, up to 11 for the
// number, 11 for the fixed text and the NUL make 1046 of 1056 bytes.
std::string LogProgramInfo(unsigned program) {
  char log[kLogCapacity] = {};
  glGetProgramInfoLog(program, kLogCapacity, nullptr, log);
  char text[kLogCapacity + 32];
  std::snprintf(text, sizeof(text), "%d:program:\n%s\n", static_cast<int>(program), log);
  return text;
}

CGLProgram::CGLProgram() {
  std::fill(std::begin(m_programs), std::end(m_programs), -1);
  std::fill(std::begin(m_usable), std::end(m_usable), false);
}

// Programs that failed to link still hold a GL name and are deleted too. The context must be
// current here.
CGLProgram::~CGLProgram() {
  for (int program : m_programs) {
    if (program != -1) glDeleteProgram(static_cast<GLuint>(program));
  }
}

int CGLProgram::FindFreeHandle() const {
  for (int i = 0; i < kHandleCount; ++i) {
    if (m_programs[i] == -1) return i + 1;
  }
  return 0;
}

int CGLProgram::BuildProgram(const char* vertexSource, const char* fragmentSource,
                             const GLAttribBinding* bindings, int bindingCount) {
  // Checked before compiling, so a full table costs no shader work. LinkProgram checks again
  // because it can be called directly.
  if (FindFreeHandle() == 0) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0;
  }
  const unsigned vertexShader = CompileShaderSource(GL_VERTEX_SHADER, vertexSource);
  const unsigned fragmentShader = CompileShaderSource(GL_FRAGMENT_SHADER, fragmentSource);
  const int handle = LinkProgram(vertexShader, fragmentShader, bindings, bindingCount);
  // Attached shaders live on with the program; these names are no longer needed.
  if (vertexShader != 0) glDeleteShader(vertexShader);
  if (fragmentShader != 0) glDeleteShader(fragmentShader);
  return handle;
}

int CGLProgram::LinkProgram(unsigned vertexShader, unsigned fragmentShader,
                            const GLAttribBinding* bindings, int bindingCount) {
  const int handle = FindFreeHandle();
  if (handle == 0) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0;
  }
  const GLuint program = glCreateProgram();
  if (program == 0) {
    LogError("ERROR: glCreateProgram gave no program\n");
    return handle;  // the handle stays -1 and its draws are skipped
  }
  m_programs[handle - 1] = static_cast<int>(program);
  // A failed shader is not attached: linking without it could succeed on a compatibility
  // context and draw with the fixed-function stage instead.
  if (vertexShader == 0 || fragmentShader == 0) return handle;

  glAttachShader(program, vertexShader);
  glAttachShader(program, fragmentShader);
  // Attribute locations take effect at the next link, so they are bound before glLinkProgram.
  for (int i = 0; bindings != nullptr && i < bindingCount; ++i) {
    glBindAttribLocation(program, bindings[i].index, bindings[i].name);
  }
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  // Detached whatever the link result: a linked program keeps its executable, and the caller's
  // glDeleteShader can then free the shaders at once.
  glDetachShader(program, vertexShader);
  glDetachShader(program, fragmentShader);
  if (linked == 0) {
    LogError("ERROR: %s", LogProgramInfo(program).c_str());
    return handle;
  }
  m_usable[handle - 1] = true;
  return handle;
}

bool CGLProgram::IsUsable(int handle) const {
  return IsValidHandle(handle) && m_usable[handle - 1];
}

int CGLProgram::GetProgram(int handle) const {
  return IsValidHandle(handle) ? m_programs[handle - 1] : -1;
}

// A bad handle answers -1, the same as GL gives for an unknown name, and the GLUniform wrappers
// skip that location, so callers need no check of their own.
int CGLProgram::GetUniformLocation(int handle, const char* name) const {
  if (!IsUsable(handle) || name == nullptr) return -1;
  return glGetUniformLocation(static_cast<GLuint>(m_programs[handle - 1]), name);
}

int CGLProgram::GetAttribLocation(int handle, const char* name) const {
  if (!IsUsable(handle) || name == nullptr) return -1;
  return glGetAttribLocation(static_cast<GLuint>(m_programs[handle - 1]), name);
}

bool CGLProgram::UseProgram(int handle) const {
  if (!IsUsable(handle)) return false;
  glUseProgram(static_cast<GLuint>(m_programs[handle - 1]));
  return true;
}

// A full table leaves the records alone and answers 128 again, so a caller can tell a refusal by
// the count not growing. The matrix is copied by sizeof(Matrix4), because the array parameter is
// only a pointer here.
int CGLProgram::AddBatchEntry(int key, const int (&values)[6], int extra,
                              const Matrix4 matrix) {
  if (m_batchCount >= kBatchCapacity) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return m_batchCount;
  }
  BatchEntry& entry = m_batch[m_batchCount];
  entry.key = key;
  std::copy(std::begin(values), std::end(values), std::begin(entry.values));
  entry.extra = extra;
  std::memcpy(entry.matrix, matrix, sizeof(Matrix4));
  if (key > m_batchLargestKey) m_batchLargestKey = key;
  return ++m_batchCount;
}

// Compares with the record at the cursor, not with the neighbour, and stops at the first mismatch.
// With the cursor at 0, keys 4, 4, 7, 4 give 2; sorting first brings equal keys together and gives
// 3.
template <typename SameRun>
int CGLProgram::CountRun(SameRun same) const {
  if (m_batchCursor >= m_batchCount) return 0;
  const BatchEntry& first = m_batch[m_batchCursor];
  int count = 0;
  for (int i = m_batchCursor; i < m_batchCount && same(first, m_batch[i]); ++i) ++count;
  return count;
}

int CGLProgram::CountBatchRunByKey() const {
  return CountRun([](const BatchEntry& a, const BatchEntry& b) { return a.key == b.key; });
}

int CGLProgram::CountBatchRunBySecond() const {
  return CountRun(
      [](const BatchEntry& a, const BatchEntry& b) { return a.values[0] == b.values[0]; });
}

int CGLProgram::CountBatchRunByFourth() const {
  return CountRun(
      [](const BatchEntry& a, const BatchEntry& b) { return a.values[2] == b.values[2]; });
}

// Records with equal keys keep the order they were added in, so draws that share a key are not
// reordered among themselves.
void CGLProgram::SortBatchEntries() {
  std::stable_sort(m_batch, m_batch + m_batchCount,
                   [](const BatchEntry& a, const BatchEntry& b) { return a.key < b.key; });
}

// Old records stay in the array and are overwritten by later adds. The largest key returns to -1,
// the answer for an empty table.
void CGLProgram::ResetBatch() {
  m_batchCount = 0;
  m_batchLargestKey = -1;
  m_batchCursor = 0;
}

// Running in the destructor covers early returns from a draw as well.
CGLVertexAttribEnabler::~CGLVertexAttribEnabler() {
  for (unsigned i = 0; i < m_count; ++i) glDisableVertexAttribArray(m_attributes[i]);
}

void CGLVertexAttribEnabler::Enable(int attribute) {
  if (attribute < 0) return;
  if (m_count >= kCapacity) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  glEnableVertexAttribArray(static_cast<GLuint>(attribute));
  m_attributes[m_count++] = static_cast<unsigned>(attribute);
}
