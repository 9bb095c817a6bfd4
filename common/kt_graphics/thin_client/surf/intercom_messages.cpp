/*
 * Holds the process-wide pointer atomically, so threads may set and read it; it never deletes the
 * receiver.
 */
#include "intercom_messages.h"

#include <atomic>

namespace {
std::atomic<IIntercomAudioReceiver*> g_intercomReceiver{nullptr};
}  // namespace

void SetIntercomAudioReceiver(IIntercomAudioReceiver* receiver) { g_intercomReceiver.store(receiver); }
IIntercomAudioReceiver* GetIntercomAudioReceiver() { return g_intercomReceiver.load(); }
