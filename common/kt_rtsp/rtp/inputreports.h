#pragma once
// Reports caused by a peer's packets go out at most once per kind for the life of the
// owning object (one session run), so a camera cannot turn its packets into a stream of
// controller messages or log lines.
#include <cstdint>

class CInputReports {
 public:
  // Sends the assertion report (when `assertion`) and logs `text`, unless this kind has
  // already been reported. Kinds are 0..63.
  void Report(int kind, const char* sourcePath, int line, const char* text, bool assertion = true);
  bool WasReported(int kind) const { return (reported_ >> kind) & 1; }

 private:
  uint64_t reported_ = 0;
};
