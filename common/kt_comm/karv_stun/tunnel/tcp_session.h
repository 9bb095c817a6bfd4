#pragma once
// CTCPSession: one browser connection carried through the relay to the controller's web
// endpoint, and OpenRelayedSession, which asks the relay for it.
#include <cstdint>
#include <memory>

#include "stun_records.h"

class CTCPSession {
 public:
  static constexpr int kBufferBytes = 128000;

  CTCPSession(int localSocket, int relaySocket, const uint8_t sessionId[4]);
  ~CTCPSession();
  CTCPSession(const CTCPSession&) = delete;
  CTCPSession& operator=(const CTCPSession&) = delete;

  // One receive on one side and one blocking send of it on the other; an end of stream or
  // a short send closes the session.
  void ForwardFromLocal();
  void ForwardFromRelay();
  void Close();

  int GetLocalSocket() const { return m_localSocket; }
  int GetRelaySocket() const { return m_relaySocket; }
  bool IsClosed() const { return m_closed != 0; }
  // The relay's id, read as a little-endian signed number.
  int32_t GetSessionId() const;

 private:
  void Forward(int from, int to, const char* endText);

  int m_localSocket;
  int m_relaySocket;
  uint8_t m_sessionId[4];
  int m_closed = 0;
  std::unique_ptr<uint8_t[]> m_buffer;
};

constexpr int kTunnelRequestBytes = 81;
constexpr uint8_t kTunnelRequestCode = 43;
constexpr uint8_t kTunnelSessionCreated = 44;
constexpr uint8_t kTunnelControllerInactive = 4;
constexpr uint8_t kTunnelResourcesLow = 16;

// The 81-byte session request. `targetAddress` has the first octet in its lowest byte.
void BuildTunnelRequest(const char* systemId, uint32_t targetAddress, uint16_t targetPort,
                        uint8_t request[kTunnelRequestBytes]);

// Asks the relay at `relay`'s resolved address for a session to the target and connects to
// it; null when it refused, did not answer in five tries, or its TCP port failed (the caller
// then closes the local socket). Only datagrams from the relay's own address and port count.
CTCPSession* OpenRelayedSession(int localSocket, uint32_t targetAddress, uint16_t targetPort,
                                const char* systemId, const STUNServerRecord& relay);

// How long one try waits for the relay's answer (2,000 ms; tests shorten it).
void SetTunnelReplyWaitMs(int milliseconds);
int GetTunnelReplyWaitMs();
