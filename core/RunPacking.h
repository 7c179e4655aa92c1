// The packing step of a run: the staged results go into one PDF or one ZIP
// archive, and the staging folder goes away.
#pragma once

#include <cstdint>
#include <string>

#include "output/Packing.h"
#include "platform/Picture.h"
#include "platform/StagingFolder.h"

namespace brisklume {

enum class PackFormat { Zip, Pdf };

struct PackOutcome {
  bool ok = false;
  PackResult result;       // what went in, and what was left out with why
  std::string error;       // why the package could not be written
  bool transient = false;  // that reason may pass by itself (IsTransientFailure)
  std::string rescuedTo;   // where the staged results were kept when it failed
};

// What a PDF page shows of a staged picture: a PNG's transparency resolved
// against the white page it lies on. Only PNG alpha means transparency:
// 32-bit BMP files commonly leave the fourth byte at zero for opaque pixels.
TBitmap PdfPageOnWhite(TPicture picture);

// Packs the staging folder into `targetFile`. On success the staging folder
// is removed. On failure the staged results are moved beside the target (a
// folder named after it with "-unpacked") or, when that cannot be done, left
// where they are; `rescuedTo` tells the caller which.
// With `pageTargetSize`, each PDF page's picture takes at most that many
// bytes (as a target file size makes results); 0: quality 80.
PackOutcome PackStagedResults(StagingFolder& staging, PackFormat format,
                              const std::string& targetFile,
                              const PackProgressHandler& progress = {},
                              std::uint64_t pageTargetSize = 0);

// Keeps the staged results of a run that will not be packed: moves them
// beside the target as PackStagedResults does on failure (the staging folder
// is then removed when it goes), or keeps the staging folder itself when
// that cannot be done. Returns where they are; empty when there were none.
std::string KeepStagedResults(StagingFolder& staging, const std::string& targetFile);

}  // namespace brisklume
