/*
 * Registers itself as the process-wide intercom receiver while it lives and passes the calls on to
 * the CRTSPAudio it owns.
 */
#include "intercom_audio.h"

#include <utility>

#include "rtsp_audio.h"

CIntercomAudio::CIntercomAudio(std::function<void(int)> setVolume)
    : m_audio(std::make_unique<CRTSPAudio>(nullptr, std::move(setVolume))) {
  SetIntercomAudioReceiver(this);
}

CIntercomAudio::~CIntercomAudio() {
  // Another instance may have registered since; its registration must stay.
  if (GetIntercomAudioReceiver() == this) SetIntercomAudioReceiver(nullptr);
  m_audio->Stop();
}

void CIntercomAudio::HandleAudioMessage(CKTMSG* message) { m_audio->HandleMessage(message); }
void CIntercomAudio::StartRemoteAudio(int subCode, CKTMSG* message) { m_audio->Start(subCode, message); }
void CIntercomAudio::Stop() { m_audio->Stop(); }
