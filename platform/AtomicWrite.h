// Replacing files safely: a file is written whole under no name (or a hidden
// temporary one) and only then renamed over its target.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/FileError.h"

namespace brisklume {

// A file's last access and modification times, to the nanosecond.
struct FileTimes {
  std::timespec accessed{};
  std::timespec modified{};
};
// Those of `path`; empty when it cannot be read.
std::optional<FileTimes> TimesOf(const std::filesystem::path& path);

// Writes the bytes to a new file in the target's folder and renames it over
// the target only once it is complete, so the target is either its old self
// or the whole new file, never a torn one. The new file has no name while it
// is written, so a process killed meanwhile leaves nothing behind. A replaced
// file keeps its permission bits, and its owner and group where the process
// may set them. With `times` the new file has them before it takes the
// target's name. Raises FileError; nothing is left on failure.
// A replaced file also keeps its extended attributes (user.* and, where
// the process may set them, the others, its POSIX ACL among them).
// `beforeRename` runs at the last moment before the new file takes the
// target's name; when it raises, the target is left as it is.
using BeforeRename = std::function<void()>;
void WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         const std::optional<FileTimes>& times = std::nullopt,
                         const BeforeRename& beforeRename = {});
// The same for the file `name` in the folder held open as `folder` (a
// descriptor): the file goes into that folder, whatever its path has been
// made to lead to meanwhile. `shown` names the target in messages.
void WriteFileAtomicallyAt(int folder, const std::string& name, const std::filesystem::path& shown,
                           std::span<const std::uint8_t> bytes,
                           const std::optional<FileTimes>& times = std::nullopt,
                           const BeforeRename& beforeRename = {});

// What a write does when a file (or a link) already has the target's name.
enum class ExistingTarget {
  Keep,     // leave it: nothing is written and TargetExists is raised
  Replace,  // replace it, and say so
};

// Raised when ExistingTarget::Keep finds the target's name taken.
class TargetExists : public FileError {
 public:
  using FileError::FileError;
};

// WriteFileAtomically for a file that must not take the place of another
// unawares: the complete file takes the target's name only while it is free
// (renameat2's RENAME_NOREPLACE, or a hard link where the file system lacks
// it), so a file that appears between a check and the write is never
// replaced unseen. Returns whether a file was replaced.
bool WriteNewFileAtomically(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes,
                            const std::optional<FileTimes>& times, ExistingTarget existing);
// The same for the file `name` in the folder held open as `folder`.
bool WriteNewFileAtomicallyAt(int folder, const std::string& name,
                              const std::filesystem::path& shown,
                              std::span<const std::uint8_t> bytes,
                              const std::optional<FileTimes>& times, ExistingTarget existing);

// For a signal handler that ends the process at once: waits (briefly, and
// safe to call from the handler) until no complete file is held under a
// temporary name on its way to its target, so that ending now leaves no
// hidden temporary behind.
void WaitForTemporaryNamesToSettle() noexcept;

// Prefix of the complete file's name for the instant between naming it and
// renaming it over the target (and of the temporary files of file systems
// that cannot make unnamed files): hidden files beside the target, named
// ".brisklume-PID-RANDOM.tmp".
inline constexpr char kTemporaryFilePrefix[] = ".brisklume-";

// A process killed outright (SIGKILL, a power cut) in that instant leaves
// the complete file under its temporary name. Removes from the folder every
// such file whose writing process no longer exists; returns how many.
int RemoveStaleTemporaries(const std::filesystem::path& folder);

}  // namespace brisklume
