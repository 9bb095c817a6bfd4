/*
 * Keeps the launcher's hooks and settings as two program-wide structs, read by reference.
 */
#include "launcher_hooks.h"

namespace {
LauncherHooks g_launcherHooks;
}  // namespace

// Replaces the whole set, so a member left null drops a hook installed earlier.
void SetLauncherHooks(const LauncherHooks& hooks) { g_launcherHooks = hooks; }

const LauncherHooks& GetLauncherHooks() { return g_launcherHooks; }

namespace {
LauncherSettings g_launcherSettings;
}  // namespace

void SetLauncherSettings(const LauncherSettings& settings) { g_launcherSettings = settings; }

const LauncherSettings& GetLauncherSettings() { return g_launcherSettings; }
