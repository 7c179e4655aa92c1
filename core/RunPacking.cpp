#include "core/RunPacking.h"

#include <filesystem>

#include "core/JobOptions.h"
#include "core/TargetSize.h"
#include "core/Transience.h"
#include "imaging/Flatten.h"
#include "imaging/Resample.h"
#include "platform/JpegCodec.h"
#include "output/PdfPacker.h"
#include "output/ZipPacker.h"

namespace brisklume {

namespace fs = std::filesystem;

namespace {

// A folder name beside the target that does not exist yet.
fs::path FreeRescuePath(const fs::path& target) {
  const fs::path folder = fs::absolute(target).parent_path();
  const std::string base = target.filename().string() + "-unpacked";
  fs::path candidate = folder / base;
  std::error_code ec;
  for (int n = 2; fs::exists(candidate, ec); ++n)
    candidate = folder / (base + "-" + std::to_string(n));
  return candidate;
}

// Copies the staged files into a new folder beside the target; returns that
// folder, or an empty path (and no folder) when not every file could go.
fs::path RescueStagedFiles(const fs::path& staging, const fs::path& target) {
  // Without a file name there is no "beside": the staging folder is kept.
  if (target.filename().empty()) return {};
  std::error_code ec;
  const fs::path rescue = FreeRescuePath(target);
  if (!fs::create_directory(rescue, ec) || ec) return {};
  for (const std::string& file : ListStagedFiles(staging)) {
    fs::copy_file(file, rescue / fs::path(file).filename(), ec);
    if (ec) {
      fs::remove_all(rescue, ec);
      return {};
    }
  }
  return rescue;
}

}  // namespace

TBitmap PdfPageOnWhite(TPicture picture) {
  if (picture.format != PictureFormat::Png && !picture.alpha) return std::move(picture.bitmap);
  return FlattenOntoWhite(std::move(picture.bitmap));
}

std::string KeepStagedResults(StagingFolder& staging, const std::string& targetFile) {
  if (ListStagedFiles(staging.path()).empty()) return {};
  const fs::path rescue = RescueStagedFiles(staging.path(), targetFile);
  if (rescue.empty()) {
    const std::string kept = staging.path().string();
    staging.keep();  // it holds the only copy of the results
    return kept;
  }
  return rescue.string();
}

namespace {

// The quality a PDF page's picture has when no size is asked of it.
constexpr int kPdfPageQuality = 80;

// Each page's picture at most `target` bytes: the highest quality up to the
// page's usual one that fits, then fewer pixels (the page shrinks with it).
PdfPageEncoder PageEncoderWithin(std::uint64_t target) {
  if (!target) return {};
  return [target](const TBitmap& page) {
    const TKernelEntry& lanczos = KernelTable[std::size_t(TResizeMethod::Lanczos3)];
    const SizeTarget size{target, kPdfPageQuality, kJpegQualityRange.min, lanczos.Kernel,
                          lanczos.Support};
    SizedResult sized = EncodeWithinSize(
        page, size, [](const TBitmap& picture, int quality) { return EncodeJpeg(picture, quality); });
    const TBitmap& shown = sized.wasScaled() ? sized.scaled : page;
    return PdfPagePicture{shown.width(), shown.height(), std::move(sized.bytes)};
  };
}

}  // namespace

PackOutcome PackStagedResults(StagingFolder& staging, PackFormat format,
                              const std::string& targetFile, const PackProgressHandler& progress,
                              std::uint64_t pageTargetSize) {
  PackOutcome outcome;
  try {
    outcome.result = format == PackFormat::Zip
                         ? PackToZip(staging.path(), targetFile, progress)
                         : PackToPdf(staging.path(), targetFile, PdfPageOnWhite, progress,
                                     PageEncoderWithin(pageTargetSize));
    outcome.ok = true;
  } catch (const std::exception& e) {
    outcome.error = e.what();
    outcome.transient = IsTransientFailure(std::current_exception());
  }
  if (!outcome.ok) {
    outcome.rescuedTo = KeepStagedResults(staging, targetFile);
    if (staging.path().empty()) return outcome;  // kept: nothing to remove
  }
  try {
    staging.remove();
  } catch (const std::exception& e) {
    if (outcome.ok) outcome.error = e.what();
  }
  return outcome;
}

}  // namespace brisklume
