/*
 * Sets the IP_TOS option on a socket and reports only whether setsockopt accepted it.
 */
#include "socket_tos.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

namespace platform {

bool SetTypeOfService(int socket, int typeOfService) {
  int value = typeOfService;
  return ::setsockopt(socket, IPPROTO_IP, IP_TOS, &value, sizeof value) == 0;
}

}  // namespace platform
