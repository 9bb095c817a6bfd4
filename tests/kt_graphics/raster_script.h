#pragma once
// Runs the drawing scripts of tools/oracles/raster_oracle.py on CKTDibDC, so that one script
// drives both the surface and its independent Python model (see that file for the ops).
#include <map>
#include <string>

namespace rastertest {

// Name of each "emit" -> hex of the W x H target (rows top-down, little-endian words).
using Emits = std::map<std::string, std::string>;

Emits RunOnSurface(const std::string& script);
// `oracle` is the script under tools/ that models the ops; empty map when it fails.
Emits RunOnOracle(const std::string& oracle, const std::string& script);

// "" when equal, else the first differing pixel of a W-wide picture as text.
std::string FirstDifference(const std::string& ours, const std::string& theirs, int width);

// Width of the target surface of a script's first "surface" line.
int FirstSurfaceWidth(const std::string& script);

}  // namespace rastertest
