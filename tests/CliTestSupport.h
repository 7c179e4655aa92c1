// Parses a command line as brisklume-cli would, for the CLI tests.
#pragma once

#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace brisklume::test {

inline CliParse ParseArgs(std::vector<std::string> args) {
  args.insert(args.begin(), "brisklume-cli");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseCommandLine(int(argv.size()), argv.data());
}

}  // namespace brisklume::test
