#pragma once
// CSRTPMsgCipher: the string cipher of one controller connection. Each enciphered
// string field is one SRTP packet (payload type 55) whose payload is the text.

#include <cstdint>
#include <memory>
#include <string>

#include "ktmsg.h"

class CKTString;
class CSRTP;

// Values shared with the controller's firmware; a program talking to a controller
// built differently may override them.
struct MsgCipherSettings {
  // Key text of a direction: "<prefix>:<connection name>".
  std::string sendKeyPrefix = "k7wpz2mqe8rtn4bvx6cyd0hslu5g";
  std::string receiveKeyPrefix = "u2nxq9vteo1bkm7zwr5pyj8ci3hl";
  uint32_t sendSsrc = 52911;
  uint32_t receiveSsrc = 57007;
  uint8_t payloadType = 55;
};

class CSRTPMsgCipher : public CMsgCipher {
 public:
  static constexpr int kMaxNameCharacters = 63;
  static constexpr int kMaxPlainBytes = 1024;
  static constexpr int kHeaderBytes = 12;
  static constexpr int kTagBytes = 10;

  // `name` is the connection name the controller sent (narrow, Latin-1); only its
  // first 63 characters are kept.
  explicit CSRTPMsgCipher(const char* name,
                          const MsgCipherSettings& settings = MsgCipherSettings());
  ~CSRTPMsgCipher() override;

  CSRTPMsgCipher(const CSRTPMsgCipher&) = delete;
  CSRTPMsgCipher& operator=(const CSRTPMsgCipher&) = delete;

  // Answers n + 22, or 0 (text over 1024 bytes, `out` shorter than that, SRTP refusal).
  int Encrypt(const unsigned char* plain, int n, unsigned char* out, int capacity) override;
  bool Decrypt(const unsigned char* blob, int n, int charWidth, CKTString& target) override;

  // Writes the text as an enciphered string field (narrow bytes with width 8, UTF-16LE
  // with width 16). A text the cipher refuses is written as an empty blob, keeping the
  // field in place, and answers false.
  bool WriteEncrypted(CKTMSG& message, const CKTString& text);

  uint16_t GetNextSequence() const { return static_cast<uint16_t>(sequence_); }

 private:
  std::unique_ptr<CSRTP> CreateContext(int direction, const std::string& prefix,
                                       uint32_t ssrc) const;

  std::unique_ptr<CSRTP> sendContext_;
  std::unique_ptr<CSRTP> receiveContext_;
  char name_[kMaxNameCharacters + 1] = {};
  uint32_t startTick_ = 0;
  uint32_t sequence_ = 0;
  MsgCipherSettings settings_;
};
