#pragma once
// The controller's web endpoints opened in the PC's browser through the relay: each tunnel
// listens on a loopback port of its own and carries every connection it accepts through the
// relay of the controller's system to the target address and port.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ktstring.h"
#include "ktthread.h"

class CTunnel {
 public:
  static constexpr int kMaxSessions = 32;
  static constexpr uint32_t kIdleTimeoutMs = 300000;

  CTunnel(const CKTString& systemId, uint32_t targetAddress, uint16_t targetPort);
  // Clears the running bit and waits up to 5,000 ms for the thread.
  ~CTunnel();
  CTunnel(const CTunnel&) = delete;
  CTunnel& operator=(const CTunnel&) = delete;

  // Binds the loopback listener on a port of its own (so the browser can be sent there at
  // once) and starts the thread "Tunnel"; a failed bind starts nothing.
  void Start();
  bool IsRunning();
  // Clears the running bit: the thread ends within its next round (a second).
  void RequestStop() { m_flags.fetch_and(~1u); }
  uint32_t GetTargetAddress() const { return m_targetAddress; }
  uint16_t GetTargetPort() const { return m_targetPort; }
  // The bound loopback port; 0 when the bind failed.
  uint16_t GetLocalPort() const { return m_localPort; }
  // "http://127.0.0.1:<port>/"
  std::string GetLocalUrl() const;

 private:
  static uint32_t ThreadEntry(void* parameter);
  uint32_t TunnelThreadLoop();
  void EndWithoutRelay();

  std::string m_systemId;  // 8-bit text
  uint32_t m_targetAddress;
  uint16_t m_targetPort;
  uint16_t m_localPort = 0;
  int m_listener = -1;
  std::atomic<uint32_t> m_flags{0};
  CKTThread m_thread;
};

class CTunnelServer {
 public:
  static constexpr int kSlots = 32;
  CTunnelServer() = default;
  ~CTunnelServer();
  // The running tunnel to this address and port, else a new one in the first free slot
  // (finished tunnels are removed first); null when all slots are taken.
  CTunnel* GetTunnel(const CKTString& systemId, uint32_t targetAddress, int targetPort);

 private:
  std::mutex m_lock;  // the dispatcher calls this from the session and worker threads
  std::unique_ptr<CTunnel> m_slots[kSlots];
};

void CreateTunnelServer();
CTunnelServer* GetTunnelServer();
// Tests: deletes the server (the program keeps it for its run).
void DestroyTunnelServer();

// The relay list of the tunnels: "servers.conf" in the data folder (tests replace it).
void SetTunnelPoolPath(const std::string& path);
std::string GetTunnelPoolPath();
