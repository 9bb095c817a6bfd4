#pragma once
// The scripted controller as a test peer: started on loopback with a record file in a
// temporary folder; its records are read back through a small Python reader.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connectionlistener.h"
#include "ktreport.h"
#include "ktstring.h"
#include "python_peer.h"
#include "test_support.h"
#include "tick_clock.h"
#include "report_capture.h"

namespace logintest {

using Record = std::map<std::string, std::string>;

class ScriptedController {
 public:
  explicit ScriptedController(std::vector<std::string> args) {
    recordPath_ = dir_.File("record.jsonl");
    args.push_back("--record");
    args.push_back(recordPath_);
    peer_ = std::make_unique<kttest::PythonPeer>("tools/peers/controller/scripted_controller.py", args);
    unsigned port = 0;
    if (peer_->Started() &&
        std::sscanf(peer_->FirstLine().c_str(), "LISTENING 127.0.0.1 %u", &port) == 1) {
      port_ = static_cast<uint16_t>(port);
    }
  }
  ~ScriptedController() { peer_->Stop(); }

  bool Ok() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  const kttest::TempDir& Dir() const { return dir_; }

  // Writes a JSON script into the folder and answers the option pair that loads it.
  static std::vector<std::string> ScriptArgs(const kttest::TempDir& dir, const std::string& json) {
    std::ofstream(dir.File("script.json")) << json;
    return {"--script", dir.File("script.json")};
  }

  // Records whose code (or event name) is `selector`, as the file holds them now.
  std::vector<Record> Records(const std::string& selector) const {
    // Tests poll this every 20 to 100 ms while the file mostly stays as it was (a minute's
    // wait read it about a thousand times): the same bytes and selector give the reader's
    // last answer again.
    std::string bytes;
    {
      std::ifstream in(recordPath_, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::lock_guard<std::mutex> lock(readMutex_);
    auto& [readBytes, readRecords] = lastRead_[selector];
    if (readRecords != nullptr && readBytes == bytes) return *readRecords;
    bool ok = false;
    std::string out = kttest::RunPythonScriptServed("tests/support/record_lines.py", {recordPath_, selector}, "", &ok);
    std::vector<Record> records;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      Record record;
      std::istringstream pairs(line);
      std::string pair;
      while (std::getline(pairs, pair, '\t')) {
        size_t equals = pair.find('=');
        if (equals != std::string::npos) record[pair.substr(0, equals)] = pair.substr(equals + 1);
      }
      records.push_back(record);
    }
    // The reader saw these bytes unless the file grew meanwhile; then the next call reads again.
    std::ifstream again(recordPath_, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    if (ok && after == bytes) {
      readBytes = bytes;
      readRecords = std::make_shared<const std::vector<Record>>(records);
    }
    return records;
  }

  // Waits until at least `count` records of the selector exist.
  std::vector<Record> WaitRecords(const std::string& selector, size_t count = 1,
                                  int timeoutMs = 3000) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<Record> records;
    do {
      records = Records(selector);
      if (records.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return records;
  }

 private:
  kttest::TempDir dir_;
  std::string recordPath_;
  std::unique_ptr<kttest::PythonPeer> peer_;
  uint16_t port_ = 0;
  // Per selector: the file's bytes the reader last answered for, and its answer.
  mutable std::mutex readMutex_;
  mutable std::map<std::string, std::pair<std::string, std::shared_ptr<const std::vector<Record>>>> lastRead_;
};

inline std::string Narrow(const CKTString& text) {
  CKTString copy(text);
  copy.ConvertTochar();
  return copy.GetNarrow();
}

class RecordingListener : public CConnectionListener {
 public:
  void OnProgressText(const CKTString& text, int replaceLast) override {
    texts.push_back(Narrow(text));
    replaceFlags.push_back(replaceLast);
  }
  std::vector<std::string> texts;
  std::vector<int> replaceFlags;
};

// Collects every LogError/LogInfo line while it lives.
class LogCapture : public kttest::ReportCapture {
 public:
  bool Contains(const std::string& text) const { return LogContains(text); }
  std::vector<std::string> Snapshot() const { return LogLines(); }
};

// Ticks run `factor` times faster than the system clock, so the login's time-outs of
// several seconds pass in a fraction of a second of real waiting.
class FastClock : public platform::TickSource {
 public:
  explicit FastClock(uint32_t factor)
      : factor_(factor), realStart_(platform::SystemTickCount32()) {}
  uint32_t TickCount() override {
    return realStart_ + (platform::SystemTickCount32() - realStart_) * factor_;
  }
  int64_t PerfCounter() override { return static_cast<int64_t>(TickCount()) * 10000; }
  int64_t PerfFrequency() override { return 10000000; }
  void Sleep(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / factor_ + 1));
  }

 private:
  uint32_t factor_;
  uint32_t realStart_;
};

// Ticks follow the system clock until the test jumps them forward.
class JumpClock : public platform::TickSource {
 public:
  uint32_t TickCount() override { return platform::SystemTickCount32() + offset_.load(); }
  int64_t PerfCounter() override { return static_cast<int64_t>(TickCount()) * 10000; }
  int64_t PerfFrequency() override { return 10000000; }
  void Sleep(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  void Jump(uint32_t milliseconds) { offset_ += milliseconds; }

 private:
  std::atomic<uint32_t> offset_{0};
};

struct TickSourceScope {
  explicit TickSourceScope(platform::TickSource* source) { platform::SetTickSource(source); }
  ~TickSourceScope() { platform::SetTickSource(nullptr); }
};

}  // namespace logintest
