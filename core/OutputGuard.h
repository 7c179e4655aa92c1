// What keeps a run from destroying pictures: a result may replace its own
// source, but never another picture of the run's list nor a file the run has
// already written; and a file listed twice is processed once.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/PathIdentity.h"

namespace brisklume {

// A save the guard would not allow; the picture is skipped with this reason.
class SaveRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Shared by every worker of a run; safe for concurrent use.
class OutputGuard {
 public:
  // How Claim resolves folders: afresh at each call, as a run must, where
  // a folder link may change between saves; or once per folder, for a plan
  // made in one pass on one thread.
  enum class Resolving { AtEachCall, OncePerFolder };

  // `pictures` is the run's whole list; each is remembered as it is now.
  explicit OutputGuard(const std::vector<std::string>& pictures,
                       Resolving resolving = Resolving::AtEachCall);

  // Raises SaveRefused when saving the result of `source` as `output` would
  // replace another picture of the list, or a file this run has saved or is
  // saving for another picture; otherwise reserves `output` for `source`.
  void Claim(const std::string& source, const std::string& output);
  // Reserves `output` for `source` ahead of the run, unless an earlier
  // picture reserved it: so that of two pictures named alike, the first in
  // the list keeps the name whichever worker gets there first. A picture's
  // reservation ends when it claims a name or fails (Forget): a picture that
  // fails gives its number, and so its name, to the next one of its share.
  void Reserve(const std::string& source, const std::string& output);
  // `source` failed before it claimed a name.
  void Forget(const std::string& source);
  // True the first time a folder is asked about in this run: the time to
  // clear what an earlier, killed run left there.
  bool FirstVisit(const std::string& folder);
  // The file now at `output` is this run's result for `source`.
  void Saved(const std::string& source, const std::string& output);

 private:
  // The canonical entry of the picture of the list that `entry` names or
  // that has the identity `id`; nullptr when neither is a picture.
  const std::string* PictureAt(const std::string& entry,
                               const std::optional<FileIdentity>& id) const;
  void ForgetReservation(const std::string& source);  // with the lock held
  std::string EntryOf(const std::string& path);

  std::optional<EntryPathResolver> planningPaths_;  // set for Resolving::OncePerFolder
  std::mutex mutex_;
  std::unordered_set<std::string> pictures_;  // canonical entry paths
  // Identities as they were when the run began -> canonical entry paths.
  std::unordered_map<FileIdentity, std::string, FileIdentityHash> pictureById_;
  std::unordered_map<std::string, std::string> claimed_;                   // output entry -> source
  std::unordered_map<std::string, std::string> reserved_;                  // output entry -> source
  std::unordered_map<std::string, std::string> reservationOf_;             // source -> output entry
  std::unordered_map<FileIdentity, std::string, FileIdentityHash> saved_;  // result -> source
  std::unordered_set<std::string> visitedFolders_;
};

// The results of the earlier runs of one session (a watch runs a batch for
// each arrival), each with the picture that made it: so that a result's name
// stays with its picture across runs, as the guard keeps it within one.
class EarlierResults {
 public:
  // The file now at `output` was made from `source`.
  void Made(const std::string& source, const std::string& output);
  // Why saving the result of `source` as `output` would replace the result of
  // another picture made earlier; nothing when it would not.
  std::optional<std::string> WouldReplace(const std::string& source,
                                          const std::string& output) const;
  bool empty() const { return madeBy_.empty(); }

 private:
  std::unordered_map<std::string, std::string> madeBy_;  // result -> its picture (entry paths)
};

// A list entry naming a file that an earlier entry already names (the same
// file under another spelling, a hard link, or the same path again).
struct RepeatedListing {
  std::size_t index = 0;
  std::string firstListing;  // the earlier entry
};
std::vector<RepeatedListing> FindRepeatedListings(const std::vector<std::string>& pictures);

// The reason a repeated entry is skipped with.
std::string RepeatedListingReason(const std::string& firstListing);

// A list with each file once: the entries to process, in list order, and the
// repeated ones with their list positions and reasons.
struct ListedOnce {
  std::vector<std::string> pictures;
  std::vector<std::pair<std::size_t, std::string>> repeated;  // list index, reason
};
ListedOnce EachFileOnce(const std::vector<std::string>& list);

}  // namespace brisklume
