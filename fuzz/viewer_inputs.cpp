// The viewer's own inputs from outside: its command line (any bytes, rebuilt from arguments
// and parsed) and its saved window placement file. Invariants: the parse never reads past
// the first 1024 characters, window sides stay in 1..16384, wiping touches only the
// arguments, and a loaded placement keeps 100 x 100 pixels on the screens.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_scratch_folder.h"
#include "viewer_cmdline.h"
#include "window_placement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzsupport::ScratchFolder scratch("kt_fuzz_viewer");
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    // Arguments split at NUL bytes, as the shell hands them over.
    std::vector<std::string> args = {"viewer"};
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\0') {
        args.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());
    const RebuiltCommandLine line = RebuildCommandLine(argc, argv.data());
    if (line.text.size() > kCommandLineLimit) abort();
    const CommandLineOptions options = ParseCommandLine(line.text);
    for (const auto& span : options.secretSpans) {
      if (span.first + span.second > line.text.size()) abort();
    }
    WipeSecretArguments(line, options, argc, argv.data());
    const WindowRect rect = ComputeWindowRect(options, 1 + data[0], 600);
    if (rect.width < 1 || rect.width > kMaxWindowSide || rect.height < 1 ||
        rect.height > kMaxWindowSide) {
      abort();
    }
    if (ParseCommandLine(std::string(2000, 'x') + text).startupFlags != 0) abort();
  } else {
    const std::string path = WindowPlacementPath(scratch.Path(), "VIEWER.placement");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    const ScreenBounds screens{-640, 0, 3200, 1080};
    WindowPlacement placement;
    if (LoadWindowPlacement(path, screens, &placement)) {
      if (placement.length != 44 || placement.IsMinimizedState()) abort();
      const int64_t width = int64_t{placement.right} - placement.left;
      const int64_t height = int64_t{placement.bottom} - placement.top;
      if (width < 100 || height < 100) abort();
      if (placement.left > screens.x + screens.width - 100 || placement.right < screens.x + 100) {
        abort();
      }
      if (placement.top > screens.y + screens.height - 100 || placement.bottom < screens.y + 100) {
        abort();
      }
    }
  }
  return 0;
}
