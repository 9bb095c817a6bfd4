#pragma once
// CSRTP: one libsrtp2 session that protects (outbound) or unprotects (inbound) the
// RTP packets of one direction, with AES-CM-128 and an 80-bit HMAC-SHA1 tag.

#include <srtp2/srtp.h>

#include <memory>

#include "ertppacket.h"

class CSRTP {
 public:
  enum Direction { kInbound = 0, kOutbound = 1 };
  // Spare bytes a protected packet needs after its end (the tag is 10 of them).
  static constexpr int kTrailerRoom = SRTP_MAX_TRAILER_LEN;
  static constexpr int kMaxPacketBytes = 10000;
  static constexpr int kKeyBufferBytes = 256;

  // SSRC 0 accepts (inbound) or protects (outbound) packets of any SSRC. Only the first
  // 30 bytes of the key material count (master key, then salt); shorter material is
  // padded with zeros. A session libsrtp2 refuses is reported and stays unusable.
  CSRTP(int direction, unsigned int ssrc, const unsigned char* keyMaterial, int keyLength);
  virtual ~CSRTP();

  CSRTP(const CSRTP&) = delete;
  CSRTP& operator=(const CSRTP&) = delete;

  bool IsUsable() const { return session_ != nullptr; }

  // Protects the packet in place; `capacity` must leave kTrailerRoom bytes after it.
  // Answers the protected length, or 0 when refused.
  int Protect(unsigned char* bytes, int length, int capacity);

  // Unprotects a copy of the packet (at most kMaxPacketBytes); answers the session's
  // work packet holding header and payload, valid until the next call, or null when
  // the packet is refused (size, authentication, replay, SSRC).
  CERTPPacket* Unprotect(const CERTPPacket& packet);

 private:
  srtp_t session_ = nullptr;
  srtp_policy_t policy_;
  unsigned char keyBuffer_[kKeyBufferBytes];
  std::unique_ptr<CERTPPacket> workPacket_;
};
