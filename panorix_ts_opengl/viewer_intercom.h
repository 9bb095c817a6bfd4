#pragma once
// The viewer's intercom audio: the main window's CRTSPAudio and the adapter through which
// the controller's intercom messages reach it. The volume a stream names goes to the main
// window's volume.
#include <memory>

#include "intercom_messages.h"

class CMainWnd;
class CRTSPAudio;

class CViewerIntercom : public IIntercomAudioReceiver {
 public:
  explicit CViewerIntercom(CMainWnd* mainWnd);
  ~CViewerIntercom() override;
  CViewerIntercom(const CViewerIntercom&) = delete;
  CViewerIntercom& operator=(const CViewerIntercom&) = delete;

  void HandleAudioMessage(CKTMSG* message) override;
  void StartRemoteAudio(int subCode, CKTMSG* message) override;
  void Stop();
  CRTSPAudio* GetAudio() const { return m_audio.get(); }

 private:
  std::unique_ptr<CRTSPAudio> m_audio;
};
