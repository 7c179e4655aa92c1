// brisklume-cli's command line: parsed into a batch run's options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/BatchRun.h"
#include "core/RunPacking.h"

namespace brisklume {

// The report's form: one JSON document at the end, or a JSON line per
// picture as it is done and a summary line.
enum class ReportFormat { Json, JsonLines };

struct CliRequest {
  BatchOptions batch;
  bool dryRun = false;
  std::string reportFile;  // empty: no report
  ReportFormat reportFormat = ReportFormat::Json;
  // Set: keep running and process what appears in this folder.
  std::string watchFolder;
  // For a watch that keeps the folders: what the results' folders are
  // relative to (the watched folder, or --base).
  std::optional<std::string> structureRoot;
  std::optional<PackFormat> pack;  // set: results go into one PDF or ZIP
  std::string packTarget;
  // Folders (named or found) that could not be searched, with the reason.
  std::vector<std::string> unreadableFolders;
  // Output folders inside a searched folder, left out of the search.
  std::vector<std::string> leftOutFolders;
  // Set: write the job to this file instead of running (--save-job).
  std::string saveJobFile;
};

// The outcome of parsing: a request to run, or an exit with text to print
// (help and version go to stdout with status 0, usage errors to stderr with
// status 2).
struct CliParse {
  std::optional<CliRequest> request;
  int exitCode = 0;
  std::string out;
  std::string err;
};

// Writes the request's job to its saveJobFile; the exit status (0, or 2
// with the reason on stderr).
int SaveJob(const CliRequest& request);

// Worker threads when -t is not given: the number of cores, at most 4.
int DefaultCliThreads();

// Parses the arguments, expands folders into the pictures they hold, sorts
// the list as the image list sorts it, and checks every value's range.
CliParse ParseCommandLine(int argc, const char* const* argv);

// The paths of a list file's text: one a line, or separated by NUL bytes;
// taken as they are, empty ones left out.
std::vector<std::string> SplitPathList(const std::string& text, bool nulSeparated);

// The folder of `picture` relative to `root` ("" or "a/b/"); raises
// std::invalid_argument when the picture is not beneath `root`.
std::string SubfolderBeneath(const std::string& picture, const std::string& root);

}  // namespace brisklume
