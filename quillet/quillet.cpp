// The configurator's program entry.
#include "quillet_entry.h"

int main(int argc, char** argv) { return RunConfigurator(argc, argv); }
