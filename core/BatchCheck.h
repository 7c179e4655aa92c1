// What a batch is (the list, the job, where the results go) and its check:
// every problem that keeps it from running, found before anything is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/FilterMatrixText.h"
#include "core/JobSettings.h"

namespace brisklume {

enum class OutputTarget {
  SourceFolders,  // next to each source
  ManualFolder,   // into `manualFolder`
  Staging,        // into a private staging folder, for packing afterwards
};

// One of `count` runs that split a list between them: it takes the entries
// whose list position is `index` modulo `count` (index from 0).
struct ListShard {
  int index = 0;
  int count = 1;
};

struct BatchOptions {
  std::vector<std::string> images;  // the image list, in list order
  int threads = 4;
  OutputTarget target = OutputTarget::SourceFolders;
  std::string manualFolder;
  // For OutputTarget::Staging: the PDF or ZIP file the results go into.
  std::string packageFile;
  // The filter grid's cell texts when the convolution filter is on; the
  // check reads them into the job's matrix.
  std::optional<TFilterGrid> filterGrid;
  TJobSettings job = DefaultJobSettings();
  // For OutputTarget::ManualFolder: each image's folder beneath it ("" or
  // "a/b/"), so that the results keep the folders of their sources. Empty:
  // every result goes into the folder itself.
  std::vector<std::string> outputSubfolders;
  // Set: this run takes only its shard of the list; each picture's %c is
  // its place in the whole list, so the shards together name the results as
  // one run would (when no picture fails).
  std::optional<ListShard> shard;
  // A picture whose result already exists, no older than the picture, is left
  // as it is (PictureStatus::Exists). Each picture's %c is then its place in
  // the list, as in a run that made them all.
  bool skipExisting = false;
  // What the pictures in hand may take together, in bytes; unset: from the
  // memory available (RunMemoryLimits). A picture that needs more than the
  // limit alone is skipped.
  std::optional<std::uint64_t> memoryLimit;
  // A result may replace any file at its name. Without it a result next to
  // its source never replaces a file the run did not make (the picture is
  // skipped); one in an output folder does so and is reported "replaced".
  bool overwrite = false;
  // A result may replace its own animated or multi-page original, keeping
  // its first frame alone; otherwise the picture is skipped. The command
  // line's --overwrite sets both.
  bool replaceMultiFrameOriginals = false;
};

// Why a run was refused before it touched anything.
enum class Refusal {
  OutputDirectory,   // the manual output folder does not exist
  FilterMatrix,      // a cell of the filter grid is not a number
  PackageName,       // the PDF or ZIP file has no name
  PackageFolder,     // its folder does not exist
  PackageReadOnly,   // its folder cannot be written
  PackageIsFolder,   // it names a folder
  PackageIsPicture,  // it is one of the pictures, or is named like one
  PackageBusy,       // another run is packing into it
  WatermarkPicture,  // the watermark picture cannot be loaded
  NameMask,          // the mask leads out of the output folder
  OptionRange,       // an option's value is out of its range
  Other,
};

// One thing that keeps a batch from running. The message (English) says
// what and why; `subject` is the file or text concerned, for front ends
// that word the message themselves.
struct JobProblem {
  std::string message;
  Refusal refusal = Refusal::Other;
  std::string subject;
};

// A refused run, with every problem found; what() is the first one's
// message, and `refusal` and `subject` are the first one's too.
class ValidationError : public std::runtime_error {
 public:
  explicit ValidationError(const std::string& message, Refusal refusal = Refusal::Other,
                           std::string subject = {});
  explicit ValidationError(std::vector<JobProblem> problems);
  Refusal refusal;
  std::string subject;
  std::vector<JobProblem> problems;  // at least one
};

inline constexpr char kMessageOutputDirectory[] = "Output directory doesn't exists";
inline constexpr char kMessageFilterMatrix[] = "Filter matrix are invalid";

// Every problem of the batch, in this order: a manual folder that does not
// exist, a filter grid with a cell that is not a number, a name mask that
// leads out of the output folder, a PDF or ZIP file that cannot be written
// or would replace a picture, a watermark picture that cannot be loaded
// (unless the job holds it decoded), a thread count below 1, a shard or
// output subfolders that do not fit the list, and each option in use whose
// value is out of its range. Empty: the batch can run.
std::vector<JobProblem> ValidateJob(const BatchOptions& options);

// A batch that has passed ValidateJob, with what the check prepared for the
// run: the watermark picture decoded once, the filter grid read into the
// job's matrix.
class CheckedBatch {
 public:
  const BatchOptions& options() const { return options_; }

 private:
  friend CheckedBatch CheckBatch(BatchOptions options);
  explicit CheckedBatch(BatchOptions options) : options_(std::move(options)) {}
  BatchOptions options_;
};

// Checks the batch once; raises ValidationError with every problem.
CheckedBatch CheckBatch(BatchOptions options);

// A file the run writes besides the results (the package, a report): it
// must have a name, lie in a writable folder, not be a folder, and neither
// be one of the pictures nor be named like a picture. `what` names it in the
// messages ("PDF file", "report"). Raises ValidationError.
void ValidateSideFile(const std::string& file, const std::vector<std::string>& pictures,
                      const std::string& what);

// Raises ValidationError for a mask that is an absolute path or has a ".."
// component.
void ValidateNameMask(const std::string& mask);

// Whether each picture of the job reads the watermark picture from its file:
// a picture watermark that the check has not decoded into the job.
bool NeedsWatermarkPicture(const TJobSettings& job);

}  // namespace brisklume
