// The plainest start to compare the viewer's with: a program linking only the window and
// GL layer opens the same window, clears it once, swaps, and writes the monotonic time of
// that swap (int64 ns) to the descriptor named by its argument.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "bare_window.h"
#include "bench_clock.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = std::atoi(argv[1]);
  auto window = benchsupport::OpenBareWindowFirstFrame();
  if (window == nullptr) return 1;
  const int64_t ns = benchsupport::MonotonicNs();
  ssize_t ignored = write(fd, &ns, sizeof(ns));
  (void)ignored;
  close(fd);
  return 0;
}
