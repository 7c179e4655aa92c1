/*
 * Works out, before anything is written, what a batch would do with each listed picture.
 * PlanOutputs names every picture through the job's mask in list order, giving each repeated
 * listing and each clashing name a refusal. RunEntries narrows that whole plan to one run's shard
 * and marks results that exist or would replace a file the run did not make. PlanBatch chains the
 * two into the folder the run would use, and RefuseSideFileAmongResults compares a side file with
 * those planned results.
 */
#include "core/BatchPlan.h"

#include <memory>

#include "core/OutputGuard.h"
#include "core/OutputNaming.h"
#include "platform/PathIdentity.h"
#include "platform/StagingFolder.h"
#include "platform/WriteThrough.h"

namespace brisklume {

std::vector<PlannedOutput> PlanOutputs(const TJobSettings& job,
                                       const std::vector<std::string>& pictures,
                                       const std::string& outputFolder,
                                       const std::vector<std::string>& subfolders) {
  std::vector<PlannedOutput> plan(pictures.size());
  for (std::size_t index = 0; index < plan.size(); ++index) {
    plan[index].source = pictures[index];
    // Indexed by list position, so a non-empty `subfolders` must hold one entry per picture.
    if (!subfolders.empty()) plan[index].subfolder = subfolders[index];
  }
  const ListedOnce once = EachFileOnce(pictures);
  for (const auto& [index, reason] : once.repeated) {
    plan[index].refusal = reason;
    plan[index].repeated = true;
  }

  // Named as if every picture before succeeded: the counter goes in list
  // order from 0, as the shares' counters do.
  OutputGuard guard(once.pictures, OutputGuard::Resolving::OncePerFolder);
  NamingState naming(outputFolder, 0);
  for (PlannedOutput& planned : plan) {
    if (planned.repeated) continue;
    planned.counter = naming.counter;
    // A clash raised by NameOutput or Claim becomes this picture's refusal, leaving its output
    // empty; the loop goes on with the next picture.
    try {
      std::string output = TargetPathOf(job.TargetExt, planned.source).path;
      NameOutput(job, naming, planned.source, output, planned.subfolder);
      guard.Claim(planned.source, output);
      planned.output = output;
    } catch (const std::exception& e) {
      planned.refusal = e.what();
    }
  }
  return plan;
}

bool InShard(std::size_t position, const std::optional<ListShard>& shard) {
  // With shard {index 1, count 3}, positions 1, 4 and 7 belong to it, and 0, 2, 3 do not.
  return !shard || position % std::size_t(shard->count) == std::size_t(shard->index);
}

ReplacingRules ReplacingRulesOf(const BatchOptions& options) {
  ReplacingRules rules;
  // Only results saved next to their sources without `overwrite` keep files the run did not make.
  rules.filesNotMade = options.overwrite || options.target != OutputTarget::SourceFolders;
  rules.framesLost = options.replaceMultiFrameOriginals;
  return rules;
}

std::vector<PlannedOutput> RunEntries(std::vector<PlannedOutput> wholePlan,
                                      const BatchOptions& options) {
  const ReplacingRules rules = ReplacingRulesOf(options);
  std::vector<PlannedOutput> entries;
  for (std::size_t index = 0; index < wholePlan.size(); ++index) {
    // Sharding comes after naming, so each entry keeps the counter it had in the whole list.
    if (!InShard(index, options.shard)) continue;
    PlannedOutput& entry = entries.emplace_back(std::move(wholePlan[index]));
    entry.exists = options.skipExisting && !entry.repeated && !entry.output.empty() &&
                   IsUpToDateWith(entry.output, entry.source);
    // Only entries the run would make, under a name that holds a file it did not make, go on.
    if (!entry.toMake() || entry.output.empty() ||
        WhatNameHolds(entry.source, entry.output) != NameHolds::FileNotMade)
      continue;
    entry.replacesFileNotMade = true;
    if (rules.filesNotMade) continue;
    entry.refusal = FileNotMadeReason(entry.output);
    // An empty output is what marks the entry as refused.
    entry.output.clear();
  }
  return entries;
}

std::vector<PlannedOutput> PlanBatch(const CheckedBatch& batch) {
  const BatchOptions& options = batch.options();
  std::unique_ptr<StagingFolder> staging;  // named like the run's, to name into
  std::string folder;
  if (options.target == OutputTarget::ManualFolder) folder = options.manualFolder;
  if (options.target == OutputTarget::Staging) {
    // A fresh staging folder gives names resolved as the run's would be; it is removed when
    // PlanBatch returns.
    staging = std::make_unique<StagingFolder>();
    folder = staging->path().string();
  }
  std::vector<PlannedOutput> plan = RunEntries(
      PlanOutputs(options.job, options.images, folder, options.outputSubfolders), options);
  if (staging)
    for (PlannedOutput& planned : plan)
      if (!planned.output.empty()) planned.output = ExtractFileName(planned.output);
  return plan;
}

void RefuseSideFileAmongResults(const std::string& file, const CheckedBatch& batch,
                                const std::string& what) {
  const WriteTarget target = ResolveWriteTarget(file);
  const BatchOptions& options = batch.options();
  // A stream or a packing run's results cannot coincide with a file on disk.
  if (target.stream() || options.target == OutputTarget::Staging) return;
  const std::string name = target.path.filename().string();
  const std::string entry = CanonicalEntryPath(target.path);
  const std::optional<FileIdentity> id = IdentityOf(target.path);
  // Only the results named like it can be it: the rest are not resolved.
  for (const PlannedOutput& planned : PlanBatch(batch))
    if (!planned.output.empty() && ExtractFileName(planned.output) == name &&
        (CanonicalEntryPath(planned.output) == entry || (id && IdentityOf(planned.output) == id)))
      throw ValidationError("The " + what + " " + file + " would replace the result of " +
                                planned.source + ": give it a name of its own",
                            Refusal::PackageIsPicture, file);
}

}  // namespace brisklume
