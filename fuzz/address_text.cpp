// Address and number texts arrive from peers and server lists: every parser must stay
// inside its bound whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipv4text.h"
#include "ktutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* terminated = text.c_str();

  ParseDottedQuad(terminated);
  IsDottedQuad(terminated);
  unsigned char a, b, c, d;
  int port = 0;
  ParseIPv4After(terminated, "HOST ", &a, &b, &c, &d, &port);
  ParseIPv4After(terminated, "", &a, &b, &c, &d, nullptr);

  uint32_t address = 0;
  uint16_t hostPort = 0;
  if (ParseHostPort(terminated, &address, &hostPort) && address == 0) std::abort();
  unsigned char mac[6];
  ParseMAC(terminated, mac);

  // Exactly-sized copies, unterminated: the bounded parsers must not read past them.
  const int length = static_cast<int>(size > 64 ? 64 : size);
  char* exact = static_cast<char*>(std::malloc(length > 0 ? length : 1));
  std::memcpy(exact, data, static_cast<size_t>(length));
  const uint32_t hex = HexToInt(exact, length);
  if (length > 24 && hex != 0) std::abort();
  NarrowToIntN(exact, length);
  std::free(exact);
  NameHash16(data, static_cast<int>(size));
  return 0;
}
