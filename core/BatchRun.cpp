#include "core/BatchRun.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/OutputNaming.h"
#include "platform/Picture.h"
#include "imaging/Watermark.h"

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

// The watermark picture as the workers blend it; raises ValidationError when
// it cannot be loaded (or is larger than the pixel limit).
std::shared_ptr<const TBitmap> DecodeWatermarkPicture(const TJobSettings& job) {
  try {
    return std::make_shared<const TBitmap>(
        ImageWatermark(LoadPicture(job.WatermarkImageFile, job.MaxPixels)));
  } catch (const std::exception& e) {
    throw ValidationError("Cannot load the watermark picture " + job.WatermarkImageFile + ": " +
                              e.what(),
                          Refusal::WatermarkPicture, job.WatermarkImageFile);
  }
}

// The name each picture would get if every one before it succeeded, or the
// error naming it raises; the counter starts at 0 as the run's does.
std::vector<std::pair<std::string, std::string>> NamesInListOrder(
    const std::vector<std::string>& images, TJobSettings job) {
  job.CounterStart = 0;
  std::vector<std::pair<std::string, std::string>> names;  // output, error
  for (const std::string& source : images) {
    std::string output = source;
    std::string extension = LowerCase(ExtractFileExt(source));
    try {
      ApplyTargetExtension(job.TargetExt, source, output, extension);
      NameOutput(job, source, output);
      names.emplace_back(output, "");
    } catch (const std::exception& e) {
      names.emplace_back("", e.what());
    }
  }
  return names;
}

}  // namespace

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
    throw ValidationError("The " + what + " " + file +
                              " would replace a picture: give it a name of its own",
                          Refusal::PackageIsPicture, file);
}

void ValidateBatch(const BatchOptions& options) {
  if (options.target == OutputTarget::ManualFolder && !IsExistingFolder(options.manualFolder))
    throw ValidationError(kMessageOutputDirectory, Refusal::OutputDirectory, options.manualFolder);
  if (options.filterGrid && !IsFilterMatrixValid(*options.filterGrid))
    throw ValidationError(kMessageFilterMatrix, Refusal::FilterMatrix);
  ValidateNameMask(options.job.FileNameMask);
  if (options.target == OutputTarget::Staging)
    ValidateSideFile(options.packageFile, options.images, "package");
  if (options.job.WatermarkType == kWatermarkImage && !options.job.WatermarkImage)
    DecodeWatermarkPicture(options.job);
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
                             const TJobSettings& job, const std::atomic<bool>* stopRequested)
    : images_(std::move(images)), stopRequested_(stopRequested) {
  // A watermark picture decoded for the run is not read again per picture.
  if (job.WatermarkType == kWatermarkImage && !job.WatermarkImage)
    sharedInputKeys_ = FileKeys(job.WatermarkImageFile);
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
    if (const auto it = state.taken.find(theft.k); it != state.taken.end())
      it->second.stale = true;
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
      delivered_.wait(lock);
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

int BatchResult::notDone() const {
  int n = 0;
  for (const PictureOutcome& o : outcomes) n += o.status == PictureStatus::NotDone;
  return n;
}

BatchRun::BatchRun(BatchOptions options, ProgressHandler onProgress)
    : options_(std::move(options)), onProgress_(std::move(onProgress)) {
  // Decoded once here, checked by the validation, and shared by the workers.
  if (options_.job.WatermarkType == kWatermarkImage && !options_.job.WatermarkImage)
    options_.job.WatermarkImage = DecodeWatermarkPicture(options_.job);
  ValidateBatch(options_);
  if (options_.threads < 1) throw ValidationError("The thread count must be at least 1");
  if (options_.target == OutputTarget::Staging) {
    try {
      packageLock_ = std::make_unique<FileLock>(options_.packageFile, kPackageLockPatience);
    } catch (const FileBusy&) {
      throw ValidationError("Another run is packing into " + options_.packageFile +
                                "; try again when it is done",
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

  if (options_.filterGrid) {
    options_.job.ApplyFilter = true;
    options_.job.Filter = GridToFilterMatrix(*options_.filterGrid);
  }

  // A file listed more than once is processed once, at its first listing.
  ListedOnce once = EachFileOnce(options_.images);
  const std::vector<std::string>& images = once.pictures;
  for (const auto& [index, reason] : once.repeated) {
    repeated_.push_back({options_.images[index], "", PictureStatus::Skipped, reason});
    repeatedAt_.push_back(index);
  }
  for (const PictureOutcome& outcome : repeated_)
    if (onProgress_) onProgress_(ProgressReport{0, std::nullopt, &outcome});
  guard_ = std::make_unique<OutputGuard>(images);
  {
    TJobSettings naming = options_.job;
    naming.TargetPath = targetPath;
    const auto names = NamesInListOrder(images, naming);
    for (std::size_t i = 0; i < images.size(); ++i)
      if (!names[i].first.empty()) guard_->Reserve(images[i], names[i].first);
  }

  const std::vector<Share> shares = DealShares(int(images.size()), options_.threads);
  balancer_ = std::make_unique<ShareBalancer>(images, shares, options_.job, &stopRequested_);
  for (std::size_t i = 0; i < shares.size(); ++i) {
    TJobSettings settings = options_.job;
    settings.SourceImages.assign(images.begin() + shares[i].first,
                                 images.begin() + shares[i].first + shares[i].count);
    settings.CounterStart = shares[i].first;
    settings.TargetPath = targetPath;
    auto worker = std::make_unique<TImageResizer>(
        int(i), std::move(settings), [this](const ProgressReport& r) { HandOver(r); },
        &balancer_->exchange(int(i)), RunSafety{guard_.get(), &stopRequested_});
    TImageResizer* raw = worker.get();
    workers_.push_back(std::move(worker));
    threads_.emplace_back([this, raw] {
      try {
        raw->Execute();
      } catch (...) {
        // Execute guards every picture; nothing should reach here, and the
        // run must end all the same.
      }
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
  for (std::size_t r = 0; r < repeated_.size(); ++r)
    result.outcomes.insert(result.outcomes.begin() + std::ptrdiff_t(repeatedAt_[r]), repeated_[r]);
  workers_.clear();
  balancer_.reset();
  guard_.reset();
  result.stopped = stopRequested_;
  result.staging = std::move(staging_);
  result.packageLock = std::move(packageLock_);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  return result;
}

std::vector<PlannedOutput> PlanBatch(const BatchOptions& options) {
  ValidateBatch(options);
  std::unique_ptr<StagingFolder> staging;  // named like the run's, to name into
  TJobSettings job = options.job;
  if (options.target == OutputTarget::ManualFolder) job.TargetPath = options.manualFolder;
  if (options.target == OutputTarget::Staging) {
    staging = std::make_unique<StagingFolder>();
    job.TargetPath = staging->path().string();
  }

  std::vector<PlannedOutput> plan;
  for (const std::string& source : options.images) plan.push_back({source, {}, {}});
  const ListedOnce once = EachFileOnce(options.images);
  for (const auto& [index, reason] : once.repeated) plan[index].refusal = reason;

  OutputGuard guard(once.pictures);
  const auto names = NamesInListOrder(once.pictures, job);
  for (std::size_t i = 0, n = 0; i < plan.size(); ++i) {
    PlannedOutput& planned = plan[i];
    if (!planned.refusal.empty()) continue;
    const auto& [output, error] = names[n++];
    try {
      if (!error.empty()) throw std::runtime_error(error);
      guard.Claim(planned.source, output);
      planned.output = staging ? ExtractFileName(output) : output;
    } catch (const std::exception& e) {
      planned.refusal = e.what();
    }
  }
  return plan;
}

BatchResult RunBatch(BatchOptions options, ProgressHandler onProgress) {
  BatchRun run(std::move(options), std::move(onProgress));
  run.Start();
  return run.Wait();
}

}  // namespace brisklume
