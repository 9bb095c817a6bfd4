#pragma once
// Lip sync of a file with a flash and a beep at the start of every second: each beep must
// come between 90 ms before and 185 ms after its flash (ITU-R BT.1359 acceptability), their
// median inside the detectability window (45 ms before, 125 ms after), and the offsets must
// not drift (fitted slope under 2 ms per second).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace avsync {

// Checks the beep onset nearest each flash from the second one on (the first second has
// no settled clock yet), times in seconds; returns the offsets in ms as text.
inline std::string CheckBeepOffsets(const std::vector<double>& flashes,
                                    const std::vector<double>& onsets) {
  std::vector<double> offsets, seconds;
  for (size_t k = 1; k < flashes.size(); ++k) {
    auto nearest = std::min_element(onsets.begin(), onsets.end(), [&](double x, double y) {
      return std::abs(x - flashes[k]) < std::abs(y - flashes[k]);
    });
    if (nearest == onsets.end()) {
      ADD_FAILURE() << "no beep heard";
      return {};
    }
    const double offset = (*nearest - flashes[k]) * 1000.0;
    EXPECT_GE(offset, -90.0) << "beep " << k << " too early";
    EXPECT_LE(offset, 185.0) << "beep " << k << " too late";
    offsets.push_back(offset);
    seconds.push_back(static_cast<double>(k));
  }
  if (offsets.size() < 2) {
    ADD_FAILURE() << "too few flashes to judge";
    return {};
  }
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  EXPECT_GE(median, -45.0);
  EXPECT_LE(median, 125.0);
  double mx = 0, my = 0;
  for (size_t i = 0; i < offsets.size(); ++i) mx += seconds[i], my += offsets[i];
  mx /= offsets.size();
  my /= offsets.size();
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    sxy += (seconds[i] - mx) * (offsets[i] - my);
    sxx += (seconds[i] - mx) * (seconds[i] - mx);
  }
  EXPECT_LT(std::abs(sxy / sxx), 2.0) << "ms per second";
  std::string text;
  for (double offset : offsets) text += std::to_string(static_cast<int>(offset)) + " ";
  return text;
}

}  // namespace avsync
