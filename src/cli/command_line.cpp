// The answer to a command line that the parser refuses, the same for every command.
#include "cli/command_line.h"

#include <cstdio>

#include "model/error.h"

namespace hapdis {

int answer_parse_error(const CLI::App& app, const CLI::ParseError& error, const std::string& program) {
  if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", program.c_str(), error.what(),
               app.get_name().c_str());
  return exit_status(ErrorKind::BAD_COMMAND_LINE);
}

}  // namespace hapdis
