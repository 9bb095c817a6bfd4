#pragma once
// The command line of a program started by another one: the narrow string rebuilt from the
// process's arguments (the shell took the quotes of key="value" pairs, which both programs'
// grammars need back), and the wiping of secret values from the arguments once read.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Longer command lines are cut: options past this many characters are not seen.
constexpr size_t kCommandLineLimit = 1024;

// The command line as one narrow string, with where each character came from so that
// secrets can be wiped from the arguments once read.
struct RebuiltCommandLine {
  std::string text;
  // For each character of `text`: argument index and offset, or -1 for what was added
  // (blanks between arguments, quotes put back).
  std::vector<int> argIndex;
  std::vector<int> argOffset;
};

// Joins argv[1..] with blanks; an argument that starts with one of `quotedKeys` (each
// ending in '=') and whose value is not quoted gets its quotes put back. Cut at 1024
// characters.
RebuiltCommandLine RebuildCommandLine(int argc, char** argv, const char* const* quotedKeys,
                                      size_t keyCount);

// (start, length) spans of `line.text`.
using TextSpans = std::vector<std::pair<size_t, size_t>>;
// Overwrites the characters of the spans in the arguments they came from with '*' (so other
// local users cannot read them through /proc); added characters are skipped.
void WipeSecretArguments(const RebuiltCommandLine& line, const TextSpans& spans, int argc,
                         char** argv);

// Whether an argument is exactly "--help" or "-h": the program then prints its options
// and ends with status 0, before it opens its log or anything else.
bool AsksForHelp(int argc, char** argv);
