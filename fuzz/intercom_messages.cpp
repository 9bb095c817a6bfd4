// Arbitrary bytes as a run of controller frames (8-byte header: sink id, code, body length;
// the length is cut to what the input holds) taken by the viewer's main window: the
// intercom audio's start and stop (20158, relayed 21225), its back-channel (21141), the
// remote sender's path (20300 for surface 0) and the voice parameters (20162), and the link
// going down and up again (the stream and the back-channel end). The sink
// id's low bit marks a frame as relayed. The window and what it reaches are set up by
// fuzz_viewer_window.h.
// A start connects where its profile says (a camera's RTSP address, a multicast group, a
// sender's path): the run takes a network of its own before anything starts, a new network
// namespace whose only interface is loopback, so that no input reaches beyond the machine.
// Invariants after each frame: the queue holds at most 32 copies.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_viewer_window.h"

namespace {

const uint16_t kCodes[] = {20158, 21225, 21141, 20300, 20162,
                           fuzzsupport::ViewerWindow::kLinkLossFrame};

bool WriteText(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A network namespace of the process's own (before any thread starts), with its loopback
// interface up.
void EnterPrivateNetwork() {
  // Root takes the network namespace directly: a chrooted root (CI's fresh Debian root) is
  // refused a user namespace. Anyone else goes through a user namespace of its own.
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      std::perror("intercom_messages: a network namespace of its own (user namespaces)");
      std::abort();
    }
    WriteText("/proc/self/setgroups", "deny");
    if (!WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      std::perror("intercom_messages: mapping the user into its namespace");
      std::abort();
    }
  }
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (s < 0 || ioctl(s, SIOCGIFFLAGS, &request) != 0 ||
      (request.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &request) != 0)) {
    std::perror("intercom_messages: bringing up loopback");
    std::abort();
  }
  close(s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EnterPrivateNetwork();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::ViewerWindow& viewer = fuzzsupport::ViewerWindow::Get("intercom_messages");
  viewer.Run(data, size, kCodes, [](CMainWnd*) {});
  return 0;
}
