#pragma once
// Helpers of the RTP payload tests: packet builders, log and report capture, and capturing
// what a real sender (GStreamer, ffmpeg, a Python peer) sends to a loopback port.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "report_capture.h"

namespace rtptest {

using Bytes = std::vector<unsigned char>;

struct PacketSpec {
  uint16_t sequence = 0;
  int payloadType = 96;
  uint32_t timestamp = 0;
  bool marker = false;
  int csrcCount = 0;
  int extensionWords = -1;  // -1: no extension
  int padding = 0;          // 0: no padding bit
};
Bytes MakeRTP(const PacketSpec& spec, const Bytes& payload);

// The shared report capture of tests/support, under the names the RTP tests use.
class ReportCapture : public kttest::ReportCapture {
 public:
  std::vector<std::string> Lines() const { return LogLines(); }
  int CountLines(const std::string& text) const;
  int Assertions() const { return AssertionCount(); }
  void Clear() { Reset(); }
};

// Fails with one line naming the Debian package when gst-launch-1.0 or one of the GStreamer
// elements (name, package) is missing.
::testing::AssertionResult GstElementsAvailable(
    const std::vector<std::pair<std::string, std::string>>& elements);

// Runs argv (no shell); every "{port}" in it becomes the loopback UDP port the capture
// binds. Answers the datagrams received until the program ends (plus a short drain).
struct Capture {
  std::vector<Bytes> packets;
  int exitCode = -1;
};
Capture CaptureUDP(std::vector<std::string> argv, int timeoutMs = 30000);
// The same for a Python peer of tools/ run through kttest::PythonPeer ("{port}" in args).
Capture CapturePythonPeer(const std::string& script, std::vector<std::string> args,
                          int timeoutMs = 30000);
// Runs argv to its end; answers the exit code.
int RunProgram(std::vector<std::string> argv, std::string* output = nullptr);
std::vector<std::string> Split(const std::string& words);

// RTP sequence numbers of the capture follow each other modulo 2^16.
bool SequenceContiguous(const std::vector<Bytes>& packets);

// Annex-B byte stream -> NAL units without start codes (trailing zero bytes removed).
std::vector<Bytes> SplitAnnexB(const Bytes& stream);
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const unsigned char* bytes, size_t length);

}  // namespace rtptest
