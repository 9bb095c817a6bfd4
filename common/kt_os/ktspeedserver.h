#pragma once
// The start-up look-up tables (square roots, a sine wave) and a coarse stopwatch on
// the performance counter; one instance per process.
#include <cstdint>

class CSpeedServer {
 public:
  static constexpr int kRootEntries = 32000;
  static constexpr int kWaveEntries = 100;

  CSpeedServer();  // becomes the process-wide instance
  virtual ~CSpeedServer();
  CSpeedServer(const CSpeedServer&) = delete;
  CSpeedServer& operator=(const CSpeedServer&) = delete;

  static CSpeedServer* Instance();

  // floor(sqrt(i)) and floor(sqrt(i * 256)) (four fractional bits).
  const uint16_t* RootTable() const { return m_root; }
  const uint16_t* FineRootTable() const { return m_fineRoot; }
  // One sine period over 100 steps around 50, values 0..100.
  const uint8_t* WaveTable() const { return m_wave; }

  void MarkStart();
  uint32_t ElapsedMs() const;
  uint32_t ElapsedMsX1000() const;

 private:
  uint16_t* m_root = nullptr;
  uint16_t* m_fineRoot = nullptr;
  uint8_t m_wave[kWaveEntries] = {};
  int64_t m_frequency = 0;
  int64_t m_startMark = 0;
};
