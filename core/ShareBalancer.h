// The work of a run dealt out and balanced: the list in contiguous shares, one
// per worker, and a thread done with its own share helping the busiest other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/JobSettings.h"
#include "core/PicturePipeline.h"
#include "core/SpareWorkers.h"

namespace brisklume {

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

}  // namespace brisklume
