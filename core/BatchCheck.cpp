/*
 * Checks a batch's options before anything runs and gathers every problem found into one
 * ValidationError instead of stopping at the first. ValidateJob runs each check against a shared
 * problem list, and Collect turns checks that throw into entries of that list. CheckBatch decodes
 * the watermark picture once, runs ValidateJob and throws when any problem was found. Only after
 * that does it turn a filter grid into the job's filter matrix and wrap the options in a
 * CheckedBatch. A ValidationError takes its message, refusal and subject from its first problem.
 */
#include "core/BatchCheck.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "core/JobOptions.h"
#include "core/OutputNaming.h"
#include "core/PicturePlan.h"
#include "core/TargetSize.h"
#include "imaging/Watermark.h"
#include "platform/Folders.h"
#include "platform/PathIdentity.h"
#include "platform/Picture.h"
#include "platform/PictureFormats.h"
#include "platform/WriteThrough.h"

namespace brisklume {

namespace {

namespace fs = std::filesystem;

// Two paths match when their canonical entry paths are equal, or when both have a file identity
// and the identities are equal. So another path or a link to the same file is caught too. A file
// with no identity is compared by path alone.
bool IsOneOf(const std::string& file, const std::vector<std::string>& pictures) {
  const std::string entry = CanonicalEntryPath(file);
  const std::optional<FileIdentity> id = IdentityOf(file);
  for (const std::string& picture : pictures)
    if (CanonicalEntryPath(picture) == entry || (id && IdentityOf(picture) == id)) return true;
  return false;
}

// The watermark picture as the workers blend it; raises ValidationError when
// it cannot be loaded (or is larger than the pixel limit).
std::shared_ptr<const TBitmap> DecodeWatermarkPicture(const TJobSettings& job) {
  // The picture is loaded under the job's MaxPixels limit and passed through ImageWatermark. Any
  // exception from either is raised again as a WatermarkPicture refusal naming the file.
  try {
    return std::make_shared<const TBitmap>(
        ImageWatermark(LoadPicture(job.WatermarkImageFile, job.MaxPixels)));
  } catch (const std::exception& e) {
    throw ValidationError(
        "Cannot load the watermark picture " + job.WatermarkImageFile + ": " + e.what(),
        Refusal::WatermarkPicture, job.WatermarkImageFile);
  }
}

// Adds a problem for each raised ValidationError.
template <typename Check>
void Collect(std::vector<JobProblem>& problems, Check check) {
  // Only ValidationError is caught, so any other exception ends the whole validation. The error's
  // problems are appended in their own order.
  try {
    check();
  } catch (const ValidationError& error) {
    problems.insert(problems.end(), error.problems.begin(), error.problems.end());
  }
}

// With a range of 1..100 and a value of 150, the message reads "<what> 150 is out of its range
// 1..100", and " in steps of N" is added when the step is not 1. The problem's subject is the
// range's name.
template <typename Number>
void CheckRange(std::vector<JobProblem>& problems, const NumberRange<Number>& range, Number value) {
  if (range.Contains(value)) return;
  std::ostringstream message;
  message << range.what << " " << value << " is out of its range " << range.min << ".."
          << range.max;
  if (range.step != 1) message << " in steps of " << range.step;
  problems.push_back({message.str(), Refusal::OptionRange, std::string(range.what)});
}

// The values the job's options in use take.
void CheckOptionRanges(const TJobSettings& job, std::vector<JobProblem>& problems) {
  // The cast gives the value the range's own type, so that the template deduces a single Number
  // from both arguments.
  CheckRange(problems, kJpegQualityRange, int(job.JpegQuality));
  // Only the options in use are checked, so the leftover value of a disabled option is never
  // refused. MaxPixels is checked in every case.
  if (job.resizetype == TResizeMode::Manual) {
    CheckRange(problems, kManualWidthRange, job.NewWidth);
    CheckRange(problems, kManualHeightRange, job.NewHeight);
  }
  if (job.resizetype == TResizeMode::Percent) CheckRange(problems, kPercentRange, job.Percent);
  if (job.Antialiasing) CheckRange(problems, kAALevelRange, job.AALevel);
  if (job.SepiaDepth != 0) CheckRange(problems, kSepiaDepthRange, job.SepiaDepth);
  if (job.PhotoOptimization) {
    CheckRange(problems, kLightnessLevelRange, job.POLightnesLevel);
    CheckRange(problems, kColorLevelRange, job.POColorLevel);
  }
  if (job.Rotate) CheckRange(problems, kRotateAngleRange, job.RotateAngle);
  CheckRange(problems, kMaxPixelsRange, job.MaxPixels);
}

// Lossless recompression keeps a JPEG's pixels and every byte of its
// metadata: a job that would change either can never use it, and is
// refused rather than quietly making something else. Turning upright
// counts too: it changes every picture its camera held on its side.
void CheckJxlLosslessJpeg(const TJobSettings& job, std::vector<JobProblem>& problems) {
  // Each condition adds its own problem, so one job can receive all three.
  if (!job.JxlLosslessJpeg) return;
  if (job.TargetExt != TOutputFormat::Jxl)
    problems.push_back(
        {"Lossless JPEG recompression makes JPEG XL results: choose jxl as the output format",
         Refusal::Other,
         {}});
  if (job.Metadata != MetadataPolicy::All)
    problems.push_back(
        {"Lossless JPEG recompression keeps all of a JPEG's metadata: it cannot go "
         "with the metadata policy \"" +
             std::string(ChoiceOf(kMetadataPolicies, job.Metadata).cliName) + "\"",
         Refusal::Other,
         {}});
  std::string changes;
  // Any step in the plan counts as a change of pixels. The names are joined by commas, so two
  // steps named A and B give "A, B".
  const PicturePlan plan(job);
  for (const ProcessingStep* step : plan.steps())
    changes += (changes.empty() ? "" : ", ") + std::string(step->name);
  if (!changes.empty())
    problems.push_back(
        {"Lossless JPEG recompression keeps a JPEG's pixels as they are: it cannot "
         "go with " +
             changes,
         Refusal::Other,
         {}});
}

// A target file size is met by lowering the quality: every result must be
// in a format that has one. With the sources' own formats, each listed
// picture is looked at by its name (a watched folder's are skipped as they
// come, with the same reason).
void CheckTargetSize(const BatchOptions& options, std::vector<JobProblem>& problems) {
  // A TargetSize of zero means no target. A value out of range is reported, and the format check
  // below still runs after it.
  if (!options.job.TargetSize) return;
  CheckRange(problems, kTargetSizeRange, options.job.TargetSize);
  std::optional<PictureFormat> lossless;
  std::string example;
  // A fixed output format decides on its own. Otherwise the first listed picture whose extension
  // maps to a format without a quality setting decides, and its name is added to the message.
  // Unknown extensions are passed over.
  if (const std::optional<PictureFormat> target = PictureFormatOf(options.job.TargetExt)) {
    if (!InfoOf(*target).takesQuality) lossless = target;
  } else {
    for (const std::string& image : options.images) {
      const std::optional<PictureFormat> format =
          FormatOfExtension(fs::path(image).extension().string());
      if (format && !InfoOf(*format).takesQuality) {
        lossless = format;
        example = image;
        break;
      }
    }
  }
  if (!lossless) return;
  problems.push_back({NoQualitySetting(*lossless) + (example.empty() ? "" : " (" + example + ")"),
                      Refusal::OptionRange, std::string(kTargetSizeRange.what)});
}

}  // namespace

ValidationError::ValidationError(const std::string& message, Refusal why, std::string about)
    : ValidationError(std::vector<JobProblem>{{message, why, std::move(about)}}) {}

// An empty list gets a general message and Refusal::Other, and a problem built from these is then
// added. So problems is never empty afterwards.
ValidationError::ValidationError(std::vector<JobProblem> found)
    : std::runtime_error(found.empty() ? std::string("The batch cannot run")
                                       : found.front().message),
      refusal(found.empty() ? Refusal::Other : found.front().refusal),
      subject(found.empty() ? std::string() : found.front().subject),
      problems(std::move(found)) {
  if (problems.empty()) problems.push_back({what(), refusal, subject});
}

// A job that already holds a decoded WatermarkImage needs no further load. This is why ValidateJob
// tries the load again only when CheckBatch's decode failed, and then reports why.
bool NeedsWatermarkPicture(const TJobSettings& job) {
  return job.WatermarkType == TWatermarkKind::Image && !job.WatermarkImage;
}

void ValidateNameMask(const std::string& mask) {
  // An absolute mask, or one with a parent step, could name a file outside the output folder.
  if (fs::path(mask).is_absolute() || HasParentStep(mask))
    throw ValidationError("The name mask must name a file inside the output folder: " + mask,
                          Refusal::NameMask, mask);
}

void ValidateSideFile(const std::string& file, const std::vector<std::string>& pictures,
                      const std::string& what) {
  // The checks run in order, each raising on its own: the name, not being a folder, resolving the
  // target, the parent folder existing, being able to write into it, and not being a picture.
  if (file.empty() || !fs::path(file).has_filename())
    throw ValidationError("The " + what + " needs a file name", Refusal::PackageName, file);
  std::error_code ec;
  if (fs::is_directory(file, ec))
    throw ValidationError("The " + what + " " + file + " is a folder", Refusal::PackageIsFolder,
                          file);
  // Written at the end of its links, or plainly into a device or a FIFO.
  WriteTarget target;
  try {
    target = ResolveWriteTarget(file);
  } catch (const FileError& e) {
    throw ValidationError(e.what(), Refusal::Other, file);
  }
  // A stream target such as a device, a FIFO or the standard output needs no folder, so the folder
  // and picture checks are skipped.
  if (target.stream()) return;
  const fs::path& path = target.path;
  // A bare file name is taken to be in the current folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : ".";
  if (!fs::is_directory(folder, ec))
    throw ValidationError("The folder of the " + what + " " + file + " does not exist",
                          Refusal::PackageFolder, file);
  // Creating the file needs both write and search permission on its folder.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw ValidationError("Cannot write into the folder of the " + what + " " + file,
                          Refusal::PackageReadOnly, file);
  // Both the given name and the resolved path are tested for a picture extension. The file is also
  // tested against every listed picture by path or identity.
  if (HasPictureExtension(file) || HasPictureExtension(path) || IsOneOf(file, pictures))
    throw ValidationError(
        "The " + what + " " + file + " would replace a picture: give it a name of its own",
        Refusal::PackageIsPicture, file);
}

std::vector<JobProblem> ValidateJob(const BatchOptions& options) {
  std::vector<JobProblem> problems;
  // The output folder must already exist only when results go to a manual folder.
  if (options.target == OutputTarget::ManualFolder && !IsExistingFolder(options.manualFolder))
    problems.push_back({kMessageOutputDirectory, Refusal::OutputDirectory, options.manualFolder});
  if (options.filterGrid && !IsFilterMatrixValid(*options.filterGrid))
    problems.push_back({kMessageFilterMatrix, Refusal::FilterMatrix, {}});
  Collect(problems, [&] { ValidateNameMask(options.job.FileNameMask); });
  if (options.target == OutputTarget::Staging)
    Collect(problems, [&] { ValidateSideFile(options.packageFile, options.images, "package"); });
  if (NeedsWatermarkPicture(options.job))
    Collect(problems, [&] { DecodeWatermarkPicture(options.job); });
  if (options.threads < 1)
    problems.push_back({"The thread count must be at least 1", Refusal::Other, {}});
  // The shard index counts from zero while the message counts from one: with a count of 4, indices
  // 0..3 pass and the message says "1..4". The index is still checked when the count is out of
  // range.
  if (options.shard) {
    CheckRange(problems, kShardCountRange, options.shard->count);
    if (options.shard->index < 0 || options.shard->index >= options.shard->count)
      problems.push_back({"The shard must be one of 1.." + std::to_string(options.shard->count),
                          Refusal::OptionRange,
                          {}});
  }
  if (!options.outputSubfolders.empty()) {
    if (options.target != OutputTarget::ManualFolder)
      problems.push_back({"Keeping the folders needs an output folder", Refusal::Other, {}});
    // Subfolders pair with images by position, so the two lists must have the same length.
    if (options.outputSubfolders.size() != options.images.size())
      problems.push_back({"Each picture needs its output subfolder", Refusal::Other, {}});
    for (const std::string& subfolder : options.outputSubfolders)
      if (fs::path(subfolder).is_absolute() || HasParentStep(subfolder)) {
        problems.push_back({"The output subfolder " + subfolder + " leads out of the output folder",
                            Refusal::Other, subfolder});
        // Only the first subfolder that leads out is reported.
        break;
      }
  }
  CheckOptionRanges(options.job, problems);
  CheckJxlLosslessJpeg(options.job, problems);
  CheckTargetSize(options, problems);
  if (options.memoryLimit) CheckRange(problems, kMemoryLimitRange, *options.memoryLimit);
  return problems;
}

CheckedBatch CheckBatch(BatchOptions options) {
  // Decoded once here and shared by the workers; a picture that cannot be
  // decoded is left for the check to report.
  if (NeedsWatermarkPicture(options.job)) {
    // A failure here is ignored on purpose: WatermarkImage stays empty, so ValidateJob loads the
    // picture again and reports why it failed.
    try {
      options.job.WatermarkImage = DecodeWatermarkPicture(options.job);
    } catch (const ValidationError&) {
    }
  }
  if (std::vector<JobProblem> problems = ValidateJob(options); !problems.empty())
    throw ValidationError(std::move(problems));
  // The grid is converted only after it has passed IsFilterMatrixValid, so ApplyFilter is set only
  // for a valid grid.
  if (options.filterGrid) {
    options.job.ApplyFilter = true;
    options.job.Filter = GridToFilterMatrix(*options.filterGrid);
  }
  return CheckedBatch(std::move(options));
}

}  // namespace brisklume
