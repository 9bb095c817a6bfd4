#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include <string>
#include <vector>

namespace kttest {

// Root of the source tree (KT_SOURCE_DIR from ctest, or the configured default).
std::string SourceDir();

// The limit of a wait in a test: `milliseconds` on the CI's 8 cores, grown by the factor the
// suite's time limits grow by on fewer cores (KT_TIMEOUT_SCALE from the environment, else the
// configured one). A wait ends at the event it waits for, so only a failing run pays it.
int ScaledMs(int milliseconds);

// Runs /usr/bin/python3 <SourceDir()/script> <args...> with no shell in between and
// returns its standard output; `ok` (when given) says whether it exited with 0.
std::string RunPython(const std::string& script, const std::vector<std::string>& args,
                      bool* ok = nullptr);

// Runs a Python script with `input` on its standard input; returns its standard output.
// The oracles and fixture writers (tools/oracles/, tools/fixtures/) run in the process's
// script server (RunPythonScriptServed below).
std::string RunPythonWithInput(const std::string& script, const std::vector<std::string>& args,
                               const std::string& input, bool* ok = nullptr);

// The same for scripts that compute their output in Python (the controller's encoders and
// decoders, the oracles, the fixture writers): they run one after another in one Python
// process kept for the test process (tests/support/python_script_server.py), in the caller's
// environment and folder of the moment, with the same output, exit status and error text;
// falls back to a run of its own when that process is gone. A process that gives no answer
// within 300 s is killed and the call fails the test (empty output, *ok false).
std::string RunPythonScriptServed(const std::string& script, const std::vector<std::string>& args,
                                  const std::string& input, bool* ok = nullptr);

// Runs a Python model with one case a line on its standard input and answers its output
// lines, one a case; a failed run or a missing answer fails the test, naming the script and
// the Debian package python3-numpy the models need.
std::vector<std::string> RunPythonCases(const std::string& script,
                                        const std::vector<std::string>& cases);

// The numbers of a model's JSON answer after `key` up to `end` (brackets and commas read as
// spaces): NumbersAfter("{\"a\": [[1, 2], [3, 4]]}", "\"a\":", "]]") gives 1, 2, 3, 4.
std::vector<double> NumbersAfter(const std::string& text, const std::string& key, const char* end);

// Succeeds when `program` is on PATH; otherwise fails with one line naming the Debian package
// that brings it, so a missing tool fails its test instead of skipping it:
//   ASSERT_TRUE(kttest::ProgramAvailable("djpeg", "libjpeg-turbo-progs"));
::testing::AssertionResult ProgramAvailable(const std::string& program, const std::string& package);

// Makes a peer that dies before reading its input fail the write (EPIPE), not kill the
// whole test binary with SIGPIPE. Every helper here that writes to a child calls it.
void IgnoreBrokenPipes();

// "0a1b..." <-> bytes
std::string ToHex(const void* data, size_t length);

// 16-bit samples without runs of 24 or more exact zeros. A sound device that SDL's disk driver
// runs in real time plays silence while a loaded machine's feed is late and then continues
// with the next samples, none lost: a played tone compared without those waits.
std::vector<uint8_t> WithoutSilentRuns(const std::vector<uint8_t>& s16);
std::vector<unsigned char> FromHex(const std::string& hex);

// A loopback port where nothing listens (bound, read and closed again); -1 when none.
int ClosedLoopbackPort();

// A fresh, empty temporary folder removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, for nullptr, removes) an environment variable until the end of the scope, then
// puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace kttest
