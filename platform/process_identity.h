#pragma once
// What the program tells the controller about the machine, and checks on what its parent
// process handed it.
#include <string>

namespace platform {

// The machine's host name (at most 256 characters); empty when unknown.
std::string HostName();

// True when `fd` is an open stream socket of this process.
bool IsStreamSocket(int fd);

}  // namespace platform
