#include "undo_stack.h"

#include <algorithm>

#include "ktreport.h"
#include "ktticks.h"

namespace {
// Where the empty pop is reported from, as the controller's logs know it.
constexpr int kEmptyPopLine = 136;
}  // namespace

void CUndoStack::Push(int kind, int line, int column, const uint8_t* bytes, int size) {
  if (size < 0) size = 0;
  UndoRecord record;
  record.kind = kind;
  record.line = line;
  record.column = column;
  record.offset = m_records.empty() ? 0 : m_records.back().offset + m_records.back().size;
  record.size = size;
  record.time = GetTickCount();
  if (kind == UndoRecord::kDeletion && bytes != nullptr) {
    const size_t needed = size_t(record.offset) + size_t(size);
    if (needed > m_bytes.capacity()) {
      // Whole steps, but at least doubling: a long paste pushes one record a character.
      m_bytes.reserve(std::max((needed + kByteStep) / kByteStep * kByteStep, 2 * m_bytes.capacity()));
    }
    m_bytes.resize(size_t(record.offset));
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
  } else {
    // Insertions save nothing: the next record's bytes start where this one's would.
    record.size = kind == UndoRecord::kDeletion ? 0 : size;
  }
  if (m_records.size() == m_records.capacity()) {
    m_records.reserve(m_records.size() + std::max<size_t>(kRecordStep, m_records.size()));
  }
  m_records.push_back(record);
}

bool CUndoStack::Top(UndoRecord* out) const {
  if (m_records.empty()) return false;
  *out = m_records.back();
  out->data = out->kind == UndoRecord::kDeletion && out->size > 0
                  ? m_bytes.data() + out->offset
                  : nullptr;
  return true;
}

void CUndoStack::Pop() {
  if (m_records.empty()) {
    ReportAssertion("surf_text_editor", kEmptyPopLine, 1);
    return;
  }
  m_records.pop_back();
  if (m_records.empty()) Clear();
}

void CUndoStack::Clear() {
  std::vector<UndoRecord>().swap(m_records);
  std::vector<uint8_t>().swap(m_bytes);
}
