/*
 * Holds one stream description and moves it to and from a message as five strings, eight integers
 * and a length-prefixed blob. Read and Write must keep the same field order, as the fields shown
 * here carry no tags to tell them apart. The blob is owned by its profile and copied with it.
 * WriteLocalStreamProfiles uses the same Write, through temporary profiles, to describe the webcam
 * formats and the microphone.
 */
#include "rtsp_profile.h"

#include <cstring>

#include "ktmsg.h"
#include "ktreport.h"
#include "msgcipher.h"

namespace {

const char kLocalVideoPath[] = ":1554/streamid=0";
const char kLocalAudioPath[] = ":1554/streamid=1";
constexpr int32_t kCodecVP8 = 3;
constexpr int32_t kCodecOpus = 4;

bool WriteText(CKTMSG& message, const CKTString& text, CSRTPMsgCipher* cipher) {
  if (cipher != nullptr) {
    return cipher->WriteEncrypted(message, text);
  }
  return message.WriteString(text);
}

// Fields not set here keep their defaults, so payload type and extras go out as 0 and the blob
// length as 0; the null cipher keeps the strings plain.
bool WriteLocalProfile(CKTMSG& message, const char* path, int32_t codecKind, int width,
                       int height) {
  CRTSPProfile profile;
  profile.m_url = path;
  profile.m_setupUrl = path;
  profile.m_name = path;
  profile.m_codecKind = codecKind;
  profile.m_transport = 0;
  profile.m_width = width;
  profile.m_height = height;
  return profile.Write(message, nullptr);
}

}  // namespace

CRTSPProfile::CRTSPProfile() = default;

CRTSPProfile::~CRTSPProfile() = default;

CRTSPProfile::CRTSPProfile(const CRTSPProfile& other) { *this = other; }

CRTSPProfile& CRTSPProfile::operator=(const CRTSPProfile& other) {
  // Without this test a self-assignment would lose the blob, because SetBlob frees the old bytes
  // before it copies.
  if (this == &other) {
    return *this;
  }
  m_url = other.m_url;
  m_setupUrl = other.m_setupUrl;
  m_user = other.m_user;
  m_password = other.m_password;
  m_name = other.m_name;
  m_codecKind = other.m_codecKind;
  m_transport = other.m_transport;
  m_payloadType = other.m_payloadType;
  m_width = other.m_width;
  m_height = other.m_height;
  std::memcpy(m_extra, other.m_extra, sizeof m_extra);
  SetBlob(other.m_blob.get(), other.m_blobLength);
  return *this;
}

// `bytes` must not point into this profile's own blob, which is gone before the copy starts. Null
// or a length of 0 or less just clears it.
void CRTSPProfile::SetBlob(const unsigned char* bytes, int length) {
  FreeBlob();
  if (bytes == nullptr || length <= 0) {
    return;
  }
  m_blob.reset(new unsigned char[length]);
  std::memcpy(m_blob.get(), bytes, static_cast<size_t>(length));
  m_blobLength = length;
}

void CRTSPProfile::FreeBlob() {
  m_blob.reset();
  m_blobLength = 0;
}

bool CRTSPProfile::Read(CKTMSG& message, int /*mode*/, CMsgCipher* cipher) {
  FreeBlob();
  // A string that arrives enciphered without a cipher is skipped and left as it was;
  // its field is still consumed, so the fields after it stay in place.
  message.ReadString(m_url, cipher);
  message.ReadString(m_setupUrl, cipher);
  message.ReadString(m_user, cipher);
  message.ReadString(m_password, cipher);
  message.ReadString(m_name, cipher);
  if (message.HasError()) {
    LogError("ERROR: stream profile in message %u ends in its texts", message.GetCode());
    return false;
  }
  // This order is the wire order and has to match the array in Write.
  int32_t* const integers[] = {&m_codecKind, &m_transport, &m_payloadType, &m_width,
                               &m_height,    &m_extra[0],  &m_extra[1],    &m_extra[2]};
  for (int32_t* value : integers) {
    if (!message.ReadI32(*value)) {
      LogError("ERROR: stream profile in message %u ends in its numbers", message.GetCode());
      return false;
    }
  }
  int32_t blobLength = 0;
  if (!message.ReadI32(blobLength)) {
    LogError("ERROR: stream profile in message %u ends before its blob length",
             message.GetCode());
    return false;
  }
  if (blobLength <= 0) {
    return true;
  }
  // With 100 bytes in the message and the cursor at 80, 20 remain and a blob of 24 is refused.
  const int64_t remaining = int64_t{message.GetLength()} - message.GetCursor();
  if (blobLength > kMaxBlobBytes || blobLength > remaining) {
    // Checked before anything is allocated: the length is the sender's word.
    LogError("ERROR: stream profile blob of %d bytes refused (%lld left in message %u)",
             blobLength, static_cast<long long>(remaining), message.GetCode());
    return false;
  }
  m_blob.reset(new unsigned char[blobLength]);
  // The length is set only after the bytes are in, so a failed read leaves neither a half-filled
  // blob nor a stale length.
  if (!message.ReadBytesPadded(m_blob.get(), blobLength)) {
    FreeBlob();
    return false;
  }
  m_blobLength = blobLength;
  return true;
}

bool CRTSPProfile::Write(CKTMSG& message, CSRTPMsgCipher* cipher) const {
  // Each later call stands before `&& ok`, so every field is still attempted after a failure while
  // the result remembers it.
  bool ok = message.WriteString(m_url);
  ok = WriteText(message, m_setupUrl, cipher) && ok;
  ok = WriteText(message, m_user, cipher) && ok;
  ok = WriteText(message, m_password, cipher) && ok;
  ok = WriteText(message, m_name, cipher) && ok;
  const int32_t integers[] = {m_codecKind, m_transport, m_payloadType, m_width,
                              m_height,    m_extra[0],  m_extra[1],    m_extra[2]};
  for (int32_t value : integers) {
    ok = message.WriteI32(value) && ok;
  }
  // The length is written even without a blob, since Read expects it and stops there when it is 0.
  ok = message.WriteI32(m_blob ? m_blobLength : 0) && ok;
  if (m_blob && m_blobLength > 0) {
    ok = message.WriteBytesPadded(m_blob.get(), m_blobLength) && ok;
  }
  return ok;
}

bool WriteLocalStreamProfiles(CKTMSG& message, CWebcamFormatSource& formats) {
  int count = formats.EnumWebcamFormats();
  if (count < 0) {
    count = 0;
  }
  bool ok = message.WriteI32(0);
  ok = message.WriteI32(count) && ok;
  // Exactly `count` profiles must follow the count already written, so a format without a size
  // still goes out, as 0 by 0, and keeps the later indices in place.
  for (int i = 0; i < count; ++i) {
    int width = 0;
    int height = 0;
    formats.GetWebcamFormat(i, width, height);
    ok = WriteLocalProfile(message, kLocalVideoPath, kCodecVP8, width, height) && ok;
  }
  ok = message.WriteI32(1) && ok;
  ok = WriteLocalProfile(message, kLocalAudioPath, kCodecOpus, 0, 0) && ok;
  return ok;
}
