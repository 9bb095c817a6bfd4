#pragma once
// Removable drives: the mount points of block devices whose disk sysfs marks `removable`,
// read from the mount table; and reading whole files without following a link.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Mount points (ending in '/') of removable disks, in mount-table order.
std::vector<std::string> ListRemovableMountRoots();

enum class WholeFileRead { kOk, kMissing, kFailed };
// Reads a regular file at most `limit` bytes long; a link at the path is not followed.
WholeFileRead ReadWholeFileNoFollow(const std::string& path, std::vector<uint8_t>* bytes,
                                    uint64_t limit);
// Whether a regular file (not a link) exists at the path.
bool RegularFileExists(const std::string& path);
// The path with links and "." / ".." resolved, empty when it does not exist.
std::string CanonicalPath(const std::string& path);

}  // namespace platform
