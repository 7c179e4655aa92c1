/*
 * Writes per-user context-menu entries for desktop file managers under a data folder: a desktop
 * entry with actions, which is also the marker, a Dolphin service menu, and one Nautilus shell
 * script per action. Each file's text is built in memory from the action list and the executable
 * path. Arguments are quoted either by desktop-entry Exec rules or for a POSIX shell. Each file is
 * written through a temporary file and a rename. EnsureRegistered writes everything only when the
 * marker lacks a line naming this executable, and it swallows any failure.
 */
#include "platform/ShellIntegration.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace brisklume {

namespace fs = std::filesystem;

namespace {

// The same list goes into both the desktop entry and the Dolphin menu, so both offer their actions
// for the same types.
constexpr char kMimeTypes[] =
    "image/jpeg;image/png;image/bmp;image/x-bmp;image/x-ms-bmp;image/gif;inode/directory;";
// IsRegistered compares whole lines against this key followed by the escaped executable path, so
// the escaping here and in DesktopEntry must stay the same.
constexpr char kExecutableKey[] = "X-Brisklume-Executable=";

// A desktop-entry string value: backslash, newline, tab and carriage return
// are written as escapes so that the value stays on one line.
std::string DesktopValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Writes beside the target and renames over it, so a reader never sees half
// a file.
void WriteTextFile(const fs::path& path, const std::string& text, fs::perms perms) {
  // The temporary file sits beside the target in the same folder, so the rename replaces the
  // target in one step.
  fs::create_directories(path.parent_path());
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Closing flushes the buffer, so checking after close also catches errors hit during that
    // flush.
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  // Permissions are set before the rename, so a script never appears under its final name without
  // its execute bits.
  fs::permissions(temporary, perms);
  fs::rename(temporary, path);
}

constexpr fs::perms kReadable =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kExecutable =
    kReadable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

}  // namespace

std::vector<ShellAction> DefaultShellActions() {
  return {
      {"open", "Resize with Brisklume", {}},
      {"resize-800x600", "Resize to 800x600 with Brisklume", {"/ps=2", "/resize", "/close"}},
      {"resize-1024x768", "Resize to 1024x768 with Brisklume", {"/ps=3", "/resize", "/close"}},
      {"resize-half", "Resize to 50 % with Brisklume", {"/pv=50", "/resize", "/close"}},
  };
}

fs::path XdgDataHome() {
  // A relative or empty XDG_DATA_HOME is ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  // With HOME unset or empty this gives /.local/share.
  return fs::path(home && *home ? home : "/") / ".local" / "share";
}

std::string DesktopExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    // Example: a"b becomes "a\"b", and DesktopValue then doubles the backslash, giving "a\\"b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // "/pv=50%" becomes "/pv=50%%", so the percent sign is not read as a field code; it gets no
    // backslash.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return DesktopValue(quoted);
}

std::string ShellQuote(const std::string& argument) {
  std::string quoted = "'";
  for (char c : argument) {
    // Inside single quotes only the quote is special, so it closes the quotes, adds an escaped
    // quote and reopens them: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

ShellIntegration::ShellIntegration(fs::path dataHome, fs::path executable,
                                   std::vector<ShellAction> actions)
    : dataHome_(std::move(dataHome)),
      executable_(std::move(executable)),
      actions_(std::move(actions)) {}

fs::path ShellIntegration::MarkerFile() const {
  return dataHome_ / "applications" / "brisklume-filemanager.desktop";
}

fs::path ShellIntegration::NautilusScriptPath(const ShellAction& action) const {
  return dataHome_ / "nautilus" / "scripts" / "Brisklume" / action.name;
}

std::vector<fs::path> ShellIntegration::Files() const {
  // These are the same paths that Register writes.
  std::vector<fs::path> files{MarkerFile(),
                              dataHome_ / "kio" / "servicemenus" / "brisklume.desktop"};
  for (const auto& action : actions_) files.push_back(NautilusScriptPath(action));
  return files;
}

bool ShellIntegration::IsRegistered() const {
  std::ifstream in(MarkerFile(), std::ios::binary);
  // A missing marker leaves the stream failed, so getline ends at once and the result is false.
  const std::string expected = kExecutableKey + DesktopValue(executable_.string());
  // A marker naming another executable path counts as unregistered, so moving the program rewrites
  // every file.
  for (std::string line; std::getline(in, line);)
    if (line == expected) return true;
  return false;
}

std::string ShellIntegration::ExecLine(const ShellAction& action, const char* fieldCode) const {
  std::string exec = "Exec=" + DesktopExecArgument(executable_.string());
  for (const auto& option : action.switches) exec += " " + DesktopExecArgument(option);
  // The field code lets the file manager append the selected files and folders.
  return exec + " " + fieldCode + "\n";
}

std::string ShellIntegration::DesktopEntry() const {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Brisklume\n"
      "GenericName=Batch image processor\n"
      "Comment=Resize, convert and watermark pictures in one go\n"
      "Icon=brisklume\n"
      "NoDisplay=true\n"
      "Terminal=false\n"
      "MimeType=" +
      std::string(kMimeTypes) + "\n";
  // The main Exec line runs the first action, so the action list must not be empty here.
  text += ExecLine(actions_.front(), "%F");
  text += "Actions=";
  for (const auto& action : actions_) text += action.id + ";";
  text += "\n";
  text += kExecutableKey + DesktopValue(executable_.string()) + "\n";
  for (const auto& action : actions_) {
    text += "\n[Desktop Action " + action.id + "]\n";
    text += "Name=" + DesktopValue(action.name) + "\n";
    text += ExecLine(action, "%F");
  }
  return text;
}

std::string ShellIntegration::DolphinServiceMenu() const {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Service\n"
      "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "MimeType=" +
      std::string(kMimeTypes) +
      "\n"
      "X-KDE-Submenu=Brisklume\n"
      "Icon=brisklume\n"
      "Actions=";
  for (const auto& action : actions_) text += action.id + ";";
  text += "\n";
  for (const auto& action : actions_) {
    text += "\n[Desktop Action " + action.id + "]\n";
    text += "Name=" + DesktopValue(action.name) + "\n";
    text += "Icon=brisklume\n";
    text += ExecLine(action, "%F");
  }
  return text;
}

std::string ShellIntegration::NautilusScript(const ShellAction& action) const {
  // Nautilus passes the selected local files and folders as arguments.
  std::string text = "#!/bin/sh\n# " + action.name + "\nexec " + ShellQuote(executable_.string());
  for (const auto& option : action.switches) text += " " + ShellQuote(option);
  // "$@" passes each selected path as its own argument, with spaces intact.
  return text + " \"$@\"\n";
}

void ShellIntegration::Register() const {
  // The marker goes last: a registration cut short is done again next time.
  WriteTextFile(dataHome_ / "kio" / "servicemenus" / "brisklume.desktop", DolphinServiceMenu(),
                kExecutable);
  // Scripts need execute permission so Nautilus can run them; the desktop entry is only readable.
  for (const auto& action : actions_)
    WriteTextFile(NautilusScriptPath(action), NautilusScript(action), kExecutable);
  WriteTextFile(MarkerFile(), DesktopEntry(), kReadable);
}

bool ShellIntegration::EnsureRegistered() const noexcept {
  try {
    // False is returned both when already registered and on failure.
    if (IsRegistered()) return false;
    Register();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace brisklume
