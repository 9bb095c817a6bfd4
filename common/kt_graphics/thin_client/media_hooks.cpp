#include "media_hooks.h"

#include <atomic>

namespace {

// Installed on the UI thread at start-up, read by surfaces on any thread.
std::atomic<ILevelSource*> g_levelSource{nullptr};
std::atomic<IAudioProcessorHost*> g_audioProcessorHost{nullptr};

}  // namespace

void SetLevelSource(ILevelSource* source) { g_levelSource.store(source); }
ILevelSource* GetLevelSource() { return g_levelSource.load(); }
void SetAudioProcessorHost(IAudioProcessorHost* host) { g_audioProcessorHost.store(host); }
IAudioProcessorHost* GetAudioProcessorHost() { return g_audioProcessorHost.load(); }
