#pragma once
#include <cstdint>

// Environment seams of the viewer, read once at start-up like KT_DEBUG:
//   KT_LAN_PROBE=a.b.c.d:port  the local discovery probes (route probes, the scan page's
//                              and the locator's) go there instead of the broadcast (the
//                              replies are still checked as on-link);
//   KT_RELAY_HOST=a.b.c.d      the built-in relay list names this host (tests and the demo
//                              keep the relay traffic on loopback).
// A malformed value is ignored with one log line.
void ApplyViewerNetworkSeams();

// KT_TEARDOWN_HOLD_MS=n (0 to 60000): the shut-down waits n ms once the window's surfaces
// are taken down, before the window object goes (tests: a launcher thread whose work ends
// in the middle of the shut-down). 0 without the variable or for a malformed value.
uint32_t TeardownHoldMs();
