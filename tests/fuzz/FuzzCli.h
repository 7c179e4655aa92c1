// The command line: fuzzed arguments (split at NUL bytes) must always give a
// parse result, never a crash or an exception.
//
// The parser stats every path and lists folders recursively. An argument that
// names an existing folder is swapped for a small fixture folder of our own,
// so a fuzzed "/" or "." cannot send it through the whole disk; other paths
// are only ever stat'ed.
#pragma once

#include <stdlib.h>  // mkdtemp

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzFail.h"
#include "cli/CommandLine.h"

namespace brisklume::fuzz {

namespace fs = std::filesystem;

constexpr std::size_t kMaxArguments = 64;

// A temp folder with a few pictures (empty files: parsing never reads them),
// removed at exit.
class FixtureFolder {
 public:
  FixtureFolder() {
    std::string pattern = (fs::temp_directory_path() / "brisklume-fuzz-cli-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Fail("cannot create the fixture folder");
    path_ = pattern;
    fs::create_directory(path_ / "sub");
    for (const char* name : {"b.JPG", "a.png", "notes.txt", "sub/c.gif", "sub/d.bmp"})
      std::ofstream(path_ / name).put('\0');
  }
  ~FixtureFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  FixtureFolder(const FixtureFolder&) = delete;
  FixtureFolder& operator=(const FixtureFolder&) = delete;

  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

inline const FixtureFolder& Fixture() {
  static const FixtureFolder folder;
  return folder;
}

inline std::string Harmless(const std::string& argument) {
  std::error_code ec;
  return fs::is_directory(argument, ec) ? Fixture().path() : argument;
}

inline std::vector<std::string> Arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"brisklume-cli", ""};
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0)
      arguments.back() += char(data[i]);
    else if (arguments.size() < kMaxArguments)
      arguments.emplace_back();
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) arguments[i] = Harmless(arguments[i]);
  return arguments;
}

inline void CheckResult(const CliParse& parse) {
  if (parse.exitCode != 0 && parse.exitCode != 2) Fail("exit code neither 0 nor 2");
  if (parse.request) {
    if (parse.exitCode != 0) Fail("a request with a failing exit code");
    try {
      if (PlanBatch(CheckBatch(parse.request->batch)).size() != parse.request->batch.images.size())
        Fail("not one planned output per picture");
    } catch (const ValidationError&) {
      // Refused options are a run's answer too.
    }
  } else if (parse.exitCode == 2 && parse.err.empty()) {
    Fail("a usage error without a message");
  }
}

inline void CheckCli(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = Arguments(data, size);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  CheckResult(ParseCommandLine(int(argv.size()), argv.data()));
}

}  // namespace brisklume::fuzz
