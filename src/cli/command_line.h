// How every command of hapdis-scan answers a command line its parser
// refuses: one line naming the command and the fault, the way to its help,
// and the exit status of a bad command line.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace hapdis {

// For --help and --version prints what they ask for and returns 0; for a
// refusal prints "PROGRAM: WHAT" and "Run 'NAME --help' for the options."
// (NAME the app's) on standard error and returns the exit status of a bad
// command line.
int answer_parse_error(const CLI::App& app, const CLI::ParseError& error, const std::string& program);

}  // namespace hapdis
