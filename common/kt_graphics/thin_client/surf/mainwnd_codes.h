#pragma once
// The main window's own controller codes, each named once: the session and window codes
// it handles beyond the surface tree and the graphic store, and the codes it sends. The
// numbers are the controller's.
#include <cstdint>

enum MainWndCode : uint16_t {
  // Received.
  kCodeSetSessionValue = 20001,
  kCodeSetMessageQueueMode = 20151,  // taken by the intake; no effect in the dispatcher
  kCodeEchoRequest = 20155,          // answered with the same code
  kCodeRepeatStartupNotice = 20190,
  kCodeVoiceTriggerConfig = 20229,
  kCodeStreamAddress = 20300,
  kCodeSetVoiceParameters = 20162,
  kCodePingRequest = 5500,
  kCodeRemoteAccessCheckResult = 14043,
  kCodeAudioStream = 20158,
  kCodeBackChannel = 21141,
  kCodeRelayedAudioStream = 21225,
  // Sent.
  kCodeClientInfo = 20000,
  kCodeWindowResized = 20200,
  kCodeStartupNotice = 20228,
  kCodeCacheFileRequest = 20230,
  kCodeRemoteAccessCheck = 14042,
  kCodePingReply = 5510,
};

// Sub-codes of 20300 for surface id 0.
enum StreamAddressSubCode : int32_t {
  kStreamAddressIntercom = 3,
  kStreamAddressServerTable = 8,  // a 2184-byte relay server table follows
};
