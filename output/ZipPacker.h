// Packs the staging folder into one ZIP archive.
#pragma once

#include <filesystem>
#include <string>

#include "output/Packing.h"

namespace brisklume {

// Whether a file of this name goes into the archive without compression
// (already compressed formats such as JPEG, PNG, GIF and other archives);
// the extension is compared without regard to case.
bool IsStoredInZip(const std::filesystem::path& file);

// Adds every staged file (ListStagedFiles order) to the ZIP archive at
// TargetFile under its plain file name, encoded in UTF-8: files on the store
// list uncompressed, the others deflated at level 9.
//
// An existing archive is updated: its other entries stay, entries of the
// same name are replaced. The staged files are left alone; the caller may
// remove the staging folder once this returns.
//
// Progress is reported per file while the archive is written, numbered in
// the order the entries are written, and every file ends with a 100 % report.
// An exception from the handler stops the writing and reaches the caller.
//
// Throws PackError when there is nothing to pack, when the target is not a
// ZIP archive or cannot be written, or when a staged file cannot be read.
// The target is then left as it was (absent, or the old archive unchanged).
PackResult PackToZip(const std::filesystem::path& StagingFolder, const std::string& TargetFile,
                     const PackProgressHandler& progress = {});

}  // namespace brisklume
