// Parameter sets come from cameras (in the stream and in the controller's stream profile):
// the SPS reader and the avcC readers must stay inside their input and give sane sizes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "h264_sps.h"

namespace {
void Check(const CH264_SPS& sps) {
  if (!sps.IsValid()) {
    if (sps.GetWidth() != 0 || sps.GetHeight() != 0) std::abort();
    return;
  }
  if (sps.GetWidth() < 16 || sps.GetWidth() > 16384 || sps.GetWidth() % 16 != 0) std::abort();
  if (sps.GetHeight() < 16 || sps.GetHeight() > 32768 || sps.GetHeight() % 16 != 0) std::abort();
  if (sps.GetCropBottom() < 0 || sps.GetCropLeft() < 0) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as an SPS behind a start code, then as an avcC record.
  std::vector<uint8_t> unit = {0, 0, 0, 1};
  unit.insert(unit.end(), data, data + size);
  CH264_SPS sps(unit.data(), unit.size(), 3, 2);
  Check(sps);
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size > 0 ? size : 1]);
  for (size_t i = 0; i < size; ++i) exact[i] = data[i];
  h264::CByteReader reader(exact.get(), size);
  std::unique_ptr<CH264_SPS> fromRecord(ReadSPSFromAvcC(reader));
  std::unique_ptr<CH264_PPS> pps(ReadPPSFromAvcC(reader));
  if (!fromRecord || !pps) std::abort();
  Check(*fromRecord);
  if (fromRecord->GetLength() > 3 + 256 || pps->GetLength() > 3 + 256) std::abort();
  CH264_PPS plain(exact.get(), size, 4);
  // The start-code search against the plain byte loop it replaced.
  size_t expected = size;
  for (size_t i = 0; size >= 4 && i < size - 3; ++i) {
    if (exact[i] == 0 && exact[i + 1] == 0 && exact[i + 2] == 1) {
      expected = i;
      break;
    }
  }
  if (FindStartCode(exact.get(), size) != expected) std::abort();
  return 0;
}
