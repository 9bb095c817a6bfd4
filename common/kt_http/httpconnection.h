#pragma once
// The byte-stream connection of the HTTP client, its TCP implementation, the connect with a
// time-out and the resolution of host texts with an optional ":port".
#include <cstdint>
#include <string>
#include <vector>

#include "ktsocket.h"
#include "ktstring.h"

class CHTTPConnection {
 public:
  virtual ~CHTTPConnection() = default;
  virtual bool Write(const void* data, int length) = 0;
  // -2 without a socket or on a receive error, -1 when nothing arrived in time, 0 when the
  // peer closed, else the byte count.
  virtual int Read(void* buffer, int size, int timeoutMs) = 0;
  virtual int Receive(void* buffer, int size, int timeoutMs) = 0;
  virtual int GetSocket() = 0;
  virtual bool ConnectAddress(const KTSockAddr& address, int timeoutMs) = 0;
  virtual bool ConnectHost(const char* host, int port, int timeoutMs) = 0;
  virtual void Close() = 0;
};

class CHTTPConnectionTCP : public CHTTPConnection {
 public:
  CHTTPConnectionTCP() = default;
  CHTTPConnectionTCP(int socket, bool owns) : m_socket(socket), m_owns(owns) {}
  ~CHTTPConnectionTCP() override;
  CHTTPConnectionTCP(const CHTTPConnectionTCP&) = delete;
  CHTTPConnectionTCP& operator=(const CHTTPConnectionTCP&) = delete;

  bool Write(const void* data, int length) override;
  int Read(void* buffer, int size, int timeoutMs) override;
  int Receive(void* buffer, int size, int timeoutMs) override;
  int GetSocket() override { return m_socket; }
  bool ConnectAddress(const KTSockAddr& address, int timeoutMs) override;
  // Through the session's side channel when it has one, else resolve and connect.
  bool ConnectHost(const char* host, int port, int timeoutMs) override;
  void Close() override;

 private:
  int m_socket = kInvalidSocket;
  bool m_owns = true;
};

// A stream socket connected to the address: within the time-out when it is above 0,
// blocking otherwise; -1 on failure.
int HTTP_Connect(const KTSockAddr& address, int timeoutMs);

// Name look-ups of the client (IPv4 addresses, first octet in the lowest byte). Replaceable
// so tests resolve only names they choose; null restores the system's name service.
using HostLookupFunction = bool (*)(const std::string& host, std::vector<uint32_t>* addresses);
void HTTP_SetHostLookup(HostLookupFunction lookup);

// The first address of a look-up result, port 0.
void SetSockAddrFromHostent(KTSockAddr* address, const std::vector<uint32_t>& hostAddresses);

// "a.b.c.d", "a.b.c.d:port", a host name, or a host name with ":port".
bool ResolveHostAddress(const char* text, KTSockAddr* address, int defaultPort);
bool ResolveHostAddress(const CKTString& text, KTSockAddr* address, int defaultPort);
