/*
 * Asks the system for the host name and for a descriptor's socket type; failure gives an empty
 * string or false.
 */
#include "process_identity.h"

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::string HostName() {
  char name[257] = {};
  // The byte held back keeps a truncated name terminated.
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return std::string(name);
}

bool IsStreamSocket(int fd) {
  if (fd < 0) return false;
  int type = 0;
  socklen_t length = sizeof(type);
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return false;
  return type == SOCK_STREAM;
}

}  // namespace platform
