#include "viewer_entry.h"

int RunViewerMain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
