#pragma once
// Where the main window hands the intercom audio messages: 20158, 21141 and 21225, and
// 20300 for surface 0 with sub-code 3 (the remote sender's path). The program that owns
// the audio receiver sets the receiver; without one the messages are dropped.
class CKTMSG;

class IIntercomAudioReceiver {
 public:
  virtual ~IIntercomAudioReceiver() = default;
  // The message's cursor stands at the start of the body.
  virtual void HandleAudioMessage(CKTMSG* message) = 0;
  // The message's cursor stands after the sub-code.
  virtual void StartRemoteAudio(int subCode, CKTMSG* message) = 0;
};

void SetIntercomAudioReceiver(IIntercomAudioReceiver* receiver);
IIntercomAudioReceiver* GetIntercomAudioReceiver();
