/*
 * Keeps an ordered array of listener pointers and passes notifications to them in that order.
 * While a marked dispatch runs, a removal only empties its slot, so the indexes of the running
 * loop stay valid; Compact closes the gaps once the dispatch is over. The array belongs to the
 * server but the listeners do not, so a listener has to be removed before it is destroyed.
 */
#include "sinkserver.h"

#include <cstring>

#include "ktreport.h"

CSinkServer::~CSinkServer() { delete[] m_sinks; }

int CSinkServer::AddSink(CSinkListener* listener, bool atEnd) {
  if (listener == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0;
  }
  for (int i = 0; i < m_count; ++i) {
    // A listener that is already present keeps its place, whatever atEnd says.
    if (m_sinks[i] == listener) return m_count;
  }
  if (m_count == m_capacity && (m_flags & kCompactPending) && !(m_flags & kDispatching)) Compact();
  // Compact may have freed an array of nothing but empty slots; count and capacity are then both 0
  // and this allocates anew.
  if (m_count == m_capacity) Reserve(m_count + 1);
  if (m_count == m_capacity) return 0;
  if (atEnd) {
    m_sinks[m_count] = listener;
  } else {
    std::memmove(m_sinks + 1, m_sinks, sizeof(CSinkListener*) * static_cast<size_t>(m_count));
    m_sinks[0] = listener;
  }
  return ++m_count;
}

void CSinkServer::RemoveSink(CSinkListener* listener) {
  if (listener == nullptr) return;
  if (m_flags & kDispatching) {
    for (int i = 0; i < m_count; ++i) {
      if (m_sinks[i] == listener) {
        m_sinks[i] = nullptr;
        m_flags |= kCompactPending;
      }
    }
    return;
  }
  int kept = 0;
  for (int i = 0; i < m_count; ++i) {
    if (m_sinks[i] != listener) m_sinks[kept++] = m_sinks[i];
  }
  m_count = kept;
}

void CSinkServer::Notify3(intptr_t a, intptr_t b, intptr_t c) {
  // A nested call leaves the mark and the compaction to the outer dispatch, which is still
  // walking the array by index.
  const bool nested = (m_flags & kDispatching) != 0;
  if (!nested) {
    Compact();
    m_flags |= kDispatching;
  }
  // The count is fixed before the loop, so a listener appended by a callback is first called on
  // the next notification.
  const int count = m_count;
  for (int i = 0; i < count; ++i) {
    if (m_sinks[i] != nullptr) m_sinks[i]->OnNotify3(a, b, c);
  }
  if (!nested) {
    m_flags &= ~kDispatching;
    Compact();
  }
}

void CSinkServer::Notify2(intptr_t a, intptr_t b) {
  // A call made from inside a running dispatch is dropped here, whereas Notify3 delivers it.
  if (m_flags & kDispatching) return;
  Compact();
  m_flags |= kDispatching;
  const int count = m_count;
  for (int i = 0; i < count; ++i) {
    if (m_sinks[i] != nullptr) m_sinks[i]->OnNotify2(a, b);
  }
  m_flags &= ~kDispatching;
  Compact();
}

bool CSinkServer::DispatchUntilHandled(intptr_t a, intptr_t b) {
  for (int i = 0; i < m_count; ++i) {
    // Array order is priority: the first listener to return true keeps the later ones from being
    // asked.
    if (m_sinks[i] != nullptr && m_sinks[i]->OnDispatch(a, b)) return true;
  }
  return false;
}

int CSinkServer::CountSinks() const {
  int present = 0;
  for (int i = 0; i < m_count; ++i) {
    if (m_sinks[i] != nullptr) ++present;
  }
  return present;
}

void CSinkServer::Compact() {
  if (!(m_flags & kCompactPending)) return;
  if (m_flags & kDispatching) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  int kept = 0;
  for (int i = 0; i < m_count; ++i) {
    // Moves the remaining pointers forward without changing their order.
    if (m_sinks[i] != nullptr) m_sinks[kept++] = m_sinks[i];
  }
  m_count = kept;
  if (m_count == 0) {
    delete[] m_sinks;
    m_sinks = nullptr;
    m_capacity = 0;
  }
  m_flags &= ~kCompactPending;
}

void CSinkServer::Reserve(int entries) {
  if (entries <= m_capacity || entries > (1 << 24)) return;
  // Rounds up to a multiple of 16 with at least one slot to spare: 1 gives 16, 16 gives 32.
  const int capacity = (entries + 16) / 16 * 16;
  auto** grown = new CSinkListener*[static_cast<size_t>(capacity)]();
  if (m_count > 0) std::memcpy(grown, m_sinks, sizeof(CSinkListener*) * static_cast<size_t>(m_count));
  delete[] m_sinks;
  m_sinks = grown;
  m_capacity = capacity;
}
