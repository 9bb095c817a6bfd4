#include "message_box.h"

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {
namespace {

std::atomic<MessageBoxPresenter> customPresenter{nullptr};

// How often the wait for the box looks for its end or for a request to end the program.
constexpr auto kBoxPollStep = std::chrono::milliseconds(50);
// A box asked to go that is still there after this long is killed.
constexpr auto kBoxGraceTime = std::chrono::seconds(2);

const char* ZenityKind(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::Warning: return "--warning";
    case MessageBoxIcon::Error: return "--error";
    default: return "--info";
  }
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// SIGTERM and SIGINT reach the program as SDL's quit event; it stays queued for the loop.
bool QuitRequested() {
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return false;
  SDL_PumpEvents();
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
}

// True once the child ended (and was reaped).
bool Reaped(pid_t pid) {
  int status = 0;
  const pid_t done = waitpid(pid, &status, WNOHANG);
  return done == pid || (done < 0 && errno == ECHILD);
}

// Ends the box: SIGTERM, SIGKILL when it does not go, then reaped.
void EndBox(pid_t pid) {
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kBoxGraceTime;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Reaped(pid)) return;
    std::this_thread::sleep_for(kBoxPollStep);
  }
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void ShowMessageBox(const std::string& caption, const std::string& utf8Text, MessageBoxIcon icon) {
  if (MessageBoxPresenter presenter = customPresenter.load()) {
    presenter(caption, utf8Text, icon);
    return;
  }
  std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", utf8Text.c_str());
  // With no display to show it on, the line above is the whole message.
  if (!HasDisplay()) return;
  // The box is a program of its own, started with posix_spawnp: SDL's box forks this
  // many-threaded program, and a forked child that needs a lock another thread held (the
  // allocator's) never gets on, nor does a signal end it. The UI thread waits for the box
  // and ends it when the program is asked to end.
  std::vector<std::string> args = {"zenity", ZenityKind(icon), "--no-markup",
                                   "--title=" + caption, "--text=" + utf8Text};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // GTK's warnings stay out of the program's log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "WARN: the box could not be shown: zenity did not start\n");
    return;
  }
  while (!Reaped(pid)) {
    if (QuitRequested()) {
      EndBox(pid);
      return;
    }
    std::this_thread::sleep_for(kBoxPollStep);
  }
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) { customPresenter.store(presenter); }

}  // namespace platform
