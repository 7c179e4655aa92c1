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

// What a result may do to a file that is neither its own source nor made by
// this run.
struct ReplacingRules {
  // Replace a file the run did not make at the result's name (the result is
  // then reported as "replaced"); otherwise the picture is skipped.
  bool filesNotMade = true;
  // Replace the result's own source though the source holds more frames or
  // pages than the result (an animated GIF or WebP, a multi-page TIFF);
  // otherwise the picture is skipped.
  bool framesLost = false;
};

// What a result's name holds before the result is saved.
enum class NameHolds {
  Nothing,
  ItsSource,    // the picture itself: the result replaces its original
  FileNotMade,  // another file, which this run did not make
};
// What `output` holds for the result of `source` now (links followed).
NameHolds WhatNameHolds(const std::string& source, const std::string& output);

// The reason a result that may not replace the file at its name is skipped.
std::string FileNotMadeReason(const std::string& output);
// The reason a result that would replace its own source of `frames` frames
// is skipped.
std::string FramesLostReason(int frames);
// The note of a result made of the first of `frames` frames.
std::string FramesKeptNote(int frames);

// Shared by every worker of a run; safe for concurrent use.
class OutputGuard {
 public:
  // How Claim resolves folders: afresh at each call, as a run must, where
  // a folder link may change between saves; or once per folder, for a plan
  // made in one pass on one thread.
  enum class Resolving { AtEachCall, OncePerFolder };

  // `pictures` is the run's whole list; each is remembered as it is now.
  explicit OutputGuard(const std::vector<std::string>& pictures,
                       Resolving resolving = Resolving::AtEachCall, ReplacingRules rules = {});

  // Raises SaveRefused when saving the result of `source` as `output` would
  // replace another picture of the list, or a file this run has saved or is
  // saving for another picture, or a file the run did not make where the
  // rules keep such files; otherwise reserves `output` for `source` and
  // says what the name holds now.
  NameHolds Claim(const std::string& source, const std::string& output);
  const ReplacingRules& rules() const { return rules_; }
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

  ReplacingRules rules_;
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
  // Whether the file at `output` is the result of `source` made earlier.
  bool MadeFrom(const std::string& source, const std::string& output) const;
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
