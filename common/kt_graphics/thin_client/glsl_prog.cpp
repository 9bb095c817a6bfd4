/*
 * Parses a program record into fixed-size parameter fields and one zero-terminated text, checking
 * each announced count or length before using it. Load appends parameters through AddParam, and
 * the lookups scan them in arrival order. Names and values are handed out as pointers into the
 * parameter array, so a later AddParam can invalidate them.
 */
#include "glsl_prog.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ktmsg.h"
#include "ktstring.h"

namespace {

// strncpy writes no terminator when the text fills the space it is given, so the last byte is set
// by hand. A text of 40 characters keeps its first 31, and null becomes an empty field.
void CopyCut(char* target, const char* text) {
  std::strncpy(target, text != nullptr ? text : "", CGLSLProg::kFieldBytes - 1);
  target[CGLSLProg::kFieldBytes - 1] = '\0';
}

int64_t BytesLeft(const CKTMSG* msg) { return int64_t{msg->GetLength()} - msg->GetCursor(); }

}  // namespace

CGLSLProg::~CGLSLProg() = default;

void CGLSLProg::AddParam(const char* name, const char* value) {
  if (m_paramCount == m_paramCapacity) {
    // Grows to the next multiple of 8 above the old capacity.
    const int capacity = (m_paramCapacity / 8 + 1) * 8;
    std::unique_ptr<Param[]> grown(new Param[static_cast<size_t>(capacity)]());
    if (m_paramCount > 0) {
      // Param holds nothing but character arrays, so its bytes can be copied as they are.
      std::memcpy(grown.get(), m_params.get(), sizeof(Param) * static_cast<size_t>(m_paramCount));
    }
    m_params = std::move(grown);
    m_paramCapacity = capacity;
  }
  Param& param = m_params[static_cast<size_t>(m_paramCount++)];
  CopyCut(param.name, name);
  CopyCut(param.value, value);
}

// A false return can leave the id and earlier parameters filled in, so a failed record should be
// discarded.
bool CGLSLProg::Load(CKTMSG* msg) {
  if (msg == nullptr || BytesLeft(msg) < 16) return false;
  msg->ReadBytesPadded(m_id, 16);
  int32_t count = 0;
  if (!msg->ReadI32(count) || count < 0 || count > kMaxParams) return false;
  for (int i = 0; i < count; ++i) {
    CKTString name;
    CKTString value;
    if (!msg->ReadString(name) || !msg->ReadString(value)) return false;
    name.ConvertTochar();
    value.ConvertTochar();
    AddParam(name.GetNarrow(), value.GetNarrow());
  }
  int32_t length = 0;
  if (!msg->ReadI32(length) || length < 0 || length > kMaxTextLength) return false;
  // The text must be in the body before anything is allocated for it.
  if (BytesLeft(msg) < length) return false;
  m_text.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!m_text) return false;
  if (length > 0 && !msg->ReadBytesPadded(m_text.get(), length)) return false;
  m_text[static_cast<size_t>(length)] = '\0';
  m_textLength = length;
  return true;
}

const char* CGLSLProg::FindParam(const char* name) const {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < m_paramCount; ++i) {
    if (std::strncmp(m_params[static_cast<size_t>(i)].name, name, kFieldBytes) == 0) {
      return m_params[static_cast<size_t>(i)].value;
    }
  }
  return nullptr;
}

int CGLSLProg::GetParamInt(const char* name) const {
  const char* value = FindParam(name);
  if (value == nullptr) return 0;
  // strtol saturates where atoi would overflow.
  const long number = std::strtol(value, nullptr, 10);
  // Where long has 64 bits, "3000000000" comes through strtol intact and is cut here to
  // 2147483647. Text that does not begin with a number gives 0.
  if (number > INT32_MAX) return INT32_MAX;
  if (number < INT32_MIN) return INT32_MIN;
  return static_cast<int>(number);
}

const char* CGLSLProg::GetParamName(int index) const {
  return index >= 0 && index < m_paramCount ? m_params[static_cast<size_t>(index)].name : nullptr;
}

const char* CGLSLProg::GetParamValue(int index) const {
  return index >= 0 && index < m_paramCount ? m_params[static_cast<size_t>(index)].value : nullptr;
}
