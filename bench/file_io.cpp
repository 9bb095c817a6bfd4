// Buffered CKTFile against one system call per record, for small typed records of the
// kind the saved-file formats hold (a 32-bit word, a 16-bit word and a byte).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "file_io.h"
#include "ktfile.h"

namespace {

// Measures writing and reading 100,000 seven-byte records, once with a platform call for each
// field and once through CKTFile. WriteRecordsRaw is both the timed body of the raw write
// benchmark and the untimed setup of the three read benchmarks, so all the readers see the same
// bytes. Opening and closing happen inside every timed pass. The benchmarks share one path, and
// each removes the file when it is done.
constexpr int kRecords = 100000;
// The sum of the field sizes, 4 + 2 + 1. It feeds only the reported throughput, so a change to the
// record's fields has to be repeated here.
constexpr int kRecordBytes = 7;

std::string BenchPath() {
  return (std::filesystem::temp_directory_path() / "kt_bench_file_io.bin").string();
}

// Splits the index low byte first, whatever the machine's byte order. Index 70,000 (0x11170)
// becomes 70 11 01 00, then 70 00, then 70. A pass makes 300,000 write calls for 700,000 bytes.
void WriteRecordsRaw(const std::string& path) {
  platform::FileHandle handle = platform::OpenFile(path, platform::FileAccess::kCreateTruncate);
  for (int index = 0; index < kRecords; ++index) {
    uint8_t word[4] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                       static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 24)};
    uint8_t half[2] = {static_cast<uint8_t>(index), 0};
    uint8_t byte = static_cast<uint8_t>(index);
    platform::WriteFile(handle, word, 4);
    platform::WriteFile(handle, half, 2);
    platform::WriteFile(handle, &byte, 1);
  }
  platform::CloseFile(handle);
}

void BM_WriteRaw(benchmark::State& state) {
  std::string path = BenchPath();
  for (auto _ : state) WriteRecordsRaw(path);
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
  std::filesystem::remove(path);
}

void BM_WriteBuffered(benchmark::State& state) {
  std::string path = BenchPath();
  for (auto _ : state) {
    CKTFile file(path.c_str());
    file.Open(CKTFile::kModeWrite);
    for (int index = 0; index < kRecords; ++index) {
      file.Write32(static_cast<uint32_t>(index));
      // The mask keeps the value equal to the raw writer's low byte and zero: index 511 gives 255
      // in both.
      file.Write16(static_cast<uint16_t>(index & 0xFF));
      file.Write8(static_cast<uint8_t>(index));
    }
    file.Close();
  }
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
  std::filesystem::remove(path);
}

void BM_ReadRaw(benchmark::State& state) {
  std::string path = BenchPath();
  WriteRecordsRaw(path);
  uint64_t sum = 0;
  for (auto _ : state) {
    platform::FileHandle handle = platform::OpenFile(path, platform::FileAccess::kReadExisting);
    uint8_t bytes[4];
    size_t got = 0;
    for (int index = 0; index < kRecords; ++index) {
      platform::ReadFile(handle, bytes, 4, &got);
      // The first byte has to be added before the next two reads, which overwrite the same array.
      sum += bytes[0];
      platform::ReadFile(handle, bytes, 2, &got);
      platform::ReadFile(handle, bytes, 1, &got);
    }
    platform::CloseFile(handle);
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
  std::filesystem::remove(path);
}

// The bulk readers' path: small pieces served from the 5000-byte buffer.
void BM_ReadBuffered(benchmark::State& state) {
  // With 5000 bytes a fill, the 700,000 bytes need about 140 fills instead of 300,000 reads.
  // Records do not divide the buffer evenly: 714 of them end at byte 4998, so the next word
  // straddles two fills.
  std::string path = BenchPath();
  WriteRecordsRaw(path);
  uint64_t sum = 0;
  for (auto _ : state) {
    CKTFile file(path.c_str());
    file.Open(CKTFile::kModeRead);
    uint8_t bytes[4];
    for (int index = 0; index < kRecords; ++index) {
      file.ReadBuffered(bytes, 4);
      sum += bytes[0];
      file.ReadBuffered(bytes, 2);
      file.ReadBuffered(bytes, 1);
    }
    file.Close();
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
  std::filesystem::remove(path);
}

// Typed reads do not refill the buffer, so past its first fill each is a system call.
void BM_ReadTyped(benchmark::State& state) {
  std::string path = BenchPath();
  WriteRecordsRaw(path);
  uint64_t sum = 0;
  for (auto _ : state) {
    CKTFile file(path.c_str());
    file.Open(CKTFile::kModeRead);
    uint32_t word = 0;
    uint16_t half = 0;
    uint8_t byte = 0;
    for (int index = 0; index < kRecords; ++index) {
      file.Read32(&word);
      file.Read16(&half);
      file.Read8(&byte);
      // The whole word is added here, not just its low byte. One pass sums 0 to 99,999, which is
      // 4,999,950,000 and already too large for 32 bits, hence the 64-bit total.
      sum += word;
    }
    file.Close();
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
  std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_WriteRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBuffered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBuffered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTyped)->Unit(benchmark::kMillisecond);
