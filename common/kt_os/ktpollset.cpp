/*
 * Collects sockets with the directions to watch, polls them together and keeps the results for
 * lookup by socket. Add the sockets, call Wait, then ask IsReadable or IsWritable; a socket not in
 * the set answers false.
 */
#include "ktpollset.h"

#include "net_socket.h"

int CPollSet::Find(int socket) const {
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].socket == socket) return i;
  }
  return -1;
}

void CPollSet::Add(int socket, bool read, bool write) {
  if (socket < 0) return;
  const int index = Find(socket);
  if (index >= 0) {
    // Directions are merged, so AddRead then AddWrite watches both.
    m_entries[index].read = m_entries[index].read || read;
    m_entries[index].write = m_entries[index].write || write;
    return;
  }
  // A new socket beyond 128 entries is dropped silently; one already present can still gain a
  // direction.
  if (m_count >= kMaxEntries) return;
  m_entries[m_count++] = Entry{socket, read, write, false, false};
}

void CPollSet::AddRead(int socket) { Add(socket, true, false); }
void CPollSet::AddWrite(int socket) { Add(socket, false, true); }

bool CPollSet::IsReadable(int socket) const {
  const int index = socket < 0 ? -1 : Find(socket);
  return index >= 0 && m_entries[index].readable;
}

bool CPollSet::IsWritable(int socket) const {
  const int index = socket < 0 ? -1 : Find(socket);
  return index >= 0 && m_entries[index].writable;
}

int CPollSet::Wait(int milliseconds) {
  platform::PollEntry entries[kMaxEntries];
  for (int i = 0; i < m_count; ++i) {
    entries[i].socket = m_entries[i].socket;
    entries[i].read = m_entries[i].read;
    entries[i].write = m_entries[i].write;
  }
  const int ready = platform::PollEntries(entries, m_count, milliseconds);
  // Results are matched to sockets by index, so both arrays must keep the same order.
  for (int i = 0; i < m_count; ++i) {
    m_entries[i].readable = entries[i].readable;
    m_entries[i].writable = entries[i].writable;
  }
  return ready;
}
