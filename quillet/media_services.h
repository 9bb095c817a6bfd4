#pragma once
// The configurator's media server and intercom audio, as the viewer has them: the panel
// media server (created by the start-up, reached through the surfaces' level and processor
// hooks and the controller's 20300 and 20162) and the main window's RTSP audio receiver
// (20158, 21141, 21225 and 20300 sub-code 3). The configurator configures no voice
// detector, so the server never has one.
#include <memory>

#include "intercom_messages.h"

class CMainWnd;
class CRTSPAudio;

// Creates the media server and installs its adapters (start-up, before the main window);
// the other removes them and deletes it.
void CreateConfiguratorMediaServer();
void DeleteConfiguratorMediaServer();

class CConfiguratorIntercom : public IIntercomAudioReceiver {
 public:
  explicit CConfiguratorIntercom(CMainWnd* mainWnd);
  ~CConfiguratorIntercom() override;
  CConfiguratorIntercom(const CConfiguratorIntercom&) = delete;
  CConfiguratorIntercom& operator=(const CConfiguratorIntercom&) = delete;

  void HandleAudioMessage(CKTMSG* message) override;
  void StartRemoteAudio(int subCode, CKTMSG* message) override;
  void Stop();
  CRTSPAudio* GetAudio() const { return m_audio.get(); }

 private:
  std::unique_ptr<CRTSPAudio> m_audio;
};
