#pragma once
// Route finding: CSystemResolver races a local broadcast and the two relay generations
// for up to 32 system ids in one poll loop; the first route reported wins.
#include <cstdint>

#include "log_throttle.h"
#include "ktpollset.h"
#include "session_codes.h"
#include "stun_packets.h"
#include "stun_records.h"

class CServerPool;
class CSystemResolver;

constexpr int kRouteRecordBytes = 384;
constexpr int kRouteNoRoute = 6;
constexpr int kMaxResolverNames = 32;
constexpr int kResolverNameBytes = 64;

// The result of a search: route kind (0 local, 1 relay v1, 2 relay v2), network state,
// result (6: none) and the server record.
struct RouteRecord {
  int32_t kind = 0;
  int32_t networkState = 0;
  int32_t result = kRouteNoRoute;
  STUNServerRecord server{};
};
// The 384-byte little-endian image the connect operations read.
void Route_WriteImage(const RouteRecord& route, unsigned char image[kRouteRecordBytes]);

class CSystemResolutionHandler {
 public:
  virtual ~CSystemResolutionHandler() = default;
  // 1 when the handler takes the route and the search is to stop.
  virtual int OnRoute(int routeKind, int nameIndex, int networkState, int result,
                      const STUNServerRecord* server) = 0;
  virtual void OnResolverStatus(int routeKind, const char* text) = 0;
};

class CResolverAPI {
 public:
  explicit CResolverAPI(CSystemResolver* owner) : m_owner(owner) {}
  virtual ~CResolverAPI() = default;
  virtual void Poll(CPollSet* set) = 0;
  // 1 when a report ended the search.
  virtual int ProcessRX(CPollSet* set) = 0;
  virtual void Reset() = 0;
  int GetState() const { return m_state; }

 protected:
  CSystemResolver* m_owner;
  int m_state = kResolverStart;
};

// The base of both relay resolvers: one socket, the pool and the time of the last state change.
class CSTUNResolver : public CResolverAPI {
 public:
  CSTUNResolver(CSystemResolver* owner, CServerPool* pool, int routeKind);
  ~CSTUNResolver() override;
  uint32_t StateAge() const;
  void CloseSocket();
  // State 0 reports the text and closes the socket; other states clear the status.
  void SetState(int state, const char* text);

 protected:
  CServerPool* m_pool;
  int m_socket = -1;
  uint32_t m_stateTick;
  int m_routeKind;
};

class CSTUNResolverLocal : public CResolverAPI {
 public:
  static constexpr uint32_t kProbeIntervalMs = 1500;
  static constexpr uint32_t kWithdrawAfterMs = 3000;
  explicit CSTUNResolverLocal(CSystemResolver* owner);
  ~CSTUNResolverLocal() override;
  void Poll(CPollSet* set) override;
  int ProcessRX(CPollSet* set) override;
  void Reset() override;
  void SendProbe();

 private:
  int m_socket = -1;
  uint32_t m_probeTick;
  bool m_seen[kMaxResolverNames] = {};
  uint32_t m_lastReplyTick[kMaxResolverNames] = {};
  CLogThrottle m_offLinkLog;
  CLogThrottle m_lengthLog;
};

class CSTUNResolverV1 : public CSTUNResolver {
 public:
  static constexpr int kMaxTelemetry = 4;
  CSTUNResolverV1(CSystemResolver* owner, CServerPool* pool);
  ~CSTUNResolverV1() override;
  void Poll(CPollSet* set) override;
  int ProcessRX(CPollSet* set) override;
  void Reset() override;
  static bool CheckInternet();
  int SendTo(const uint8_t* data, int length, const STUNServerRecord& server);
  int GetNetworkState() const { return m_networkState; }

 private:
  struct Telemetry {
    uint8_t address[kSTUNAddrImageBytes];
    int32_t length;
    int32_t family;
    uint8_t mapped[kSTUNAddrImageBytes];
    bool used;
  };
  struct LookupSlot {
    int socket;
    int nameIndex;
    uint8_t server[kSTUNAddrImageBytes];
  };
  void PollStart();
  void SendTelemetry();
  void SendLookups();
  void CloseLookups();
  void OnVersionReply(const uint8_t* data, int length);
  void OnEntryReply(const uint8_t* data, int length);
  void OnTelemetry(const uint8_t* data, int length, const uint8_t* from);
  int ProcessLookups(CPollSet* set);
  bool IsPoolServer(const uint8_t* from) const;

  int32_t m_networkState = 0;
  uint32_t m_announced = 0;
  uint32_t m_received = 0;
  STUNServerRecord m_incoming[kSTUNMaxListEntries] = {};
  Telemetry m_telemetry[kMaxTelemetry] = {};
  LookupSlot m_lookups[kMaxResolverNames];
  uint8_t m_queried[kSTUNAddrImageBytes] = {};
  CLogThrottle m_strangerLog;
};

class CV2Query {
 public:
  enum { kConnecting = 0, kAsked = 1, kAnswered = 2, kFailed = 3 };
  static constexpr int kBufferBytes = 4096;
  CV2Query(int socket, int serverIndex);
  ~CV2Query();
  // 1 answered, 2 waiting for more, 0 failed.
  int Read();
  int IsActive(int index) const;
  int32_t GetControllerIndex(int index) const;
  int GetSocket() const { return m_socket; }
  int GetServerIndex() const { return m_serverIndex; }
  int m_state = kConnecting;

 private:
  void Close();
  int m_socket;
  int m_serverIndex;
  uint8_t* m_buffer;
  int m_received = 0;
  uint8_t m_active[kMaxResolverNames] = {};
  int32_t m_index[kMaxResolverNames] = {};
};

class CSTUNResolverV2 : public CSTUNResolver {
 public:
  static constexpr int kMaxQueries = 16;
  CSTUNResolverV2(CSystemResolver* owner, CServerPool* pool);
  ~CSTUNResolverV2() override;
  void Poll(CPollSet* set) override;
  int ProcessRX(CPollSet* set) override;
  void Reset() override;

 private:
  void PollStart();
  bool StartQueries();
  void DeleteQueries();
  void OnListReply();
  int ProcessQueries(CPollSet* set);

  CV2Query* m_queries[kMaxQueries] = {};
  int m_queryCount = 0;
};

class CSystemResolver {
 public:
  static constexpr int kMaxResolvers = 8;
  CSystemResolver(CSystemResolutionHandler* handler, CServerPool* pool1, CServerPool* pool2);
  ~CSystemResolver();
  CSystemResolver(const CSystemResolver&) = delete;
  CSystemResolver& operator=(const CSystemResolver&) = delete;

  void AddSystemName(const char* text);
  int GetNameCount() const { return m_nameCount; }
  const char* GetName(int index) const;
  bool Resolve(RouteRecord* out, uint32_t timeoutMs);
  void PollAll(CPollSet* set);
  int ProcessAll(CPollSet* set);
  void ResetAll();
  int ReportRoute(int routeKind, int nameIndex, int networkState, int result,
                  const STUNServerRecord* server);
  void ReportStatus(int routeKind, const char* text);
  CResolverAPI* GetResolver(int index) const { return index >= 0 && index < m_resolverCount ? m_resolvers[index] : nullptr; }

 private:
  CSystemResolutionHandler* m_handler;
  CResolverAPI* m_resolvers[kMaxResolvers] = {};
  int m_resolverCount = 0;
  char m_names[kMaxResolverNames][kResolverNameBytes] = {};
  int m_nameCount = 0;
  bool m_resolving = false;
  RouteRecord m_route;
};

bool IsControlChar(int c);
bool IsBlankOrControl(int c);
// Copies `length` bytes of `text` into the zeroed 64-byte destination without the outer
// blanks and control characters or inner control characters; the cleaned length, or -1
// when it does not fit 63 characters.
int CleanSystemName(char* destination, const char* text, int length);

// Where the local probes go: 255.255.255.255 at the given port unless tests move them
// (address first octet in the lowest byte, port in host order; port 0 restores).
void Route_SetLocalProbeTarget(uint32_t address, uint16_t port);
void Route_GetLocalProbeTarget(uint16_t defaultPort, uint32_t* address, uint16_t* port);
// A LAN reply may only point at this network: its sender must be on a local adapter's
// network (or loopback), and the address it names the sender itself or on-link.
// Neither is ever 0.0.0.0, 255.255.255.255 or a multicast address.
bool Route_IsOnLink(uint32_t address);
// Whether a LAN reply from `sender` may name `named`: on-link or the sender itself, and a
// loopback address only from a loopback sender.
bool Route_MayNameAddress(uint32_t named, uint32_t sender);
// The host CheckInternet resolves (replaceable for tests).
void Route_SetInternetCheckHost(const char* host);
