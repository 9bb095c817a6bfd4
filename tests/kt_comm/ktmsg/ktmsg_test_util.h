#pragma once
// Shared helpers of the message container tests: the independent Python encoder and
// byte views of messages.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ktmsg.h"
#include "test_support.h"

namespace ktmsg_test {

// Encodes each JSON description (one per entry) with tools/oracles/ktmsg_reference.py.
inline std::vector<std::string> ReferenceHex(const std::vector<std::string>& descriptions) {
  std::string input;
  for (const auto& line : descriptions) input += line + "\n";
  bool ok = false;
  const std::string output =
      kttest::RunPythonWithInput("tools/oracles/ktmsg_reference.py", {}, input, &ok);
  EXPECT_TRUE(ok) << "reference encoder failed";
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), descriptions.size());
  lines.resize(descriptions.size());
  return lines;
}

inline std::string BodyHex(const CKTMSG& message) {
  return kttest::ToHex(message.GetBody(), static_cast<size_t>(message.GetLength()));
}

inline std::string PacketHex(CKTMSG& message) {
  return kttest::ToHex(message.GetPacket(), static_cast<size_t>(message.GetPacketSize()));
}

// A received packet (header + body) built from body bytes, kept alive by the caller.
inline std::vector<unsigned char> MakePacket(uint16_t sinkId, uint16_t code,
                                             const std::vector<unsigned char>& body) {
  std::vector<unsigned char> packet(8 + body.size());
  const uint32_t length = static_cast<uint32_t>(body.size());
  packet[0] = sinkId & 0xFF;
  packet[1] = sinkId >> 8;
  packet[2] = code & 0xFF;
  packet[3] = code >> 8;
  for (int i = 0; i < 4; ++i) packet[4 + i] = (length >> (8 * i)) & 0xFF;
  std::copy(body.begin(), body.end(), packet.begin() + 8);
  return packet;
}

}  // namespace ktmsg_test
