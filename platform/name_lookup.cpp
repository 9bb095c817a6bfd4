/*
 * Resolves a host name to IPv4 addresses through getaddrinfo, replacing whatever the caller's list
 * held and freeing the system's result before it returns.
 */
#include "name_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace platform {

bool LookupIPv4(const std::string& host, std::vector<uint32_t>* addresses) {
  addresses->clear();
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing an address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return false;
  }
  for (addrinfo* item = found; item != nullptr; item = item->ai_next) {
    if (item->ai_family != AF_INET || item->ai_addrlen < sizeof(sockaddr_in)) continue;
    const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(item->ai_addr);
    const unsigned char* octets = reinterpret_cast<const unsigned char*>(&address->sin_addr);
    // Octets 1, 2, 3, 4 become 0x04030201.
    addresses->push_back(octets[0] | (octets[1] << 8) | (octets[2] << 16) |
                         (static_cast<uint32_t>(octets[3]) << 24));
  }
  freeaddrinfo(found);
  return !addresses->empty();
}

}  // namespace platform
