#pragma once
// Errors the X server reports to the programs' own requests (SDL's windows and clipboard).
namespace platform {

// Replaces Xlib's default error handler, which ends the process, with one that logs each
// kind of error (error and request code) once, naming the resource, and goes on. Called
// once the video system runs on X11; false when Xlib is not loaded (other drivers).
bool InstallXErrorHandler();
// How many X errors the handler took.
unsigned XErrorCount();

}  // namespace platform
