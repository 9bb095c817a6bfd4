#pragma once
// A main window's intercom audio: the CRTSPAudio receiver and the adapter through which the
// controller's intercom messages reach it (both programs own one). The volume a stream names
// goes to the volume setter the window gives.
#include <functional>
#include <memory>

#include "intercom_messages.h"

class CRTSPAudio;

class CIntercomAudio : public IIntercomAudioReceiver {
 public:
  explicit CIntercomAudio(std::function<void(int)> setVolume);
  ~CIntercomAudio() override;
  CIntercomAudio(const CIntercomAudio&) = delete;
  CIntercomAudio& operator=(const CIntercomAudio&) = delete;

  void HandleAudioMessage(CKTMSG* message) override;
  void StartRemoteAudio(int subCode, CKTMSG* message) override;
  void Stop();
  CRTSPAudio* GetAudio() const { return m_audio.get(); }

 private:
  std::unique_ptr<CRTSPAudio> m_audio;
};
