#pragma once
// Network identity of this machine: its IPv4 addresses by interface, the kind and
// hardware address of each link, and the local address the routing table would use.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct InterfaceAddress {
  std::string interfaceName;
  unsigned interfaceIndex = 0;
  uint32_t address = 0;  // first octet in the lowest byte
  uint32_t netMask = 0;
};

struct LinkInfo {
  bool ethernetLike = false;  // Ethernet or Wi-Fi framing (ARPHRD_ETHER)
  bool isVirtual = false;     // a software device (bridge, veth, tunnel, loopback...)
  bool hasMac = false;
  unsigned char mac[6] = {0, 0, 0, 0, 0, 0};
};

// Every IPv4 address of every interface, in the order the system lists them.
bool ListIPv4Addresses(std::vector<InterfaceAddress>* addresses);

bool ReadLinkInfo(const std::string& interfaceName, LinkInfo* info);

// The local address the kernel would send from to reach `destination`: a UDP socket is
// connected (no packet leaves) and its name read. On failure `error` gets the errno value.
bool FindRouteSource(uint32_t destination, uint32_t* source, int* error);

}  // namespace platform
