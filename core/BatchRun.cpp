#include "core/BatchRun.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "core/JobOptions.h"
#include "core/OutputNaming.h"
#include "imaging/Watermark.h"
#include "platform/Picture.h"

namespace brisklume {

struct BatchRun::PendingReport {
  const ProgressReport* report;
  bool handled = false;
};

namespace {

namespace fs = std::filesystem;

bool IsOneOf(const std::string& file, const std::vector<std::string>& pictures) {
  const std::string entry = CanonicalEntryPath(file);
  const std::optional<FileIdentity> id = IdentityOf(file);
  for (const std::string& picture : pictures)
    if (CanonicalEntryPath(picture) == entry || (id && IdentityOf(picture) == id)) return true;
  return false;
}

bool NeedsWatermarkPicture(const TJobSettings& job) {
  return job.WatermarkType == TWatermarkKind::Image && !job.WatermarkImage;
}

// The watermark picture as the workers blend it; raises ValidationError when
// it cannot be loaded (or is larger than the pixel limit).
std::shared_ptr<const TBitmap> DecodeWatermarkPicture(const TJobSettings& job) {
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
  try {
    check();
  } catch (const ValidationError& error) {
    problems.insert(problems.end(), error.problems.begin(), error.problems.end());
  }
}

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
  CheckRange(problems, kJpegQualityRange, int(job.JpegQuality));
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

}  // namespace

ValidationError::ValidationError(const std::string& message, Refusal why, std::string about)
    : ValidationError(std::vector<JobProblem>{{message, why, std::move(about)}}) {}

ValidationError::ValidationError(std::vector<JobProblem> found)
    : std::runtime_error(found.empty() ? std::string("The batch cannot run")
                                       : found.front().message),
      refusal(found.empty() ? Refusal::Other : found.front().refusal),
      subject(found.empty() ? std::string() : found.front().subject),
      problems(std::move(found)) {
  if (problems.empty()) problems.push_back({what(), refusal, subject});
}

void ValidateNameMask(const std::string& mask) {
  if (fs::path(mask).is_absolute() || HasParentStep(mask))
    throw ValidationError("The name mask must name a file inside the output folder: " + mask,
                          Refusal::NameMask, mask);
}

void ValidateSideFile(const std::string& file, const std::vector<std::string>& pictures,
                      const std::string& what) {
  if (file.empty() || !fs::path(file).has_filename())
    throw ValidationError("The " + what + " needs a file name", Refusal::PackageName, file);
  std::error_code ec;
  if (fs::is_directory(file, ec))
    throw ValidationError("The " + what + " " + file + " is a folder", Refusal::PackageIsFolder,
                          file);
  const fs::path folder = fs::path(file).has_parent_path() ? fs::path(file).parent_path() : ".";
  if (!fs::is_directory(folder, ec))
    throw ValidationError("The folder of the " + what + " " + file + " does not exist",
                          Refusal::PackageFolder, file);
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw ValidationError("Cannot write into the folder of the " + what + " " + file,
                          Refusal::PackageReadOnly, file);
  if (HasPictureExtension(file) || IsOneOf(file, pictures))
    throw ValidationError(
        "The " + what + " " + file + " would replace a picture: give it a name of its own",
        Refusal::PackageIsPicture, file);
}

std::vector<JobProblem> ValidateJob(const BatchOptions& options) {
  std::vector<JobProblem> problems;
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
    if (options.outputSubfolders.size() != options.images.size())
      problems.push_back({"Each picture needs its output subfolder", Refusal::Other, {}});
    for (const std::string& subfolder : options.outputSubfolders)
      if (fs::path(subfolder).is_absolute() || HasParentStep(subfolder)) {
        problems.push_back({"The output subfolder " + subfolder + " leads out of the output folder",
                            Refusal::Other, subfolder});
        break;
      }
  }
  CheckOptionRanges(options.job, problems);
  if (options.memoryLimit) CheckRange(problems, kMemoryLimitRange, *options.memoryLimit);
  return problems;
}

CheckedBatch CheckBatch(BatchOptions options) {
  // Decoded once here and shared by the workers; a picture that cannot be
  // decoded is left for the check to report.
  if (NeedsWatermarkPicture(options.job)) {
    try {
      options.job.WatermarkImage = DecodeWatermarkPicture(options.job);
    } catch (const ValidationError&) {
    }
  }
  if (std::vector<JobProblem> problems = ValidateJob(options); !problems.empty())
    throw ValidationError(std::move(problems));
  if (options.filterGrid) {
    options.job.ApplyFilter = true;
    options.job.Filter = GridToFilterMatrix(*options.filterGrid);
  }
  return CheckedBatch(std::move(options));
}

bool InShard(std::size_t position, const std::optional<ListShard>& shard) {
  return !shard || position % std::size_t(shard->count) == std::size_t(shard->index);
}

std::vector<Share> DealShares(int count, int threads) {
  const int n = int(std::nearbyint((long double)count / threads + 0.49L));
  std::vector<Share> shares;
  int next = 0;
  for (int i = 0; i < threads; ++i) {
    Share share{next, 0};
    for (int j = 0; j < n && next < count; ++j, ++next) ++share.count;
    shares.push_back(share);
  }
  return shares;
}

namespace {

// The keys under which a save of one path and a read of another are matched:
// the folder entry the path names (the folder resolved, the name kept), and
// what it resolves to when it is a link. Folded to lower case, so that
// folders that ignore case do not hide a match; a false match only costs a
// picture produced twice.
std::vector<std::string> FileKeys(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path file(path);
  std::error_code error;
  fs::path folder = fs::weakly_canonical(file.has_parent_path() ? file.parent_path() : ".", error);
  if (error) folder = file.parent_path();
  std::vector<std::string> keys{LowerCase((folder / file.filename()).string())};
  const fs::path resolved = fs::weakly_canonical(file, error);
  if (!error && LowerCase(resolved.string()) != keys.front())
    keys.push_back(LowerCase(resolved.string()));
  return keys;
}

}  // namespace

class ShareBalancer::Port : public ShareExchange {
 public:
  Port(ShareBalancer& balancer, int share) : balancer_(balancer), share_(share) {}
  std::optional<Production> Collect(int k, PictureProducer& producer) override {
    return balancer_.Collect(share_, k, producer);
  }
  void Saved(const std::string& path) override { balancer_.Saved(share_, path); }
  void HelpOthers(PictureProducer& producer) override {
    while (balancer_.HelpOnce(producer)) {
    }
  }

 private:
  ShareBalancer& balancer_;
  int share_;
};

ShareBalancer::ShareBalancer(std::vector<std::string> images, std::vector<Share> shares,
                             const TJobSettings& job, const std::atomic<bool>* stopRequested,
                             SpareWorkers* spare)
    : images_(std::move(images)), stopRequested_(stopRequested), spare_(spare) {
  // A watermark picture decoded for the run is not read again per picture.
  if (NeedsWatermarkPicture(job)) sharedInputKeys_ = FileKeys(job.WatermarkImageFile);
  for (std::size_t i = 0; i < shares.size(); ++i) {
    if (shares[i].first < 0 || shares[i].count < 0 ||
        std::size_t(shares[i].first) + std::size_t(shares[i].count) > images_.size())
      throw std::invalid_argument("A share reaches beyond the list");
    ShareState state;
    state.share = shares[i];
    state.back = shares[i].count;
    shares_.push_back(std::move(state));
    ports_.push_back(std::make_unique<Port>(*this, int(i)));
  }
}

ShareBalancer::~ShareBalancer() = default;

ShareExchange& ShareBalancer::exchange(int share) { return *ports_.at(std::size_t(share)); }

const std::string& ShareBalancer::SourceOf(int share, int k) const {
  return images_[std::size_t(shares_[std::size_t(share)].share.first + k)];
}

std::optional<ShareBalancer::Theft> ShareBalancer::TakeFromBusiest() {
  if (stopRequested_ && *stopRequested_) return std::nullopt;  // nothing new once stopped
  ShareState* busiest = nullptr;
  for (ShareState& state : shares_)
    if (state.back > state.front &&
        (!busiest || state.back - state.front > busiest->back - busiest->front))
      busiest = &state;
  if (!busiest) return std::nullopt;
  const int k = busiest->back - 1;
  busiest->taken.emplace(k, Taken{});
  busiest->back = k;
  return Theft{int(busiest - shares_.data()), k};
}

void ShareBalancer::Forget(ShareState& state, std::map<int, Taken>::iterator taken) {
  for (const std::string& key : taken->second.sourceKeys) {
    auto [first, last] = state.takenBySource.equal_range(key);
    for (auto it = first; it != last; ++it)
      if (it->second == taken->first) {
        state.takenBySource.erase(it);
        break;
      }
  }
  state.taken.erase(taken);
}

// Produces a taken picture and leaves it for its worker. Its source is
// entered under its keys before it is read, so that a save of the same file
// from then on finds it.
void ShareBalancer::Produce(const Theft& theft, PictureProducer& producer) {
  const std::string& source = SourceOf(theft.share, theft.k);
  try {
    std::vector<std::string> keys = FileKeys(source);
    {
      std::lock_guard lock(mutex_);
      ShareState& state = shares_[std::size_t(theft.share)];
      const auto taken = state.taken.find(theft.k);
      // Gone already when a shared input was replaced and the worker got there first.
      if (taken == state.taken.end()) return;
      taken->second.sourceKeys = keys;
      for (const std::string& key : keys) state.takenBySource.emplace(key, theft.k);
    }
    Production production = producer.ProduceCatching(source);
    std::lock_guard lock(mutex_);
    ShareState& state = shares_[std::size_t(theft.share)];
    // Gone when it went stale and its worker produced it itself.
    if (const auto it = state.taken.find(theft.k); it != state.taken.end())
      it->second.production = std::move(production);
    delivered_.notify_all();
  } catch (...) {
    // Leave the picture to its worker rather than have it wait for nothing.
    std::lock_guard lock(mutex_);
    ShareState& state = shares_[std::size_t(theft.share)];
    if (const auto it = state.taken.find(theft.k); it != state.taken.end()) it->second.stale = true;
    delivered_.notify_all();
  }
}

bool ShareBalancer::HelpOnce(PictureProducer& producer) {
  std::optional<Theft> theft;
  {
    std::lock_guard lock(mutex_);
    theft = TakeFromBusiest();
  }
  if (!theft) return false;
  Produce(*theft, producer);
  return true;
}

std::optional<Production> ShareBalancer::Collect(int share, int k, PictureProducer& producer) {
  std::unique_lock lock(mutex_);
  ShareState& state = shares_.at(std::size_t(share));
  if (k < state.back) {
    state.front = k + 1;
    return std::nullopt;
  }
  for (;;) {
    const auto it = state.taken.find(k);
    if (it == state.taken.end()) return std::nullopt;
    if (it->second.stale) {
      Forget(state, it);
      return std::nullopt;
    }
    if (it->second.production) {
      Production production = std::move(*it->second.production);
      Forget(state, it);
      return production;
    }
    // Its helper is still at it: help another share meanwhile, or wait.
    if (const std::optional<Theft> theft = TakeFromBusiest()) {
      lock.unlock();
      Produce(*theft, producer);
      lock.lock();
    } else {
      if (spare_) spare_->Lend();
      delivered_.wait(lock);
      if (spare_) spare_->Reclaim();
    }
  }
}

void ShareBalancer::Saved(int share, const std::string& path) {
  {
    // A picture taken from now on is read after this save.
    std::lock_guard lock(mutex_);
    if (shares_.at(std::size_t(share)).taken.empty()) return;
  }
  // After a save the path names a plain file: its folder entry is its key.
  const std::string key = FileKeys(path).front();
  const bool sharedInputReplaced =
      std::find(sharedInputKeys_.begin(), sharedInputKeys_.end(), key) != sharedInputKeys_.end();
  std::lock_guard lock(mutex_);
  ShareState& state = shares_.at(std::size_t(share));
  if (sharedInputReplaced) {
    for (auto& [k, taken] : state.taken) taken.stale = true;
    return;
  }
  auto [first, last] = state.takenBySource.equal_range(key);
  for (auto it = first; it != last; ++it)
    if (const auto taken = state.taken.find(it->second); taken != state.taken.end())
      taken->second.stale = true;
}

int BatchResult::written() const {
  int n = 0;
  for (const PictureOutcome& o : outcomes) n += o.status == PictureStatus::Written;
  return n;
}

int BatchResult::skipped() const {
  int n = 0;
  for (const PictureOutcome& o : outcomes) n += o.status == PictureStatus::Skipped;
  return n;
}

int BatchResult::existing() const {
  int n = 0;
  for (const PictureOutcome& o : outcomes) n += o.status == PictureStatus::Exists;
  return n;
}

int BatchResult::notDone() const {
  int n = 0;
  for (const PictureOutcome& o : outcomes) n += o.status == PictureStatus::NotDone;
  return n;
}

BatchRun::BatchRun(BatchOptions options, ProgressHandler onProgress)
    : BatchRun(CheckBatch(std::move(options)), std::move(onProgress)) {}

BatchRun::BatchRun(CheckedBatch batch, ProgressHandler onProgress)
    : batch_(std::move(batch)), onProgress_(std::move(onProgress)) {
  if (options_.target == OutputTarget::Staging) {
    try {
      packageLock_ = std::make_unique<FileLock>(options_.packageFile, kPackageLockPatience);
    } catch (const FileBusy&) {
      throw ValidationError(
          "Another run is packing into " + options_.packageFile + "; try again when it is done",
          Refusal::PackageBusy, options_.packageFile);
    }
  }
}

BatchRun::~BatchRun() {
  // Workers may still wait for their reports to be handled: let them through.
  {
    std::lock_guard lock(mutex_);
    onProgress_ = nullptr;
  }
  while (!threads_.empty() && !Pump(std::chrono::milliseconds(50))) {
  }
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void BatchRun::Start() {
  started_ = std::chrono::steady_clock::now();
  std::string targetPath;
  if (options_.target == OutputTarget::ManualFolder) targetPath = options_.manualFolder;
  if (options_.target == OutputTarget::Staging) {
    staging_ = std::make_unique<StagingFolder>();
    targetPath = staging_->path().string();
  }

  // A file listed more than once is processed once, at its first listing;
  // each name goes to the first picture of the list that wants it, whichever
  // shard of the list it is in.
  const std::vector<PlannedOutput> plan =
      PlanOutputs(options_.job, options_.images, targetPath, options_.outputSubfolders);
  const bool ownCounters = options_.shard || options_.skipExisting;
  std::vector<std::string> listed;  // each file once: the pictures no result may replace
  std::vector<std::string> images;  // those this run makes
  std::vector<int> counters;
  std::vector<std::string> subfolders;
  std::size_t position = 0;  // among this run's entries
  for (std::size_t index = 0; index < plan.size(); ++index) {
    const PlannedOutput& planned = plan[index];
    if (!planned.repeated) listed.push_back(planned.source);
    if (!InShard(index, options_.shard)) continue;
    if (planned.repeated) {
      settled_.push_back({planned.source, "", PictureStatus::Skipped, planned.refusal});
      settledAt_.push_back(position++);
      continue;
    }
    if (options_.skipExisting && !planned.output.empty() &&
        IsUpToDateWith(planned.output, planned.source)) {
      settled_.push_back({planned.source, planned.output, PictureStatus::Exists, kExistsReason});
      settledAt_.push_back(position++);
      continue;
    }
    images.push_back(planned.source);
    if (ownCounters) counters.push_back(planned.counter);
    if (!options_.outputSubfolders.empty()) subfolders.push_back(options_.outputSubfolders[index]);
    ++position;
  }
  for (const PictureOutcome& outcome : settled_)
    if (onProgress_) onProgress_(ProgressReport{0, std::nullopt, &outcome});
  guard_ = std::make_unique<OutputGuard>(listed);
  for (const PlannedOutput& planned : plan)
    if (!planned.output.empty()) guard_->Reserve(planned.source, planned.output);

  memory_ = std::make_unique<MemoryBudget>(RunMemoryLimits(options_.memoryLimit));
  const std::vector<Share> shares = DealShares(int(images.size()), options_.threads);
  spare_ = std::make_unique<SpareWorkers>(int(shares.size()));
  balancer_ =
      std::make_unique<ShareBalancer>(images, shares, options_.job, &stopRequested_, spare_.get());
  for (std::size_t i = 0; i < shares.size(); ++i) {
    WorkerShare share;
    share.pictures.assign(images.begin() + shares[i].first,
                          images.begin() + shares[i].first + shares[i].count);
    share.firstIndex = shares[i].first;
    share.outputFolder = targetPath;
    const auto from = std::ptrdiff_t(shares[i].first), to = from + shares[i].count;
    if (!counters.empty()) share.counters.assign(counters.begin() + from, counters.begin() + to);
    if (!subfolders.empty())
      share.subfolders.assign(subfolders.begin() + from, subfolders.begin() + to);
    auto worker = std::make_unique<TImageResizer>(
        int(i), options_.job, std::move(share), [this](const ProgressReport& r) { HandOver(r); },
        &balancer_->exchange(int(i)),
        RunSafety{guard_.get(), &stopRequested_, memory_.get(), spare_.get()});
    TImageResizer* raw = worker.get();
    workers_.push_back(std::move(worker));
    threads_.emplace_back([this, raw] {
      try {
        raw->Execute();
      } catch (...) {
        // Execute guards every picture; nothing should reach here, and the
        // run must end all the same.
      }
      // Nothing is left to take: the pictures still in hand may have this core.
      spare_->Lend();
      std::lock_guard lock(mutex_);
      ++finished_;
      wake_.notify_all();
    });
  }
}

void BatchRun::HandOver(const ProgressReport& report) {
  std::unique_lock lock(mutex_);
  PendingReport pending{&report};
  pending_.push_back(&pending);
  wake_.notify_all();
  handled_.wait(lock, [&] { return pending.handled; });
}

bool BatchRun::AllFinished() const { return finished_ == int(threads_.size()); }

bool BatchRun::Pump(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, wait, [this] { return !pending_.empty() || AllFinished(); });
  while (!pending_.empty()) {
    PendingReport* pending = pending_.front();
    pending_.pop_front();
    ProgressHandler handler = onProgress_;
    lock.unlock();
    if (handler) {
      try {
        handler(*pending->report);
      } catch (...) {
        // A failing display of progress must not stop the run.
      }
    }
    lock.lock();
    pending->handled = true;
    handled_.notify_all();
  }
  return AllFinished();
}

BatchResult BatchRun::Wait() {
  while (!Pump(std::chrono::milliseconds(100))) {
  }
  for (std::thread& t : threads_) t.join();
  threads_.clear();

  BatchResult result;
  for (const auto& worker : workers_)
    result.outcomes.insert(result.outcomes.end(), worker->outcomes().begin(),
                           worker->outcomes().end());
  for (std::size_t r = 0; r < settled_.size(); ++r)
    result.outcomes.insert(result.outcomes.begin() + std::ptrdiff_t(settledAt_[r]), settled_[r]);
  workers_.clear();
  balancer_.reset();
  spare_.reset();
  guard_.reset();
  memory_.reset();
  result.stopped = stopRequested_;
  result.staging = std::move(staging_);
  result.packageLock = std::move(packageLock_);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  return result;
}

std::vector<PlannedOutput> PlanOutputs(const TJobSettings& job,
                                       const std::vector<std::string>& pictures,
                                       const std::string& outputFolder,
                                       const std::vector<std::string>& subfolders) {
  std::vector<PlannedOutput> plan;
  for (const std::string& source : pictures) plan.push_back({source, {}, {}});
  const ListedOnce once = EachFileOnce(pictures);
  for (const auto& [index, reason] : once.repeated) {
    plan[index].refusal = reason;
    plan[index].repeated = true;
  }

  // Named as if every picture before succeeded: the counter goes in list
  // order from 0, as the shares' counters do.
  OutputGuard guard(once.pictures, OutputGuard::Resolving::OncePerFolder);
  NamingState naming(outputFolder, 0);
  for (std::size_t index = 0; index < plan.size(); ++index) {
    PlannedOutput& planned = plan[index];
    if (planned.repeated) continue;
    planned.counter = naming.counter;
    try {
      std::string output = TargetPathOf(job.TargetExt, planned.source).path;
      NameOutput(job, naming, planned.source, output,
                 subfolders.empty() ? std::string() : subfolders[index]);
      guard.Claim(planned.source, output);
      planned.output = output;
    } catch (const std::exception& e) {
      planned.refusal = e.what();
    }
  }
  return plan;
}

std::vector<PlannedOutput> PlanBatch(const CheckedBatch& batch) {
  const BatchOptions& options = batch.options();
  std::unique_ptr<StagingFolder> staging;  // named like the run's, to name into
  std::string folder;
  if (options.target == OutputTarget::ManualFolder) folder = options.manualFolder;
  if (options.target == OutputTarget::Staging) {
    staging = std::make_unique<StagingFolder>();
    folder = staging->path().string();
  }
  std::vector<PlannedOutput> whole =
      PlanOutputs(options.job, options.images, folder, options.outputSubfolders);
  std::vector<PlannedOutput> plan;
  for (std::size_t index = 0; index < whole.size(); ++index) {
    if (!InShard(index, options.shard)) continue;
    PlannedOutput& planned = plan.emplace_back(std::move(whole[index]));
    planned.exists = options.skipExisting && !planned.repeated && !planned.output.empty() &&
                     IsUpToDateWith(planned.output, planned.source);
    if (staging && !planned.output.empty()) planned.output = ExtractFileName(planned.output);
  }
  return plan;
}

BatchResult RunBatch(BatchOptions options, ProgressHandler onProgress) {
  BatchRun run(std::move(options), std::move(onProgress));
  run.Start();
  return run.Wait();
}

}  // namespace brisklume
