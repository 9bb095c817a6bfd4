/*
 * Fills square-root and sine tables once, on construction, and measures elapsed milliseconds on
 * the performance counter. The constructor publishes the object through an atomic pointer that
 * Instance reads, and the destructor withdraws it. ElapsedMs counts from the last MarkStart, so
 * that call has to come first.
 */
#include "ktspeedserver.h"

#include <atomic>
#include <cmath>
#include <new>

#include "ktreport.h"
#include "tick_clock.h"

namespace {

std::atomic<CSpeedServer*> g_speedServer{nullptr};

// Entry i = floor(sqrt(i * scale)); the roots only grow, so one walk fills the table.
void FillRoots(uint16_t* table, uint32_t scale) {
  uint32_t root = 0;
  for (uint32_t i = 0; i < CSpeedServer::kRootEntries; ++i) {
    const uint64_t value = static_cast<uint64_t>(i) * scale;
    // Entry 2 of the fine table has the value 512 and gets 22, since 23 * 23 = 529 is too large.
    // The last fine entry is 2862, well within 16 bits.
    while (static_cast<uint64_t>(root + 1) * (root + 1) <= value) {
      ++root;
    }
    table[i] = static_cast<uint16_t>(root);
  }
}

}  // namespace

CSpeedServer::CSpeedServer() {
  g_speedServer.store(this);
  m_root = new (std::nothrow) uint16_t[kRootEntries];
  m_fineRoot = new (std::nothrow) uint16_t[kRootEntries];
  if (m_root == nullptr || m_fineRoot == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
  }
  if (m_root != nullptr) {
    FillRoots(m_root, 1);
  }
  if (m_fineRoot != nullptr) {
    FillRoots(m_fineRoot, 256);
  }
  // Single precision and 3.14159 rather than pi, so the table matches the one the
  // rest of the system was tuned with (entry 51 = 46, entry 75 = 0).
  for (int i = 0; i < kWaveEntries; ++i) {
    const float angle = static_cast<float>(i) * 3.14159f / 50.0f;
    m_wave[i] = static_cast<uint8_t>((std::sin(angle) + 1.0f) * 50.0f);
  }
  m_frequency = platform::GetPerfFrequency();
}

CSpeedServer::~CSpeedServer() {
  CSpeedServer* self = this;
  // Clears the pointer only while it still names this object, so an instance published later stays
  // reachable.
  g_speedServer.compare_exchange_strong(self, nullptr);
  delete[] m_root;
  delete[] m_fineRoot;
}

CSpeedServer* CSpeedServer::Instance() { return g_speedServer.load(); }

void CSpeedServer::MarkStart() { m_startMark = platform::GetPerfCounter(); }

uint32_t CSpeedServer::ElapsedMs() const {
  const uint32_t countsPerMs = static_cast<uint32_t>(m_frequency) / 1000;
  // A frequency below 1000 truncates to 0 counts per millisecond; returning here avoids the
  // division by zero.
  if (countsPerMs == 0) {
    return 0;
  }
  const uint32_t counts =
      static_cast<uint32_t>(platform::GetPerfCounter()) - static_cast<uint32_t>(m_startMark);
  return counts / countsPerMs;
}

uint32_t CSpeedServer::ElapsedMsX1000() const { return ElapsedMs() * 1000; }
