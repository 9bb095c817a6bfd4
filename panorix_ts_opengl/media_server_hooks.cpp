/*
 * Passes level, audio-processor and message calls on to the media server, and device level and
 * progress calls to the client audio player. One adapter object serves as level source, processor
 * host and message receiver, and holds the server only as a plain pointer. It must therefore be
 * registered after the server exists and unregistered before either is deleted.
 */
#include "media_server_hooks.h"

#include "caplayer.h"
#include "rtsp_server.h"
#include "video_encoder_vpx.h"
#include "voice_config.h"

namespace {
CViewerMediaHooks* g_mediaHooks = nullptr;
}  // namespace

bool CViewerMediaHooks::HasMicStream() { return m_server->HasMicStream(); }

int CViewerMediaHooks::GetMicLevel() {
  int level = 0;
  if (m_server->GetMicLevel(&level)) m_lastMicLevel = level;
  return m_lastMicLevel;
}

bool CViewerMediaHooks::HasActiveDevice() {
  CClientAudioPlayer* player = GetClientAudioPlayer();
  return player != nullptr && player->IsOutputOpen();
}

// With no player, or no new level from it, the last level is returned, and 0 before the first;
// progress instead drops to 0 without a player.
int CViewerMediaHooks::GetDeviceLevel() {
  CClientAudioPlayer* player = GetClientAudioPlayer();
  int level = 0;
  if (player != nullptr && player->GetLevel(&level)) m_lastDeviceLevel = level;
  return m_lastDeviceLevel;
}

int CViewerMediaHooks::GetPlayerProgress() {
  CClientAudioPlayer* player = GetClientAudioPlayer();
  return player != nullptr ? player->GetProgress() : 0;
}

void CViewerMediaHooks::AddCaptureProcessor(CAudioProcessor* processor) { m_server->AddCaptureProcessor(processor); }
void CViewerMediaHooks::RemoveCaptureProcessor(CAudioProcessor* processor) {
  m_server->RemoveCaptureProcessor(processor);
}
void CViewerMediaHooks::AddPlaybackProcessor(CAudioProcessor* processor) { m_server->AddPlaybackProcessor(processor); }
void CViewerMediaHooks::RemovePlaybackProcessor(CAudioProcessor* processor) {
  m_server->RemovePlaybackProcessor(processor);
}

void CViewerMediaHooks::HandleSTUNData(int subCode, CKTMSG* message) { m_server->HandleSTUNData(subCode, message); }
void CViewerMediaHooks::SetVoiceParams(int voiceMode, int echoDelayMs) {
  m_server->SetVoiceParams(voiceMode, echoDelayMs);
}

void CreateViewerMediaServer() {
  if (g_pRTSPServer != nullptr) return;
  auto* server = new CRTSPServer();
  server->SetVideoEncoderMaker(CVideoEncoderVPX::Make);
  g_mediaHooks = new CViewerMediaHooks(server);
  SetLevelSource(g_mediaHooks);
  SetAudioProcessorHost(g_mediaHooks);
  SetMediaMessageReceiver(g_mediaHooks);
}

// The three registrations are cleared first, so none is left pointing at the deleted adapter, and
// the adapter goes before the server it points to.
void DeleteViewerMediaServer() {
  SetMediaMessageReceiver(nullptr);
  SetAudioProcessorHost(nullptr);
  SetLevelSource(nullptr);
  delete g_mediaHooks;
  g_mediaHooks = nullptr;
  delete g_pRTSPServer;
}

// Takes ownership: the configuration is deleted even when there is no server, so the caller must
// not touch it afterwards.
void ConfigureViewerVoiceDetector(CVoiceProcessorConfig* config) {
  if (g_pRTSPServer != nullptr) g_pRTSPServer->ConfigureVoiceDetector(config);
  delete config;
}
