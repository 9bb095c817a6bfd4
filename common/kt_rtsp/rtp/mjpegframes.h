#pragma once
// CMJPEGFrames: the camera view's packet-to-frame steps for MJPEG over RTP (RFC 2435).
// Scan data of one picture is gathered behind a rebuilt JFIF header; a frame is finished
// at its packet with the RTP marker bit, or (when that packet was lost) when the first
// packet (fragment offset 0) of the next one arrives, and handed to the sink unless it is
// empty or broken.
#include <cstdint>
#include <functional>
#include <memory>

#include "inputreports.h"

class CMJPEGFrames {
 public:
  static constexpr int kFrameBytes = 256000;
  static constexpr int kJPEGPayloadType = 26;

  // Receives each finished picture (header + scan data); the bytes stay valid until the
  // sink returns.
  using FrameSink = std::function<void(const unsigned char* bytes, int length)>;

  enum InputFault {
    kFaultShortPacket = 0,
    kFaultHeaderPastPacket,
    kFaultShortPayload,
    kFaultUnknownType,
    kFaultBadTables,
    kFaultFrameTooLarge,
  };

  explicit CMJPEGFrames(FrameSink sink);
  CMJPEGFrames(const CMJPEGFrames&) = delete;
  CMJPEGFrames& operator=(const CMJPEGFrames&) = delete;

  void AddPacket(const unsigned char* bytes, int length);

  // Counters for the tests and the view's statistics.
  int FramesHandedOut() const { return framesHandedOut_; }
  int FramesBroken() const { return framesBroken_; }
  const CInputReports& Reports() const { return reports_; }

 private:
  enum FrameState { kNoFrame, kBuilding, kBroken };
  void Break();
  void Fault(InputFault kind, int line, const char* text, bool breaksFrame);
  void FinishFrame();
  // Reads the in-band table header at `p` (`available` bytes); answers the bytes it took,
  // or -1 when the tables cannot be used.
  int ReadTables(const unsigned char* p, int available, unsigned char* luma,
                 unsigned char* chroma);

  FrameSink sink_;
  std::unique_ptr<unsigned char[]> frame_;
  int frameLength_ = 0;
  int headerLength_ = 0;
  FrameState state_ = kNoFrame;
  bool hasLastSequence_ = false;
  uint16_t lastSequence_ = 0;
  int framesHandedOut_ = 0;
  int framesBroken_ = 0;
  CInputReports reports_;
};
