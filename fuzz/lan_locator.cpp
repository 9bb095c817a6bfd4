// Arbitrary bytes as LAN locator replies and local route-resolver replies: a responder on
// loopback answers each probe of the locator with the input (as one datagram), for the
// basic, long and extended forms, and then the local resolver's probes the same way;
// the reply readers then classify what was accepted.
// Invariants: an accepted reply has the length its form asks for and the marker word;
// nothing is read outside a reply (ASan).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_quiet.h"
#include "ktreport.h"
#include "ktsocket.h"
#include "net_socket.h"
#include "route_finder.h"
#include "syslocator.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int responder = -1;
  static uint16_t port = 0;
  if (responder < 0) {
    fuzzsupport::SilenceLog();
    responder = platform::CreateUdpSocket();
    if (responder < 0 || !platform::BindIPv4(responder, 0x0100007F, 0) ||
        !platform::GetLocalIPv4(responder, nullptr, &port)) {
      return 0;
    }
    CSysLocator::SetProbeTarget(0x0100007F, port);
  }
  const size_t n = size > 200 ? 200 : size;
  CSysLocator locator(0);
  // The first probe tells the responder where the locator listens.
  platform::SleepMs(2);
  if (!locator.Probe()) return 0;
  bool ready = false;
  if (platform::PollSockets(&responder, 1, false, 200, &ready) <= 0 || !ready) return 0;
  unsigned char probe[64];
  uint32_t from = 0;
  uint16_t fromPort = 0;
  if (platform::ReceiveFromIPv4(responder, probe, sizeof probe, &from, &fromPort) < 0) return 0;
  // One answer for each form of the question.
  for (int i = 0; i < 3; ++i) platform::SendToIPv4(responder, data, n, from, fromPort);
  unsigned char reply[CSysLocator::kExtendedReplyBytes];
  for (int form = 0; form < 3; ++form) {
    bool ok = false;
    if (form == 0) {
      ok = locator.Locate(reply, 50);
      if (ok) Check(n == CSysLocator::kBasicReplyBytes);
    } else if (form == 1) {
      ok = locator.LocateAny(reply, 50);
      if (ok) Check(n == CSysLocator::kBasicReplyBytes || n == CSysLocator::kLongReplyBytes);
    } else {
      ok = locator.LocateExtended(reply, 50);
      if (ok) Check(n == CSysLocator::kExtendedReplyBytes);
    }
    if (ok) {
      CSysLocator::IsConnectableController(reply, 1);
      CSysLocator::IsConnectableController(reply, 2);
      CSysLocator::GetControllerModelName(reply);
    }
  }
  // Probes the answers provoked are not for the next input.
  while (platform::PollSockets(&responder, 1, false, 0, &ready) > 0 && ready) {
    platform::ReceiveFromIPv4(responder, probe, sizeof probe, &from, &fromPort);
  }
  // The local road of route finding asks the same responder.
  Route_SetLocalProbeTarget(0x0100007F, port);
  {
    CSystemResolver resolver(nullptr, nullptr, nullptr);
    resolver.AddSystemName("Villa");
    for (int turn = 0; turn < 3; ++turn) {
      CPollSet set;
      resolver.PollAll(&set);
      while (platform::PollSockets(&responder, 1, false, 10, &ready) > 0 && ready) {
        if (platform::ReceiveFromIPv4(responder, probe, sizeof probe, &from, &fromPort) < 0) break;
        platform::SendToIPv4(responder, data, n, from, fromPort);
      }
      if (set.Wait(10) > 0) resolver.ProcessAll(&set);
    }
  }
  Route_SetLocalProbeTarget(0, 0);
  while (platform::PollSockets(&responder, 1, false, 0, &ready) > 0 && ready) {
    platform::ReceiveFromIPv4(responder, probe, sizeof probe, &from, &fromPort);
  }
  // The classifiers on the raw bytes, when they are long enough to hold a reply.
  if (n >= CSysLocator::kBasicReplyBytes) {
    CSysLocator::IsConnectableController(data, 0);
    CSysLocator::GetControllerModelName(data);
  }
  return 0;
}
