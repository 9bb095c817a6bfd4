/*
 * Keeps one bit per report kind and drops repeats before they reach the log or the controller.
 */
#include "inputreports.h"

#include "ktreport.h"

void CInputReports::Report(int kind, const char* sourcePath, int line, const char* text,
                           bool assertion) {
  const uint64_t bit = uint64_t{1} << (kind & 63);
  if (reported_ & bit) {
    return;
  }
  reported_ |= bit;
  if (assertion) {
    ReportAssertion(sourcePath, line, 1);
  }
  LogError("%s", text);
}
