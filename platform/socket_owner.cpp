/*
 * Decides whether a connection's peer runs as this process's user, and formats a peer's address.
 * Both socket addresses are written in the hex form of the kernel's TCP table and compared as
 * text; the uid in the matching row is then held against geteuid. A failed call, a non-IPv4
 * address or no matching row answers false.
 */
#include "socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {
namespace {

// The table's "AABBCCDD:PPPP": the address as the kernel's 32-bit word in hex, then the port.
std::string TableAddress(const sockaddr_in& address) {
  char text[32];
  std::snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
  return text;
}

}  // namespace

bool IsLoopbackPeerOfOwnUser(int acceptedSocket, const std::string& tableText) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t localLength = sizeof local;
  socklen_t peerLength = sizeof peer;
  if (getsockname(acceptedSocket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      getpeername(acceptedSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
      local.sin_family != AF_INET || peer.sin_family != AF_INET) {
    return false;
  }
  std::string table = tableText;
  if (table.empty()) {
    std::ifstream in("/proc/net/tcp");
    table.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The peer's own entry: its local address is our peer, its remote address is us.
  const std::string peerText = TableAddress(peer);
  const std::string localText = TableAddress(local);
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues, timer, retransmits, uid;
    // The uid is the eighth field because each colon-joined pair counts as one. The heading row
    // gets past this test but matches no address.
    if (!(fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid)) continue;
    // Our own row holds the same two addresses the other way round, so the order of the comparison
    // matters.
    if (from != peerText || to != localText) continue;
    char* end = nullptr;
    // The first matching row decides, and its uid must be a number to the last character.
    const unsigned long owner = std::strtoul(uid.c_str(), &end, 10);
    return end != uid.c_str() && *end == '\0' && owner == static_cast<unsigned long>(geteuid());
  }
  return false;
}

std::string PeerAddressText(int socket) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  char text[INET_ADDRSTRLEN] = "?";
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET || inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) {
    return "?";
  }
  return text;
}

}  // namespace platform
