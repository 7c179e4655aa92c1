/*
 * Keeps a run's results from landing on pictures of its own list or on each other's names, and
 * finds list entries that name the same file. OutputGuard records the list once, at construction,
 * both by canonical entry path and by file identity. Workers then call Reserve ahead of time,
 * Claim just before saving, and Saved after the write, or Forget when a picture fails before it
 * claims a name. The claim, reservation, saved and folder tables share one mutex, while paths and
 * identities are read before it is taken. EarlierResults carries the same rule across runs by
 * remembering which source made each result.
 */
#include "core/OutputGuard.h"

#include <unordered_set>

namespace brisklume {

namespace {

// Appended to refusals where two results collide by name: %oe or %c in the mask makes the names
// differ by the source's extension or by its counter.
constexpr char kMaskHint[] = "; add %oe or %c to the mask";

// What a name holding the file `held` (none: nothing) holds for the result
// of `source`.
NameHolds HoldingOf(const std::optional<FileIdentity>& held, const std::string& source) {
  if (!held) return NameHolds::Nothing;
  // Both sides are optionals: a source with no identity never equals a held file, so the name then
  // counts as FileNotMade.
  return held == IdentityOf(source) ? NameHolds::ItsSource : NameHolds::FileNotMade;
}

}  // namespace

NameHolds WhatNameHolds(const std::string& source, const std::string& output) {
  return HoldingOf(IdentityOf(output), source);
}

std::string FileNotMadeReason(const std::string& output) {
  return "would replace " + output +
         ", which this run did not make; --overwrite replaces existing files";
}

std::string FramesLostReason(int frames) {
  return "would keep 1 of " + std::to_string(frames) +
         " frames; --overwrite replaces the original all the same";
}

std::string FramesKeptNote(int frames) {
  return "1 of " + std::to_string(frames) + " frames kept: results hold the first";
}

OutputGuard::OutputGuard(const std::vector<std::string>& pictures, Resolving resolving,
                         ReplacingRules rules)
    : rules_(rules) {
  // Only a planning guard resolves folders once; its one resolver then serves every EntryOf call.
  if (resolving == Resolving::OncePerFolder) planningPaths_.emplace();
  EntryPathResolver resolver;  // the list as it is now
  for (const std::string& path : pictures) {
    // For a repeated listing, insert returns the entry already stored, so `entry` is the canonical
    // spelling either way.
    const std::string entry = *pictures_.insert(resolver.EntryOf(path)).first;
    if (const std::optional<FileIdentity> id = IdentityOf(path)) pictureById_.emplace(*id, entry);
  }
}

const std::string* OutputGuard::PictureAt(const std::string& entry,
                                          const std::optional<FileIdentity>& id) const {
  // The spelling is tried first; the identity catches the same file reached through another path
  // or a hard link.
  if (const auto it = pictures_.find(entry); it != pictures_.end()) return &*it;
  if (id)
    if (const auto it = pictureById_.find(*id); it != pictureById_.end()) return &it->second;
  return nullptr;
}

std::string OutputGuard::EntryOf(const std::string& path) {
  return planningPaths_ ? planningPaths_->EntryOf(path) : CanonicalEntryPath(path);
}

NameHolds OutputGuard::Claim(const std::string& source, const std::string& output) {
  // File-system lookups run before the lock, so workers do not wait on each other's disk access.
  const std::string entry = EntryOf(output);
  const std::optional<FileIdentity> id = IdentityOf(output);
  const std::string sourceEntry = EntryOf(source);
  const NameHolds holds = HoldingOf(id, source);
  std::lock_guard lock(mutex_);
  // A picture of the list takes only its own result: a's result at a's entry passes, b's result
  // there is refused.
  if (const std::string* picture = PictureAt(entry, id); picture && *picture != sourceEntry)
    throw SaveRefused("would replace " + output + ", another picture of this run" + kMaskHint);
  auto refuseSavedFor = [&](const std::string& other) {
    if (other != source)
      throw SaveRefused("would replace " + output + ", the result of " + other + " in this run" +
                        kMaskHint);
  };
  // These tables compare the raw source string, so a source meeting its own claim, reservation or
  // saved result passes.
  if (const auto it = claimed_.find(entry); it != claimed_.end()) refuseSavedFor(it->second);
  if (const auto it = reserved_.find(entry); it != reserved_.end()) refuseSavedFor(it->second);
  if (id)
    if (const auto it = saved_.find(*id); it != saved_.end()) refuseSavedFor(it->second);
  // Checked last, so a collision within the run is reported ahead of the rule about foreign files.
  if (holds == NameHolds::FileNotMade && !rules_.filesNotMade)
    throw SaveRefused(FileNotMadeReason(output));
  claimed_.emplace(entry, source);
  // Claiming any name ends the source's reservation, which frees its reserved name for the next
  // picture.
  ForgetReservation(source);
  return holds;
}

void OutputGuard::ForgetReservation(const std::string& source) {
  const auto it = reservationOf_.find(source);
  if (it == reservationOf_.end()) return;
  reserved_.erase(it->second);
  reservationOf_.erase(it);
}

void OutputGuard::Forget(const std::string& source) {
  std::lock_guard lock(mutex_);
  ForgetReservation(source);
}

void OutputGuard::Reserve(const std::string& source, const std::string& output) {
  const std::string entry = CanonicalEntryPath(output);
  const std::optional<FileIdentity> id = IdentityOf(output);
  std::lock_guard lock(mutex_);
  // A picture of the list is kept for its own result alone anyway.
  if (PictureAt(entry, id)) return;
  // The first reservation of a name wins; a later source's attempt is not recorded, so it cannot
  // release the earlier one's name.
  if (reserved_.emplace(entry, source).second) reservationOf_[source] = entry;
}

bool OutputGuard::FirstVisit(const std::string& folder) {
  std::lock_guard lock(mutex_);
  // Keyed by the folder string as given, so two spellings of one folder count as two first visits.
  return visitedFolders_.insert(folder).second;
}

void OutputGuard::Saved(const std::string& source, const std::string& output) {
  const std::optional<FileIdentity> id = IdentityOf(output);
  // A result without a readable identity is not recorded here; only its claimed name guards it.
  if (!id) return;
  std::lock_guard lock(mutex_);
  saved_.emplace(*id, source);
}

std::vector<RepeatedListing> FindRepeatedListings(const std::vector<std::string>& pictures) {
  std::vector<RepeatedListing> repeated;
  std::unordered_map<std::string, std::size_t> byEntry;
  std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> byId;
  EntryPathResolver resolver;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const std::string entry = resolver.EntryOf(pictures[i]);
    const std::optional<FileIdentity> id = IdentityOf(pictures[i]);
    std::optional<std::size_t> first;
    if (const auto it = byEntry.find(entry); it != byEntry.end()) first = it->second;
    // The identity is consulted only for a new spelling, to catch hard links and other paths to a
    // listed file.
    if (id && !first)
      if (const auto it = byId.find(*id); it != byId.end()) first = it->second;
    // Example: [a.jpg, b.jpg, a.jpg] gives {2, "a.jpg"}; repeats are not indexed, so a fourth
    // a.jpg also points at index 0's listing.
    if (first) {
      repeated.push_back({i, pictures[*first]});
      continue;
    }
    byEntry.emplace(entry, i);
    if (id) byId.emplace(*id, i);
  }
  return repeated;
}

void EarlierResults::Made(const std::string& source, const std::string& output) {
  madeBy_[CanonicalEntryPath(output)] = CanonicalEntryPath(source);
}

std::optional<std::string> EarlierResults::WouldReplace(const std::string& source,
                                                        const std::string& output) const {
  if (madeBy_.empty() || output.empty()) return std::nullopt;
  const auto made = madeBy_.find(CanonicalEntryPath(output));
  // A source may replace its own earlier result; only another picture's result is reported.
  if (made == madeBy_.end() || made->second == CanonicalEntryPath(source)) return std::nullopt;
  return "would replace " + output + ", the result of " + made->second +
         " in this run; add %oe to the mask";
}

bool EarlierResults::MadeFrom(const std::string& source, const std::string& output) const {
  const auto made = madeBy_.find(CanonicalEntryPath(output));
  return made != madeBy_.end() && made->second == CanonicalEntryPath(source);
}

std::string RepeatedListingReason(const std::string& firstListing) {
  return "listed more than once (also as " + firstListing + ")";
}

ListedOnce EachFileOnce(const std::vector<std::string>& list) {
  ListedOnce once;
  const std::vector<RepeatedListing> repeated = FindRepeatedListings(list);
  // FindRepeatedListings yields ascending indices, so cursor r walks it beside i. Example: [a, b,
  // a] gives pictures [a, b] and repeated [(2, reason naming a)].
  for (std::size_t i = 0, r = 0; i < list.size(); ++i) {
    if (r < repeated.size() && repeated[r].index == i)
      once.repeated.emplace_back(i, RepeatedListingReason(repeated[r++].firstListing));
    else
      once.pictures.push_back(list[i]);
  }
  return once;
}

}  // namespace brisklume
