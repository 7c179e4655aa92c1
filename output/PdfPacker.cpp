/*
 * Lists the staged files, turns each one into a JPEG page of a TPdfDocumentGDI, and serializes the
 * document to bytes before anything is written to the target. A file that fails to decode is
 * recorded in the result's skipped list, and the loop goes on with the next file. Each page's
 * MediaBox comes from the picture's pixel size, and the picture is drawn from the top-left corner.
 * Write failures reach the caller as PackError, carrying the system error code.
 */
#include "output/PdfPacker.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "output/PdfDocument.h"
#include "platform/AtomicWrite.h"
#include "platform/Picture.h"
#include "platform/StagingFolder.h"
#include "platform/WriteThrough.h"

namespace brisklume {

namespace {

constexpr int kPdfJpegQuality = 80;
constexpr long double kPointsPerPixel = 0.75L;

// Round half to even, as everywhere in the program: a width of 6 pixels
// gives 4 points, 10 gives 8.
int PagePoints(int pixels) { return int(std::nearbyint(pixels * kPointsPerPixel)); }

int TotalPercent(std::size_t index, std::size_t count) {
  return int(std::nearbyint((static_cast<long double>(index) * 100 + 1) /
                            static_cast<long double>(count)));
}

// Decodes one staged file and keeps only its JPEG, so that a single raster
// is alive at a time however many pages there are.
TPdfJpeg LoadAsJpeg(const std::string& file, const PdfPageRaster& pageRaster,
                    const PdfPageEncoder& encodePage, const TPdfDocumentGDI& document) {
  // Without an encoder, the document encodes at its own JPEG quality, which BuildDocument sets to
  // 80.
  if (!encodePage) return document.EncodePicture(pageRaster(LoadPicture(file)));
  // The encoder's width and height, not the raster's, decide the page size.
  PdfPagePicture page = encodePage(pageRaster(LoadPicture(file)));
  return {page.width, page.height, std::move(page.jpeg)};
}

void AddPicturePage(TPdfDocumentGDI& document, TPdfJpeg picture) {
  // AddPage makes the new page current, so it must come before DrawPicture, which draws on the
  // current page.
  TPdfPage& page = document.AddPage();
  page.SetMediaWidth(PagePoints(picture.width));
  page.SetMediaHeight(PagePoints(picture.height));
  document.DrawPicture(0, 0, std::move(picture));
}

// The document's bytes; the document itself, with every page's JPEG, is gone
// by the time the file is written.
std::vector<std::uint8_t> BuildDocument(const std::vector<std::string>& files,
                                        const std::string& targetFile,
                                        const PdfPageRaster& pageRaster,
                                        const PdfPageEncoder& encodePage,
                                        const PackProgressHandler& progress, PackResult& result) {
  TPdfDocumentGDI document;
  document.SetImageJpegQuality(kPdfJpegQuality);
  document.SetCompressStreams(true);
  for (std::size_t index = 0; index < files.size(); ++index) {
    const std::string& file = files[index];
    std::optional<TPdfJpeg> picture;
    try {
      // The optional stays empty only when this throws. Errors that are not std::exception, and
      // failures in AddPicturePage, propagate and end the packing.
      picture = LoadAsJpeg(file, pageRaster, encodePage, document);
    } catch (const std::exception& error) {
      result.skipped.push_back({file, error.what()});
    }
    if (picture) {
      AddPicturePage(document, std::move(*picture));
      ++result.packed;
    }
    if (progress)
      progress({100, TotalPercent(index, files.size()), int(index + 1), int(files.size()),
                std::filesystem::path(file).filename().string()});
  }
  // PackToPdf rejects an empty file list, and a file that was not packed was caught and recorded.
  // So skipped holds at least one entry here, and front() is valid.
  if (result.packed == 0)
    throw PackError("Nothing to pack into " + targetFile + ": none of the " +
                    std::to_string(files.size()) + " staged files could be read (" +
                    result.skipped.front().file + ": " + result.skipped.front().reason + ")");
  return document.SaveToBytes();
}

}  // namespace

PackResult PackToPdf(const std::filesystem::path& StagingFolder, const std::string& TargetFile,
                     const PdfPageRaster& pageRaster, const PackProgressHandler& progress,
                     const PdfPageEncoder& encodePage) {
  // Checked before any staged file is listed or decoded.
  if (!pageRaster) throw std::invalid_argument("No page raster function for the PDF pages");
  if (TargetFile.empty()) throw PackError("No PDF file to write: the target file name is empty");
  const std::vector<std::string> files = ListStagedFiles(StagingFolder);
  if (files.empty())
    throw PackError("Nothing to pack into " + TargetFile + ": no staged file in " +
                    StagingFolder.string());

  PackResult result;
  const std::vector<std::uint8_t> bytes =
      BuildDocument(files, TargetFile, pageRaster, encodePage, progress, result);
  try {
    WriteFileThrough(TargetFile, bytes);  // through a link; plainly into a device or FIFO
  } catch (const FileError& error) {
    throw PackError("Cannot write the PDF file " + TargetFile + ": " + error.what(),
                    error.systemError());
  }
  return result;
}

}  // namespace brisklume
