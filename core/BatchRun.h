// A batch run: checks the options, deals the picture list out to the
// workers in contiguous shares, runs them on their own threads (a thread done
// with its share helps the busiest other), and hands their progress to the
// caller's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/FilterMatrixText.h"
#include "core/JobSettings.h"
#include "core/MemoryBudget.h"
#include "core/OutputGuard.h"
#include "core/PicturePipeline.h"
#include "core/SpareWorkers.h"
#include "platform/FileUtils.h"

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

// Whether list position `position` belongs to the shard (every position
// does without one).
bool InShard(std::size_t position, const std::optional<ListShard>& shard);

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

// What a run would do with each list entry if every picture could be read
// and encoded: the path it would be saved at, or why it would be skipped.
struct PlannedOutput {
  std::string source;
  std::string output;     // empty when refused
  std::string refusal;    // why it would be skipped
  bool repeated = false;  // an earlier entry lists the same file
  int counter = 0;        // its %c
  bool exists = false;    // its result is there already (skipExisting)
};

// The plan of a list under a job, the results going into `outputFolder`
// (empty: next to each source; `subfolders`, when given, one per picture
// beneath it): each file once, at its first listing; the name the mask
// gives it with %c counting in list order; refused when that name would
// replace another picture of the list or an earlier result. The run
// reserves these names; a dry run shows them. Writes nothing.
std::vector<PlannedOutput> PlanOutputs(const TJobSettings& job,
                                       const std::vector<std::string>& pictures,
                                       const std::string& outputFolder,
                                       const std::vector<std::string>& subfolders = {});

struct Share {
  int first = 0;  // list index of the share's first picture
  int count = 0;
  bool operator==(const Share&) const = default;
};

// n = round(count / threads + 0.49), ties to even; one share per thread,
// contiguous, the last ones possibly short or empty.
std::vector<Share> DealShares(int count, int threads);

// Balances the tail of a run. A thread whose own share is done takes the
// last untaken picture of the share with the most untaken pictures, produces
// its bytes and leaves them for that share's worker, who names, saves and
// reports them in their turn; so names, counters, progress and files are
// those of a run without help. A helper takes one picture at a time.
//
// A picture produced early may have read a file that an earlier picture of
// its share then replaced (its source, or the watermark picture); such a
// production is thrown away and the worker produces the picture again in its
// turn, as a worker without help would have read it.
class ShareBalancer {
 public:
  // `images` is the whole list, `shares` as dealt; `job` is the run's job
  // (its watermark picture is read by every picture).
  // A worker waiting for a helper to deliver its next picture lends itself
  // to `spare` meanwhile.
  ShareBalancer(std::vector<std::string> images, std::vector<Share> shares, const TJobSettings& job,
                const std::atomic<bool>* stopRequested = nullptr, SpareWorkers* spare = nullptr);
  ~ShareBalancer();
  ShareBalancer(const ShareBalancer&) = delete;
  ShareBalancer& operator=(const ShareBalancer&) = delete;

  // The exchange of share i, for its worker.
  ShareExchange& exchange(int share);

  // Takes one picture off the busiest share and produces it; false when no
  // share has an untaken picture left.
  bool HelpOnce(PictureProducer& producer);

 private:
  class Port;
  struct Taken {
    std::optional<Production> production;  // empty while a helper is at it
    std::vector<std::string> sourceKeys;   // see FileKeys in the .cpp
    bool stale = false;                    // a file it read was replaced since
  };
  struct ShareState {
    Share share;
    int front = 0;  // the worker's next picture (share index)
    int back = 0;   // pictures from here on are taken by helpers
    std::map<int, Taken> taken;
    std::unordered_multimap<std::string, int> takenBySource;  // by source key
  };
  struct Theft {
    int share;
    int k;
  };

  std::optional<Production> Collect(int share, int k, PictureProducer& producer);
  void Saved(int share, const std::string& path);
  std::optional<Theft> TakeFromBusiest();  // with the lock held
  void Produce(const Theft& theft, PictureProducer& producer);
  void Forget(ShareState& state, std::map<int, Taken>::iterator taken);  // with the lock held
  const std::string& SourceOf(int share, int k) const;

  const std::vector<std::string> images_;
  const std::atomic<bool>* stopRequested_;
  SpareWorkers* spare_;
  std::vector<std::string> sharedInputKeys_;  // of files every picture reads
  std::vector<ShareState> shares_;
  std::vector<std::unique_ptr<Port>> ports_;
  std::mutex mutex_;
  std::condition_variable delivered_;  // a helper has delivered a production
};

struct BatchResult {
  std::vector<PictureOutcome> outcomes;    // one per list entry, in list order
  std::unique_ptr<StagingFolder> staging;  // set for OutputTarget::Staging
  // Held from before the first picture until the packing is done.
  std::unique_ptr<FileLock> packageLock;
  bool stopped = false;  // the run was stopped before its end
  double seconds = 0;
  int written() const;
  int skipped() const;
  int notDone() const;   // left undone by a stop
  int existing() const;  // left as they were: their results exist
};

// How long a run that packs waits for another run packing into the same file.
inline constexpr std::chrono::milliseconds kPackageLockPatience{5000};

class BatchRun {
 public:
  // Prepares; nothing starts yet. For a package, holds its lock from here
  // on (raises ValidationError when another run holds it). `onProgress`
  // runs on the thread that calls Wait/Pump.
  BatchRun(CheckedBatch batch, ProgressHandler onProgress = {});
  // Checks the options first (CheckBatch).
  BatchRun(BatchOptions options, ProgressHandler onProgress = {});
  ~BatchRun();
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // Starts one worker per thread slot, each as soon as it is filled.
  void Start();
  // Handles the progress reports waiting (for up to `wait` for one to come);
  // returns true once every worker has finished.
  bool Pump(std::chrono::milliseconds wait);
  // Pumps until every worker has finished, then collects the result.
  BatchResult Wait();
  // Asks the run to stop: no picture is started any more, those in hand are
  // finished, the rest are left undone. Safe from any thread.
  void Stop() { stopRequested_ = true; }

  const CheckedBatch& batch() const { return batch_; }

 private:
  struct PendingReport;
  void HandOver(const ProgressReport& report);  // on a worker's thread
  bool AllFinished() const;

  CheckedBatch batch_;
  const BatchOptions& options_ = batch_.options();
  ProgressHandler onProgress_;
  std::unique_ptr<StagingFolder> staging_;
  std::unique_ptr<FileLock> packageLock_;
  // Outcomes known before the run (repeated listings, results that exist),
  // and their positions among the run's entries.
  std::vector<PictureOutcome> settled_;
  std::vector<std::size_t> settledAt_;
  std::unique_ptr<OutputGuard> guard_;
  std::unique_ptr<MemoryBudget> memory_;
  std::unique_ptr<SpareWorkers> spare_;  // workers whose share is done
  std::atomic<bool> stopRequested_{false};
  std::unique_ptr<ShareBalancer> balancer_;
  std::vector<std::unique_ptr<TImageResizer>> workers_;
  std::vector<std::thread> threads_;
  std::chrono::steady_clock::time_point started_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the owner: a report came or a worker finished
  std::condition_variable handled_;  // the workers: their report was handled
  std::deque<PendingReport*> pending_;
  int finished_ = 0;
};

// The plan of a checked batch (PlanOutputs into the folder the run would
// use), its shard's entries alone, each marked when its result exists
// (skipExisting); for OutputTarget::Staging the output is the name the file
// would have in the package.
std::vector<PlannedOutput> PlanBatch(const CheckedBatch& batch);

// Validates, runs and waits on the calling thread.
BatchResult RunBatch(BatchOptions options, ProgressHandler onProgress = {});

}  // namespace brisklume
