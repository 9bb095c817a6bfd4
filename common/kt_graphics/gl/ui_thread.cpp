/*
 * Holds the recorded thread id in an atomic, so different threads may set, clear and compare it.
 */
#include "ui_thread.h"

#include <atomic>
#include <thread>

namespace {
std::atomic<std::thread::id> g_uiThread{};
}

void SetUIThread() { g_uiThread = std::this_thread::get_id(); }

void ClearUIThread() { g_uiThread = std::thread::id(); }

bool IsUIThread() {
  const std::thread::id ui = g_uiThread.load();
  return ui != std::thread::id() && ui == std::this_thread::get_id();
}
