#pragma once
// A surface message (20185) holding fuzz bytes as its body, read from the start.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ktmsg.h"

namespace fuzzsupport {

inline std::unique_ptr<CKTMSG> SurfaceMessage(const uint8_t* data, size_t size) {
  auto msg = std::make_unique<CKTMSG>(0, 20185, 0, 0);
  msg->Reserve(static_cast<int>(size) + 8);
  if (size > 0) msg->WriteBytes(data, static_cast<int>(size));
  msg->Rewind();
  return msg;
}

}  // namespace fuzzsupport
