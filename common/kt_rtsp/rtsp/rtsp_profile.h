#pragma once
// CRTSPProfile: how the controller describes one media stream (where it is, the login,
// the transport and the codec), and how the panel describes its own camera and
// microphone back.

#include <cstdint>
#include <memory>

#include "ktstring.h"

class CKTMSG;
class CMsgCipher;
class CSRTPMsgCipher;

class CRTSPProfile {
 public:
  // Largest configuration blob a profile takes from a message.
  static constexpr int kMaxBlobBytes = 1 << 20;

  CRTSPProfile();
  virtual ~CRTSPProfile();
  CRTSPProfile(const CRTSPProfile& other);
  CRTSPProfile& operator=(const CRTSPProfile& other);

  // Reads the fields in wire order from the read position, replacing these values.
  // Enciphered strings are deciphered with `cipher`. `mode` is carried for the callers
  // (0, or 7 for the second kind of audio start) and not used. A message that ends
  // early, or a blob length beyond the body, leaves the profile without a blob and
  // answers false.
  bool Read(CKTMSG& message, int mode, CMsgCipher* cipher);
  // Appends the fields in wire order; the URL always goes plain, the other four strings
  // enciphered when a cipher is given.
  bool Write(CKTMSG& message, CSRTPMsgCipher* cipher) const;

  const unsigned char* GetBlob() const { return m_blob.get(); }
  int GetBlobLength() const { return m_blobLength; }
  void SetBlob(const unsigned char* bytes, int length);
  void FreeBlob();

  CKTString m_url;
  CKTString m_setupUrl;
  CKTString m_user;
  CKTString m_password;
  CKTString m_name;
  int32_t m_codecKind = 0;
  int32_t m_transport = 1;
  int32_t m_payloadType = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_extra[3] = {0, 0, 0};

 private:
  std::unique_ptr<unsigned char[]> m_blob;
  int m_blobLength = 0;
};

// Where the panel's webcam formats come from: a count and the size of each.
class CWebcamFormatSource {
 public:
  virtual ~CWebcamFormatSource() = default;
  virtual int EnumWebcamFormats() = 0;
  // (0, 0) for an index that has no format.
  virtual void GetWebcamFormat(int index, int& width, int& height) = 0;
};

// The panel's own streams: an i32 0, the count of webcam formats, one VP8 profile per
// format, an i32 1 and the Opus profile, all plain. The index of a video profile is the
// format number the controller names later.
bool WriteLocalStreamProfiles(CKTMSG& message, CWebcamFormatSource& formats);
