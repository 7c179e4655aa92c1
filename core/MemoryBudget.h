// The run's memory budget: a worker begins a picture only when the memory
// the picture is estimated to need fits beside what the pictures in hand
// already hold, so the run's peak follows the budget, not the thread count.
// The scratch a picture resamples with goes with its place in hand, so what
// is kept from picture to picture follows the budget too.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brisklume {

class ResampleScratch;

// Why a picture was skipped when memory ran short: the budget could not
// hold it, or an allocation failed on the way.
inline constexpr char kNotEnoughMemory[] = "not enough memory";

// `transient`: whether the picture may fit when tried again with nothing
// changed (more memory may be free then); not so when it needs more than a
// limit the user set.
class NotEnoughMemory : public std::runtime_error {
 public:
  explicit NotEnoughMemory(const std::string& detail, bool transient = true)
      : std::runtime_error(std::string(kNotEnoughMemory) + ": " + detail), transient_(transient) {}
  bool transient() const { return transient_; }

 private:
  bool transient_;
};

// What the pictures in hand may take together (`shared`), and what one
// picture may take when it is the only one in hand (`alone`, at least
// `shared`): a picture larger than `alone` is skipped. No more than
// `pictures` are in hand at once, however little they take. `requested`:
// the user set the limits, so a picture larger than `alone` will never fit
// them; otherwise they follow the memory free at the start.
struct MemoryLimits {
  std::uint64_t shared = 0;
  std::uint64_t alone = 0;
  std::uint64_t pictures = UINT64_MAX;
  bool requested = false;
};

// The limits of a run: `requested` bytes for both when the user set them;
// otherwise a share of the memory available now for a lone picture, and
// for pictures together no more than the cores can keep busy (more
// pictures in hand than that buy no speed, only memory). Either way no
// more pictures in hand than kPicturesInHandPerCore for every core: more
// workers than that wait, holding nothing, so the thread count does not
// multiply the run's memory.
MemoryLimits RunMemoryLimits(std::optional<std::uint64_t> requested);

// The most pictures a run holds at once on this machine:
// kPicturesInHandPerCore for every core.
std::uint64_t MostPicturesInHand();

// Shared by the workers of a run. Pictures are admitted in the order they
// ask, so a large one is not kept waiting by a stream of small ones.
class MemoryBudget {
 public:
  explicit MemoryBudget(MemoryLimits limits);
  ~MemoryBudget();
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Holds a picture's share of the budget until it goes.
  class Grant {
   public:
    Grant() = default;
    Grant(Grant&& other) noexcept
        : budget_(other.budget_),
          bytes_(other.bytes_),
          slot_(other.slot_),
          scratch_(other.scratch_),
          making_(other.making_) {
      other.budget_ = nullptr;
    }
    Grant& operator=(Grant&& other) noexcept;
    ~Grant() { Release(); }
    std::uint64_t bytes() const { return bytes_; }
    // The resampling scratch that goes with the picture's place in hand,
    // kept for whichever picture holds that place next; none without a grant
    // or once the picture is made.
    ResampleScratch* scratch() const { return budget_ && making_ ? scratch_ : nullptr; }
    // The picture is made: of its share only `bytes` stay held (its encoded
    // result, until it is saved), and its place in hand goes to the next
    // picture. A result waiting for its turn to be saved is memory too.
    void KeepOnly(std::uint64_t bytes);

   private:
    friend class MemoryBudget;
    Grant(MemoryBudget* budget, std::uint64_t bytes, std::size_t slot, ResampleScratch* scratch)
        : budget_(budget), bytes_(bytes), slot_(slot), scratch_(scratch) {}
    void Release();
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
    std::size_t slot_ = 0;
    ResampleScratch* scratch_ = nullptr;
    bool making_ = true;  // holds a place in hand
  };

  // Waits until `bytes` fit beside what the budget holds (or no other
  // picture is being made and they fit the lone limit) and there is room
  // for one more picture; raises NotEnoughMemory when they exceed the lone
  // limit (transient unless the user set the limits). Results waiting to
  // be saved never keep a picture waiting alone: their pictures' workers
  // may be the ones waiting. Memory the allocator kept from earlier
  // pictures counts too: when it would take the run past its shared limit
  // beside what is held, it is given back to the system first.
  Grant Acquire(std::uint64_t bytes);

  const MemoryLimits& limits() const { return limits_; }
  std::uint64_t inUse() const;
  // The most that was ever in hand at once.
  std::uint64_t peak() const;

 private:
  void Give(std::uint64_t bytes, std::size_t slot, bool making);
  void Keep(std::uint64_t granted, std::uint64_t kept, std::size_t slot);

  const MemoryLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t inUse_ = 0;
  std::uint64_t inHand_ = 0;  // pictures being made
  // A scratch for each place in hand ever taken, and the places free now:
  // the scratches a run keeps follow the pictures in hand, not its threads.
  std::vector<std::unique_ptr<ResampleScratch>> scratches_;
  std::vector<std::size_t> freeSlots_;
  std::uint64_t peak_ = 0;
  std::uint64_t nextTicket_ = 0;  // given to the next picture that asks
  std::uint64_t serving_ = 0;     // the ticket whose turn it is
};

// "1.5 GiB", "300 MiB": for messages.
std::string MemoryText(std::uint64_t bytes);

}  // namespace brisklume
