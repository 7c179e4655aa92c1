// Packs the pictures a run staged into one PDF document, a page per picture.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "output/Packing.h"
#include "platform/Picture.h"

namespace brisklume {

// What a page shows of a decoded staged picture. The page's JPEG is opaque
// and ignores a fourth byte, so a picture with transparency needs it
// resolved here; the packer itself does no pixel work.
using PdfPageRaster = std::function<TBitmap(TPicture picture)>;

// A page's picture as the PDF embeds it: a JPEG and its size in pixels,
// which the page measures.
struct PdfPagePicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> jpeg;
};
// Makes a page's picture of its raster; none given: quality 80, as it is.
using PdfPageEncoder = std::function<PdfPagePicture(const TBitmap& page)>;

// Writes TargetFile with one page per staged file, in ListStagedFiles order.
// Each page measures its picture's `pageRaster` at 0.75 points per pixel and
// shows it as a JPEG (of quality 80, or as `encodePage` makes it) from the
// top-left corner. A file that cannot be decoded
// is left out and listed in the result. Progress is reported after each file.
// Raises PackError when there is no page to write or the target cannot be
// written; the target is then as it was before. Staged files are never
// touched: the caller removes the staging folder.
PackResult PackToPdf(const std::filesystem::path& StagingFolder, const std::string& TargetFile,
                     const PdfPageRaster& pageRaster, const PackProgressHandler& progress = {},
                     const PdfPageEncoder& encodePage = {});

}  // namespace brisklume
