#pragma once
// CKTOwnedSocket: owns one socket handle and closes it (receive side shut down, then
// closed) when it goes out of scope, so a connect or query ladder torn down from any
// step cannot leak or half-close it. Move-only; Release hands the handle on.
#include "ktsocket.h"

class CKTOwnedSocket {
 public:
  CKTOwnedSocket() = default;
  explicit CKTOwnedSocket(int socket) : m_socket(socket) {}
  ~CKTOwnedSocket() { Close(); }
  CKTOwnedSocket(CKTOwnedSocket&& other) noexcept : m_socket(other.Release()) {}
  CKTOwnedSocket& operator=(CKTOwnedSocket&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  CKTOwnedSocket(const CKTOwnedSocket&) = delete;
  CKTOwnedSocket& operator=(const CKTOwnedSocket&) = delete;

  int Get() const { return m_socket; }
  bool IsValid() const { return m_socket != kInvalidSocket; }
  // The handle, no longer owned (kInvalidSocket when there was none).
  int Release() {
    const int socket = m_socket;
    m_socket = kInvalidSocket;
    return socket;
  }
  // Closes the owned socket (if any) and takes `socket`.
  void Reset(int socket = kInvalidSocket) {
    if (m_socket != kInvalidSocket && m_socket != socket) CloseSocket(m_socket);
    m_socket = socket;
  }
  // CloseSocket's answer: 0 on success, -1 when there was nothing to close or it failed.
  int Close() {
    const int result = CloseSocket(m_socket);
    m_socket = kInvalidSocket;
    return result;
  }

 private:
  int m_socket = kInvalidSocket;
};
