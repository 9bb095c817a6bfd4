/*
 * Finds start codes, classifies NAL units and turns raw parameter sets into holders that keep the
 * bytes behind a start code of the requested length. The SPS constructor copies its input, then
 * Parse strips the emulation-prevention bytes and reads the fields strictly in stream order,
 * publishing size and crop only after its checks have passed. Reads past the end give zeros and
 * keep counting, so a cut set is noticed once, after the last field. The avcC functions share one
 * byte reader whose position carries over, so the SPS must be read before the PPS.
 */
#include "h264_sps.h"

#include <cstring>

#include <new>

#include "ktreport.h"

int GetStartCodeLength(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr) return 0;
  if (length >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1) return 4;
  if (length >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) return 3;
  return 0;
}

size_t FindStartCode(const uint8_t* bytes, size_t length) {
  // A code filling the last three bytes has no header byte behind it and is not reported: with
  // length 4 only position 0 is tried.
  if (bytes == nullptr || length < 4) return length;
  // The 01 of a code at i sits at i + 2 (i < length - 3); memchr skips the slice data to the
  // next 01 far faster than a byte loop, and a decoder scans every byte of every picture.
  const uint8_t* end = bytes + length - 1;
  for (const uint8_t* p = bytes + 2; p < end;) {
    const auto* one = static_cast<const uint8_t*>(std::memchr(p, 1, static_cast<size_t>(end - p)));
    if (one == nullptr) break;
    // The search starts at bytes + 2, so both look-backs stay inside the buffer. For 00 00 00 01
    // the answer is 1, not 0: the extra leading zero is left to whatever precedes the code.
    if (one[-1] == 0 && one[-2] == 0) return static_cast<size_t>(one - 2 - bytes);
    p = one + 1;
  }
  return length;
}

int NalTypeOf(uint8_t headerByte, int kind) {
  // H.264 byte 0x67 gives 0x67 & 0x1F = 7, an SPS; H.265 byte 0x42 gives 0x42 >> 1 = 33, also an
  // SPS.
  return kind == 9 ? (headerByte >> 1) & 0x3F : headerByte & 0x1F;
}

bool IsVPS(int type, int kind) { return kind == 9 && type == 32; }
bool IsSPS(int type, int kind) { return kind == 9 ? type == 33 : type == 7; }
bool IsPPS(int type, int kind) { return kind == 9 ? type == 34 : type == 8; }
bool IsKeyFrame(int type, int kind) {
  return type == 5 || (kind == 9 && (type == 19 || type == 20));
}

// ---- CH264BitReader --------------------------------------------------------------------------

uint32_t CH264BitReader::Bit() {
  // Position counts bits: position 10 is byte 1, shifted right by 5.
  const size_t byte = m_position >> 3;
  uint32_t bit = 0;
  if (byte < m_length) bit = (m_bytes[byte] >> (7 - (m_position & 7))) & 1u;
  // The position moves on even past the end; PastEnd relies on that to detect a cut input.
  ++m_position;
  return bit;
}

uint32_t CH264BitReader::Bits(int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 1) | Bit();
  return value;
}

uint32_t CH264BitReader::UE() {
  int zeros = 0;
  while (Bit() == 0) {
    // Past the end Bit gives 0 forever, so this ends the count. The overflow flag stays clear and
    // the caller learns of it from PastEnd.
    if (m_position > m_length * 8) return 0;
    ++zeros;
    if (zeros >= 32) {
      m_overflow = true;
      return 0;
    }
  }
  if (zeros == 0) return 0;
  // The loop has already consumed the leading 1. For 00101, zeros is 2 and Bits(2) is 1, so (4 |
  // 1) - 1 = 4. At most 31 zeros get here, so the result fits 32 bits.
  const uint64_t value = ((uint64_t{1} << zeros) | Bits(zeros)) - 1;
  return static_cast<uint32_t>(value);
}

int32_t CH264BitReader::SE() {
  const uint32_t k = UE();
  // Odd codes are positive and even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2. The 64-bit sum
  // keeps k + 1 from wrapping.
  const int64_t magnitude = (int64_t{k} + 1) / 2;
  return static_cast<int32_t>((k & 1) != 0 ? magnitude : -magnitude);
}

// ---- CH264_SPS -------------------------------------------------------------------------------

namespace {

// Only these profiles carry the chroma, bit depth and scaling fields. A wrong answer here would
// shift every field read afterwards, the picture size included.
bool HasChromaFields(uint32_t profile) {
  switch (profile) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128:
    case 134: case 135: case 138: case 139: case 244:
      return true;
    default:
      return false;
  }
}

// Reads one scaling list; false when a delta lies outside -128..127.
bool SkipScalingList(CH264BitReader& reader, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int32_t delta = reader.SE();
      if (delta < -128 || delta > 127) return false;
      // Adding 256 keeps the sum positive before the modulo. A result of 0 ends the deltas: from
      // last = 8, a delta of -8 gives 0, and the remaining entries read no more bits.
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

std::vector<uint8_t> BehindStartCode(const uint8_t* bytes, size_t length, int skip,
                                     int startCodeLength) {
  std::vector<uint8_t> data;
  if (startCodeLength == 4) data.push_back(0);
  data.insert(data.end(), {0, 0, 1});
  data.insert(data.end(), bytes + skip, bytes + length);
  return data;
}

}  // namespace

CH264_SPS::CH264_SPS(const uint8_t* bytes, size_t length, int startCodeLength, int kind)
    : m_startCodeLength(startCodeLength == 4 ? 4 : 3) {
  (void)kind;  // the size is read as H.264's for every kind
  // The :: is needed because the member GetStartCodeLength() hides the free function.
  const int skip = ::GetStartCodeLength(bytes, length);
  if (skip == 0) return;
  m_data = BehindStartCode(bytes, length, skip, m_startCodeLength);
  m_bitPosition = static_cast<size_t>(m_startCodeLength) * 8;
  Parse();
}

void CH264_SPS::Parse() {
  // The fields are read from the payload without its emulation-prevention bytes
  // (00 00 03 -> 00 00).
  std::vector<uint8_t> payload;
  payload.reserve(m_data.size());
  int zeros = 0;
  for (size_t i = m_bitPosition / 8; i < m_data.size(); ++i) {
    const uint8_t byte = m_data[i];
    // The count restarts after a dropped 03, so 00 00 03 00 00 03 loses both 03 bytes.
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    payload.push_back(byte);
  }
  CH264BitReader reader(payload.data(), payload.size(), 0);
  H264SPSFields& f = m_fields;
  reader.Bits(8);  // forbidden bit, nal_ref_idc, nal_unit_type
  f.profileIdc = reader.Bits(8);
  f.constraintFlags = reader.Bits(8);
  f.levelIdc = reader.Bits(8);
  f.spsId = reader.UE();
  // Collects range failures, so that loops and later fields depending on a bad value are skipped
  // and the set is refused at one place below.
  bool sane = f.spsId <= 31;
  if (HasChromaFields(f.profileIdc)) {
    f.chromaFormatIdc = reader.UE();
    if (f.chromaFormatIdc > 3) sane = false;
    if (f.chromaFormatIdc == 3) f.separateColourPlane = reader.Bit();
    f.bitDepthLumaMinus8 = reader.UE();
    f.bitDepthChromaMinus8 = reader.UE();
    f.transformBypass = reader.Bit();
    f.scalingMatrixPresent = reader.Bit();
    if (sane && f.scalingMatrixPresent != 0) {
      // Chroma format 3 has twelve lists, the others eight; the first six hold 16 entries and the
      // rest 64.
      const int lists = f.chromaFormatIdc == 3 ? 12 : 8;
      for (int i = 0; i < lists && sane; ++i) {
        if (reader.Bit() != 0) {
          f.scalingListPresentMask |= 1u << i;
          sane = SkipScalingList(reader, i < 6 ? 16 : 64);
        }
      }
    }
  }
  f.log2MaxFrameNumMinus4 = reader.UE();
  // Type 2 has no fields of its own and falls through all the branches.
  f.pocType = reader.UE();
  if (f.pocType == 0) {
    f.log2MaxPocLsbMinus4 = reader.UE();
  } else if (f.pocType == 1) {
    f.deltaPicOrderAlwaysZero = reader.Bit();
    f.offsetForNonRefPic = reader.SE();
    f.offsetForTopToBottomField = reader.SE();
    f.refFramesInPocCycle = reader.UE();
    // The standard allows at most 255 entries.
    if (f.refFramesInPocCycle > 255) {
      sane = false;
    } else {
      for (uint32_t i = 0; i < f.refFramesInPocCycle; ++i) f.offsetForRefFrame.push_back(reader.SE());
    }
  } else if (f.pocType > 2) {
    sane = false;
  }
  if (sane) {
    f.maxNumRefFrames = reader.UE();
    f.gapsInFrameNumAllowed = reader.Bit();
    f.widthInMbsMinus1 = reader.UE();
    f.heightInMapUnitsMinus1 = reader.UE();
    f.frameMbsOnly = reader.Bit();
    if (f.frameMbsOnly == 0) f.mbAdaptiveFrameField = reader.Bit();
    f.direct8x8Inference = reader.Bit();
    f.frameCropping = reader.Bit();
    if (f.frameCropping != 0) {
      for (uint32_t& offset : f.cropOffsets) offset = reader.UE();
    }
  }
  // Sizes past 16384 pixels a side cannot come from a real stream and would overflow.
  if (!sane || reader.Overflowed() || reader.PastEnd() || f.widthInMbsMinus1 >= 1024 ||
      f.heightInMapUnitsMinus1 >= 1024) {
    // Size, crop and IsValid keep their defaults, while the raw bytes and the fields read so far
    // remain accessible.
    LogError("H264 SPS: unusable parameter set (%d bytes)", static_cast<int>(payload.size()));
    return;
  }
  const int64_t width = (int64_t{f.widthInMbsMinus1} + 1) * 16;
  // Without frameMbsOnly a map unit covers two macroblock rows: 68 units with the flag, or 34
  // without it, both give 1088.
  const int64_t height = (2 - int64_t{f.frameMbsOnly}) * (int64_t{f.heightInMapUnitsMinus1} + 1) * 16;
  for (int i = 0; i < 4; ++i) {
    if (f.cropOffsets[i] > 16384) {
      LogError("H264 SPS: crop offset %u refused", f.cropOffsets[i]);
      return;
    }
  }
  m_width = static_cast<int>(width);
  m_height = static_cast<int>(height);
  // A coded bottom offset of 4 is stored as 8. Width and height stay uncropped, so 1088 is not
  // reduced to 1080 here.
  for (int i = 0; i < 4; ++i) m_crop[i] = static_cast<int>(f.cropOffsets[i]) * 2;
  m_valid = true;
}

// ---- CH264_PPS -------------------------------------------------------------------------------

CH264_PPS::CH264_PPS(const uint8_t* bytes, size_t length, int startCodeLength)
    : m_startCodeLength(startCodeLength == 4 ? 4 : 3) {
  if (bytes == nullptr) return;
  const int skip = ::GetStartCodeLength(bytes, length);
  // Unlike the SPS holder, input without a start code is kept whole, since skip is then 0.
  m_data = BehindStartCode(bytes, length, skip, m_startCodeLength);
}

// ---- avcC ------------------------------------------------------------------------------------

namespace h264 {

uint8_t CByteReader::Byte() {
  if (m_bytes == nullptr || m_position >= m_length) {
    ++m_position;
    return 0;
  }
  return m_bytes[m_position++];
}

uint16_t CByteReader::Word16BE() {
  // The high byte is read in its own statement because the order of two Byte() calls within one
  // expression is not fixed.
  const uint16_t high = Byte();
  return static_cast<uint16_t>((high << 8) | Byte());
}

}  // namespace h264

namespace {
std::vector<uint8_t> ReadUnit(h264::CByteReader& reader) {
  size_t length = reader.Word16BE();
  if (length > 256) length = 256;
  std::vector<uint8_t> unit = {0, 0, 1};
  // A record that ends early pads the unit with zeros up to its length.
  for (size_t i = 0; i < length; ++i) unit.push_back(reader.Byte());
  return unit;
}
}  // namespace

CH264_SPS* ReadSPSFromAvcC(h264::CByteReader& reader) {
  for (int i = 0; i < 6; ++i) reader.Byte();  // version, profile, compatibility, level, length size, SPS count
  const std::vector<uint8_t> unit = ReadUnit(reader);
  // ReadUnit supplies the start code that the constructor demands. An unusable SPS still yields an
  // object, with IsValid false; null means the object could not be allocated.
  return new (std::nothrow) CH264_SPS(unit.data(), unit.size(), 3, 2);
}

CH264_PPS* ReadPPSFromAvcC(h264::CByteReader& reader) {
  reader.Byte();  // PPS count
  const std::vector<uint8_t> unit = ReadUnit(reader);
  return new (std::nothrow) CH264_PPS(unit.data(), unit.size(), 3);
}
