#pragma once
// Fuzz bytes as controller messages.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_input.h"
#include "ktmsg.h"

namespace fuzzsupport {

// A surface message (20185) holding fuzz bytes as its body, read from the start.
inline std::unique_ptr<CKTMSG> SurfaceMessage(const uint8_t* data, size_t size) {
  auto msg = std::make_unique<CKTMSG>(0, 20185, 0, 0);
  msg->Reserve(static_cast<int>(size) + 8);
  if (size > 0) msg->WriteBytes(data, static_cast<int>(size));
  msg->Rewind();
  return msg;
}

// The input as a run of up to `maxFrames` frames, each an 8-byte header (sink id, code,
// body length; the length is cut to what the input holds) and its body. Each frame's
// message is handed to `handle(msg, sink)` rewound; the raw code is `mapCode`'s to choose.
template <typename MapCode, typename Handle>
void ForEachFrame(const uint8_t* data, size_t size, int maxFrames, MapCode mapCode, Handle handle) {
  size_t at = 0;
  for (int frames = 0; frames < maxFrames && at + CKTMSG::kHeaderSize <= size; ++frames) {
    const uint16_t sink = static_cast<uint16_t>(Load(data + at, 2));
    const uint16_t code = mapCode(static_cast<uint16_t>(Load(data + at + 2, 2)));
    const size_t announced = Load(data + at + 4, 4);
    at += CKTMSG::kHeaderSize;
    const size_t body = announced < size - at ? announced : size - at;
    CKTMSG msg(0, code, 0, 0);
    if (body > 0) Check(msg.WriteBytes(data + at, static_cast<int>(body)));
    at += body;
    msg.Rewind();
    handle(msg, sink);
  }
}

}  // namespace fuzzsupport
