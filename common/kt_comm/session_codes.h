#pragma once
// The controller link's numbers, each named once: the message codes of the login, the
// session, the file downloads and the relayed streams, the client kinds of the login,
// and the states of the relay resolvers. The numbers are the controller's.
#include <cstdint>

#include "program_variant.h"

enum SessionCode : uint16_t {
  // Login and route information.
  kCodeChallengeRequest = 14,
  kCodeLoginRequest = 27,
  kCodeLoginUser = 11,            // the configurator's user id and access, after 8120
  kCodeRouteInfo = 38,
  kCodeVersionRequest = 8120,     // the start query after the login
  kCodeControllerVersion = 8121,  // its answer; the session keeps it for itself
  kCodeAssertionReport = 9501,
  // File data: a whole file in one message, or a file in chunks.
  kCodeFileInOneMessage = 8131,
  kCodeFileInOneMessageB = 8132,
  kCodeFileInOneMessageC = 8149,
  kCodeFileChunk = 8301,  // also the chunks of a TrueType font download
  kCodeFileChunkB = 8333,
  // Relayed streams: opened and closed on the session, then spoken on their own socket.
  kCodeOpenRelayStream = 21222,
  kCodeCloseRelayStream = 21223,
  kCodeStreamOpen = 10003,       // first packet on a new stream connection
  kCodeStreamReady = 20245,
  kCodeStreamKeepAlive = 21224,  // answered with the same value
  kCodeStreamContent = 20125,    // surface content (UpdateSurfaceContent) on a stream
};

// Client kinds of the login (CKTServer::SetClientKind), by the product each names.
enum ClientKind : int {
  kClientViewer = 0,
  kClientPanel = 1,
  kClientMobile = 2,
  kClientKiosk = 3,
  kClientHosted = 4,  // a viewer handed a connected socket or a loopback port
  kClientRelay = 5,
  kClientBridge = 6,
  kClientService = 7,
  kClientTablet = 8,
  kClientWall = 9,
  kClientLocal = 10,  // reconnects to 127.0.0.1
  kClientConfigurator = 11,
  kClientInstaller = 12,
  kClientOnboarding = 13,
  kClientConnect = 14,  // a viewer connecting to a named system
  kClientRemote = 15,
  kClientKindCount = 16,
};

// The kind the launcher's connect paths (a saved system, the connect dialog) log in with:
// the program's own.
inline int LauncherClientKind() {
  return GetProgramVariant() == ProgramVariant::kConfigurator ? kClientConfigurator
                                                              : kClientViewer;
}

// The pump reconnects these kinds by itself once their link went down.
inline bool IsReconnectingClientKind(int kind) {
  return kind == kClientRelay || kind == kClientBridge || kind == kClientService ||
         kind == kClientLocal;
}
// SetClientKind keeps the text of these kinds as the target, of all others as the password.
inline bool IsTargetClientKind(int kind) {
  return kind == kClientRelay || kind == kClientBridge || kind == kClientService;
}

// States of the relay resolvers (CResolverAPI::GetState). Version 1 walks 1, 2, 3, 4, 5;
// version 2 walks 1, 7, 2, 5. Both fall back to 0 on a failure and rest in 6.
enum ResolverState : int {
  kResolverIdle = 0,        // failed or idle; starts again after a rest
  kResolverStart = 1,
  kResolverListAsked = 2,   // version 1: version request sent; version 2: list request sent
  kResolverEntryAsked = 3,  // version 1: server-list entry request sent
  kResolverTelemetry = 4,   // version 1: mapped-address requests sent
  kResolverQuerying = 5,    // lookups or queries of the system ids running
  kResolverNoRoute = 6,     // lookups over without a route; asked again later
  kResolverConnecting = 7,  // version 2: connecting to the first server
};
