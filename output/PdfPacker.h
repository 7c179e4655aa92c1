// Packs the pictures a run staged into one PDF document, a page per picture.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "output/Packing.h"
#include "platform/Picture.h"

namespace brisklume {

// What a page shows of a decoded staged picture. The page's JPEG is opaque
// and ignores a fourth byte, so a picture with transparency needs it
// resolved here; the packer itself does no pixel work.
using PdfPageRaster = std::function<TBitmap(TPicture picture)>;

// Writes TargetFile with one page per staged file, in ListStagedFiles order.
// Each page measures its picture's `pageRaster` at 0.75 points per pixel and
// shows it as a JPEG of quality 80 from the top-left corner. A file that cannot be decoded
// is left out and listed in the result. Progress is reported after each file.
// Raises PackError when there is no page to write or the target cannot be
// written; the target is then as it was before. Staged files are never
// touched: the caller removes the staging folder.
PackResult PackToPdf(const std::filesystem::path& StagingFolder, const std::string& TargetFile,
                     const PdfPageRaster& pageRaster, const PackProgressHandler& progress = {});

}  // namespace brisklume
