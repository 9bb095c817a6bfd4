/*
 * Reads this machine's network identity from three sources: getifaddrs for the addresses, sysfs
 * with an ioctl as fallback for a link's type and hardware address, and the routing table through
 * a connected UDP socket. ListIPv4Addresses yields the interface names that ReadLinkInfo takes,
 * and its addresses have the same byte order as the result of FindRouteSource. Nothing is kept
 * between calls, so they work in any order.
 */
#include "net_identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "net_socket.h"

namespace platform {
namespace {

// The caller must have checked that the family is AF_INET. Bytes 1, 2, 3, 4 in network order
// become 0x04030201.
uint32_t FromInAddr(const sockaddr* address) {
  unsigned char octets[4];
  std::memcpy(octets, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr, 4);
  return static_cast<uint32_t>(octets[0]) | static_cast<uint32_t>(octets[1]) << 8 |
         static_cast<uint32_t>(octets[2]) << 16 | static_cast<uint32_t>(octets[3]) << 24;
}

// Interface names come from the kernel, but they end up in a path: keep them plain.
bool IsPlainInterfaceName(const std::string& name) {
  // The length limit also protects ReadMacByIoctl, which copies the name into a field of IFNAMSIZ
  // bytes and needs one left for the terminating zero.
  if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos;
}

bool ReadFirstLine(const std::string& path, std::string* line) {
  std::ifstream file(path);
  if (!file) return false;
  std::getline(file, *line);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "aa:bb:cc:dd:ee:ff" as the kernel writes it.
bool ParseSysfsMac(const std::string& text, unsigned char mac[6]) {
  // Six digit pairs and five colons take 17 characters; what follows is ignored. `mac` can be
  // partly written when the answer is false.
  if (text.size() < 17) return false;
  for (int i = 0; i < 6; ++i) {
    int high = HexDigit(text[i * 3]);
    int low = HexDigit(text[i * 3 + 1]);
    if (high < 0 || low < 0) return false;
    if (i < 5 && text[i * 3 + 2] != ':') return false;
    mac[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

bool ReadMacByIoctl(const std::string& name, unsigned char mac[6], int* hardwareType) {
  int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  ifreq request;
  std::memset(&request, 0, sizeof request);
  std::memcpy(request.ifr_name, name.data(), name.size());
  bool ok = ::ioctl(probe, SIOCGIFHWADDR, &request) == 0;
  ::close(probe);
  if (!ok) return false;
  std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
  *hardwareType = request.ifr_hwaddr.sa_family;
  return true;
}

}  // namespace

bool ListIPv4Addresses(std::vector<InterfaceAddress>* addresses) {
  if (addresses == nullptr) return false;
  addresses->clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An entry can come without an address. An interface with several IPv4 addresses gives one
    // record for each.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) continue;
    InterfaceAddress record;
    record.interfaceName = entry->ifa_name;
    record.interfaceIndex = ::if_nametoindex(entry->ifa_name);
    record.address = FromInAddr(entry->ifa_addr);
    if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET) {
      record.netMask = FromInAddr(entry->ifa_netmask);
    }
    addresses->push_back(record);
  }
  ::freeifaddrs(list);
  return true;
}

bool ReadLinkInfo(const std::string& interfaceName, LinkInfo* info) {
  if (info == nullptr || !IsPlainInterfaceName(interfaceName)) return false;
  *info = LinkInfo();
  const std::string base = "/sys/class/net/" + interfaceName;
  int hardwareType = -1;
  std::string line;
  if (ReadFirstLine(base + "/type", &line)) hardwareType = std::atoi(line.c_str());
  // When sysfs gives no usable address the ioctl is asked; its hardware type counts only if sysfs
  // gave none.
  if (ReadFirstLine(base + "/address", &line) && ParseSysfsMac(line, info->mac)) {
    info->hasMac = true;
  } else {
    int ioctlType = -1;
    if (ReadMacByIoctl(interfaceName, info->mac, &ioctlType)) {
      info->hasMac = true;
      if (hardwareType < 0) hardwareType = ioctlType;
    }
  }
  info->ethernetLike = hardwareType == ARPHRD_ETHER;
  char resolved[PATH_MAX];
  // The class entry is a symbolic link into the device tree, so it must be resolved before its
  // place there can be compared. 21 is the length of the prefix. If resolving fails, isVirtual
  // stays false.
  if (::realpath(base.c_str(), resolved) != nullptr) {
    info->isVirtual = std::strncmp(resolved, "/sys/devices/virtual/", 21) == 0;
  }
  return info->hasMac || hardwareType >= 0;
}

bool FindRouteSource(uint32_t destination, uint32_t* source, int* error) {
  int probe = CreateUdpSocket();
  if (probe < 0) {
    if (error) *error = errno;
    return false;
  }
  // A UDP connect only picks the route; nothing is sent.
  bool ok = StartConnectIPv4(probe, destination, 53) == ConnectStart::kConnected &&
            GetLocalIPv4(probe, source, nullptr);
  // errno is read before the close, which may change it.
  if (error) *error = ok ? 0 : errno;
  ::close(probe);
  return ok;
}

}  // namespace platform
