// The connect operations of the controller session and the challenge-response login.

#include <cerrno>
#include <cstring>
#include <memory>

#include "connectionlistener.h"
#include "ktmsg.h"
#include "ktquery.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktownedsocket.h"
#include "ktsocket.h"
#include "ktutil.h"
#include "lumoconnection.h"
#include "msgcipher.h"
#include "rijndael.h"
#include "session_codes.h"

namespace {


constexpr int32_t kLoginProtocolVersion = 1744;
constexpr int32_t kDigestLength = 16;
// Used both as the length announced in the login request and as the size of the AES block that
// forms the digest.
constexpr int32_t kLoginReserved = 2;
constexpr uint32_t kChallengeTimeoutMs = 5000;
constexpr uint32_t kLoginTimeoutMs = 10000;
constexpr uint32_t kDottedTargetTimeoutMs = 3000;
constexpr uint32_t kLocalRouteTimeoutMs = 5000;
constexpr uint32_t kRouteSearchMs = 5000;
// AES takes keys of 16 or 32 bytes here: a longer password has no digest.
constexpr int kMaxPasswordCharacters = 32;

// The code goes into the login request as a number, and the text is placed before the version text
// there.
struct ClientKindEntry {
  int32_t loginCode;
  const char* kindText;
};
// Indexed by the client kind, so the order of the rows matters: kind 3 logs in with code 9 and the
// text "Kiosk". Several kinds share code 0 and differ only in their text.
constexpr ClientKindEntry kClientKinds[kClientKindCount] = {
    {0, "Viewer"},     {3, "Panel"},       {4, "Mobile"},     {9, "Kiosk"},
    {0, "Hosted"},     {0, "Relay"},       {13, "Bridge"},    {5, "Service"},
    {18, "Tablet"},    {19, "Wall"},       {0, "Local"},      {20, "Configurator"},
    {22, "Installer"}, {24, "Onboarding"}, {25, "Connect"},   {26, "Remote"},
};

// Route record: i32 kind, i32 network state, i32 result, then the server record whose
// resolved address image (family, port in network order, four address bytes) starts
// at its byte 196.
constexpr int kRouteKindOffset = 0;
// The image starts at byte 208 of the record, which puts the port at 210 and the address at 212.
// Its length field follows at 336, well inside the 384-byte record.
constexpr int kRouteServerAddressOffset = 12 + 196;
constexpr int kRouteServerAddressLengthOffset = kRouteServerAddressOffset + 128;

void ReportProgress(CConnectionListener* listener, const char* text) {
  if (listener != nullptr) listener->OnProgressText(CKTString(text), 0);
}

// Assembles the value byte by byte, so neither the alignment of the record nor the byte order of
// the machine matters.
int32_t ReadLE32(const unsigned char* bytes) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                              static_cast<uint32_t>(bytes[2]) << 16 |
                              static_cast<uint32_t>(bytes[3]) << 24);
}

bool IsDottedAddressText(const CKTString& text) {
  const int length = text.GetLength();
  int dots = 0;
  for (int i = 0; i < length; ++i) {
    const int c = text.GetAt(i);
    if (c == '.') {
      ++dots;
    } else if (c != ':' && (c < '0' || c > '9')) {
      return false;
    }
  }
  return dots == 3;
}

void WipeBytes(unsigned char* bytes, size_t count) {
  // Writing through a volatile pointer keeps the compiler from dropping the stores to a buffer
  // that is not read again.
  volatile unsigned char* target = bytes;
  while (count-- > 0) *target++ = 0;
}

// The 16-byte answer to a challenge: the first block of the zero-padded challenge
// enciphered with the zero-padded password as the AES key.
bool ComputeLoginDigest(const CKTString& password, const CKTString& challenge,
                        unsigned char digest[kDigestLength]) {
  int keySize = 0;
  int blockSize = 0;
  std::unique_ptr<unsigned char[]> key = CKTCode::PadToBlocks(password, &keySize, 0);
  std::unique_ptr<unsigned char[]> block = CKTCode::PadToBlocks(challenge, &blockSize, 0);
  // The challenge must fill at least one block, since EncryptBlock reads a whole one. Whatever
  // follows its first 16 bytes has no influence on the digest.
  if (!key || !block || blockSize < kDigestLength) return false;
  const unsigned char zeroChain[16] = {};
  CKTCode code;
  const bool ok = code.MakeKey(key.get(), zeroChain, keySize, 16) &&
                  code.EncryptBlock(block.get(), digest);
  // The result was kept in a variable so that the padded password and challenge are wiped after a
  // failed encryption as well.
  WipeBytes(key.get(), static_cast<size_t>(keySize));
  WipeBytes(block.get(), static_cast<size_t>(blockSize));
  return ok;
}

}  // namespace

// Only stores the values; nothing is sent until a connect operation reaches Login. The controller
// port is left as it was.
void CKTServer::SetLogin(int kind, const CKTString& target, const CKTString& password,
                         const CKTString& userId, const CKTString& access, int flags) {
  m_target = target;
  m_password = password;
  m_userId = userId;
  m_access = access;
  m_clientKind = kind;
  m_loginFlags = flags;
  m_loopback = 0;
}

void CKTServer::SetClientKind(int kind, const CKTString& text, int loopback) {
  m_loginFlags = 0;
  m_clientKind = kind;
  m_loopback = loopback;
  m_controllerPort = kDefaultControllerPort;
  if (loopback != 0) {
    CKTString narrow(text);
    narrow.ConvertTochar();
    const int colon = narrow.Find(':');
    if (colon >= 0) {
      const char* digits = narrow.GetNarrow() + colon + 1;
      m_controllerPort = static_cast<uint16_t>(NarrowToIntN(digits, static_cast<int>(std::strlen(digits))));
    }
  }
  // The one text serves as target or as password depending on the kind; the other field keeps its
  // earlier value.
  if (IsTargetClientKind(kind)) {
    m_target = text;
  } else {
    m_password = text;
  }
}

// Resets the kind and the flags only. The loopback value, port, target and password stay as they
// were.
void CKTServer::ClearClientKind() {
  m_loginFlags = 0;
  m_clientKind = kClientViewer;
}

void CKTServer::SetClientIdentity(const CKTString& identity1, const CKTString& identity2,
                                  const CKTString& identity3, const CKTString& identity4) {
  m_identity1 = identity1;
  m_identity2 = identity2;
  m_identity3 = identity3;
  m_identity4 = identity4;
}

// Tries a literal address first, with its own short timeout. Text that does not parse, or an
// address of 0, falls through and is looked up as a system id by FindRoute.
int CKTServer::Connect(CConnectionListener* listener) {
  if (IsDottedAddressText(m_target)) {
    CKTString narrow(m_target);
    narrow.ConvertTochar();
    uint32_t address = 0;
    uint16_t port = 0;
    if (ParseHostPort(narrow.GetNarrow(), &address, &port) && address != 0) {
      if (narrow.Find(':') < 0) port = kDefaultControllerPort;
      KTSockAddr socketAddress;
      SetSockAddrIPv4(&socketAddress, address & 0xFF, (address >> 8) & 0xFF,
                      (address >> 16) & 0xFF, address >> 24, port);
      return ConnectDirect(socketAddress, nullptr, listener, kDottedTargetTimeoutMs);
    }
  }
  ReportProgress(listener, "Resolving route to controller...");
  unsigned char route[kRouteRecordSize] = {};
  if (!FindRoute(m_target, route, kRouteSearchMs)) {
    ReportProgress(listener, "No route found");
    return kResultNoRoute;
  }
  static const char* const kRouteTexts[] = {"Using local connection", "Using STUNv1",
                                            "Using STUNv2"};
  const int32_t routeKind = ReadLE32(route + kRouteKindOffset);
  // The range check protects the table index. A kind outside 0 to 2 just goes unreported and is
  // still passed on to ConnectRoute.
  if (routeKind >= 0 && routeKind <= 2) ReportProgress(listener, kRouteTexts[routeKind]);
  return ConnectRoute(m_target, listener, route);
}

int CKTServer::ConnectRoute(const CKTString& systemId, CConnectionListener* listener,
                            const unsigned char* route) {
  // Data of the previous connection is cleared before the route is looked at. A routed connection
  // therefore leaves no last address, and ReconnectLast refuses after it.
  std::memset(m_routeInfo, 0, sizeof m_routeInfo);
  m_lastAddress = KTSockAddr{};
  EmptyReceiveBuffer();
  // Kind 0 is a local route and becomes a plain direct connect, which does its own login. Other
  // kinds, and a null route, are left to the connection's Start.
  if (route != nullptr && ReadLE32(route + kRouteKindOffset) == 0) {
    const unsigned char* image = route + kRouteServerAddressOffset;
    const int32_t addressLength = ReadLE32(route + kRouteServerAddressLengthOffset);
    const uint16_t family = static_cast<uint16_t>(image[0] | image[1] << 8);
    // Eight bytes are the least that hold the family (2), the port (2) and the IPv4 address (4)
    // read below.
    if (family != kAddressFamilyIPv4 || addressLength < 8) {
      LogError("ERROR: local route without an IPv4 address");
      return CLumoConnection::kDirectConnectFailed;
    }
    KTSockAddr address;
    address.family = family;
    // Port and address are copied as raw bytes because the image already holds them in network
    // order.
    std::memcpy(&address.port, image + 2, 2);
    std::memcpy(&address.address, image + 4, 4);
    return ConnectDirect(address, nullptr, listener, kLocalRouteTimeoutMs);
  }
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection) {
    KT_ASSERT(connection);
    return kResultNoRoute;
  }
  CKTString narrowId(systemId);
  narrowId.ConvertTochar();
  const int result = connection->Start(listener, narrowId.GetNarrow(), route);
  if (result != kResultConnected) return result;
  // A link without a login is of no use to the session, so it is closed here and messages queued
  // for it are dropped.
  if (!Login(listener)) {
    ClearQueues();
    connection->CloseConnection();
    return kResultLoginFailed;
  }
  return kResultConnected;
}

int CKTServer::ConnectDirect(const KTSockAddr& address, const unsigned char* routeInfo,
                             CConnectionListener* listener, uint32_t timeoutMs) {
  if (routeInfo != nullptr) {
    std::memcpy(m_routeInfo, routeInfo, sizeof m_routeInfo);
  } else {
    std::memset(m_routeInfo, 0, sizeof m_routeInfo);
  }
  // Bytes left from the previous stream would otherwise be cut as if they were the start of the
  // new one.
  EmptyReceiveBuffer();
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection) {
    KT_ASSERT(connection);
    return CLumoConnection::kDirectConnectFailed;
  }
  const int result = connection->ConnectDirect(address, timeoutMs);
  if (result != kResultConnected) return result;
  if (!Login(listener)) {
    ClearQueues();
    connection->CloseConnection();
    return kResultLoginFailed;
  }
  // Stored only after the login succeeded, so ReconnectLast goes back to an address that has
  // worked. After a failed attempt the earlier address is still there.
  m_lastAddress = address;
  // A first word of 0 means there is no route to announce. The message follows the login, and
  // failing to send it is logged without undoing the connection.
  if (ReadLE32(m_routeInfo) != 0) {
    CKTMSG routeMessage(0, kCodeRouteInfo, 0, 0);
    routeMessage.WriteBytes(m_routeInfo, kRouteInfoSize);
    if (!Send(&routeMessage)) LogError("ERROR: could not send the route information");
  }
  return kResultConnected;
}

// Connects to this machine and attaches the socket without logging in; a caller that needs a login
// has to run it separately.
int CKTServer::ConnectLoopback(uint16_t port) {
  std::memset(m_routeInfo, 0, sizeof m_routeInfo);
  m_lastAddress = KTSockAddr{};
  CKTOwnedSocket owned(CreateTCPSocket());
  const int socket = owned.Get();
  if (socket < 0) return kResultLoopbackFailed;
  KTSockAddr loopback;
  SetSockAddrIPv4(&loopback, 127, 0, 0, 1, port);
  if (StartConnectIPv4(socket, loopback.address, port) !=
      ConnectStart::kConnected) {
    // The caller may name the reason: errno is kept across the close and the log line.
    const int error = errno;
    owned.Close();
    LogError("ERROR: no connection to 127.0.0.1:%d", static_cast<int>(port));
    errno = error;
    return kResultLoopbackFailed;
  }
  // When attaching fails the wrapper still owns the socket and closes it on return.
  const int result = AttachSocket(socket);
  // The session owns the socket once attached.
  if (result == kResultConnected) owned.Release();
  return result;
}

bool CKTServer::ReconnectLast(uint32_t timeoutMs) {
  if (m_lastAddress.address == 0 && m_lastAddress.port == 0) return false;
  // A copy, because ConnectDirect takes its address by reference and also writes m_lastAddress.
  // The null route information clears the stored one, so HasSideChannel answers false after a
  // reconnect.
  const KTSockAddr last = m_lastAddress;
  return ConnectDirect(last, nullptr, nullptr, timeoutMs) == kResultConnected;
}

// Attaches without a login. With a last address of zero, ReconnectLast has nothing to go back to
// afterwards.
int CKTServer::AttachSocket(int socket) {
  std::memset(m_routeInfo, 0, sizeof m_routeInfo);
  m_lastAddress = KTSockAddr{};
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection) {
    KT_ASSERT(connection);
    return CLumoConnection::kAttachedSocketInvalid;
  }
  return connection->AttachSocket(socket);
}

int CKTServer::AttachConnection(CLumoConnection* connection, CConnectionListener* listener) {
  if (connection == nullptr) return kResultLoginFailed;
  // Ownership passes here, so the session keeps the new connection even when the login fails. A
  // null argument returns earlier and leaves the current connection in place.
  ReplaceConnection(connection);
  return Login(listener) ? kResultConnected : kResultLoginFailed;
}

bool CKTServer::Login(CConnectionListener* listener) {
  CKTString password(m_password);  // a secret like the stored one: wiped when freed
  password.MarkSecret();
  password.ConvertTochar();
  // Measured after the conversion, on the characters that will form the key: 32 pass, 33 are
  // refused before anything is sent.
  if (password.GetLength() > kMaxPasswordCharacters) {
    LogError("ERROR: password longer than %d characters, login refused", kMaxPasswordCharacters);
    ReportProgress(listener, "Login Failed");
    return false;
  }

  CKTMSG challengeRequest(0, kCodeChallengeRequest, 0, 0);
  ReportProgress(listener, "Authenticating.");
  // The query owns its reply, so it has to outlive the reading of the challenge text below.
  CKTQuery challengeQuery;
  challengeQuery.SetTimeout(kChallengeTimeoutMs);
  CKTMSG* challengeReply = nullptr;
  if (!challengeQuery.Query(&challengeReply, &challengeRequest) || challengeReply == nullptr) {
    ReportProgress(listener, "No Response From Server");
    return false;
  }
  CKTString challenge(1);
  if (!challengeReply->ReadString(challenge, nullptr)) {
    LogError("ERROR: challenge reply holds no readable challenge text");
    ReportProgress(listener, "Login Failed");
    return false;
  }
  challenge.ConvertTochar();

  // The cipher is built from this login's challenge, so one from an earlier login cannot be kept.
  // WriteSecureString works with the new one from here on.
  m_cipher.reset();
  m_cipher.reset(new CSRTPMsgCipher(challenge.GetNarrow()));
  ReportProgress(listener, "Authenticating..");

  unsigned char digest[kDigestLength] = {};
  if (!ComputeLoginDigest(password, challenge, digest)) {
    LogError("ERROR: could not compute the login digest");
    ReportProgress(listener, "Login Failed");
    return false;
  }
  // Guards the index into kClientKinds.
  if (m_clientKind < 0 || m_clientKind >= kClientKindCount) {
    LogError("ERROR: client kind %d has no login code", m_clientKind);
    return false;
  }
  const ClientKindEntry& kind = kClientKinds[m_clientKind];

  CKTMSG loginRequest(0, kCodeLoginRequest, 0, 0);
  CKTString clientText(1);
  clientText.Format("%s %s", kind.kindText, kVersionText);
  // The chain fixes the order of the fields and stops at the first write that fails. The identity
  // texts go out as 1, 3, 4, 2, not in numeric order.
  const bool built = loginRequest.WriteI32(kLoginProtocolVersion) &&
                     loginRequest.WriteI32(kind.loginCode) && loginRequest.WriteString(clientText) &&
                     loginRequest.WriteI32(kDigestLength) &&
                     loginRequest.WriteBytes(digest, kDigestLength) &&
                     loginRequest.WriteI32(kLoginReserved) && loginRequest.WriteString(m_identity1) &&
                     loginRequest.WriteString(m_identity3) && loginRequest.WriteString(m_identity4) &&
                     loginRequest.WriteString(m_identity2);
  // Wiped before the result is tested, so a request that could not be built leaves no digest on
  // the stack either.
  WipeBytes(digest, sizeof digest);
  if (!built) {
    LogError("ERROR: could not build the login request");
    ReportProgress(listener, "Login Failed");
    return false;
  }

  CKTQuery loginQuery;
  loginQuery.SetTimeout(kLoginTimeoutMs);
  CKTMSG* loginReply = nullptr;
  const bool answered = loginQuery.Query(&loginReply, &loginRequest);
  // The request body holds a second copy of the digest; it is wiped as soon as the query returns,
  // answered or not.
  WipeBytes(loginRequest.GetBody(), static_cast<size_t>(loginRequest.GetLength()));
  if (!answered || loginReply == nullptr) {
    ReportProgress(listener, "Login Failed");
    return false;
  }
  ReportProgress(listener, "Login OK");
  // Any answer counts as a successful login; a short one simply carries no word.
  int32_t replyWord = 0;
  // The reply word sits behind a 32-bit number and 16 further bytes, all skipped, so it starts at
  // offset 20 and needs a body of at least 24 bytes.
  loginReply->ReadI32();
  if (loginReply->ReadBytesPadded(nullptr, 16) && loginReply->ReadI32(replyWord)) {
    m_loginReplyWord = replyWord;
  } else {
    LogInfo("WARN: login reply of %d bytes carries no reply word", loginReply->GetLength());
    m_loginReplyWord = 0;
  }

  CKTMSG versionRequest(0, kCodeVersionRequest, 0, 0);
  // The answer is not awaited: it arrives during later pumping, and until then the stored
  // controller version is unchanged, 0 in a new session. A failed send is logged and the login
  // still counts.
  if (!Send(&versionRequest)) LogError("ERROR: could not ask for the controller version");
  if (m_sendLoginUser) {
    // Empty values go as empty strings; the controller does not answer this message.
    CKTMSG userMessage(0, kCodeLoginUser, 0, 0);
    if (!userMessage.WriteString(m_userId) || !userMessage.WriteString(m_access) ||
        !Send(&userMessage)) {
      LogError("ERROR: could not send the user id and access");
    }
  }
  return true;
}
