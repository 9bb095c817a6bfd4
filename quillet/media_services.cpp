/*
 * Adapts the media server to the three interfaces through which other code reads levels, attaches
 * audio processors and hands over media messages. One adapter object serves all three
 * registrations. Microphone, processor, STUN and voice calls go to the server, while output level,
 * device state and progress come from the global client audio player, fetched anew on each call
 * because it may be absent.
 */
#include "media_services.h"

#include "caplayer.h"
#include "media_hooks.h"
#include "media_messages.h"
#include "rtsp_server.h"
#include "video_encoder_vpx.h"

namespace {

class CConfiguratorMediaHooks : public ILevelSource, public IAudioProcessorHost, public IMediaMessageReceiver {
 public:
  explicit CConfiguratorMediaHooks(CRTSPServer* server) : m_server(server) {}

  bool HasMicStream() override { return m_server->HasMicStream(); }
  // The average since the last call; the last one while no frame came in between.
  int GetMicLevel() override {
    int level = 0;
    if (m_server->GetMicLevel(&level)) m_lastMicLevel = level;
    return m_lastMicLevel;
  }
  bool HasActiveDevice() override {
    CClientAudioPlayer* player = GetClientAudioPlayer();
    return player != nullptr && player->IsOutputOpen();
  }
  // Without a player or a new reading, the previous level is returned: after a reading of 40 the
  // next such call gives 40 again, and before any reading it gives 0.
  int GetDeviceLevel() override {
    CClientAudioPlayer* player = GetClientAudioPlayer();
    int level = 0;
    if (player != nullptr && player->GetLevel(&level)) m_lastDeviceLevel = level;
    return m_lastDeviceLevel;
  }
  int GetPlayerProgress() override {
    CClientAudioPlayer* player = GetClientAudioPlayer();
    return player != nullptr ? player->GetProgress() : 0;
  }

  void AddCaptureProcessor(CAudioProcessor* processor) override { m_server->AddCaptureProcessor(processor); }
  void RemoveCaptureProcessor(CAudioProcessor* processor) override {
    m_server->RemoveCaptureProcessor(processor);
  }
  void AddPlaybackProcessor(CAudioProcessor* processor) override { m_server->AddPlaybackProcessor(processor); }
  void RemovePlaybackProcessor(CAudioProcessor* processor) override {
    m_server->RemovePlaybackProcessor(processor);
  }

  void HandleSTUNData(int subCode, CKTMSG* message) override { m_server->HandleSTUNData(subCode, message); }
  void SetVoiceParams(int voiceMode, int echoDelayMs) override {
    m_server->SetVoiceParams(voiceMode, echoDelayMs);
  }

 private:
  // Not owned, so the adapter has to go before the server does.
  CRTSPServer* m_server;
  int m_lastMicLevel = 0;
  int m_lastDeviceLevel = 0;
};

CConfiguratorMediaHooks* g_configuratorMediaHooks = nullptr;

}  // namespace

void CreateConfiguratorMediaServer() {
  if (g_pRTSPServer != nullptr) return;
  auto* server = new CRTSPServer();
  server->SetVideoEncoderMaker(CVideoEncoderVPX::Make);
  g_configuratorMediaHooks = new CConfiguratorMediaHooks(server);
  SetLevelSource(g_configuratorMediaHooks);
  SetAudioProcessorHost(g_configuratorMediaHooks);
  SetMediaMessageReceiver(g_configuratorMediaHooks);
}

void DeleteConfiguratorMediaServer() {
  // The three registrations are cleared before the adapter is deleted, so none of them is left
  // pointing at a freed object.
  SetMediaMessageReceiver(nullptr);
  SetAudioProcessorHost(nullptr);
  SetLevelSource(nullptr);
  delete g_configuratorMediaHooks;
  g_configuratorMediaHooks = nullptr;
  // Shut-down also runs after an empty system id, when no server was created; deleting null then
  // does nothing.
  delete g_pRTSPServer;
}
