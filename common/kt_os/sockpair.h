#pragma once
// A connected pair of local stream sockets (no address, no listener): a thread that sleeps
// in a socket wait adds the read socket to that wait, and another thread ends the wait
// early with Signal.

class CSockPair {
 public:
  CSockPair();
  virtual ~CSockPair();
  CSockPair(const CSockPair&) = delete;
  CSockPair& operator=(const CSockPair&) = delete;

  // Sends one zero byte; false when the pair could not be built.
  bool Signal();
  // Takes one signal when one arrives within the time. A broken pair sleeps 100 ms instead.
  bool WaitSignal(int milliseconds);
  // Takes up to 256 pending signals at once; false when none is pending.
  bool Drain();

  int GetReadSocket() const { return m_readSocket; }
  int GetWriteSocket() const { return m_writeSocket; }

 private:
  int m_readSocket = -1;
  int m_writeSocket = -1;
};
