/*
 * Keeps the captured reports and lines in static storage, because the installed callbacks are
 * static functions that receive no object. Every instance therefore shares one record:
 * constructing a second one clears what the first collected, and destroying either stops the
 * capture for both. The record itself outlives the object until the next Reset.
 */
#pragma once
// Captures assertion reports and log lines while it lives: the one place tests install
// the assertion sender and the log observer.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ktreport.h"
#include "ktstring.h"

namespace kttest {

class ReportCapture {
 public:
  ReportCapture() {
    Reset();
    SetAssertionSender(&OnAssertion);
    SetLogObserver(&OnLog);
  }
  ~ReportCapture() {
    SetAssertionSender(nullptr);
    SetLogObserver(nullptr);
  }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  void Reset() {
    Assertions() = 0;
    std::lock_guard<std::mutex> lock(LogMutex());
    Lines().clear();
    Texts().clear();
  }
  int AssertionCount() const { return Assertions().load(); }
  // The report texts in arrival order (narrow).
  std::vector<std::string> AssertionTexts() const {
    // Returns a copy made under the lock, so the caller can walk it while other threads still
    // report.
    std::lock_guard<std::mutex> lock(LogMutex());
    return Texts();
  }
  std::vector<std::string> LogLines() const {
    std::lock_guard<std::mutex> lock(LogMutex());
    return Lines();
  }
  bool LogContains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(LogMutex());
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::atomic<int>& Assertions() {
    static std::atomic<int> count{0};
    return count;
  }
  // Guards both Lines and Texts; the references they return may be used only while it is held.
  static std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }
  static bool OnAssertion(const CKTString& text) {
    CKTString copy(text);
    {
      std::lock_guard<std::mutex> lock(LogMutex());
      Texts().emplace_back(copy.GetNarrow());
    }
    // Counted after the text is stored, so a thread that sees the new count also finds the text.
    ++Assertions();
    return true;
  }
  static void OnLog(const char* line) {
    std::lock_guard<std::mutex> lock(LogMutex());
    Lines().emplace_back(line);
  }
};

}  // namespace kttest
