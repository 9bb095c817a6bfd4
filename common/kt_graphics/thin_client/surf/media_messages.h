#pragma once
// Where the main window hands the media server's controller messages: 20300 sub-messages
// of surface 0 other than 3 and 8, and the voice parameters 20162. The program that owns
// a media server sets the receiver; without one the messages are dropped.
class CKTMSG;

class IMediaMessageReceiver {
 public:
  virtual ~IMediaMessageReceiver() = default;
  // The message's cursor stands after the sub-code.
  virtual void HandleSTUNData(int subCode, CKTMSG* message) = 0;
  virtual void SetVoiceParams(int voiceMode, int echoDelayMs) = 0;
};

void SetMediaMessageReceiver(IMediaMessageReceiver* receiver);
IMediaMessageReceiver* GetMediaMessageReceiver();
