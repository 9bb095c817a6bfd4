#pragma once
// The viewer's start-up, main loop and shut-down.

// The whole run from the process's arguments; the exit code.
int RunViewerMain(int argc, char** argv);

#include <functional>

// What benchmarks hook into a run: a call after the first frame was swapped (UI thread),
// and a start without the shader programs.
struct ViewerRunHooks {
  std::function<void()> afterFirstSwap;
  bool skipShaderSet = false;
};
void SetViewerRunHooks(const ViewerRunHooks& hooks);
