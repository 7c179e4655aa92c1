// Writing a file the user named for a run's side output (a report, a PDF or
// ZIP package): through a symbolic link to the file it leads to, and plainly
// into a device, a FIFO or the standard output, never by putting a new file
// in the place of the link or the device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "platform/FileError.h"

namespace brisklume {

// Where a named file is written.
struct WriteTarget {
  enum class Kind {
    File,            // a regular file, or none yet: replaced whole (WriteFileAtomically)
    Stream,          // a character device or a FIFO: written plainly, as it comes
    StandardOutput,  // "-"
  };
  Kind kind = Kind::File;
  // For a file: the end of the chain of links (created when it does not
  // exist); for a stream: the path to open.
  std::filesystem::path path;

  bool stream() const { return kind != Kind::File; }
};

// Follows the links of `named` to what it names. A folder, a block device
// or a socket raises FileError; so does a chain of links that loops.
WriteTarget ResolveWriteTarget(const std::filesystem::path& named);

// Asked while waiting for a FIFO's reader: true gives up (a stop signal).
using GiveUp = std::function<bool()>;

// Opens a stream target for writing (blocking writes). A FIFO with no
// reader yet is waited for, asking `giveUp` about every tenth of a second
// (none: waits until a reader comes); giving up raises FileError. A regular
// file reached through /proc's descriptor links (a shell's redirection of
// /dev/stdout) is added to, not cut short. The caller closes the result.
int OpenStreamTarget(const WriteTarget& target, const GiveUp& giveUp = {});
// The same without waiting: -1 when a FIFO has no reader yet.
int TryOpenStreamTarget(const WriteTarget& target);

// Writes all the bytes to `fd`; raises FileError naming `shown`.
void WriteAllTo(int fd, std::span<const std::uint8_t> bytes, const std::string& shown);

// Writes the bytes as the file `named`: replaced whole at the end of its
// links, or written plainly into a device, a FIFO or the standard output.
// Raises FileError.
void WriteFileThrough(const std::filesystem::path& named, std::span<const std::uint8_t> bytes,
                      const GiveUp& giveUp = {});

}  // namespace brisklume
