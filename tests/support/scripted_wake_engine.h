/*
 * Plays a script against a count of samples; the audio itself is never looked at. LoadTask turns
 * the script into events, WriteInput adds to the pending count, and Run moves that count into the
 * consumed total and fires the events it passed. A detection calls the "^result" handler, which
 * can fetch its bounds through GetDouble. Sessions share one Stats object, which EngineScope
 * resets before it registers the engine.
 */
#pragma once
// A wake-word engine for tests, registered through the engine registry: its task file is a
// script of lines "result <at> <begin> <end>" (a detection once the session has consumed
// <at> samples) and "fail <at>" (a run error there, in the first session made only). Resource files must exist. It counts
// the sessions it made and the files it loaded, so tests see set-ups and reloads.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "wake_word.h"

namespace wakescript {

struct Stats {
  std::mutex lock;
  int sessions = 0;
  std::vector<std::string> loads;
  // Takes the lock itself, so a caller must not hold it already: std::mutex is not recursive.
  void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    sessions = 0;
    loads.clear();
  }
};

inline Stats& TheStats() {
  static Stats stats;
  return stats;
}

class ScriptedSession : public platform::WakeWordSession {
 public:
  explicit ScriptedSession(int number) : number_(number) {}
  int LoadTask(const std::string& path) override {
    {
      std::lock_guard<std::mutex> guard(TheStats().lock);
      // Recorded before the file is opened, so failed loads are listed as well.
      TheStats().loads.push_back(path);
    }
    std::ifstream in(path);
    if (!in) return Fail(platform::kWakeWordFileError, path + ": cannot be opened");
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string verb;
      words >> verb;
      Event event;
      if (verb == "result") {
        event.fail = false;
        // Read as words and converted by strtod, which also accepts nan and inf; text that is no
        // number becomes 0.
        std::string begin, end;
        words >> event.at >> begin >> end;
        event.begin = std::strtod(begin.c_str(), nullptr);
        event.end = std::strtod(end.c_str(), nullptr);
      } else if (verb == "fail") {
        event.fail = true;
        words >> event.at;
      } else if (verb == "task") {
        // A "task" line makes a file valid without adding an event, for a script in which nothing
        // happens.
        any = true;
        continue;
      } else {
        continue;
      }
      // A missing or malformed field leaves the stream failed: "result 100 5" has no end and is
      // refused. Events from the lines before it stay in events_.
      if (!words) return Fail(platform::kWakeWordFileError, path + ": bad script line");
      events_.push_back(event);
      any = true;
    }
    if (!any) return Fail(platform::kWakeWordFileError, path + ": not a scripted task");
    hasTask_ = true;
    return Ok();
  }
  int AttachFile(const std::string& key, const std::string& path) override {
    if (key != "0.") return Fail(platform::kWakeWordBadArgument, "unknown key " + key);
    std::ifstream in(path);
    if (!in) return Fail(platform::kWakeWordFileError, path + ": cannot be opened");
    return Ok();
  }
  int SetInt(const std::string& name, int value) override {
    settings_[name] = value;
    return Ok();
  }
  int SetHandler(const std::string& event, platform::WakeWordHandler handler, void* context) override {
    handlers_[event] = {handler, context};
    return Ok();
  }
  int SetRings(int inputBytes, int outputBytes) override {
    // The ring size comes in bytes and is kept in 16-bit samples: 3200 bytes hold 1600. Before
    // this call the capacity is 0 and WriteInput accepts nothing.
    inputCapacity_ = inputBytes / 2;
    (void)outputBytes;
    return Ok();
  }
  int WriteInput(const int16_t* samples, int count) override {
    (void)samples;
    // Takes only what still fits and returns that number: with a capacity of 1600 and 1000
    // pending, a write of 800 accepts 600.
    const int fits = count < inputCapacity_ - pending_ ? count : inputCapacity_ - pending_;
    pending_ += fits;
    return fits;
  }
  int DiscardOutput(int count) override {
    const int taken = count < output_ ? count : output_;
    output_ -= taken;
    return taken;
  }
  int Run() override {
    if (!hasTask_) return Fail(platform::kWakeWordNoTask, "no task");
    const long long from = consumed_;
    consumed_ += pending_;
    // Each consumed sample yields one output sample, which stays counted until DiscardOutput takes
    // it.
    output_ += pending_;
    pending_ = 0;
    for (const Event& event : events_) {
      // The window excludes its start and includes its end, so an event fires in one run only.
      // Going from 1600 to 3200, an event at 1600 has already fired and one at 3200 fires now; an
      // event at 0 never does.
      if (event.at <= from || event.at > consumed_) continue;
      if (event.fail && number_ != 1) continue;
      // The samples are already counted as consumed, so the failure does not repeat on the next
      // run, and events listed after it in the same window are passed over.
      if (event.fail) return Fail(platform::kWakeWordEngineError, "scripted failure");
      // Set before the handler runs, because the next event in this same run overwrites both.
      begin_ = event.begin;
      end_ = event.end;
      auto it = handlers_.find("^result");
      if (it != handlers_.end()) it->second.first(this, "^result", it->second.second);
    }
    status_ = platform::kWakeWordInputUsedUp;
    return status_;
  }
  bool GetDouble(const std::string& name, double* value) override {
    // An unknown name returns false and leaves the caller's value untouched.
    if (name == "begin-sample") *value = begin_;
    else if (name == "end-sample") *value = end_;
    else return false;
    return true;
  }
  int Status() const override { return status_; }
  std::string ErrorText() const override { return error_; }
  std::string Info(const std::string& name) const override { return "scripted " + name; }

 private:
  struct Event {
    bool fail = false;
    long long at = 0;
    double begin = 0;
    double end = 0;
  };
  // Resets the status only; the text of the last error stays readable.
  int Ok() { return status_ = platform::kWakeWordOk; }
  int Fail(int status, const std::string& text) {
    error_ = text;
    return status_ = status;
  }
  std::vector<Event> events_;
  std::map<std::string, int> settings_;
  std::map<std::string, std::pair<platform::WakeWordHandler, void*>> handlers_;
  int number_;
  bool hasTask_ = false;
  int inputCapacity_ = 0;
  int pending_ = 0;
  int output_ = 0;
  long long consumed_ = 0;
  double begin_ = 0;
  double end_ = 0;
  int status_ = platform::kWakeWordOk;
  std::string error_;
};

inline std::unique_ptr<platform::WakeWordSession> MakeSession(const std::string&, std::string*) {
  std::lock_guard<std::mutex> guard(TheStats().lock);
  // Numbers start at 1 after each Reset, so the session that may fail is the first one of the
  // current EngineScope.
  return std::make_unique<ScriptedSession>(++TheStats().sessions);
}

// Registers the scripted engine (as the current one) while it lives.
struct EngineScope {
  EngineScope() {
    TheStats().Reset();
    platform::RegisterWakeWordEngine({"scripted", platform::kWakeWordEngineVersion, &MakeSession});
  }
  ~EngineScope() { platform::UnregisterWakeWordEngine("scripted"); }
};

}  // namespace wakescript
