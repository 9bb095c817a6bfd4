/*
 * Rebuilds one command-line string from the argument array and remembers for each character where
 * it came from. WipeSecretArguments uses that map to overwrite chosen spans in the original
 * arguments.
 */
#include "program_cmdline.h"

#include <cstring>

RebuiltCommandLine RebuildCommandLine(int argc, char** argv, const char* const* quotedKeys,
                                      size_t keyCount) {
  RebuiltCommandLine line;
  auto add = [&line](char c, int index, int offset) {
    // The limit drops a character from all three containers at once, so they stay equally long and
    // one index fits them all.
    if (line.text.size() >= kCommandLineLimit) return;
    line.text.push_back(c);
    line.argIndex.push_back(index);
    line.argOffset.push_back(offset);
  };
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (i > 1) add(' ', -1, -1);
    const char* arg = argv[i];
    size_t keyLength = 0;
    for (size_t k = 0; k < keyCount; ++k) {
      const size_t n = std::strlen(quotedKeys[k]);
      // With key `name=` the argument `name=a b` becomes `name="a b"`. A value that already starts
      // with a quote is left alone.
      if (std::strncmp(arg, quotedKeys[k], n) == 0 && arg[n] != '"') keyLength = n;
    }
    const size_t length = std::strlen(arg);
    for (size_t k = 0; k < length; ++k) {
      if (keyLength != 0 && k == keyLength) add('"', -1, -1);
      add(arg[k], i, static_cast<int>(k));
    }
    if (keyLength != 0) {
      // An empty value has no character before which the loop could put the opening quote, so both
      // are added here.
      if (length == keyLength) add('"', -1, -1);
      add('"', -1, -1);
    }
  }
  return line;
}

void WipeSecretArguments(const RebuiltCommandLine& line, const TextSpans& spans, int argc,
                         char** argv) {
  for (const auto& span : spans) {
    for (size_t i = span.first; i < span.first + span.second && i < line.text.size(); ++i) {
      const int index = line.argIndex[i];
      const int offset = line.argOffset[i];
      if (index <= 0 || index >= argc || argv[index] == nullptr) continue;
      argv[index][offset] = '*';
    }
  }
}

bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
      return true;
    }
  }
  return false;
}
