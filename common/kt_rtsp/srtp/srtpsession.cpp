/*
 * Runs RTP packets through a libsrtp2 session built once, in the constructor, from a zero-padded
 * copy of the key material. Protect rewrites the caller's buffer in place, while Unprotect works
 * on a copy held in one reused work packet. If the session could not be created, both refuse what
 * they are given.
 */
#include "srtpsession.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "ktreport.h"

namespace {

// libsrtp2 keeps process-wide tables; a failed start is retried by the next session.
bool StartSrtpLibrary() {
  // Keeps constructors on different threads from running srtp_init at the same time.
  static std::mutex startLock;
  static bool started = false;
  std::lock_guard<std::mutex> guard(startLock);
  if (!started) {
    started = srtp_init() == srtp_err_status_ok;
  }
  return started;
}

}  // namespace

CSRTP::CSRTP(int direction, unsigned int ssrc, const unsigned char* keyMaterial,
             int keyLength) {
  // srtp_create follows the policy's next pointer, so it must be null here to end the list after
  // this one policy.
  std::memset(&policy_, 0, sizeof(policy_));
  std::memset(keyBuffer_, 0, sizeof(keyBuffer_));
  workPacket_.reset(new CERTPPacket(kMaxPacketBytes));
  if (keyMaterial != nullptr && keyLength > 0) {
    const int copied = keyLength < kKeyBufferBytes - 1 ? keyLength : kKeyBufferBytes - 1;
    std::memcpy(keyBuffer_, keyMaterial, static_cast<size_t>(copied));
  }

  if (ssrc == 0) {
    policy_.ssrc.type = direction == kOutbound ? ssrc_any_outbound : ssrc_any_inbound;
  } else {
    policy_.ssrc.type = ssrc_specific;
  }
  policy_.ssrc.value = ssrc;
  srtp_crypto_policy_set_rtp_default(&policy_.rtp);
  srtp_crypto_policy_set_rtcp_default(&policy_.rtcp);
  policy_.key = keyBuffer_;

  const bool libraryStarted = StartSrtpLibrary();
  if (!libraryStarted || srtp_create(&session_, &policy_) != srtp_err_status_ok ||
      session_ == nullptr) {
    session_ = nullptr;
    ReportAssertion(__FILE__, __LINE__, 1);
  }
}

CSRTP::~CSRTP() {
  if (session_ != nullptr) {
    srtp_dealloc(session_);
  }
  // The master key is a secret of the connection; leave no copy behind.
  volatile unsigned char* key = keyBuffer_;
  // Writing through a volatile pointer stops the optimiser from dropping the wipe as dead stores.
  for (int i = 0; i < kKeyBufferBytes; ++i) {
    key[i] = 0;
  }
}

int CSRTP::Protect(unsigned char* bytes, int length, int capacity) {
  // The subtraction is done in 64 bits so that a strongly negative capacity cannot overflow and
  // pass.
  if (session_ == nullptr || bytes == nullptr || length <= 0 ||
      static_cast<int64_t>(capacity) - length < kTrailerRoom) {
    return 0;
  }
  int protectedLength = length;
  if (srtp_protect(session_, bytes, &protectedLength) != srtp_err_status_ok) {
    return 0;
  }
  return protectedLength;
}

CERTPPacket* CSRTP::Unprotect(const CERTPPacket& packet) {
  const int length = packet.GetLength();
  // A work packet whose allocation failed has capacity 0, so this test also catches a null buffer.
  if (session_ == nullptr || workPacket_->GetCapacity() < kMaxPacketBytes ||
      length > kMaxPacketBytes || length <= 0 || packet.GetData() == nullptr) {
    return nullptr;
  }
  std::memcpy(workPacket_->GetData(), packet.GetData(), static_cast<size_t>(length));
  int plainLength = length;
  if (srtp_unprotect(session_, workPacket_->GetData(), &plainLength) != srtp_err_status_ok ||
      !workPacket_->SetLength(plainLength)) {
    return nullptr;
  }
  return workPacket_.get();
}
