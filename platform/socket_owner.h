#pragma once
// Who is at the other end of a loopback TCP connection: the kernel's socket table
// (/proc/net/tcp) names the user that owns the peer's socket.
#include <string>

namespace platform {

// True when the accepted IPv4 loopback connection's peer socket belongs to this process's
// user; false when it belongs to another user or cannot be found. `tableText` replaces the
// kernel's table (tests); empty reads /proc/net/tcp.
bool IsLoopbackPeerOfOwnUser(int acceptedSocket, const std::string& tableText = std::string());

// The peer's dotted IPv4 address ("?" when it has none).
std::string PeerAddressText(int socket);

}  // namespace platform
