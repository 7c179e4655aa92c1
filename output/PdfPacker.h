// Packs the pictures a run staged into one PDF document, a page per picture.
#pragma once

#include <filesystem>
#include <string>

#include "output/Packing.h"

namespace brisklume {

// Writes TargetFile with one page per staged file, in ListStagedFiles order.
// Each page measures its picture at 0.75 points per pixel and shows it as a
// JPEG of quality 80 from the top-left corner. A file that cannot be decoded
// is left out and listed in the result. Progress is reported after each file.
// Raises PackError when there is no page to write or the target cannot be
// written; the target is then as it was before. Staged files are never
// touched: the caller removes the staging folder.
PackResult PackToPdf(const std::filesystem::path& StagingFolder, const std::string& TargetFile,
                     const PackProgressHandler& progress = {});

}  // namespace brisklume
