#pragma once
// Environment seams of the viewer, read once at start-up like KT_DEBUG:
//   KT_LAN_PROBE=a.b.c.d:port  the local discovery probes (route probes, the scan page's
//                              and the locator's) go there instead of the broadcast (the
//                              replies are still checked as on-link);
//   KT_RELAY_HOST=a.b.c.d      the built-in relay list names this host (tests and the demo
//                              keep the relay traffic on loopback).
// A malformed value is ignored with one log line.
void ApplyViewerNetworkSeams();
