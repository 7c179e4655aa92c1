#include "core/ShareBalancer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "core/BatchCheck.h"
#include "core/OutputNaming.h"

namespace brisklume {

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

}  // namespace brisklume
