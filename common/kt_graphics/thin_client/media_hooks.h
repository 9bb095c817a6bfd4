#pragma once
// What surfaces reach of the panel's media server and audio player: the levels the level
// bars show and the processor lists that feed sound surfaces. The program that owns a
// media server installs both through ShellServices; until then (and in programs without
// one) a level bar stays still and a sound surface gets no blocks.
class CAudioProcessor;

class ILevelSource {
 public:
  virtual ~ILevelSource() = default;
  virtual bool HasMicStream() = 0;
  virtual int GetMicLevel() = 0;
  virtual bool HasActiveDevice() = 0;
  virtual int GetDeviceLevel() = 0;
  virtual int GetPlayerProgress() = 0;
};

// The media server's processor lists: microphone side (capture) and the received audio
// being played (playback).
class IAudioProcessorHost {
 public:
  virtual ~IAudioProcessorHost() = default;
  virtual void AddCaptureProcessor(CAudioProcessor* processor) = 0;
  virtual void RemoveCaptureProcessor(CAudioProcessor* processor) = 0;
  virtual void AddPlaybackProcessor(CAudioProcessor* processor) = 0;
  virtual void RemovePlaybackProcessor(CAudioProcessor* processor) = 0;
};

void SetLevelSource(ILevelSource* source);
ILevelSource* GetLevelSource();
void SetAudioProcessorHost(IAudioProcessorHost* host);
IAudioProcessorHost* GetAudioProcessorHost();
