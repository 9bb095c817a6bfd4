#pragma once
// Helpers of the video decoder tests: running the media tools of Debian (ffmpeg, cjpeg,
// djpeg, convert) without a shell, reading their files, cutting Annex-B streams into NAL
// units and access units, and reading planes out of raw frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace videotest {

using Bytes = std::vector<uint8_t>;

// Runs argv to its end (stdout and stderr to `output` when given); answers the exit code.
int Run(std::vector<std::string> argv, std::string* output = nullptr);
// Runs argv and fails the test with its output when it does not exit with 0.
::testing::AssertionResult RunOk(const std::vector<std::string>& argv);
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

// NAL units with their start codes (a four-byte start code keeps its leading zero).
struct Unit {
  size_t offset;
  size_t length;
  int type;
};
std::vector<Unit> SplitUnits(const Bytes& stream, int kind);
// Access units of single-slice pictures: a new one begins at any unit that follows a
// slice unit.
std::vector<Bytes> SplitAccessUnits(const Bytes& stream, int kind);

// One 4:2:0 (or other) raw picture out of a file of back-to-back pictures.
struct Planes {
  int width = 0;
  int height = 0;
  int chromaWidth = 0;
  int chromaHeight = 0;
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
};
// Frame `index` of a raw file with the given plane sizes; false when the file is too short.
bool RawFrame(const Bytes& raw, int index, int width, int height, int chromaWidth,
              int chromaHeight, Planes* planes);
size_t RawFrameBytes(int width, int height, int chromaWidth, int chromaHeight);

// A PPM (P6) or PGM (P5) read into its size, channels and rows; false when it is neither.
struct PNM {
  int width = 0;
  int height = 0;
  int channels = 0;
  Bytes pixels;
};
bool ReadPNM(const std::string& path, PNM* out);

// The packets of an Ogg file as ffprobe's hex dumps show them (-show_packets -show_data).
std::vector<Bytes> OggPackets(const std::string& path);

}  // namespace videotest
