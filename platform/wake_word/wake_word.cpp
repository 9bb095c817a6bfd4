/*
 * Keeps a process-wide list of engines behind one mutex; the last entry is the engine new sessions
 * come from. Registering and selecting both move an entry to the end, so removing the current
 * engine uncovers the one before it. Creating a session copies that last entry, compares versions
 * and then calls its factory.
 */
#include "wake_word.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Entries hold bare name and version pointers, so an engine's strings must outlive its
// registration.
struct Registry {
  std::mutex lock;
  // The last one is current; our own engine is always there first.
  std::vector<WakeWordEngine> engines{{"template-spotter", kWakeWordEngineVersion, &MakeTemplateSpotterSession}};
};

Registry& TheRegistry() {
  // Built on first use, so registering from another file's static initialiser still finds it
  // ready.
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterWakeWordEngine(const WakeWordEngine& engine) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (auto it = registry.engines.begin(); it != registry.engines.end(); ++it) {
    if (std::strcmp(it->name, engine.name) == 0) {
      registry.engines.erase(it);
      break;
    }
  }
  registry.engines.push_back(engine);
}

bool SelectWakeWordEngine(const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (auto it = registry.engines.begin(); it != registry.engines.end(); ++it) {
    if (name == it->name) {
      // Copied first, because erase destroys the entry and invalidates the iterator.
      const WakeWordEngine engine = *it;
      registry.engines.erase(it);
      registry.engines.push_back(engine);
      return true;
    }
  }
  return false;
}

void UnregisterWakeWordEngine(const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (auto it = registry.engines.begin(); it != registry.engines.end(); ++it) {
    if (name == it->name) {
      registry.engines.erase(it);
      return;
    }
  }
}

std::string CurrentWakeWordVersion() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.engines.empty() ? std::string() : registry.engines.back().version;
}

std::unique_ptr<WakeWordSession> CreateWakeWordSession(const std::string& version, std::string* error) {
  WakeWordEngine engine{};
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (registry.engines.empty()) {
      if (error != nullptr) *error = "no wake-word engine is registered";
      return nullptr;
    }
    // Only the copy leaves the lock, so the factory below may itself call registry functions
    // without deadlocking on this mutex.
    engine = registry.engines.back();
  }
  if (version != engine.version) {
    if (error != nullptr) {
      *error = std::string("engine \"") + engine.name + "\" is version " + engine.version + ", not " + version;
    }
    return nullptr;
  }
  return engine.factory(version, error);
}

}  // namespace platform
