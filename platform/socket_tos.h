#pragma once
// The IP type-of-service byte of a socket (DSCP and ECN bits as one value).
namespace platform {

// False when the system refuses the value.
bool SetTypeOfService(int socket, int typeOfService);

}  // namespace platform
