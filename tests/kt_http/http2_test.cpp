// HTTP/2 frames and names; frames parsed by python3-h2 and answered by nghttpd.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "http2.h"
#include "httpconnection.h"
#include "python_peer.h"
#include "test_support.h"

namespace {

TEST(HTTP2, FrameHeaderBytes) {
  CHTTP2 out;
  // The arguments are type, flags and stream. The nine header bytes are a three-byte length, type,
  // flags and a four-byte stream number, so an empty SETTINGS ACK has only 04 and 01 set.
  CHTTP2Frame ack(4, 0x1, 0);
  EXPECT_EQ(out.AppendFrame(ack), 9);
  EXPECT_EQ(kttest::ToHex(out.GetBuffer(), out.GetLength()), "000000040100000000");

  CHTTP2 top;
  // The top bit of the stream field is reserved in HTTP/2, so 0x80000003 must go out as 00000003.
  // The frame takes 9 + 3 = 12 bytes.
  CHTTP2Frame data(0, 0x1, 0x80000003u);
  data.AppendPayload("abc", 3);
  EXPECT_EQ(top.AppendFrame(data), 12);
  EXPECT_EQ(kttest::ToHex(top.GetBuffer(), top.GetLength()), "000003000180000003616263");
}

TEST(HTTP2, BufferGrowth) {
  CHTTP2 out;
  EXPECT_EQ(out.Append("x", 1), 1);
  EXPECT_EQ(out.GetCapacity(), 32000);
  // The result is the buffer's total length, not the bytes added: 1 from before plus the 24 of the
  // preface.
  EXPECT_EQ(out.AppendPreface(), 25);
  EXPECT_EQ(std::memcmp(out.GetBuffer() + 1, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 24), 0);
  CHTTP2Frame frame(0, 0, 1);
  std::string payload(513, 'p');
  EXPECT_EQ(frame.AppendPayload(payload.data(), 513), 513);
  // One byte more than 512 brings the payload buffer to 1024.
  EXPECT_EQ(frame.GetCapacity(), 1024);
}

TEST(HTTP2, Names) {
  // 260 is 0x104; its low byte is 4, the SETTINGS type.
  EXPECT_STREQ(HTTP2_FrameTypeName(260), "HTTP2_FRAME_SETTINGS");
  EXPECT_STREQ(HTTP2_FrameTypeName(10), "ERROR!");
  EXPECT_STREQ(HTTP2_SettingName(4), "INITIAL WINDOW SIZE");
  EXPECT_STREQ(HTTP2_SettingName(7), "UNKNOWN");
  EXPECT_STREQ(HTTP2_ErrorName(10), "CONNECT ERRROR");
  EXPECT_STREQ(HTTP2_ErrorName(13), "HTTP 1.1 REEQUIRED");
  EXPECT_STREQ(HTTP2_ErrorText(11), "Enhance your calm!");
  EXPECT_STREQ(HTTP2_ErrorName(14), "UNKNOWN");
  EXPECT_STREQ(HTTP2_ErrorText(-1), "Unknown Error");
  char text[64];
  // 0x25 is 0x20 + 0x04 + 0x01. The names come out from the lowest bit up, each followed by a
  // space.
  HTTP2_FlagsText(1, 0x25, text);
  EXPECT_STREQ(text, "END_STREAM END_HEADERS PRIORITY ");
  HTTP2_FlagsText(3, 0xFF, text);
  // Type 3 has no flags, so even 0xFF names none; the buffer must still be emptied, as it holds
  // the previous text.
  EXPECT_STREQ(text, "");
  // The same bit 0x1 that reads END_STREAM on type 1 means ACK on a PING.
  HTTP2_FlagsText(6, 0x1, text);
  EXPECT_STREQ(text, "ACK ");
}

// Answers 0 when the peer's first line does not announce a port.
int PortOf(const kttest::PythonPeer& peer) {
  int port = 0;
  if (std::sscanf(peer.FirstLine().c_str(), "LISTENING 127.0.0.1 %d", &port) != 1) return 0;
  return port;
}

// The order is fixed by HTTP/2: the preface first, then SETTINGS as the first frame, and only then
// others. A PING payload must be exactly 8 bytes.
void BuildClientStart(CHTTP2* out) {
  out->AppendPreface();
  CHTTP2Frame settings(4, 0, 0);
  // A two-byte identifier, 0x0004, followed by the four-byte value 0x00010000.
  const unsigned char window[6] = {0, 4, 0, 1, 0, 0};  // INITIAL WINDOW SIZE 65536
  settings.AppendPayload(window, 6);
  out->AppendFrame(settings);
  CHTTP2Frame ping(6, 0, 0);
  ping.AppendPayload("kt-ping!", 8);
  out->AppendFrame(ping);
}

TEST(HTTP2, PythonH2ParsesOurFrames) {
  kttest::PythonPeer peer("tools/peers/h2_peer.py", {});
  ASSERT_TRUE(peer.Started());
  ASSERT_EQ(peer.FirstLine().rfind("LISTENING", 0), 0u) << peer.FirstLine();
  CHTTPConnectionTCP connection;
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, PortOf(peer));
  ASSERT_TRUE(connection.ConnectAddress(address, 3000));
  CHTTP2 out;
  BuildClientStart(&out);
  ASSERT_TRUE(out.Send(&connection));
  // The server's SETTINGS comes back first.
  unsigned char header[9];
  ASSERT_EQ(connection.Read(header, 9, 3000), 9);
  EXPECT_EQ(header[3], 4);
  // The connection is closed before waiting for the peer to exit, and its events are read only
  // after it has ended, so the output is whole.
  connection.Close();
  ASSERT_TRUE(peer.WaitForExit(5000));
  std::string events = peer.RestOfOutput();
  EXPECT_NE(events.find("EVENT RemoteSettingsChanged 4=65536"), std::string::npos) << events;
  EXPECT_NE(events.find("EVENT PingReceived " + kttest::ToHex("kt-ping!", 8)), std::string::npos) << events;
  EXPECT_EQ(events.find("ERROR"), std::string::npos) << events;
}

TEST(HTTP2, NghttpdAnswersWithItsSettings) {
  ASSERT_TRUE(kttest::ProgramAvailable("nghttpd", "nghttp2-server"));
  kttest::PythonPeer peer("tools/peers/nghttpd_peer.py", {});
  ASSERT_TRUE(peer.Started());
  ASSERT_EQ(peer.FirstLine().rfind("LISTENING", 0), 0u) << peer.FirstLine();
  CHTTPConnectionTCP connection;
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, PortOf(peer));
  ASSERT_TRUE(connection.ConnectAddress(address, 3000));
  CHTTP2 out;
  BuildClientStart(&out);
  ASSERT_TRUE(out.Send(&connection));
  unsigned char header[9];
  int got = 0;
  // TCP may deliver the nine header bytes in several pieces, so reading goes on until all are
  // there; a timeout or a close fails the test.
  while (got < 9) {
    int n = connection.Read(header + got, 9 - got, 3000);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_STREQ(HTTP2_FrameTypeName(header[3]), "HTTP2_FRAME_SETTINGS");
  EXPECT_EQ(header[4] & 1, 0) << "its own SETTINGS, not an ACK";
  // The four stream bytes are combined with OR, which is zero only if each of them is.
  EXPECT_EQ(header[5] | header[6] | header[7] | header[8], 0) << "on stream 0";
}

}  // namespace
