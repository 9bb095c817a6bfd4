#pragma once
// A wake-word session: what the wake-word client asks of an engine. The engine loads a
// task file (and resource files under keys such as "0."), takes 16 kHz 16-bit samples
// through an input ring, passes what it consumed to an output ring the caller discards,
// and reports a detection through its "^result" handler with "begin-sample" and
// "end-sample". Engines are found through a small registry; tests register scripted ones.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class WakeWordSession;

// The engine version the wake-word client is written for and checks at session creation.
constexpr char kWakeWordEngineVersion[] = "kt-template-spotter 1";

// Statuses of `WakeWordSession::Run` and `WakeWordSession::Status`.
enum WakeWordStatus : int {
  kWakeWordOk = 0,
  kWakeWordInputUsedUp = 1,  // everything written was processed: the normal outcome
  kWakeWordBadArgument = 2,
  kWakeWordFileError = 3,
  kWakeWordNoTask = 4,
  kWakeWordEngineError = 5,
};

// An event handler answers the session's status (non-zero stops the run).
using WakeWordHandler = int (*)(WakeWordSession* session, const char* event, void* context);

class WakeWordSession {
 public:
  // Ring sizes in bytes of 16-bit samples, as the client sets them up.
  static constexpr int kDefaultRingBytes = 128000;

  virtual ~WakeWordSession() = default;

  // Loads the task (the detection model) from a file.
  virtual int LoadTask(const std::string& path) = 0;
  // Attaches a further file under a key ("0.": resource 1's file).
  virtual int AttachFile(const std::string& key, const std::string& path) = 0;
  // Integer settings ("delay" in frames, "auto-flush").
  virtual int SetInt(const std::string& name, int value) = 0;
  // Handlers for "^begin", "^end", "^limit" and "^result".
  virtual int SetHandler(const std::string& event, WakeWordHandler handler, void* context) = 0;
  // Sets both rings' sizes in bytes (dropping what they hold).
  virtual int SetRings(int inputBytes, int outputBytes) = 0;
  // Writes samples into the input ring; answers how many fitted.
  virtual int WriteInput(const int16_t* samples, int count) = 0;
  // Drops up to `count` samples from the output ring; answers how many were there.
  virtual int DiscardOutput(int count) = 0;
  // Processes the input ring; kWakeWordInputUsedUp when it is empty again, else an error.
  virtual int Run() = 0;
  // "begin-sample" and "end-sample" (counted from the session's start); false when unknown.
  virtual bool GetDouble(const std::string& name, double* value) = 0;
  // The status of the last operation and its text.
  virtual int Status() const = 0;
  virtual std::string ErrorText() const = 0;
  // "library-info", "task-type", "task-name", "task-version".
  virtual std::string Info(const std::string& name) const = 0;
};

// Makes a session when `version` is the engine's own version; otherwise none, with the
// reason in `error`.
using WakeWordFactory = std::unique_ptr<WakeWordSession> (*)(const std::string& version, std::string* error);

struct WakeWordEngine {
  const char* name;
  const char* version;  // the version a client checks at creation
  WakeWordFactory factory;
};

// Our own engine, the template spotter ("template-spotter"): registered from the start.
std::unique_ptr<WakeWordSession> MakeTemplateSpotterSession(const std::string& version, std::string* error);

// Registers (or replaces, by name) an engine and makes it the one sessions come from.
void RegisterWakeWordEngine(const WakeWordEngine& engine);
// Makes `name` the current engine again; false when it is not registered.
bool SelectWakeWordEngine(const std::string& name);
// Removes an engine (the current one falls back to the previous registration).
void UnregisterWakeWordEngine(const std::string& name);
// The current engine's version ("" without one).
std::string CurrentWakeWordVersion();
// A session of the current engine, checked against `version`; none (reason in `error`)
// without an engine or on a version mismatch.
std::unique_ptr<WakeWordSession> CreateWakeWordSession(const std::string& version, std::string* error);

}  // namespace platform
