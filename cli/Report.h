// The JSON report of a run: every picture with its source, output, status
// and the reason it was skipped.
#pragma once

#include <string>

#include "core/BatchRun.h"
#include "core/RunPacking.h"

namespace brisklume {

// The packing of a run that packs: its target and outcome.
struct PackReport {
  std::string target;
  PackOutcome outcome;
};

// `unreadableFolders`: folders that could not be searched, "FOLDER: REASON".
std::string ReportJson(const BatchResult& result, const PackReport* pack = nullptr,
                       const std::vector<std::string>& unreadableFolders = {});

// Raises FileError when the file cannot be written.
void WriteReport(const std::string& file, const BatchResult& result,
                 const PackReport* pack = nullptr,
                 const std::vector<std::string>& unreadableFolders = {});

}  // namespace brisklume
