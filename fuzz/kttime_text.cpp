// Time texts and 16-byte time records from files and messages: no input may crash the
// conversions or leave the milliseconds outside 0-999.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kttime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= kTimeRecordSize) {
    for (int local = 0; local <= 1; ++local) {
      CKTTime time(0);
      time.ReadFileRecord(data, local);
      if (time.GetMilliseconds() < 0 || time.GetMilliseconds() > 999) std::abort();
      uint8_t record[kTimeRecordSize];
      time.WriteFileRecord(record);
      time.AddMonths(static_cast<int8_t>(data[0]));
      time.SetNthWeekday(data[1] % 7, static_cast<int8_t>(data[2]));
    }
    int64_t seconds = 0;
    SystemTimeToUnix(DecodeSystemTime(data), &seconds);
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  CKTTime parsed = FromISOText(text.c_str());
  if (parsed.GetMilliseconds() != 0) std::abort();
  parsed.GetDayKey();
  return 0;
}
