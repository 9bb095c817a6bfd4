#pragma once
// The viewer's adapters between its shell and the panel media server: the level bars'
// source (microphone from the server, device level and progress from the audio player),
// the sound surfaces' processor lists, and the receiver of 20300 and 20162.
#include "media_hooks.h"
#include "media_messages.h"

class CRTSPServer;
class CVoiceProcessorConfig;

class CViewerMediaHooks : public ILevelSource, public IAudioProcessorHost, public IMediaMessageReceiver {
 public:
  explicit CViewerMediaHooks(CRTSPServer* server) : m_server(server) {}

  bool HasMicStream() override;
  // The average since the last call; the last one while no frame came in between.
  int GetMicLevel() override;
  bool HasActiveDevice() override;
  int GetDeviceLevel() override;
  int GetPlayerProgress() override;

  void AddCaptureProcessor(CAudioProcessor* processor) override;
  void RemoveCaptureProcessor(CAudioProcessor* processor) override;
  void AddPlaybackProcessor(CAudioProcessor* processor) override;
  void RemovePlaybackProcessor(CAudioProcessor* processor) override;

  void HandleSTUNData(int subCode, CKTMSG* message) override;
  void SetVoiceParams(int voiceMode, int echoDelayMs) override;

 private:
  CRTSPServer* m_server;
  int m_lastMicLevel = 0;
  int m_lastDeviceLevel = 0;
};

// Creates the media server and installs its adapters (entry, before the main window);
// the other removes them and deletes it.
void CreateViewerMediaServer();
void DeleteViewerMediaServer();

// The main window's voice-configuration sink: the wake-word configuration, once its files
// are in the cache, goes to the media server's detector; the sink deletes it.
void ConfigureViewerVoiceDetector(CVoiceProcessorConfig* config);
