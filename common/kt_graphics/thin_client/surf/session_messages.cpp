#include "session_messages.h"

#include <memory>

#include "controller_message_table.h"
#include "fontserver.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_codes.h"
#include "mainwnd_core.h"
#include "mainwndfonts.h"
#include "intercom_messages.h"
#include "media_messages.h"
#include "stun_nat.h"
#include "stun_records.h"
#include "turn_stream.h"
#include "voice_config.h"

namespace {

void Answer(CKTMSG* answer) {
  CKTServer* server = GetGlobalServer();
  if (server != nullptr) server->Send(answer);
}

void SetSessionValue(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t value = 0;
  if (!msg->ReadI32(value)) {
    LogError("%s without its value; the session value stays %d", row.name,
             mainWnd->GetSessionValue());
    return;
  }
  mainWnd->SetSessionValue(value);
}

void RepeatStartupNotice(CMainWndCore* mainWnd, CKTMSG*, const ControllerMessageRow&) {
  mainWnd->RequestStartupNotice();
}

// A controller that hears nothing back drops the link: the answer goes out at once.
void PingRequest(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow&) {
  int32_t value = 0;
  if (!msg->ReadI32(value)) return;  // fewer than 4 bytes: no answer
  CKTMSG reply(0, kCodePingReply, 0, 0);
  reply.WriteI32(value);
  reply.WriteI32(0);
  Answer(&reply);
}

void EchoRequest(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t a = 0;
  int32_t b = 0;
  if (!msg->ReadI32(a) || !msg->ReadI32(b)) {
    LogError("%s ends inside its two values; not answered", row.name);
    return;
  }
  CKTMSG reply(0, kCodeEchoRequest, 0, 0);
  reply.WriteI32(a);
  reply.WriteI32(b);
  Answer(&reply);
}

// The pool's streams deliver on their own threads while holding their receiver lock, and
// a stream's delivery waits for the dispatch lock: the pool's work is done without it.
// Streams go to listed relays, or to the controller's own address when the session
// connected to one directly (0 otherwise: loopback and relayed sessions).
void RelayStream(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow&) {
  CTURNStreamPool* pool = mainWnd->GetStreamPool();
  if (pool == nullptr) return;
  CKTServer* server = GetGlobalServer();
  const uint32_t controllerAddress = server != nullptr ? server->GetLastAddress().address : 0;
  CDispatchUnlocked unlocked(mainWnd->GetDispatchLock());
  pool->HandleMessage(msg, controllerAddress);
}

void StreamAddress(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t surfaceId = 0;
  if (!msg->ReadI32(surfaceId)) {
    LogError("%s without its surface id", row.name);
    return;
  }
  if (surfaceId != 0) {
    CKTLock treeLock(mainWnd->GetTreeLock());
    CSurf* surf = mainWnd->FindSurfById(surfaceId);
    if (surf != nullptr) surf->OnStreamAddress(msg);
    return;
  }
  int32_t subCode = 0;
  if (!msg->ReadI32(subCode)) {
    LogError("%s for id 0 without its sub-code", row.name);
    return;
  }
  if (subCode == kStreamAddressServerTable) {
    uint8_t table[kSTUNServerTableBytes];
    if (!msg->ReadBytesPadded(table, kSTUNServerTableBytes)) {
      LogError("%s: relay server table of %d bytes refused (%d expected)", row.name,
               msg->GetLength() - msg->GetCursor(), kSTUNServerTableBytes);
      return;
    }
    STUN_SetServerTable(table);
    return;
  }
  if (subCode == kStreamAddressIntercom) {
    IIntercomAudioReceiver* intercom = GetIntercomAudioReceiver();
    if (intercom == nullptr) return;
    // The start joins the mapped-socket routine: not under the dispatch lock.
    CDispatchUnlocked unlocked(mainWnd->GetDispatchLock());
    intercom->StartRemoteAudio(subCode, msg);
    return;
  }
  IMediaMessageReceiver* media = GetMediaMessageReceiver();
  if (media == nullptr) return;
  // A connect-back may take its 1500 ms and a detach waits for a microphone frame: the
  // media server works without the dispatch lock.
  CDispatchUnlocked unlocked(mainWnd->GetDispatchLock());
  media->HandleSTUNData(subCode, msg);
}

void SetVoiceParameters(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  (void)mainWnd;
  int32_t voiceMode = 0;
  int32_t echoDelayMs = 0;
  if (!msg->ReadI32(voiceMode) || !msg->ReadI32(echoDelayMs)) {
    LogError("%s ends inside its two values; dropped", row.name);
    return;
  }
  IMediaMessageReceiver* media = GetMediaMessageReceiver();
  if (media != nullptr) media->SetVoiceParams(voiceMode, echoDelayMs);
}

// The fonts take the window lock themselves for each replacement.
void FontMessage(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow&) {
  CMainWndFonts* fonts = mainWnd->GetFonts();
  if (fonts != nullptr) fonts->HandleFontMessage(msg);
}

void VoiceTriggerConfig(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  auto config = std::make_unique<CVoiceProcessorConfig>();
  if (!config->Read(msg)) {
    LogError("%s dropped", row.name);
    return;
  }
  mainWnd->SetPendingVoiceConfig(config.release());
}

// A start or stop waits for the receive thread and the back-channel set-up to end: the
// receiver works without the dispatch lock.
void IntercomAudio(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow&) {
  IIntercomAudioReceiver* intercom = GetIntercomAudioReceiver();
  if (intercom == nullptr) return;
  CDispatchUnlocked unlocked(mainWnd->GetDispatchLock());
  intercom->HandleAudioMessage(msg);
}

constexpr int kNoFixed = ControllerMessageRow::kNoFixedEntry;
constexpr MessageLocks kOwn = MessageLocks::kOwnLocks;
constexpr Relayed kRefused = Relayed::kRefused;

// {code, name, bytes of each entry after its id, locks, relayed delivery, handler}: none
// of these is repeated and each checks its own fields. Session control, the relay table,
// stream opening and fonts never come from a relayed stream.
const ControllerMessageRow kSessionRows[] = {
    {kCodeSetSessionValue, "SetSessionValue", kNoFixed, kOwn, kRefused, SetSessionValue},
    {kCodeRepeatStartupNotice, "RepeatStartupNotice", kNoFixed, kOwn, kRefused, RepeatStartupNotice},
    {kCodePingRequest, "PingRequest", kNoFixed, kOwn, kRefused, PingRequest},
    {kCodeEchoRequest, "EchoRequest", kNoFixed, kOwn, kRefused, EchoRequest},
    {kCodeOpenRelayStream, "OpenRelayStream", kNoFixed, kOwn, kRefused, RelayStream},
    {kCodeCloseRelayStream, "CloseRelayStream", kNoFixed, kOwn, kRefused, RelayStream},
    {kCodeStreamAddress, "StreamAddress", kNoFixed, kOwn, kRefused, StreamAddress},
    {FontPackChunk, "FontPackData", kNoFixed, kOwn, kRefused, FontMessage},
    {FileDataChunk, "FontFileData", kNoFixed, kOwn, kRefused, FontMessage},
    {TitleAndFont, "SetClientSettings", kNoFixed, kOwn, kRefused, FontMessage},
    {kCodeVoiceTriggerConfig, "VoiceTriggerConfig", kNoFixed, kOwn, kRefused, VoiceTriggerConfig},
    {kCodeSetVoiceParameters, "SetVoiceParameters", kNoFixed, kOwn, kRefused, SetVoiceParameters},
    {kCodeAudioStream, "AudioStreamControl", kNoFixed, kOwn, kRefused, IntercomAudio},
    {kCodeBackChannel, "AudioStreamControl", kNoFixed, kOwn, kRefused, IntercomAudio},
    {kCodeRelayedAudioStream, "AudioStreamControl", kNoFixed, kOwn, kRefused, IntercomAudio},
};

}  // namespace

const ControllerMessageRow* SessionMessageRows(int* count) {
  *count = static_cast<int>(sizeof kSessionRows / sizeof kSessionRows[0]);
  return kSessionRows;
}
