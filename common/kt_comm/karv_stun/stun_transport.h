#pragma once
// Sending and receiving relay packets: datagrams along path records, request/reply
// exchanges with a server, TCP connects to servers and version 2 '$' frames.
#include <cstdint>

#include "stun_records.h"

class CServerPool;

int STUN_SendPacket(int socket, const uint8_t* payload, int length, uint8_t* scratch,
                    const uint8_t ownPath[kSTUNPathRecordBytes], const uint8_t peerPath[kSTUNPathRecordBytes]);
// The address image STUN_SendPacket sends to for these paths: the peer's relay half, our
// own relay's, or the peer itself.
const uint8_t* STUN_SendTarget(const uint8_t ownPath[kSTUNPathRecordBytes],
                               const uint8_t peerPath[kSTUNPathRecordBytes]);
// Sends the request to the server and answers the length of the first reply from that
// same address and port with the expected opcode (others are dropped), else 0.
int STUN_Transact(int socket, const uint8_t* address, int addressLength, uint8_t expectedOpcode,
                  const uint8_t* request, int length, uint8_t* reply, int size);
int STUN_ConnectTCP(const STUNServerRecord& record);
int STUN_ConnectWithTimeout(const STUNServerRecord& record, uint32_t milliseconds);
int STUN_OpenServerSocket(CServerPool* pool, int index, int mode);
int STUN_SendToServer(CServerPool* pool, int index, int mode, int socket, const uint8_t* data, int length);
int STUN_ReceiveFrame(int mode, int socket, uint8_t* buffer, int size, int milliseconds);
int STUN_SendFrameTCP(int socket, const uint8_t* payload, int length);

// One datagram from exactly the given address image within the wait (others dropped):
// its length, 0 on time-out, -1 on a receive error.
int STUN_ReceiveFrom(int socket, const uint8_t* address, uint8_t* buffer, int size, int milliseconds);
// Address and port of an IPv4 image; false (logged) for anything else.
bool STUN_ImageTarget(const uint8_t* address, int addressLength, uint32_t* ip, uint16_t* port);
