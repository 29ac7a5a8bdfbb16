// Runs the plot subcommand on its own: `hapdis_plot_driver TABLE [options]`
// behaves as `hapdis-scan plot TABLE [options]`.
#include <vector>

#include "cli/plot_command.h"

int main(int argc, char** argv) {
  static char name[] = "plot";
  std::vector<char*> args{name};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return hapdis::run_plot_command(argc, args.data());
}
