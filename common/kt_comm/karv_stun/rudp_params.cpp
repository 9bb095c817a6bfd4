/*
 * Turns the link parameter record into its 24 wire bytes and back, and judges whether a record can
 * size the rings. Reading does not judge, so a record from the peer must pass RUDPParamsUsable
 * before rings are built from it.
 */
#include "rudp_params.h"

namespace {

// Shifting unsigned bits gives the same byte order on every host and carries negative values
// intact: -2 goes out as FE FF FF FF.
void PutI32(uint8_t* out, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t GetI32(const uint8_t* in) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

bool Fail(const char** why, const char* text) {
  if (why != nullptr) *why = text;
  return false;
}

}  // namespace

bool RUDPParamsUsable(const RUDPParams& params, const char** why) {
  if (params.payloadSize < kRUDPMinPayload || params.payloadSize > kRUDPMaxPayload) {
    return Fail(why, "payload size");
  }
  if (params.ringSize < kRUDPMinRing || params.ringSize > kRUDPMaxRing) return Fail(why, "ring size");
  if (params.stopInFlight < 0 || params.resumeInFlight < 0) return Fail(why, "in-flight limit");
  if (params.stopSpan < 0 || params.resumeSpan < 0) return Fail(why, "span limit");
  // A ring of 384 allows a stop span up to 382; the default span of 24 needs a ring of at least
  // 26.
  if (params.stopSpan > params.ringSize - 2) return Fail(why, "stop span");
  return true;
}

void RUDPParamsWrite(const RUDPParams& params, uint8_t out[kRUDPParamsBytes]) {
  PutI32(out + 0, params.payloadSize);
  PutI32(out + 4, params.stopInFlight);
  PutI32(out + 8, params.resumeInFlight);
  PutI32(out + 12, params.stopSpan);
  PutI32(out + 16, params.resumeSpan);
  PutI32(out + 20, params.ringSize);
}

// The offsets must stay the same as in RUDPParamsWrite, or both sides would build different rings.
RUDPParams RUDPParamsRead(const uint8_t in[kRUDPParamsBytes]) {
  RUDPParams params;
  params.payloadSize = GetI32(in + 0);
  params.stopInFlight = GetI32(in + 4);
  params.resumeInFlight = GetI32(in + 8);
  params.stopSpan = GetI32(in + 12);
  params.resumeSpan = GetI32(in + 16);
  params.ringSize = GetI32(in + 20);
  return params;
}
