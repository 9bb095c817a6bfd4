/*
 * Turns strings into SRTP packets that travel as blobs inside messages, and turns such blobs back
 * into strings. WriteEncrypted flattens a string to bytes, and Encrypt puts an RTP header before
 * them and protects the whole; Decrypt checks a blob, strips the header and rebuilds the string.
 * Each direction has its own context, built by CreateContext on first use and then kept, because
 * SRTP carries sequence state from packet to packet. Buffers that held key text or plain text are
 * wiped once used.
 */
#include "msgcipher.h"

#include <cstring>
#include <vector>

#include "ertppacket.h"
#include "ktreport.h"
#include "ktstring.h"
#include "ktticks.h"
#include "rtpbytes.h"
#include "srtpsession.h"

namespace {

constexpr uint8_t kRtpVersion2 = 0x80;

// Writing through a volatile pointer keeps the stores: a plain memset on a buffer about to die may
// be optimised away.
void WipeBytes(unsigned char* bytes, size_t n) {
  volatile unsigned char* wipe = bytes;
  for (size_t i = 0; i < n; ++i) {
    wipe[i] = 0;
  }
}

}  // namespace

CSRTPMsgCipher::CSRTPMsgCipher(const char* name, const MsgCipherSettings& settings)
    : startTick_(GetTickCount()), settings_(settings) {
  if (name != nullptr) {
    // A name that fills the limit gets no terminator from strncpy, so the strlen in CreateContext
    // relies on a zero already standing behind it.
    std::strncpy(name_, name, kMaxNameCharacters);
  }
}

CSRTPMsgCipher::~CSRTPMsgCipher() = default;

std::unique_ptr<CSRTP> CSRTPMsgCipher::CreateContext(int direction, const std::string& prefix,
                                                     uint32_t ssrc) const {
  // The key text is prefix, colon, name: "ab" and "x" give the four bytes "ab:x". The buffer has
  // room for the longest name, so the used length is counted separately. Both ends need the same
  // text for a direction.
  std::vector<unsigned char> keyText(prefix.size() + 1 + sizeof(name_) + 1, 0);
  std::memcpy(keyText.data(), prefix.data(), prefix.size());
  keyText[prefix.size()] = ':';
  const size_t nameLength = std::strlen(name_);
  std::memcpy(keyText.data() + prefix.size() + 1, name_, nameLength);
  const size_t keyLength = prefix.size() + 1 + nameLength;
  std::unique_ptr<CSRTP> context(
      new CSRTP(direction, ssrc, keyText.data(), static_cast<int>(keyLength)));
  WipeBytes(keyText.data(), keyText.size());
  return context;
}

int CSRTPMsgCipher::Encrypt(const unsigned char* plain, int n, unsigned char* out,
                            int capacity) {
  if (n < 0 || n > kMaxPlainBytes || (plain == nullptr && n > 0) || out == nullptr) {
    LogError("ERROR: cannot encipher a text of %d bytes", n);
    return 0;
  }
  // Checked before the context is touched, so a short buffer uses up no sequence number.
  const int64_t protectedBytes = int64_t{kHeaderBytes} + n + kTagBytes;
  if (capacity < protectedBytes) {
    LogError("ERROR: enciphered text needs %lld bytes, buffer holds %d",
             static_cast<long long>(protectedBytes), capacity);
    return 0;
  }
  if (!sendContext_) {
    sendContext_ = CreateContext(CSRTP::kOutbound, settings_.sendKeyPrefix, settings_.sendSsrc);
  }

  // libsrtp2 may write a full trailer, more than the caller promised room for.
  unsigned char packet[kHeaderBytes + kMaxPlainBytes + CSRTP::kTrailerRoom];
  PutU8(packet, kRtpVersion2);
  // The mask keeps the RTP marker bit clear: 0xE0 would go out as 0x60.
  PutU8(packet + 1, settings_.payloadType & 0x7F);
  PutU16BE(packet + 2, static_cast<uint16_t>(sequence_));
  PutU32BE(packet + 4, ElapsedMs(startTick_));
  PutU32BE(packet + 8, settings_.sendSsrc);
  if (n > 0) {
    std::memcpy(packet + kHeaderBytes, plain, static_cast<size_t>(n));
  }
  const int result = sendContext_->Protect(packet, kHeaderBytes + n, sizeof(packet));
  if (result <= 0 || result > capacity) {
    // After a refusal the packet may still hold the plain text.
    WipeBytes(packet, sizeof(packet));
    LogError("ERROR: SRTP refused to encipher sequence %u", sequence_ & 0xFFFF);
    return 0;
  }
  std::memcpy(out, packet, static_cast<size_t>(result));
  // The header field has 16 bits, so 65535 is followed by 0; the kept context accounts for the
  // rollover.
  sequence_ = (sequence_ + 1) & 0xFFFF;
  return result;
}

bool CSRTPMsgCipher::Decrypt(const unsigned char* blob, int n, int charWidth,
                             CKTString& target) {
  if (charWidth != 8 && charWidth != 16) {
    LogError("ERROR: enciphered text of character width %d refused", charWidth);
    return false;
  }
  if (blob == nullptr || n <= 0) {
    LogError("ERROR: enciphered text of %d bytes refused", n);
    return false;
  }
  if (!receiveContext_) {
    receiveContext_ =
        CreateContext(CSRTP::kInbound, settings_.receiveKeyPrefix, settings_.receiveSsrc);
  }
  // Unprotect copies the view before it touches anything.
  const CERTPPacket received(CERTPPacket::Borrowed{}, const_cast<unsigned char*>(blob), n);
  CERTPPacket* plain = receiveContext_->Unprotect(received);
  if (plain == nullptr) {
    LogError("ERROR: enciphered text of %d bytes failed SRTP checks", n);
    return false;
  }
  const int payloadBytes = plain->GetLength() - kHeaderBytes;
  if (payloadBytes < 0 || payloadBytes > kMaxPlainBytes) {
    LogError("ERROR: deciphered text of %d bytes refused", payloadBytes);
    WipeBytes(plain->GetData(), static_cast<size_t>(plain->GetLength()));
    return false;
  }

  const bool wide = charWidth == 16;
  // A wide text needs whole 16-bit units: 7 payload bytes yield 6, and the odd one is dropped.
  const int characterBytes = wide ? (payloadBytes / 2) * 2 : payloadBytes;
  const int terminatorBytes = wide ? 2 : 1;
  unsigned char text[kMaxPlainBytes + 2] = {};
  std::memcpy(text, plain->GetData() + kHeaderBytes, static_cast<size_t>(characterBytes));
  WipeBytes(plain->GetData(), static_cast<size_t>(plain->GetLength()));
  CKTString deciphered;
  deciphered.MarkSecret();  // the target becomes one too
  // The length passed includes the terminator, taken from the zeroed tail of the buffer: 6 bytes
  // of wide text are passed as 8.
  const bool assigned = deciphered.AssignRaw(wide ? CKTString::kWide : CKTString::kNarrow,
                                             characterBytes + terminatorBytes, text);
  WipeBytes(text, sizeof(text));
  if (!assigned) {
    LogError("ERROR: deciphered text of %d bytes refused by the string limit", payloadBytes);
    return false;
  }
  // Reached only on success; every refusal above leaves the target as it was.
  target = deciphered;
  return true;
}

bool CSRTPMsgCipher::WriteEncrypted(CKTMSG& message, const CKTString& text) {
  const int characters = text.GetLength();
  const bool wide = text.IsWide();
  const int64_t plainBytes = int64_t{characters} * (wide ? 2 : 1);
  unsigned char blob[kHeaderBytes + kMaxPlainBytes + kTagBytes];
  int blobBytes = 0;
  if (plainBytes <= kMaxPlainBytes) {
    unsigned char plain[kMaxPlainBytes];
    const unsigned char* data = static_cast<const unsigned char*>(text.GetData());
    if (wide) {
      // UTF-16LE whatever the host order.
      const char16_t* units = static_cast<const char16_t*>(text.GetData());
      for (int i = 0; i < characters; ++i) {
        // Low byte first: 0x20AC is stored as AC 20.
        plain[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
        plain[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
      }
    } else if (characters > 0) {
      std::memcpy(plain, data, static_cast<size_t>(characters));
    }
    // An empty string is enciphered too and yields header plus tag, which keeps it distinct from
    // the zero length of a failure.
    blobBytes = Encrypt(plain, static_cast<int>(plainBytes), blob, sizeof(blob));
    WipeBytes(plain, sizeof(plain));
  } else {
    LogError("ERROR: text of %lld bytes too long to encipher",
             static_cast<long long>(plainBytes));
  }
  // After a failure the blob length is 0, a length Decrypt refuses.
  message.WriteCipherBlob(blob, blobBytes, wide ? 16 : 8);
  // True whatever happened to the field: a caller takes false for "no cipher" and would
  // then send the same text as a plain string beside it.
  return true;
}
