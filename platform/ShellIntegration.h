// The file managers' context menus: per-user actions that start the program
// on the chosen pictures and folders, either opening the window with them or
// resizing them at once. Written once, and again only when the marker file
// has gone or names another executable.
//
// Files written under the user's data folder (XDG_DATA_HOME):
//   applications/brisklume-filemanager.desktop  desktop entry with actions (the marker)
//   kio/servicemenus/brisklume.desktop          Dolphin service menu
//   nautilus/scripts/Brisklume/<action>         Nautilus scripts
//
// Plain C++ with no Qt, so the rules can be tested without a window.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brisklume {

// One context-menu entry and the switches it starts the program with.
struct ShellAction {
  std::string id;    // desktop-entry action id: letters, digits and "-"
  std::string name;  // what the menu shows
  std::vector<std::string> switches;
};

// "Resize with Brisklume" (opens the window) and the one-click presets.
std::vector<ShellAction> DefaultShellActions();

// $XDG_DATA_HOME when it is an absolute path, otherwise ~/.local/share.
std::filesystem::path XdgDataHome();

// A program argument quoted for the Exec key of a desktop entry: inside
// double quotes, with ", `, $ and \ escaped, and "%" doubled; then escaped
// once more as a desktop-entry string value.
std::string DesktopExecArgument(const std::string& argument);

// An argument quoted for a POSIX shell: single quotes, with each embedded
// single quote written as '\''.
std::string ShellQuote(const std::string& argument);

class ShellIntegration {
 public:
  ShellIntegration(std::filesystem::path dataHome, std::filesystem::path executable,
                   std::vector<ShellAction> actions = DefaultShellActions());

  // True when the marker file exists and names this executable.
  bool IsRegistered() const;
  // Writes every file (folders created as needed). Raises std::runtime_error
  // or std::filesystem::filesystem_error when one cannot be written.
  void Register() const;
  // Registers unless already registered. Never raises: a failure leaves
  // start-up going, and is tried again at the next start. Returns true when
  // the files were written now.
  bool EnsureRegistered() const noexcept;

  std::filesystem::path MarkerFile() const;
  std::vector<std::filesystem::path> Files() const;

  // The file contents, for the tests and for Register.
  std::string DesktopEntry() const;
  std::string DolphinServiceMenu() const;
  std::string NautilusScript(const ShellAction& action) const;

 private:
  std::string ExecLine(const ShellAction& action, const char* fieldCode) const;
  std::filesystem::path NautilusScriptPath(const ShellAction& action) const;

  std::filesystem::path dataHome_;
  std::filesystem::path executable_;
  std::vector<ShellAction> actions_;
};

}  // namespace brisklume
