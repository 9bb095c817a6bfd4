#pragma once
// Helpers shared by the relay tests: the Python relay on a loopback address, log and
// progress capture, and server records pointing at loopback relays.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectionlistener.h"
#include "dnsresolver.h"
#include "ktreport.h"
#include "ktstring.h"
#include "python_peer.h"
#include "serverpool.h"
#include "stun_packets.h"
#include "report_capture.h"

namespace relaytest {

// Tests resolve names only here, so no lookup leaves the machine: "localhost" and
// "<n>.relay.test" (127.0.0.<n>); everything else fails.
inline bool LoopbackOnlyLookup(const char* host, int port, std::vector<STUNAddressRecord>* results) {
  unsigned octet = 1;
  if (std::strcmp(host, "localhost") != 0 && std::sscanf(host, "%u.relay.test", &octet) != 1) return false;
  if (octet < 1 || octet > 254) return false;
  STUNAddressRecord record;
  std::memset(&record, 0, sizeof(record));
  STUN_MakeAddrImage(0x7F | (octet << 24), static_cast<uint16_t>(port), record.address);
  record.length = kSTUNAddrImageBytes;
  record.family = kSTUNFamilyIPv4;
  results->push_back(record);
  return true;
}

// Installs the loopback lookup on the global resolver for the whole test binary.
class LoopbackDNS : public ::testing::Environment {
 public:
  void SetUp() override { CDNSResolver::SetGlobalLookup(LoopbackOnlyLookup); }
};

class Relay {
 public:
  Relay(const std::string& host, std::vector<std::string> extraArgs) : host_(host) {
    std::vector<std::string> args = {"--host", host};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    peer_.reset(new kttest::PythonPeer("tools/peers/relay/relay.py", args));
    port_ = peer_->Started() ? std::atoi(peer_->FirstLine().c_str()) : 0;
  }
  bool Started() const { return port_ > 0; }
  int Port() const { return port_; }
  const std::string& Host() const { return host_; }
  std::string ListLine(const std::string& name) const { return name + "," + host_ + "," + std::to_string(port_); }
  STUNAddressRecord Address() const {
    STUNAddressRecord record;
    std::memset(&record, 0, sizeof(record));
    unsigned a, b, c, d;
    std::sscanf(host_.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    STUN_MakeAddrImage(a | (b << 8) | (c << 16) | (d << 24), static_cast<uint16_t>(port_), record.address);
    record.length = kSTUNAddrImageBytes;
    record.family = kSTUNFamilyIPv4;
    return record;
  }
  // What the relay printed: one line per packet it received ("udp 0a 5").
  std::string Log() { return peer_->Stop(); }

 private:
  std::string host_;
  int port_ = 0;
  std::unique_ptr<kttest::PythonPeer> peer_;
};

class ProgressLog : public CConnectionListener {
 public:
  void OnProgressText(const CKTString& text, int) override {
    CKTString copy(text);
    lines.push_back(copy.GetNarrow());
  }
  int Count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
  }
  std::vector<std::string> lines;
};

// Collects log lines for the length of a test.
class LogCapture : public kttest::ReportCapture {
 public:
  bool Contains(const std::string& text) const { return LogContains(text); }
};

}  // namespace relaytest
