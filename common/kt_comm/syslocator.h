#pragma once
// CSysLocator: finds controllers on the local network by a broadcast probe to port 444,
// reading one reply per call.
#include <cstdint>

#include "log_throttle.h"
#include "ktownedsocket.h"
#include "ktstring.h"

class CSysLocator {
 public:
  static constexpr uint16_t kProbePort = 444;
  static constexpr int32_t kBasicProbe = 1;
  static constexpr int32_t kExtendedProbe = 18503;
  static constexpr int32_t kExtendedReplyWord = 18504;
  static constexpr int kBasicReplyBytes = 40;
  static constexpr int kLongReplyBytes = 64;
  static constexpr int kExtendedReplyBytes = 180;

  explicit CSysLocator(uint32_t probeIntervalMs);
  ~CSysLocator();
  CSysLocator(const CSysLocator&) = delete;
  CSysLocator& operator=(const CSysLocator&) = delete;

  bool Probe();
  bool SendProbe(int32_t probeCode);
  bool Locate(unsigned char reply[kBasicReplyBytes], uint32_t timeoutMs);
  bool LocateAny(unsigned char reply[kLongReplyBytes], uint32_t timeoutMs);
  bool LocateExtended(unsigned char reply[kExtendedReplyBytes], uint32_t timeoutMs);

  static bool IsConnectableController(const unsigned char* reply, int kind);
  static CKTString GetControllerModelName(const unsigned char* reply);
  // Where probes go: 255.255.255.255:444 unless tests move them (first octet in the
  // lowest byte, host-order port; port 0 restores the broadcast).
  static void SetProbeTarget(uint32_t address, uint16_t port);

 private:
  bool ProbeWith(int32_t probeCode);
  void OpenSocket();
  // One datagram of the accepted sizes from an on-link sender into `out`; its length or 0.
  int ReceiveReply(unsigned char* out, int minBytes, int maxBytes, uint32_t timeoutMs);

  CKTOwnedSocket m_socket;
  CLogThrottle m_offLinkLog;
  CLogThrottle m_lengthLog;
  uint32_t m_probeTick;
  bool m_recreate = false;
  bool m_force = true;
  uint32_t m_probeIntervalMs;
};
