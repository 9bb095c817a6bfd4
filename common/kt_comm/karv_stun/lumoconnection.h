#pragma once
// CLumoConnection: the byte stream under the controller session. This file holds the
// direct TCP road (connect, primer, adopted socket) and the stream operations; the
// relay roads (FIND, TURN, hole-punched reliable UDP) build on the same object.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "connectionlistener.h"
#include "ktsocket.h"

class CServerPool;

class CLumoConnection : public CConnectionListener {
 public:
  // Result codes of the connect operations.
  enum {
    kConnected = 1001,
    kDirectConnectFailed = 1028,
    kPrimerSendFailed = 1029,
    kAttachedSocketInvalid = 1041,
  };
  static constexpr char kPrimer[] = "CONNECTSERVERHOST\r\n\r\n";
  static constexpr int kPrimerLength = 21;
  // How long one send waits for room in the socket before the stream counts as dead.
  static constexpr int kSendStallMs = 5000;

  // The pools are kept for the relay roads; either may be null.
  CLumoConnection(int productId, CServerPool* pool1, CServerPool* pool2);
  ~CLumoConnection() override;
  CLumoConnection(const CLumoConnection&) = delete;
  CLumoConnection& operator=(const CLumoConnection&) = delete;

  void OnProgressText(const CKTString& text, int replaceLast) override;

  // TCP connect to `address` (timeoutMs 0: blocking connect), then the primer. Expects
  // an idle connection. 1001, 1028 or 1029; a failure leaves the connection idle.
  int ConnectDirect(const KTSockAddr& address, uint32_t timeoutMs);
  // Adopts a connected TCP socket (the old one is closed): 1001, or 1041 for -1.
  int AttachSocket(int socket);

  // One receive: the byte count, 0 without a socket or on an orderly close, negative on
  // an error; a close or an error closes the stream.
  int Receive(void* buffer, int size);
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
  int GetSocket() const { return m_socket.load(); }

 private:
  // Closes the current socket, if any; callers hold m_sendLock.
  void CloseSocketLocked();

  int m_productId;
  CServerPool* m_pool1;
  CServerPool* m_pool2;
  std::atomic<int> m_socket{kInvalidSocket};
  // Serialises writers so packets from several threads never interleave, and keeps the
  // socket from being closed under a writer.
  std::mutex m_sendLock;
};
