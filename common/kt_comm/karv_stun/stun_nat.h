#pragma once
// NAT discovery, mapped sockets, server pings and the controller's relay server table.
#include <cstdint>

#include "stun_records.h"

class CServerPool;
class CConnectionListener;

enum STUNNetworkState {
  kNetInitialize = 0,
  kNetAsymmetricNAT = 4,
  kNetSymmetricNAT = 5,
  kNetServerError = 6,
  kNetTCPBestRoute = 9,
};

// A relay whose checksum never matches the list it serves would keep discovery
// reloading for ever; after this many reloads discovery gives up.
constexpr int kSTUNMaxListReloads = 3;

int STUN_RequestMappedAddress(int socket, const STUNAddressRecord& server, uint8_t mapped[kSTUNAddrImageBytes]);
int STUN_RequestMappedAddressChecked(int32_t value, int socket, CServerPool* pool, int index,
                                     uint8_t mapped[kSTUNAddrImageBytes], CConnectionListener* listener);
int STUN_DetectNATType(const STUNServerTable& table);
int STUN_DiscoverNetwork(CServerPool* pool, CConnectionListener* listener);
int STUN_CreateMappedSocket(uint8_t path[kSTUNPathRecordBytes]);
int STUN_PingServer(CServerPool* pool, int index, int mode);
int STUN_FindBestTCPRoute(CServerPool* pool);

void STUN_SetServerTable(const uint8_t* table);  // 2184 bytes; null is ignored
void STUN_ClearServerTable();
STUNServerTable STUN_GetServerTable();
int STUN_GetNetworkState();
void STUN_SetNetworkState(int state);
