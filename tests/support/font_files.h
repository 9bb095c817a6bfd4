#pragma once
// Real font files and the independent Python fixtures of the font-server tests: the
// pack builder (Pillow) and the FreeType oracle (FreeType's own Python bindings).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "python_peer.h"

namespace fonttest {

constexpr char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The path of a system font file, or a failure naming the package that installs it.
inline std::string RequireFontFile(const char* path, const char* package) {
  if (access(path, R_OK) != 0) {
    ADD_FAILURE() << path << " is missing: install the Debian package " << package;
    return std::string();
  }
  return path;
}

// Runs a Python fixture to its end; its first output line (empty on failure, with the
// script's own message in the test's failure).
inline std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
  kttest::PythonPeer peer(script, args, 120000);
  int exitCode = -1;
  peer.WaitForExit(120000, &exitCode);
  if (!peer.Started() || exitCode != 0) {
    ADD_FAILURE() << script << " failed (" << exitCode << "): " << peer.FirstLine()
                  << peer.RestOfOutput();
    return std::string();
  }
  return peer.FirstLine();
}

inline std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  int value = 0;
  while (in >> value) out.push_back(value);
  return out;
}

inline std::string HexText(const std::u16string& text) {
  std::string out;
  char digits[8];
  for (char16_t c : text) {
    std::snprintf(digits, sizeof(digits), "%04x", unsigned(c));
    out += digits;
  }
  return out;
}

inline void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fonttest
