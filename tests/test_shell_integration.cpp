// The file managers' context-menu files: written once, again only when the
// marker goes or the program moves, and with every path quoted so that odd
// names reach the program unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TestSupport.h"
#include "platform/ShellIntegration.h"

namespace brisklume::test {
namespace {

using brisklume::ShellIntegration;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stand-in for the program that writes each argument it gets on a line.
fs::path WriteArgumentPrinter(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(ShellIntegration, WritesOnceAndAgainOnlyWhenTheMarkerGoesOrTheProgramMoves) {
  TempDir dir;
  const ShellIntegration shell(dir / "data", "/opt/brisklume/bin/brisklume");
  EXPECT_FALSE(shell.IsRegistered());
  EXPECT_TRUE(shell.EnsureRegistered());
  for (const auto& file : shell.Files()) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(shell.IsRegistered());

  // A registered user's own edits are left alone.
  const fs::path dolphin = dir / "data/kio/servicemenus/brisklume.desktop";
  std::ofstream(dolphin) << "edited";
  EXPECT_FALSE(shell.EnsureRegistered());
  EXPECT_EQ(ReadText(dolphin), "edited");

  // Removing a file other than the marker does not register again...
  fs::remove(dolphin);
  EXPECT_FALSE(shell.EnsureRegistered());
  EXPECT_FALSE(fs::exists(dolphin));

  // ...removing the marker does, and writes every file.
  fs::remove(shell.MarkerFile());
  EXPECT_TRUE(shell.EnsureRegistered());
  EXPECT_TRUE(fs::exists(dolphin));

  // A program started from another place registers itself.
  const ShellIntegration moved(dir / "data", "/usr/bin/brisklume");
  EXPECT_FALSE(moved.IsRegistered());
  EXPECT_TRUE(moved.EnsureRegistered());
  EXPECT_NE(ReadText(moved.MarkerFile()).find("/usr/bin/brisklume"), std::string::npos);
}

TEST(ShellIntegration, AFailureLeavesStartUpGoing) {
  TempDir dir;
  std::ofstream(dir / "data") << "a file where the folder should be";
  const ShellIntegration shell(dir / "data", "/usr/bin/brisklume");
  EXPECT_FALSE(shell.EnsureRegistered());
  EXPECT_FALSE(shell.IsRegistered());
}

TEST(ShellIntegration, NautilusScriptsPassOddPathsUnchanged) {
  TempDir dir;
  const std::string odd = "it's \"a\" $HOME `x` \\ 100% Ünïcødé";
  const fs::path program = WriteArgumentPrinter(dir / ("bin " + odd) / "brisklume");
  const ShellIntegration shell(dir / "data", program);
  shell.Register();

  const auto actions = DefaultShellActions();
  const fs::path script = dir / "data/nautilus/scripts/Brisklume" / actions[3].name;
  std::string output;
  ASSERT_EQ(
      RunCommand(ShellQuote(script.string()) + " " + ShellQuote("/pics/" + odd + ".jpg"), &output),
      0)
      << output;
  EXPECT_EQ(output, "/pv=50\n/resize\n/close\n/pics/" + odd + ".jpg\n");
}

// Reads an Exec value as a desktop-entry launcher does: string escapes first,
// then arguments split at blanks outside double quotes, where \ escapes the
// next character; "%%" is a literal "%", and other field codes are dropped.
std::vector<std::string> ParseExec(const std::string& value) {
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false, any = false;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted && c == '\\' && i + 1 < unescaped.size()) {
      current += unescaped[++i];
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      any = true;
      continue;
    }
    if (!quoted && c == ' ') {
      if (any) arguments.push_back(current);
      current.clear();
      any = false;
      continue;
    }
    if (c == '%' && i + 1 < unescaped.size()) {
      if (unescaped[i + 1] == '%') {
        current += '%';
        any = true;
      }
      ++i;
      continue;
    }
    current += c;
    any = true;
  }
  if (any) arguments.push_back(current);
  return arguments;
}

std::vector<std::string> ExecLines(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Exec=", 0) == 0) lines.push_back(line.substr(5));
  return lines;
}

TEST(ShellIntegration, DesktopEntriesQuoteOddPathsAndValidate) {
  TempDir dir;
  const std::string program = (dir / "bin it's \"a\" $HOME `x` \\ 100% Ünïcødé/brisklume").string();
  const ShellIntegration shell(dir / "data", program);
  shell.Register();

  const auto actions = DefaultShellActions();
  for (const auto& file : {shell.MarkerFile(), dir / "data/kio/servicemenus/brisklume.desktop"}) {
    const auto lines = ExecLines(ReadText(file));
    ASSERT_FALSE(lines.empty()) << file;
    // The last Exec lines are those of the actions, in order.
    for (size_t k = 0; k < actions.size(); ++k) {
      std::vector<std::string> expected{program};
      expected.insert(expected.end(), actions[k].switches.begin(), actions[k].switches.end());
      EXPECT_EQ(ParseExec(lines[lines.size() - actions.size() + k]), expected) << file;
    }
    if (HaveProgram("desktop-file-validate") && file == shell.MarkerFile()) {
      std::string output;
      EXPECT_EQ(RunCommand("desktop-file-validate '" + file.string() + "'", &output), 0) << output;
    }
  }
}

}  // namespace
}  // namespace brisklume::test
