#pragma once
// The reliable-UDP link parameter record: six signed 32-bit little-endian values that
// size both frame rings, and the body of the parameter packet (opcode 22).
#include <cstdint>

struct RUDPParams {
  int32_t payloadSize = 509;
  int32_t stopInFlight = 24;
  int32_t resumeInFlight = 8;
  int32_t stopSpan = 24;
  int32_t resumeSpan = 4;
  int32_t ringSize = 384;
};

constexpr int kRUDPParamsBytes = 24;
constexpr int kRUDPReceiveBufferBytes = 2048;
// A data frame with an acknowledgement is opcode + sequence + payload + acknowledgement
// and must fit the receive buffer.
constexpr int32_t kRUDPMinPayload = 3;
constexpr int32_t kRUDPMaxPayload = kRUDPReceiveBufferBytes - 3;
constexpr int32_t kRUDPMinRing = 2;
constexpr int32_t kRUDPMaxRing = 4096;

// Whether our rings can be built from the record: the peer installs these values on
// its own side whatever we answer, so the bounds are those of our buffers. A stop span
// above ring size - 2 would let the sending ring wrap onto unacknowledged frames.
// On failure `why` (when given) names the offending field.
bool RUDPParamsUsable(const RUDPParams& params, const char** why = nullptr);

void RUDPParamsWrite(const RUDPParams& params, uint8_t out[kRUDPParamsBytes]);
RUDPParams RUDPParamsRead(const uint8_t in[kRUDPParamsBytes]);
