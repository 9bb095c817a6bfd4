/*
 * Runs media programs as child processes and cuts files, streams and dumps into pieces a test can
 * compare. Run does the process work; RunOk turns its exit code into a gtest result, and
 * OggPackets parses the text it captures. ReadFile loads a whole file into memory, which ReadPNM
 * then parses. SplitUnits finds the start codes, and SplitAccessUnits groups those units into
 * copies. RawFrame copies nothing: it hands out pointers into the caller's buffer, which must
 * outlive the planes and must not be resized meanwhile.
 */
#include "video_tools.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "test_support.h"

extern char** environ;

namespace videotest {

// Answers -1 when the pipe or the spawn fails and also when a signal ends the child, so callers
// cannot tell these apart by the code. argv must hold at least the program name, and it comes by
// value because the spawn call wants mutable pointers.
int Run(std::vector<std::string> argv, std::string* output) {
  int pipeFds[2] = {-1, -1};
  if (pipe(pipeFds) != 0) return -1;
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both output streams share one write end, so error text lands in the captured output among the
  // normal text.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = -1;
  // posix_spawnp returns an error number and leaves pid unspecified on failure, hence the reset to
  // -1 that is tested below.
  if (posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end before reading, or read would never report the end of
  // the pipe and the loop would hang.
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  if (output != nullptr) *output = text;
  if (pid < 0) return -1;
  int status = 0;
  // Reaped only after the pipe is drained: a child with more output than the pipe holds would
  // block forever if the parent waited first.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

::testing::AssertionResult RunOk(const std::vector<std::string>& argv) {
  std::string output;
  const int code = Run(argv, &output);
  if (code == 0) return ::testing::AssertionSuccess();
  std::ostringstream command;
  for (const std::string& arg : argv) command << arg << ' ';
  return ::testing::AssertionFailure() << command.str() << "exited with " << code << ":\n" << output;
}

Bytes ReadFile(const std::string& path) {
  // Block reads: a byte-at-a-time stream iterator took seconds a raw 1080p reference under
  // the sanitizers.
  std::ifstream in(path, std::ios::binary);
  Bytes bytes;
  size_t used = 0;
  constexpr size_t kChunk = size_t{1} << 20;
  // A short read sets the stream's fail state and ends the loop, while gcount still reports the
  // partial block. A file of 1.5 MiB takes two rounds, and the final resize trims 2 MiB back to
  // 1.5. A file that cannot be opened skips the loop and gives an empty result.
  while (in) {
    bytes.resize(used + kChunk);
    in.read(reinterpret_cast<char*>(bytes.data() + used), static_cast<std::streamsize>(kChunk));
    used += static_cast<size_t>(in.gcount());
  }
  bytes.resize(used);
  return bytes;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<Unit> SplitUnits(const Bytes& stream, int kind) {
  std::vector<size_t> starts;
  // Written as i + 3 <= size because size() - 3 would wrap around for streams shorter than three
  // bytes.
  for (size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      // For 00 00 00 01 the match is at the second zero, so the start steps back one to keep the
      // four-byte code whole.
      starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<Unit> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    // The third byte tells the code lengths apart: 1 in 00 00 01, 0 in 00 00 00 01. With 00 00 00
    // 01 67 the header is at start + 4, and 0x67 & 0x1F gives type 7. A start code that ends the
    // stream has no header byte and gets type -1.
    const size_t header = stream[starts[k] + 2] == 1 ? starts[k] + 3 : starts[k] + 4;
    const int type = header < stream.size()
                         ? (kind == 9 ? (stream[header] >> 1) & 0x3F : stream[header] & 0x1F)
                         : -1;
    units.push_back({starts[k], end - starts[k], type});
  }
  return units;
}

std::vector<Bytes> SplitAccessUnits(const Bytes& stream, int kind) {
  std::vector<Bytes> units;
  bool previousSlice = false;
  for (const Unit& unit : SplitUnits(stream, kind)) {
    const bool slice = kind == 9 ? unit.type < 32 : (unit.type >= 1 && unit.type <= 5);
    // Types 7, 8, 5, 1, 1 with a kind other than 9 give three access units: 7 8 5, then 1, then 1.
    if (units.empty() || previousSlice) units.emplace_back();
    units.back().insert(units.back().end(), stream.begin() + unit.offset,
                        stream.begin() + unit.offset + unit.length);
    previousSlice = slice;
  }
  return units;
}

size_t RawFrameBytes(int width, int height, int chromaWidth, int chromaHeight) {
  // The casts widen before multiplying. A 4x2 picture with 2x1 chroma planes takes 8 + 2 * 2 = 12
  // bytes.
  return static_cast<size_t>(width) * height + 2 * static_cast<size_t>(chromaWidth) * chromaHeight;
}

bool RawFrame(const Bytes& raw, int index, int width, int height, int chromaWidth,
              int chromaHeight, Planes* planes) {
  const size_t frameBytes = RawFrameBytes(width, height, chromaWidth, chromaHeight);
  const size_t offset = frameBytes * static_cast<size_t>(index);
  // With 12-byte frames, index 2 needs bytes 24 to 35, so a 36-byte buffer just suffices. On
  // false, planes is left untouched.
  if (offset + frameBytes > raw.size()) return false;
  planes->width = width;
  planes->height = height;
  planes->chromaWidth = chromaWidth;
  planes->chromaHeight = chromaHeight;
  planes->y = raw.data() + offset;
  planes->u = planes->y + static_cast<size_t>(width) * height;
  planes->v = planes->u + static_cast<size_t>(chromaWidth) * chromaHeight;
  return true;
}

bool ReadPNM(const std::string& path, PNM* out) {
  const Bytes file = ReadFile(path);
  size_t pos = 0;
  auto token = [&]() {
    while (pos < file.size() && (isspace(file[pos]) || file[pos] == '#')) {
      if (file[pos] == '#') {
        while (pos < file.size() && file[pos] != '\n') ++pos;
      } else {
        ++pos;
      }
    }
    std::string word;
    while (pos < file.size() && !isspace(file[pos])) word += static_cast<char>(file[pos++]);
    return word;
  };
  const std::string magic = token();
  if (magic != "P6" && magic != "P5") return false;
  out->channels = magic == "P6" ? 3 : 1;
  out->width = std::stoi(token());
  out->height = std::stoi(token());
  token();  // maximum value
  // token() stops on the white space after a word. Exactly one byte is skipped, since the first
  // pixel may itself have the value of a blank.
  ++pos;    // the single white space before the pixels
  const size_t bytes = static_cast<size_t>(out->width) * out->height * out->channels;
  if (pos + bytes > file.size()) return false;
  out->pixels.assign(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + bytes));
  return true;
}

// The packets of an Ogg file as ffprobe's hex dumps show them (-show_packets -show_data).
std::vector<Bytes> OggPackets(const std::string& path) {
  std::string dump;
  EXPECT_EQ(Run({"ffprobe", "-v", "error", "-show_packets", "-show_data", path}, &dump), 0)
      << dump;
  std::vector<Bytes> packets;
  std::istringstream lines(dump);
  std::string line;
  bool inData = false;
  while (std::getline(lines, line)) {
    if (line == "data=") {
      packets.emplace_back();
      inData = true;
    } else if (!inData || line.size() < 10 || line[8] != ':') {
      // A line without a colon at index 8 closes the dump, and what follows is ignored until the
      // next "data=" line.
      inData = false;
    } else {
      // "00000010: 0df8 1975 ... 2484  ascii": eight groups of four hex digits
      std::string hex;
      // Eight groups of four digits and seven spaces make 39 columns from index 10, which stops
      // short of the ASCII column.
      for (char c : line.substr(10, 39)) {
        if (c != ' ') hex += c;
      }
      const std::vector<unsigned char> bytes = kttest::FromHex(hex);
      packets.back().insert(packets.back().end(), bytes.begin(), bytes.end());
    }
  }
  return packets;
}

}  // namespace videotest
