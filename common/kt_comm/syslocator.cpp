// The LAN locator: probes to port 444 and the controllers' 40-, 64- or 180-byte replies.

#include "syslocator.h"

#include <atomic>
#include <cstring>

#include "ktreport.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "route_finder.h"

namespace {

// Far above the 180 bytes of the largest accepted reply, so a datagram of 200 bytes shows its real
// length and is refused instead of being cut to a size that passes.
constexpr int kReceiveBytes = 4096;
constexpr uint32_t kNoSocketSleepMs = 250;

// Shared by all locators of the process. While the port is 0 the address is ignored and probes are
// broadcast.
std::atomic<uint32_t> g_probeAddress{0xFFFFFFFFu};
std::atomic<uint16_t> g_probePort{0};

// Little-endian on any host: 48 48 00 00 gives 18504. The top byte is widened to unsigned first,
// because shifting it as an int could reach the sign bit.
int32_t ReadLE32(const unsigned char* bytes) {
  return static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

struct ModelName {
  int type;
  int subtype;  // -1: any subtype of the type
  const char* text;
};

// The maker's display names by type byte and subtype; a subtype of -1 is the family default.
constexpr ModelName kModelNames[] = {
    {1, -1, "Karv Controller"},
    {2, 1, "Karv Hub S1"},       {2, 5, "Karv Hub S5"},       {2, 7, "Karv Hub S7"},   {2, 12, "Karv Hub S12"},
    {3, 1, "Karv Hub M1"},       {3, 5, "Karv Hub M5"},       {3, 7, "Karv Hub M7"},   {3, 12, "Karv Hub M12"},
    {4, -1, "Karv Bridge"},
    {5, -1, "Karv Panel"},
    {6, 4, "Karv Core 4"},       {6, 6, "Karv Core 6"},       {6, 8, "Karv Core 8"},   {6, 12, "Karv Core 12"},
    {7, -1, "Karv Core Pro"},
    {8, 2, "Karv Rack 2"},       {8, 10, "Karv Rack 10"},     {8, 32, "Karv Rack 32"}, {8, 64, "Karv Rack 64"},
    {8, -1, "Karv Rack"},
    {9, -1, "Karv Compact"},
    {10, -1, "Karv Relay Unit"},
    {11, -1, "Karv Home"},
    {12, 13, "Karv Edge 13"},    {12, 15, "Karv Edge 15"},    {12, 14, "Karv Edge 14"}, {12, 3, "Karv Edge 3"},
    {12, -1, "Karv Edge"},
};

}  // namespace

// The start tick alone would hold back the first probe for a whole interval; m_force, initially
// true, lets it go out at once.
CSysLocator::CSysLocator(uint32_t probeIntervalMs)
    : m_probeTick(GetTickCount()), m_probeIntervalMs(probeIntervalMs) {
  OpenSocket();
}

CSysLocator::~CSysLocator() = default;

void CSysLocator::OpenSocket() {
  m_socket.Reset(CreateUDPSocket(0, true, false));
  if (!m_socket.IsValid()) LogError("ERROR: LAN locator has no socket");
}

void CSysLocator::SetProbeTarget(uint32_t address, uint16_t port) {
  g_probeAddress.store(address);
  g_probePort.store(port);
}

// The code fills the first four of eight bytes, lowest byte first, and the rest stay 0: 18503 goes
// out as 47 48 00 00 00 00 00 00. The tick is taken before sending, so a failed probe also waits
// out the interval.
bool CSysLocator::SendProbe(int32_t probeCode) {
  m_probeTick = GetTickCount();
  const uint16_t overridePort = g_probePort.load();
  const uint32_t address = overridePort == 0 ? 0xFFFFFFFFu : g_probeAddress.load();
  const uint16_t port = overridePort == 0 ? kProbePort : overridePort;
  KTSockAddr target;
  SetSockAddrIPv4(&target, address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF, address >> 24, port);
  unsigned char probe[8] = {};
  for (int i = 0; i < 4; ++i) probe[i] = static_cast<unsigned char>(static_cast<uint32_t>(probeCode) >> (8 * i));
  return SendTo(m_socket.Get(), probe, sizeof probe, target) == static_cast<int>(sizeof probe);
}

// Sends only on the first call or once the interval has passed, and both probe codes share that
// interval. True means that there is a socket to read from, not that a probe left now, so callers
// can poll for late replies between probes. A failed send has the socket rebuilt when the next
// probe is due.
bool CSysLocator::ProbeWith(int32_t probeCode) {
  if (m_force || ElapsedMs(m_probeTick) > m_probeIntervalMs) {
    m_force = false;
    if (m_recreate) OpenSocket();
    m_recreate = false;
    if (!SendProbe(probeCode)) m_recreate = true;
  }
  if (m_socket.IsValid()) return true;
  // Keeps a caller that polls in a loop from spinning while there is no socket.
  Sleep(kNoSocketSleepMs);
  return false;
}

bool CSysLocator::Probe() { return ProbeWith(kBasicProbe); }

// A timeout, a receive error and a refused datagram all answer 0, and a refused one ends the call
// even if time is left. `out` must hold maxBytes.
int CSysLocator::ReceiveReply(unsigned char* out, int minBytes, int maxBytes, uint32_t timeoutMs) {
  if (!WaitReadable(m_socket.Get(), static_cast<int>(timeoutMs))) return 0;
  unsigned char datagram[kReceiveBytes];
  KTSockAddr from;
  const int length = RecvFrom(m_socket.Get(), datagram, sizeof datagram, &from);
  if (length < 0) return 0;
  // The reply chooses where a client connects: it must come from this network and, for
  // the basic layouts, name the sender or another on-link address. Anyone can send here:
  // the lines are written at most once a second.
  if (!Route_IsOnLink(from.address)) {
    LogThrottled(&m_offLinkLog, "ERROR: LAN locator reply from an address off this network ignored");
    return 0;
  }
  // Two exact sizes, not a range: with 40 and 64 a reply of 50 bytes is refused.
  if (length != minBytes && length != maxBytes) {
    LogThrottled(&m_lengthLog, "WARN: LAN locator reply of %d bytes ignored", length);
    return 0;
  }
  if (length != kExtendedReplyBytes) {
    // Bytes 4 to 7 hold the named address, first octet in the lowest byte: C0 A8 01 14 is
    // 192.168.1.20.
    const uint32_t named = static_cast<uint32_t>(datagram[4] | datagram[5] << 8 | datagram[6] << 16) |
                           static_cast<uint32_t>(datagram[7]) << 24;
    if (!Route_MayNameAddress(named, from.address)) {
      LogThrottled(&m_offLinkLog, "ERROR: LAN locator reply names an address off this network, ignored");
      return 0;
    }
  }
  std::memcpy(out, datagram, static_cast<size_t>(length));
  return length;
}

// The buffer is cleared first, so it never keeps an earlier reply. One of the right size but with
// another first word is still copied in, so only the return value tells whether the contents
// count.
bool CSysLocator::Locate(unsigned char reply[kBasicReplyBytes], uint32_t timeoutMs) {
  std::memset(reply, 0, kBasicReplyBytes);
  if (!Probe()) return false;
  return ReceiveReply(reply, kBasicReplyBytes, kBasicReplyBytes, timeoutMs) == kBasicReplyBytes &&
         ReadLE32(reply) == 2;
}

// The length is not passed on; after a 40-byte reply the last 24 bytes are simply 0.
bool CSysLocator::LocateAny(unsigned char reply[kLongReplyBytes], uint32_t timeoutMs) {
  std::memset(reply, 0, kLongReplyBytes);
  if (!Probe()) return false;
  return ReceiveReply(reply, kBasicReplyBytes, kLongReplyBytes, timeoutMs) > 0 && ReadLE32(reply) == 2;
}

bool CSysLocator::LocateExtended(unsigned char reply[kExtendedReplyBytes], uint32_t timeoutMs) {
  std::memset(reply, 0, kExtendedReplyBytes);
  if (!ProbeWith(kExtendedProbe)) return false;
  return ReceiveReply(reply, kExtendedReplyBytes, kExtendedReplyBytes, timeoutMs) == kExtendedReplyBytes &&
         ReadLE32(reply) == kExtendedReplyWord;
}

// Byte 10 is the type, byte 11 the flags. Flag 0x10 refuses a controller for every kind; kind 1
// needs flag 0x80 clear, kind 2 needs it set, and other kinds take both. Type 6 with flags 0x88
// thus passes for kind 2 but not for kind 1.
bool CSysLocator::IsConnectableController(const unsigned char* reply, int kind) {
  if (reply == nullptr) return false;
  const int type = reply[10];
  const int flags = reply[11];
  if (!(type == 1 || (type >= 6 && type <= 9) || type == 11 || type == 12)) return false;
  if ((flags & 0x10) != 0) return false;
  if (kind == 1) return (flags & 0x80) == 0;
  if (kind == 2) return (flags & 0x80) != 0;
  return true;
}

// Flag 0x10 is masked out of the subtype, so type 12 with byte 0x1D gives 13, "Karv Edge 13". A
// family default is only remembered, so an exact entry further down still wins; types without one,
// such as 2, give an empty text for an unlisted subtype.
CKTString CSysLocator::GetControllerModelName(const unsigned char* reply) {
  if (reply == nullptr) return CKTString("NULL");
  const int type = reply[10];
  const int subtype = reply[11] & ~0x10;
  const char* familyDefault = "";
  for (const ModelName& entry : kModelNames) {
    if (entry.type != type) continue;
    if (entry.subtype == subtype) return CKTString(entry.text);
    if (entry.subtype == -1) familyDefault = entry.text;
  }
  return CKTString(familyDefault);
}
