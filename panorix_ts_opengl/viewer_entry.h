#pragma once
// The viewer's start-up, main loop and shut-down.

// The whole run from the process's arguments; the exit code.
int RunViewerMain(int argc, char** argv);
