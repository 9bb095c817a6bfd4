/*
 * Forks a python3 child with its standard output on a pipe and reads that pipe up to the first
 * newline, which marks the peer as started. Later output gathers in output_ while DrainOutput or
 * WaitOutput runs. WaitForExit is the one place that reaps the child, and it then sets pid_ to -1
 * and closes the pipe. Stop builds on WaitForExit, and the destructor on Stop.
 */
#include "python_peer.h"

#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "test_support.h"

extern char** environ;

namespace kttest {
namespace {

long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

PythonPeer::PythonPeer(const std::string& script, const std::vector<std::string>& args,
                       int startTimeoutMs) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-u", SourceDir() + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers refer into argv's strings, so argv must not change from here on. The list is
  // built before the fork because a child forked from a threaded process should not allocate
  // memory.
  std::vector<char*> rawArgs;
  for (auto& arg : argv) rawArgs.push_back(arg.data());
  rawArgs.push_back(nullptr);
  int outPipe[2];
  // Close-on-exec so a peer spawned on another thread meanwhile does not keep this pipe open.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return;
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // A test binary that crashes must not leave its peer running (ctest would wait on it).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would come, so the child compares its
    // parent with the pid taken before the fork.
    if (getppid() != parent) _exit(127);
    dup2(outPipe[1], 1);
    close(outPipe[0]);
    close(outPipe[1]);
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    // Only the standard streams go to the peer (see RunPythonWithInput).
    close_range(3, ~0U, 0);
    execve(argv[0].c_str(), rawArgs.data(), environ);
    _exit(127);
  }
  // As long as the parent held this write end, read would not report end of file when the peer
  // ends.
  close(outPipe[1]);
  if (pid_ < 0) {
    close(outPipe[0]);
    pid_ = -1;
    return;
  }
  stdoutFd_ = outPipe[0];
  startWaitMs_ = ScaledMs(startTimeoutMs);
  long long deadline = NowMs() + startWaitMs_;
  while (NowMs() < deadline) {
    pollfd readable = {stdoutFd_, POLLIN, 0};
    if (poll(&readable, 1, 50) <= 0) continue;
    // One byte per read leaves everything after the newline in the pipe for output_.
    char c;
    ssize_t n = read(stdoutFd_, &c, 1);
    if (n <= 0) {
      endedBeforeStart_ = true;  // its output closed: it ended (or is ending) before its line
      break;
    }
    if (c == '\n') {
      started_ = true;
      break;
    }
    firstLine_.push_back(c);
  }
}

PythonPeer::~PythonPeer() { Stop(); }

std::string PythonPeer::StartFailure(const std::string& packages) const {
  if (started_) return "";
  if (pid_ < 0 && !endedBeforeStart_) return "the peer could not be started (fork failed)";
  if (endedBeforeStart_) {
    return "the peer ended before announcing itself (its error is above): install " + packages;
  }
  return "the peer was still running but had not announced itself after " +
         std::to_string(startWaitMs_ / 1000) + " s: slow to start, not missing a package";
}

void PythonPeer::DrainOutput(int timeoutMs) {
  if (stdoutFd_ < 0) return;
  long long deadline = NowMs() + timeoutMs;
  char chunk[4096];
  while (NowMs() < deadline) {
    pollfd readable = {stdoutFd_, POLLIN, 0};
    if (poll(&readable, 1, 20) <= 0) continue;
    ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
    if (n <= 0) break;
    output_.append(chunk, static_cast<size_t>(n));
  }
}

bool PythonPeer::WaitForExit(int timeoutMs, int* exitCode) {
  // Already reaped, or never forked: the stored status answers, which is -1 if there was no child.
  if (pid_ < 0) {
    if (exitCode) *exitCode = exitStatus_;
    return true;
  }
  long long deadline = NowMs() + timeoutMs;
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A death by signal is reported as shells do it: SIGTERM, number 15, gives 143.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      // The pipe can still hold output after the exit, so it is read before the descriptor is
      // closed.
      DrainOutput(2000);
      close(stdoutFd_);
      stdoutFd_ = -1;
      if (exitCode) *exitCode = exitStatus_;
      return true;
    }
    if (NowMs() >= deadline) return false;
    // Reading between the checks keeps a talkative peer from blocking on a full pipe and so never
    // exiting.
    DrainOutput(20);
  }
}

bool PythonPeer::WaitOutput(const std::function<bool(const std::string&)>& done, int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  char chunk[4096];
  // Output gathered by earlier calls counts too, since the condition is tested before any read.
  while (!done(output_)) {
    if (stdoutFd_ < 0 || NowMs() >= deadline) return false;
    pollfd readable = {stdoutFd_, POLLIN, 0};
    if (poll(&readable, 1, 20) <= 0) continue;
    ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
    if (n <= 0) return done(output_);  // the peer ended: nothing more will come
    output_.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

std::string PythonPeer::Stop(int* exitCode) {
  if (pid_ >= 0) {
    kill(pid_, SIGTERM);
    if (!WaitForExit(5000, exitCode)) {
      kill(pid_, SIGKILL);
      WaitForExit(5000, exitCode);
    }
  } else if (exitCode) {
    *exitCode = exitStatus_;
  }
  return output_;
}

}  // namespace kttest
