#pragma once
// The network adapter that carries the route to the internet, its address and MAC (the
// MAC is part of the client identity the shell sends).
#include <cstdint>
#include <string>
#include <vector>

#include "ktsocket.h"

// One network adapter with its IPv4 addresses in the order the system lists them.
struct AdapterRecord {
  unsigned index = 0;
  bool ethernetOrWireless = false;
  bool isVirtual = false;
  unsigned char mac[6] = {0, 0, 0, 0, 0, 0};
  std::vector<uint32_t> addresses;
  std::vector<uint32_t> masks;
};

// Byte n (lowest first) is MAC byte 5 - n; a byte of 0 or 255 becomes n + 1.
uint32_t MACToHostId(const unsigned char mac[6]);

// The first address of the adapter that is not 0, link-local, multicast, or inside the
// network of the MAC-derived host id; the MAC is copied out either way.
bool PickAdapterAddress(const AdapterRecord& adapter, uint32_t* mask, uint32_t* address, unsigned char* mac);
// The first non-zero address whose network differs from that of the MAC-derived host id
// (a zero mask accepts it); 0 when none.
uint32_t PickInterfaceAddress(const AdapterRecord& adapter);

// Adapters of this machine; false when the system cannot list them.
bool ListAdapters(std::vector<AdapterRecord>* adapters);
// The index of the adapter that holds the local address of the route to `destination`.
bool FindRouteAdapterIndex(uint32_t destination, unsigned* index, int* error);

// Ethernet or Wi-Fi, not virtual, carrying the route to 8.8.8.8 (no packet is sent).
bool GetBestAdapter(int ignored, uint32_t* mask, uint32_t* address, unsigned char* mac, int ignoredToo);
// The best adapter's MAC as "%02X-%02X-%02X-%02X-%02X-%02X" (zeros without one): the
// first identity text both programs give their session.
std::string BestAdapterMacText();
bool GetBestAdapterIP(int ignored, KTSockAddr* address);
bool GetBestAdapterMAC(unsigned char mac[6]);
// The same route, without the type and range filters.
uint32_t GetBestInterfaceAddress();
bool GetBestInterfaceIndexAddress(uint32_t* address);
// Number of IPv4 addresses on this machine, 0 on failure.
int GetIPAddressCount();
