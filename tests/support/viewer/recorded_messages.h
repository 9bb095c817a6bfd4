#pragma once
// The messages a scripted or demo controller recorded (its JSON-lines record, one line per
// message, flushed line by line), read in the test process: a poll every 50-100 ms for a
// report costs no Python start. A line counts when its top-level "code" is a number; its
// "body" is the hex the recorder wrote (empty when the line has none, or was cut short while
// being written: such a line is read again at the next poll).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace viewertest {

struct RecordedMessage {
  int code = 0;
  std::vector<uint8_t> body;

  // The body's little-endian 32-bit words.
  std::vector<int32_t> Words() const {
    std::vector<int32_t> words;
    for (size_t i = 0; i + 4 <= body.size(); i += 4) {
      words.push_back(static_cast<int32_t>(body[i] | body[i + 1] << 8 | body[i + 2] << 16 |
                                           static_cast<uint32_t>(body[i + 3]) << 24));
    }
    return words;
  }
};

// The recorder writes json.dumps' default form ("key": value), the top-level "code" before
// any nested object; quotes inside strings are escaped, so a key is never taken from a text.
inline std::vector<RecordedMessage> RecordedMessages(const std::string& record, int code) {
  std::vector<RecordedMessage> messages;
  std::ifstream in(record);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof() || line.empty() || line.back() != '}') break;  // a line still being written
    const size_t at = line.find("\"code\": ");
    if (at == std::string::npos) continue;
    const size_t nested = line.find('{', 1);
    if (nested != std::string::npos && nested < at) continue;
    char* end = nullptr;
    const long value = std::strtol(line.c_str() + at + 8, &end, 10);
    if (end == line.c_str() + at + 8 || value != code) continue;
    RecordedMessage message;
    message.code = code;
    const size_t body = line.find("\"body\": \"", at);
    if (body != std::string::npos) {
      for (size_t i = body + 9; i + 1 < line.size() && line[i] != '"'; i += 2) {
        message.body.push_back(static_cast<uint8_t>(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16)));
      }
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace viewertest
