#pragma once
// Media files of the media tests, written by ffmpeg once per test binary into a temporary
// folder: lavfi's testsrc2 (320 x 240, 25 fps) and a sine, in the containers asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"
#include "video_tools.h"

namespace mediatest {

// Media of the tests, written once for the whole binary.
class MediaFiles {
 public:
  static MediaFiles& Get() {
    static MediaFiles files;
    return files;
  }
  std::string Path(const std::string& name) const { return dir_.File(name); }
  // Makes `name` from the lavfi inputs and encoder arguments unless it exists.
  ::testing::AssertionResult Make(const std::string& name, const std::vector<std::string>& args) {
    if (std::find(made_.begin(), made_.end(), name) != made_.end()) {
      return ::testing::AssertionSuccess();
    }
    if (auto present = kttest::ProgramAvailable("ffmpeg", "ffmpeg"); !present) return present;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(Path(name));
    auto made = videotest::RunOk(argv);
    if (made) made_.push_back(name);
    return made;
  }

 private:
  kttest::TempDir dir_;
  std::vector<std::string> made_;
};

inline std::vector<std::string> Video(int seconds, const std::string& extra = "") {
  return {"-f", "lavfi", "-i",
          "testsrc2=size=320x240:rate=25" + extra + ",format=yuv420p", "-t",
          std::to_string(seconds)};
}
inline std::vector<std::string> Audio(int seconds) {
  return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
          std::to_string(seconds)};
}
inline std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
inline const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "veryfast", "-bf", "3",
                                        "-g", "12", "-pix_fmt", "yuv420p"};

}  // namespace mediatest
