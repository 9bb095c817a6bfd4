#pragma once
// CPollSet: the sockets one wait of the route finder's loop watches, each for reading,
// writing or both, and what the wait found. A socket added twice is one entry.
class CPollSet {
 public:
  static constexpr int kMaxEntries = 128;
  void Clear() { m_count = 0; }
  void AddRead(int socket);
  void AddWrite(int socket);
  // Input, hang-up or error.
  bool IsReadable(int socket) const;
  bool IsWritable(int socket) const;
  int GetCount() const { return m_count; }
  // One poll over the entries; the number ready, 0 on time-out or error.
  int Wait(int milliseconds);

 private:
  void Add(int socket, bool read, bool write);
  int Find(int socket) const;
  struct Entry {
    int socket;
    bool read;
    bool write;
    bool readable;
    bool writable;
  };
  Entry m_entries[kMaxEntries];
  int m_count = 0;
};
