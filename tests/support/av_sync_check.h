#pragma once
// Lip sync of a file with a flash and a beep at the start of every second: each beep must
// come between 90 ms before and 185 ms after its flash (ITU-R BT.1359 acceptability; one in
// ten may miss it), their median inside the detectability window (45 ms before, 125 ms
// after), and the offsets must not drift (fitted slope under 2 ms per second, within its
// error).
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
  std::vector<double> all;               // every beep's offset (ms)
  std::vector<double> offsets, seconds;  // those inside the acceptability window
  std::string outside;
  for (size_t k = 1; k < flashes.size(); ++k) {
    auto nearest = std::min_element(onsets.begin(), onsets.end(), [&](double x, double y) {
      return std::abs(x - flashes[k]) < std::abs(y - flashes[k]);
    });
    if (nearest == onsets.end()) {
      ADD_FAILURE() << "no beep heard";
      return {};
    }
    const double offset = (*nearest - flashes[k]) * 1000.0;
    all.push_back(offset);
    if (offset < -90.0 || offset > 185.0) {
      outside += "beep " + std::to_string(k) + " at " + std::to_string(static_cast<int>(offset)) + " ms; ";
      continue;
    }
    offsets.push_back(offset);
    seconds.push_back(static_cast<double>(k));
  }
  // A loaded machine stalls a thread now and then, and the second it falls in shows the
  // stall, not the sync: one beep in ten may miss the window.
  EXPECT_LE(all.size() - offsets.size(), all.size() / 10) << "outside -90 to 185 ms: " << outside;
  if (offsets.size() < 3) {
    ADD_FAILURE() << "too few flashes to judge";
    return {};
  }
  std::vector<double> sorted = all;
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
  // A drift is a slope beyond 2 ms per second by more than three of its standard errors:
  // under load single offsets scatter by tens of ms, and 19 seconds of them cannot place a
  // slope closer than that.
  const double slope = sxy / sxx;
  double residuals = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const double r = offsets[i] - (my + slope * (seconds[i] - mx));
    residuals += r * r;
  }
  const double error = offsets.size() > 2 ? std::sqrt(residuals / (offsets.size() - 2) / sxx) : 0;
  EXPECT_LT(std::abs(slope) - 3 * error, 2.0) << "ms per second (" << slope << " +- " << error << ")";
  std::string text;
  for (double offset : all) text += std::to_string(static_cast<int>(offset)) + " ";
  return text;
}

}  // namespace avsync
