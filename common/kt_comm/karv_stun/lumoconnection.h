#pragma once
// CLumoConnection: the byte stream under the controller session: a plain TCP socket
// (direct with the primer, or a relayed TURN stream) or a reliable-UDP link after a hole
// punch. The relay roads live in lumoconnection_relay.cpp.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "connectionlistener.h"
#include "ktlock.h"
#include "ktsocket.h"
#include "stun_records.h"

class CRUDPClient;
class CServerPool;

// The 384-byte route record that route finding produces: i32 route kind, i32 network
// state, i32 result, then the 372-byte server record image.
struct LumoRoute {
  int32_t kind = 0;
  int32_t networkState = 0;
  int32_t result = 0;
  STUNServerRecord server{};
};
constexpr int kLumoRouteBytes = 384;
// Reads a route record image (all fields little-endian); false for a null image.
bool Lumo_ReadRoute(const unsigned char* image, LumoRoute* route);

class CLumoConnection : public CConnectionListener {
 public:
  // Result codes of the connect operations.
  enum {
    kConnected = 1001,
    kV2NoRoute = 1005,
    kV2NoPool = 1006,
    kV2Unresolved = 1007,
    kV2NoTcp = 1008,
    kV2SendFailed = 1009,
    kV2NoAnswer = 1010,
    kV2NotGranted = 1011,
    kTurnBadAddress = 1013,
    kTurnConnectTimeout = 1014,
    kTurnSendIdFailed = 1015,
    kV2TurnBadAddress = 1016,
    kV2TurnConnectTimeout = 1017,
    kV2TurnSendIdFailed = 1018,
    kProductRelayFailed = 1020,
    kNoRelayServer = 1022,
    kNoUdpSocket = 1023,
    kDatagramSendFailed = 1024,
    kHelloTimeout = 1025,
    kRelaySilent = 1026,
    kDirectConnectFailed = 1028,
    kPrimerSendFailed = 1029,
    kNotRegistered = 1030,
    kAttachedSocketInvalid = 1041,
  };
  // Route kind of a route found by the version 2 resolver.
  static constexpr int kRouteKindV2 = 2;
  static constexpr int kFindAttempts = 5;
  static constexpr uint32_t kFindFirstWaitMs = 1000;
  static constexpr int kHelloAttempts = 10;
  static constexpr uint32_t kHelloWaitMs = 250;
  static constexpr int kMaxProgressDots = 32;
  static constexpr uint32_t kNotRegisteredPauseMs = 100;
  static constexpr uint32_t kTurnConnectMs = 3000;
  static constexpr uint32_t kV2AnswerMs = 3000;
  static constexpr int kMaxTurnAddressBytes = 128;
  static constexpr char kPrimer[] = "CONNECTSERVERHOST\r\n\r\n";
  static constexpr int kPrimerLength = 21;
  // How long one send waits for room in the socket before the stream counts as dead.
  static constexpr int kSendStallMs = 5000;

  // Takes a reference on each pool given; either may be null.
  CLumoConnection(int productId, CServerPool* pool1, CServerPool* pool2);
  // Builds its own version 1 pool (variant = product id) from the list file, the
  // built-in list when the file yields nothing; no version 2 pool.
  CLumoConnection(int productId, const char* listFilePath);
  ~CLumoConnection() override;
  CLumoConnection(const CLumoConnection&) = delete;
  CLumoConnection& operator=(const CLumoConnection&) = delete;

  void OnProgressText(const CKTString& text, int replaceLast) override;

  // TCP connect to `address` (timeoutMs 0: blocking connect), then the primer. Expects
  // an idle connection. 1001, 1028 or 1029; a failure leaves the connection idle.
  int ConnectDirect(const KTSockAddr& address, uint32_t timeoutMs);
  // Adopts a connected TCP socket (the old one is closed): 1001, or 1041 for -1.
  int AttachSocket(int socket);

  // The whole relay road for `systemId` along a 384-byte route record (null: none).
  // Returns a result code; a failure is also reported as "ERR-%05d" unless the product
  // id is not 0 (then the code is 1020).
  int Start(CConnectionListener* listener, const char* systemId, const unsigned char* route);
  // The version 1 FIND exchange with the pool's server for the system id.
  int ConnectViaRelay(int networkState, const char* systemId, CConnectionListener* listener);
  // The version 2 TURN request to the route's server.
  int ConnectTURNv2(const char* systemId, const unsigned char* route, CConnectionListener* listener);
  // A relayed TCP stream: connect to the address image with `port` (host order) and send
  // the 4 session id bytes as received.
  int ConnectTURN(const uint8_t* address, int addressLength, int family, uint16_t port,
                  const uint8_t sessionId[4], CConnectionListener* listener);
  // Hole punch towards `peer` on `udpSocket` (taken over: kept by the link or closed),
  // then reliable UDP.
  int ConnectUDPHello(const KTSockAddr& peer, int udpSocket, CConnectionListener* listener);

  // The reliable-UDP link with one use counted (null when there is none); every
  // Acquire is paired with a Release.
  CRUDPClient* AcquireRUDP();
  void ReleaseRUDP();
  // Takes the link away, waits until nobody uses it, then closes and deletes it.
  void DropRUDP();
  bool HasRUDP();

  // One receive: the byte count, 0 without a socket or on an orderly close, negative on
  // an error; a close or an error closes the stream.
  int Receive(void* buffer, int size);
  // Receive without waiting: 0, with the stream still connected, when nothing is waiting
  // (another reader may have taken what a wait saw).
  int ReceiveAvailable(void* buffer, int size) { return ReceiveOnce(buffer, size, false); }
  // Writes all `length` bytes as one unit with respect to other senders (completing
  // partial writes); 1 on success, 0 on failure, which closes the stream. `copies`
  // belongs to the reliable-UDP road and is ignored on TCP.
  int Send(const void* data, int length, int copies = 0);
  // Without a socket answers true at once so the caller reads and learns the stream is gone.
  bool WaitReadable(int milliseconds);
  bool IsConnected() const;
  bool IsWritable();
  void CloseConnection();

  int GetProductId() const { return m_productId; }
  CServerPool* GetPool1() const { return m_pool1; }
  CServerPool* GetPool2() const { return m_pool2; }
  CServerPool* GetServerPool(int kind) const;
  int GetSocket() const { return m_socket.load(); }
  // Changes each time a new stream is taken up (never 0, unique across connections): a
  // reader can tell the stream it knew from a later one on the same object.
  uint32_t GetStreamSerial() const { return m_streamSerial.load(); }

 private:
  int ReceiveOnce(void* buffer, int size, bool mayWait);
  // Closes the current socket, if any; callers hold m_sendLock.
  void CloseSocketLocked();
  void NewStreamSerial();

  int m_productId;
  CServerPool* m_pool1;
  CServerPool* m_pool2;
  std::atomic<int> m_socket{kInvalidSocket};
  std::atomic<uint32_t> m_streamSerial{0};
  // Serialises writers so packets from several threads never interleave, and keeps the
  // socket from being closed under a writer.
  std::mutex m_sendLock;
  CRUDPClient* m_rudp = nullptr;
  int m_rudpUses = 0;
  // Guards m_rudp and m_rudpUses.
  CKTCritical m_rudpLock;
};
