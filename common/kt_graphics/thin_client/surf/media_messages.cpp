/*
 * Keeps one process-wide receiver pointer in an atomic, so it can be set and fetched without a
 * lock; null means none.
 */
#include "media_messages.h"

#include <atomic>

namespace {
std::atomic<IMediaMessageReceiver*> g_mediaReceiver{nullptr};
}  // namespace

void SetMediaMessageReceiver(IMediaMessageReceiver* receiver) { g_mediaReceiver.store(receiver); }
IMediaMessageReceiver* GetMediaMessageReceiver() { return g_mediaReceiver.load(); }
