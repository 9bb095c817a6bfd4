#pragma once
// A test peer written in Python, run in the background for the length of a test: it is
// started with /usr/bin/python3 (no shell), announces itself with one line on standard
// output (for example the loopback port it listens on), and is stopped with SIGTERM.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kttest {

class PythonPeer {
 public:
  // `script` is relative to the source root. Waits for the first line up to `startTimeoutMs`
  // grown as the suite's limits grow (ScaledMs), or until the peer ends.
  PythonPeer(const std::string& script, const std::vector<std::string>& args,
             int startTimeoutMs = 60000);
  ~PythonPeer();
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  bool Started() const { return started_; }
  // Why the peer did not start, for a test's failure: a peer that ended before its first line
  // lacks what it imports (`packages` are named), one still running was only slow.
  std::string StartFailure(const std::string& packages) const;
  const std::string& FirstLine() const { return firstLine_; }
  // Sends SIGTERM, waits for the exit and returns what the peer printed after its first
  // line. Safe to call twice.
  std::string Stop(int* exitCode = nullptr);
  // Waits (without signalling) up to timeoutMs for the peer to exit by itself.
  bool WaitForExit(int timeoutMs, int* exitCode = nullptr);
  std::string RestOfOutput() const { return output_; }
  // Reads the peer's output while it runs until `done` holds for what it printed after its
  // first line, up to timeoutMs. A peer logs what it received on its own threads, so a test
  // waits for the lines it checks before Stop: SIGTERM can end the peer before it read them.
  bool WaitOutput(const std::function<bool(const std::string&)>& done, int timeoutMs = 30000);

 private:
  void DrainOutput(int timeoutMs);
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  bool started_ = false;
  bool endedBeforeStart_ = false;
  int startWaitMs_ = 0;
  std::string firstLine_;
  std::string output_;
  int exitStatus_ = -1;
};

}  // namespace kttest
