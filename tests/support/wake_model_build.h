#pragma once
// Builds a wake-word model with the project's wake_model, for the tests' fixtures and the
// accuracy benchmark alike. Header-only and free of the test framework, so a benchmark can
// include it.
#include <cstdio>
#include <string>
#include <vector>

namespace wakefixtures {

// A command's output and error text; a failing command's ends with "exit status N".
inline std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pclose(pipe);
  if (status != 0) out += "\nexit status " + std::to_string(status);
  return out;
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

struct ModelFiles {
  std::string task, resource;
};

struct ModelInputs {
  std::string name;
  std::vector<std::string> phrases, backgrounds;
  int backgroundVoices = 2;  // the background recordings come as this many runs, one voice each
};

// Runs `wakeModel` over the recordings into `files`; answers wake_model's output, and false
// when it failed. `lock`, when given, is a file flock holds so processes sharing a folder
// build one at a time.
inline bool BuildModel(const std::string& wakeModel, const ModelFiles& files, const ModelInputs& inputs,
                       std::string* output, const std::string& lock = std::string()) {
  std::string command = lock.empty() ? std::string() : "flock " + Quote(lock) + " ";
  command += Quote(wakeModel) + " --task " + Quote(files.task) + " --resource " + Quote(files.resource) + " --name " +
             Quote(inputs.name) + " --background-voices " + std::to_string(inputs.backgroundVoices) + " --phrase";
  for (const std::string& file : inputs.phrases) command += " " + Quote(file);
  command += " --background";
  for (const std::string& file : inputs.backgrounds) command += " " + Quote(file);
  *output = Run(command);
  return output->find("exit status") == std::string::npos && output->find("popen failed") == std::string::npos;
}

}  // namespace wakefixtures
