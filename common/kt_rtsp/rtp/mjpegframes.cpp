/*
 * Builds one JPEG at a time in frame_ and passes it to the sink from within AddPacket. A first
 * fragment (offset 0) writes the header and opens the frame, later ones are copied behind it by
 * their offset, and FinishFrame closes it. A sequence gap or a bad packet makes Break mark the
 * open frame, whose remaining fragments are then ignored until the next first fragment.
 */
#include "mjpegframes.h"

#include <cstring>

#include "jpegheader.h"
#include "ktreport.h"
#include "rtpheader.h"

CMJPEGFrames::CMJPEGFrames(FrameSink sink)
    : sink_(std::move(sink)), frame_(new unsigned char[kFrameBytes]) {}

// Counts a frame once: after the state has left kBuilding, further damage to the same frame
// changes nothing.
void CMJPEGFrames::Break() {
  if (state_ == kBuilding) {
    ++framesBroken_;
    state_ = kBroken;
  }
}

void CMJPEGFrames::Fault(InputFault kind, int line, const char* text, bool breaksFrame) {
  reports_.Report(kind, __FILE__, line, text, false);
  if (breaksFrame) {
    Break();
  }
}

void CMJPEGFrames::FinishFrame() {
  // A frame that holds only its header is dropped without being counted as handed out or broken.
  if (state_ == kBuilding && frameLength_ > headerLength_) {
    ++framesHandedOut_;
    if (sink_) {
      sink_(frame_.get(), frameLength_);
    }
  }
  state_ = kNoFrame;
  frameLength_ = 0;
}

void CMJPEGFrames::AddPacket(const unsigned char* bytes, int length) {
  RTPHeader header;
  const RTPHeaderResult result = ReadRTPHeader(bytes, length, &header);
  if (result == kRTPHeaderShort || result == kRTPHeaderBadVersion || result == kRTPHeaderRTCP) {
    Fault(kFaultShortPacket, __LINE__, "WARN: MJPEG packet that is not RTP dropped", false);
    return;
  }
  // Sequence numbers compare on the 16-bit circle: 0 follows 65535.
  if (hasLastSequence_ && header.sequence != static_cast<uint16_t>(lastSequence_ + 1)) {
    Break();
  }
  lastSequence_ = header.sequence;
  hasLastSequence_ = true;
  if (result != kRTPHeaderOk) {
    Fault(kFaultHeaderPastPacket, __LINE__, "WARN: MJPEG packet header reaches past its end",
          true);
    return;
  }
  // Other payload types end here, after their number was recorded, so they do not look like a gap
  // in the picture.
  if (header.payloadType != kJPEGPayloadType) {
    return;
  }
  const unsigned char* p = bytes + header.payloadOffset;
  int left = header.payloadLength;
  if (left < 8) {
    Fault(kFaultShortPayload, __LINE__, "WARN: MJPEG payload shorter than its header", true);
    return;
  }
  const uint32_t fragmentOffset = (static_cast<uint32_t>(p[1]) << 16) | (p[2] << 8) | p[3];
  int type = p[4];
  const int q = p[5];
  const int widthUnits = p[6] == 0 ? 255 : p[6];
  const int heightUnits = p[7];
  p += 8;
  left -= 8;
  if (type != 0 && type != 1 && type != 64 && type != 65) {
    DebugOutput(u"Unrecognized packet type");
    Break();
    return;
  }
  int restartInterval = 0;
  if (type >= 64) {
    if (left < 4) {
      Fault(kFaultShortPayload, __LINE__, "WARN: MJPEG payload shorter than its header", true);
      return;
    }
    // Types 64 and 65 become 0 and 1; the interval is the first half of the 4-byte restart header.
    type &= 0x3F;
    restartInterval = GetU16BE(p);
    p += 4;
    left -= 4;
  }

  if (fragmentOffset == 0) {
    FinishFrame();
    unsigned char luma[64];
    unsigned char chroma[64];
    if (q < 128) {
      MakeJPEGQuantTables(q, luma, chroma);
    } else {
      // On failure the state stays at kNoFrame, set by FinishFrame above, so the picture's later
      // fragments are skipped.
      const int used = ReadTables(p, left, luma, chroma);
      if (used < 0) {
        Fault(kFaultBadTables, __LINE__, "WARN: MJPEG quantisation tables unusable", false);
        return;
      }
      p += used;
      left -= used;
    }
    headerLength_ = BuildJPEGHeader(frame_.get(), type, widthUnits, heightUnits, luma, chroma,
                                    restartInterval);
    frameLength_ = headerLength_;
    state_ = kBuilding;
  } else if (state_ != kBuilding) {
    // Joined mid-frame, or the frame already broke: wait for the next first packet.
    return;
  }

  // The 24-bit offset counts scan data only and can reach 16777215, far past the buffer, so the
  // end is checked before the copy.
  if (static_cast<int64_t>(headerLength_) + fragmentOffset + left > kFrameBytes) {
    Fault(kFaultFrameTooLarge, __LINE__, "WARN: MJPEG frame over 256000 bytes dropped", true);
    return;
  }
  std::memcpy(frame_.get() + headerLength_ + fragmentOffset, p, static_cast<size_t>(left));
  frameLength_ += left;
  // The marker bit closes the picture (RFC 2435): it goes out now, not a frame later.
  if (header.marker) FinishFrame();
}

// The answer includes the 4-byte table header: a tables length of 64 gives 68, and 192 gives 196
// with the last 64 bytes skipped. Other lengths below 128, 0 included, are refused.
int CMJPEGFrames::ReadTables(const unsigned char* p, int available, unsigned char* luma,
                             unsigned char* chroma) {
  if (available < 4) {
    return -1;
  }
  const int precision = p[1];
  const int tablesLength = GetU16BE(p + 2);
  if (tablesLength > available - 4) {
    return -1;
  }
  const unsigned char* tables = p + 4;
  if (precision & 0x03) {
    // 16-bit tables do not fit the 8-bit DQT segments of the rebuilt header.
    return -1;
  }
  if (tablesLength == 64) {
    // One table for luma and chroma, as ffmpeg sends it.
    std::memcpy(luma, tables, 64);
    std::memcpy(chroma, tables, 64);
  } else if (tablesLength >= 128) {
    std::memcpy(luma, tables, 64);
    std::memcpy(chroma, tables + 64, 64);
  } else {
    return -1;
  }
  return 4 + tablesLength;
}
