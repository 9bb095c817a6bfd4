#pragma once
// Host-name lookups through the system's name service (IPv4 only).
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Every IPv4 address of the host (first octet in the lowest byte), in the order the name
// service gives them; false when the name does not resolve.
bool LookupIPv4(const std::string& host, std::vector<uint32_t>* addresses);

}  // namespace platform
