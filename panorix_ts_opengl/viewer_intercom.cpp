/*
 * Hands the controller's intercom audio to one owned CRTSPAudio, registering itself as the
 * receiver on construction.
 */
#include "viewer_intercom.h"

#include "mainwnd.h"
#include "rtsp_audio.h"

CViewerIntercom::CViewerIntercom(CMainWnd* mainWnd)
    : m_audio(std::make_unique<CRTSPAudio>(nullptr, [mainWnd](int volume) { mainWnd->SetVolume(0, volume); })) {
  SetIntercomAudioReceiver(this);
}

CViewerIntercom::~CViewerIntercom() {
  // A receiver registered since then keeps its place; the registration goes before the audio
  // stops.
  if (GetIntercomAudioReceiver() == this) SetIntercomAudioReceiver(nullptr);
  m_audio->Stop();
}

void CViewerIntercom::HandleAudioMessage(CKTMSG* message) { m_audio->HandleMessage(message); }
void CViewerIntercom::StartRemoteAudio(int subCode, CKTMSG* message) { m_audio->Start(subCode, message); }
void CViewerIntercom::Stop() { m_audio->Stop(); }
