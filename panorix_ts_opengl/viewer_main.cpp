// The viewer's program entry.
#include "viewer_entry.h"

int main(int argc, char** argv) { return RunViewerMain(argc, argv); }
