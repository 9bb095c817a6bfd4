#pragma once
// H.264/H.265 parameter sets and Annex-B helpers: start codes, NAL classes by codec kind,
// the holders CH264_SPS (with the picture size read from an H.264 sequence parameter set)
// and CH264_PPS, their readers from an AVC decoder configuration record (avcC), and the
// bit reader they use. Every reader stops at the end of its input: bits and bytes past it
// read as 0.
#include <cstddef>
#include <cstdint>
#include <vector>

// 4 for 00 00 00 01, 3 for 00 00 01, else 0.
int GetStartCodeLength(const uint8_t* bytes, size_t length);
// First position i below length - 3 where 00 00 01 begins; length when there is none.
size_t FindStartCode(const uint8_t* bytes, size_t length);

// NAL classes: kind 2 (H.264) SPS 7, PPS 8, no VPS; kind 9 (H.265) VPS 32, SPS 33, PPS 34.
int NalTypeOf(uint8_t headerByte, int kind);
bool IsVPS(int type, int kind);
bool IsSPS(int type, int kind);
bool IsPPS(int type, int kind);
// Key-frame slices: 5 for every kind, 19 and 20 for kind 9.
bool IsKeyFrame(int type, int kind);

// Bits most significant first; a bit past the end reads as 0.
class CH264BitReader {
 public:
  CH264BitReader(const uint8_t* bytes, size_t length, size_t bitPosition = 0)
      : m_bytes(bytes), m_length(length), m_position(bitPosition) {}
  uint32_t Bit();
  uint32_t Bits(int count);  // count 0..32
  // Exp-Golomb: 0 when the data ends while counting. Codes with 32 or more leading zeros
  // cannot be a valid 32-bit value: they answer 0 and set the overflow flag.
  uint32_t UE();
  int32_t SE();
  bool Overflowed() const { return m_overflow; }
  bool PastEnd() const { return m_position > m_length * 8; }
  size_t Position() const { return m_position; }

 private:
  const uint8_t* m_bytes;
  size_t m_length;
  size_t m_position;
  bool m_overflow = false;
};

// The sequence parameter set fields read up to the frame cropping fields.
struct H264SPSFields {
  uint32_t profileIdc = 0;
  uint32_t constraintFlags = 0;  // the eight bits after profile_idc
  uint32_t levelIdc = 0;
  uint32_t spsId = 0;
  uint32_t chromaFormatIdc = 1;
  uint32_t separateColourPlane = 0;
  uint32_t bitDepthLumaMinus8 = 0;
  uint32_t bitDepthChromaMinus8 = 0;
  uint32_t transformBypass = 0;
  uint32_t scalingMatrixPresent = 0;
  uint32_t scalingListPresentMask = 0;  // bit i: list i present
  uint32_t log2MaxFrameNumMinus4 = 0;
  uint32_t pocType = 0;
  uint32_t log2MaxPocLsbMinus4 = 0;
  uint32_t deltaPicOrderAlwaysZero = 0;
  int32_t offsetForNonRefPic = 0;
  int32_t offsetForTopToBottomField = 0;
  uint32_t refFramesInPocCycle = 0;
  std::vector<int32_t> offsetForRefFrame;
  uint32_t maxNumRefFrames = 0;
  uint32_t gapsInFrameNumAllowed = 0;
  uint32_t widthInMbsMinus1 = 0;
  uint32_t heightInMapUnitsMinus1 = 0;
  uint32_t frameMbsOnly = 0;
  uint32_t mbAdaptiveFrameField = 0;
  uint32_t direct8x8Inference = 0;
  uint32_t frameCropping = 0;
  uint32_t cropOffsets[4] = {};  // left, right, top, bottom as coded
};

class CH264_SPS {
 public:
  // The input must begin with a start code (otherwise the holder stays empty); the rest is
  // kept behind a new start code of `startCodeLength` (3 or 4) and parsed as an H.264 SPS.
  CH264_SPS(const uint8_t* bytes, size_t length, int startCodeLength, int kind);
  CH264_SPS(const CH264_SPS&) = delete;
  CH264_SPS& operator=(const CH264_SPS&) = delete;

  const uint8_t* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }
  size_t GetLength() const { return m_data.size(); }
  int GetStartCodeLength() const { return m_startCodeLength; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  // Crops as stored: twice the coded offsets.
  int GetCropLeft() const { return m_crop[0]; }
  int GetCropRight() const { return m_crop[1]; }
  int GetCropTop() const { return m_crop[2]; }
  int GetCropBottom() const { return m_crop[3]; }
  // False when the set was cut short or held values no stream may carry; size and crop are
  // then 0.
  bool IsValid() const { return m_valid; }
  const H264SPSFields& Fields() const { return m_fields; }

 private:
  void Parse();

  std::vector<uint8_t> m_data;
  size_t m_bitPosition = 0;
  int m_width = 0;
  int m_height = 0;
  int m_crop[4] = {};
  int m_startCodeLength = 0;
  bool m_valid = false;
  H264SPSFields m_fields;
};

class CH264_PPS {
 public:
  // A start code at the head of the input is skipped; the rest is kept behind a new start
  // code of `startCodeLength` (3 or 4).
  CH264_PPS(const uint8_t* bytes, size_t length, int startCodeLength);
  CH264_PPS(const CH264_PPS&) = delete;
  CH264_PPS& operator=(const CH264_PPS&) = delete;
  const uint8_t* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }
  size_t GetLength() const { return m_data.size(); }
  int GetStartCodeLength() const { return m_startCodeLength; }

 private:
  std::vector<uint8_t> m_data;
  int m_startCodeLength = 0;
};

namespace h264 {

// Bytes from (bytes, length); reads past the end give 0.
class CByteReader {
 public:
  CByteReader(const uint8_t* bytes, size_t length) : m_bytes(bytes), m_length(length) {}
  uint8_t Byte();
  uint16_t Word16BE();
  size_t Remaining() const { return m_position < m_length ? m_length - m_position : 0; }

 private:
  const uint8_t* m_bytes;
  size_t m_length;
  size_t m_position = 0;
};

}  // namespace h264

// The first SPS of an avcC record (at most 256 bytes), behind 00 00 01; caller owns it.
CH264_SPS* ReadSPSFromAvcC(h264::CByteReader& reader);
// Called next on the same reader: the first PPS, behind 00 00 01.
CH264_PPS* ReadPPSFromAvcC(h264::CByteReader& reader);
