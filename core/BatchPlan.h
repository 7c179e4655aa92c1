// The plan of a batch: the name each picture of the list would be saved
// under, or why it would be skipped; and the entries a run takes of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/BatchCheck.h"
#include "core/JobSettings.h"
#include "core/OutputGuard.h"

namespace brisklume {

// What a run would do with each list entry if every picture could be read
// and encoded: the path it would be saved at, or why it would be skipped.
struct PlannedOutput {
  std::string source;
  std::string output;     // empty when refused
  std::string refusal;    // why it would be skipped
  bool repeated = false;  // an earlier entry lists the same file
  int counter = 0;        // its %c
  bool exists = false;    // its result is there already (skipExisting)
  std::string subfolder;  // its folder beneath the output folder ("" or "a/b/")
  // Its name holds a file the run did not make: the result replaces it, or,
  // where the rules keep such files, the picture is refused.
  bool replacesFileNotMade = false;

  // Neither repeated nor left as it is: the run makes it (or finds in its
  // turn why it cannot).
  bool toMake() const { return !repeated && !exists; }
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

// Whether list position `position` belongs to the shard (every position
// does without one).
bool InShard(std::size_t position, const std::optional<ListShard>& shard);

// What the results of a run of `options` may replace: a file the run did
// not make when they go into a folder of their own or with `overwrite`; a
// multi-frame original with `replaceMultiFrameOriginals`.
ReplacingRules ReplacingRulesOf(const BatchOptions& options);

// The entries a run of `options` takes of the whole list's plan, in list
// order: those of its shard alone, each whose result exists already, newer
// than its picture, marked `exists` (with `skipExisting`), each whose name
// holds a file the run did not make marked `replacesFileNotMade` (and
// refused where the rules keep such files). The run and its dry run both
// take their entries from here.
std::vector<PlannedOutput> RunEntries(std::vector<PlannedOutput> wholePlan,
                                      const BatchOptions& options);

// The plan of a checked batch (PlanOutputs into the folder the run would
// use), its run's entries alone (RunEntries); for OutputTarget::Staging the
// output is the name the file would have in the package.
std::vector<PlannedOutput> PlanBatch(const CheckedBatch& batch);

// Raises ValidationError when the file the run writes besides its results
// (a report; `what` names it) is, at the end of its links, where one of the
// run's results would be saved. A device, a FIFO and a packing run's
// results (inside the package) cannot be.
void RefuseSideFileAmongResults(const std::string& file, const CheckedBatch& batch,
                                const std::string& what);

}  // namespace brisklume
