/*
 * Finds the network adapter that holds the source address of the route to the internet, and
 * reports its address, mask and MAC. The route lookup gives a local address, which is matched to
 * an interface index; ListAdapters then groups the system's addresses by interface, and one of the
 * two Pick functions chooses among those of the matching adapter. Addresses keep their first octet
 * in the lowest byte, so network tests work on the low bits. Nothing is cached: each lookup asks
 * the system again.
 */
#include "netidentity.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "net_identity.h"

namespace {

constexpr uint32_t kInternetProbe = 8 | 8u << 8 | 8u << 16 | 8u << 24;  // 8.8.8.8

// The first two octets sit in the low 16 bits, so this matches 169.254.x.x.
bool IsLinkLocal(uint32_t address) { return (address & 0xFFFF) == (169u | 254u << 8); }
// The high four bits of the first octet are 1110 for 224 to 239.
bool IsMulticast(uint32_t address) { return (address & 0xF0) == 0xE0; }

}  // namespace

uint32_t MACToHostId(const unsigned char mac[6]) {
  uint32_t hostId = 0;
  for (int n = 0; n < 4; ++n) {
    unsigned value = mac[5 - n];
    // For the MAC 00-1A-2B-00-4D-FF the last byte becomes 1 and the fourth becomes 3, which gives
    // 0x2B034D01.
    if (value == 0 || value == 255) value = static_cast<unsigned>(n + 1);
    hostId |= static_cast<uint32_t>(value) << (8 * n);
  }
  return hostId;
}

bool PickAdapterAddress(const AdapterRecord& adapter, uint32_t* mask, uint32_t* address, unsigned char* mac) {
  const uint32_t hostId = MACToHostId(adapter.mac);
  for (size_t i = 0; i < adapter.addresses.size() && i < adapter.masks.size(); ++i) {
    const uint32_t candidate = adapter.addresses[i];
    const uint32_t candidateMask = adapter.masks[i];
    // Copied before the filters, so the MAC is delivered even if every address is then rejected.
    // An adapter without any address leaves the caller's buffer untouched.
    if (mac != nullptr) std::memcpy(mac, adapter.mac, 6);
    if (candidate == 0 || IsLinkLocal(candidate) || IsMulticast(candidate)) continue;
    if ((candidate & candidateMask) == (hostId & candidateMask)) continue;
    if (mask) *mask = candidateMask;
    if (address) *address = candidate;
    return true;
  }
  return false;
}

uint32_t PickInterfaceAddress(const AdapterRecord& adapter) {
  const uint32_t hostId = MACToHostId(adapter.mac);
  for (size_t i = 0; i < adapter.addresses.size() && i < adapter.masks.size(); ++i) {
    const uint32_t candidate = adapter.addresses[i];
    const uint32_t candidateMask = adapter.masks[i];
    if (candidate == 0) continue;
    if (candidateMask != 0 && (candidate & candidateMask) == (hostId & candidateMask)) continue;
    return candidate;
  }
  return 0;
}

bool ListAdapters(std::vector<AdapterRecord>* adapters) {
  if (adapters == nullptr) return false;
  adapters->clear();
  std::vector<platform::InterfaceAddress> addresses;
  if (!platform::ListIPv4Addresses(&addresses)) return false;
  // Maps an interface name to a position in the vector rather than to a pointer, because push_back
  // may move the records.
  std::map<std::string, size_t> byName;
  for (const platform::InterfaceAddress& entry : addresses) {
    auto found = byName.find(entry.interfaceName);
    if (found == byName.end()) {
      AdapterRecord adapter;
      adapter.index = entry.interfaceIndex;
      platform::LinkInfo link;
      // If the link cannot be read, the record keeps its false flags and zero MAC: GetBestAdapter
      // passes over it, but GetBestInterfaceAddress can still use it.
      if (platform::ReadLinkInfo(entry.interfaceName, &link)) {
        adapter.ethernetOrWireless = link.ethernetLike;
        adapter.isVirtual = link.isVirtual;
        if (link.hasMac) std::memcpy(adapter.mac, link.mac, 6);
      }
      // The size before push_back is the position the new record is about to take.
      found = byName.emplace(entry.interfaceName, adapters->size()).first;
      adapters->push_back(adapter);
    }
    AdapterRecord& adapter = (*adapters)[found->second];
    // Address and mask are appended together, so equal positions in the two lists belong to each
    // other.
    adapter.addresses.push_back(entry.address);
    adapter.masks.push_back(entry.netMask);
  }
  return true;
}

bool FindRouteAdapterIndex(uint32_t destination, unsigned* index, int* error) {
  uint32_t source = 0;
  if (!platform::FindRouteSource(destination, &source, error)) return false;
  std::vector<platform::InterfaceAddress> addresses;
  if (!platform::ListIPv4Addresses(&addresses)) return false;
  for (const platform::InterfaceAddress& entry : addresses) {
    if (entry.address == source) {
      if (index) *index = entry.interfaceIndex;
      return true;
    }
  }
  // Error 0 tells a route whose source address is on no listed interface from a failed route
  // lookup.
  if (error) *error = 0;
  return false;
}

bool GetBestAdapter(int, uint32_t* mask, uint32_t* address, unsigned char* mac, int) {
  unsigned bestIndex = 0;
  int error = 0;
  if (!FindRouteAdapterIndex(kInternetProbe, &bestIndex, &error)) {
    std::printf("GetBestInterface failed with error %lu\n", static_cast<unsigned long>(error));
    return false;
  }
  std::vector<AdapterRecord> adapters;
  if (!ListAdapters(&adapters)) return false;
  for (const AdapterRecord& adapter : adapters) {
    if (!adapter.ethernetOrWireless || adapter.isVirtual || adapter.index != bestIndex) continue;
    // On failure mask and address are left as they were, though the MAC may already have been
    // copied.
    if (PickAdapterAddress(adapter, mask, address, mac)) return true;
  }
  return false;
}

bool GetBestAdapterIP(int, KTSockAddr* address) {
  uint32_t value = 0;
  if (!GetBestAdapter(0, nullptr, &value, nullptr, 0)) return false;
  SetSockAddrU32(address, value);
  return true;
}

bool GetBestAdapterMAC(unsigned char mac[6]) { return GetBestAdapter(0, nullptr, nullptr, mac, 0); }

uint32_t GetBestInterfaceAddress() {
  unsigned bestIndex = 0;
  if (!FindRouteAdapterIndex(kInternetProbe, &bestIndex, nullptr)) return 0;
  std::vector<AdapterRecord> adapters;
  if (!ListAdapters(&adapters)) return 0;
  for (const AdapterRecord& adapter : adapters) {
    // The first record with the index decides, even when it has no acceptable address and gives 0.
    if (adapter.index == bestIndex) return PickInterfaceAddress(adapter);
  }
  return 0;
}

// Returns true in either case; a stored address of 0 is the sign that none was found.
bool GetBestInterfaceIndexAddress(uint32_t* address) {
  uint32_t value = GetBestInterfaceAddress();
  if (address) *address = value;
  return true;
}

int GetIPAddressCount() {
  std::vector<platform::InterfaceAddress> addresses;
  if (!platform::ListIPv4Addresses(&addresses)) return 0;
  return static_cast<int>(addresses.size());
}

std::string BestAdapterMacText() {
  unsigned char mac[6] = {};
  uint32_t mask = 0;
  uint32_t address = 0;
  // The result can be ignored: mac starts as zeros, and an adapter whose addresses were all
  // rejected still supplies its MAC.
  GetBestAdapter(0, &mask, &address, mac, 0);
  char text[32];
  std::snprintf(text, sizeof(text), "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  return text;
}
