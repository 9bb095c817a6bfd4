/*
 * Turns environment variables into start-up settings: each value is checked in full first, then
 * passed to the probe and relay code or returned as a hold time. A value that fails a check is
 * logged and reaches no setter.
 */
#include "viewer_seams.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ipv4text.h"
#include "ktreport.h"
#include "ktutil.h"
#include "route_finder.h"
#include "serverpool.h"
#include "syslocator.h"

namespace {

// "a.b.c.d:port" with a port of 1 to 65535 (no default port: a probe target names one).
bool ParseProbeTarget(const char* text, uint32_t* address, uint16_t* port) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr || std::strlen(text) > 63 || !IsDottedQuad(text)) return false;
  char* end = nullptr;
  const long value = std::strtol(colon + 1, &end, 10);
  if (end == colon + 1 || *end != '\0' || value < 1 || value > 65535) return false;
  return ParseHostPort(text, address, port) && *address != 0;
}

}  // namespace

void ApplyViewerNetworkSeams() {
  if (const char* probe = std::getenv("KT_LAN_PROBE")) {
    uint32_t address = 0;
    uint16_t port = 0;
    if (ParseProbeTarget(probe, &address, &port)) {
      Route_SetLocalProbeTarget(address, port);
      // The add page's search probes through the locator: it must not broadcast either.
      CSysLocator::SetProbeTarget(address, port);
    } else {
      LogInfo("WARN: KT_LAN_PROBE=%.64s is not an address:port; the probes stay broadcast", probe);
    }
  }
  if (const char* relay = std::getenv("KT_RELAY_HOST")) {
    const size_t length = std::strlen(relay);
    if (length >= 7 && length <= 15 && std::strchr(relay, ':') == nullptr && IsDottedQuad(relay) &&
        ParseDottedQuad(relay) != 0) {
      STUN_SetBuiltInHost(relay);
    } else {
      LogInfo("WARN: KT_RELAY_HOST=%.64s is not an IPv4 address; ignored", relay);
    }
  }
}

uint32_t TeardownHoldMs() {
  const char* text = std::getenv("KT_TEARDOWN_HOLD_MS");
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // An empty value counts as malformed, not as 0.
  if (end == text || *end != '\0' || value < 0 || value > 60000) {
    LogInfo("WARN: KT_TEARDOWN_HOLD_MS=%.64s is not 0 to 60000; ignored", text);
    return 0;
  }
  return static_cast<uint32_t>(value);
}
