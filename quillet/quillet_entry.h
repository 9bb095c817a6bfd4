#pragma once
// The configurator's entry: start-up in order, the UI loop, shut-down in order.
#include <functional>
#include <string>
#include <vector>

// Hooks of tests and benchmarks, set before RunConfigurator.
struct ConfiguratorRunHooks {
  // Called on the UI thread right after the first frame was swapped.
  std::function<void()> afterFirstSwap;
};
void SetConfiguratorRunHooks(const ConfiguratorRunHooks& hooks);

// The exit code: the loop's result after a normal run, -1 for an empty system id, 1 when
// there is no display or the OpenGL set-up failed.
int RunConfigurator(int argc, char** argv);

// The four key="value" pairs of the command line (empty when absent).
struct ConfiguratorCommandLine {
  std::string systemId;
  std::string password;
  std::string userId;
  std::string access;
};
// Reads the rebuilt command line and wipes the password from the arguments.
ConfiguratorCommandLine ReadConfiguratorCommandLine(int argc, char** argv);

// One line for each argument that holds none of the four keys (nor asks for help): "unknown
// option <name> ignored", the name being the argument up to its first ':' or '=' (at most 64
// characters). The program prints them on stderr and goes on without the arguments.
std::vector<std::string> DescribeUnknownConfiguratorArguments(int argc, char** argv);
