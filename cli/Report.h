// The reports of a run: one JSON document at the end with every picture's
// source, output, status and the reason it was skipped (and whether that
// reason may pass by itself); or JSON lines, one per picture as it is done
// and a summary line.
#pragma once

#include <string>
#include <vector>

#include "core/BatchRun.h"
#include "core/RunPacking.h"
#include "platform/WriteThrough.h"

namespace brisklume {

// The packing of a run that packs: its target and outcome.
struct PackReport {
  std::string target;
  PackOutcome outcome;
};

// What a run's results kept of what their pictures carry besides their
// pixels: the job's metadata policy, and whether they have their
// pictures' dates.
struct KeepingReport {
  MetadataPolicy metadata = MetadataPolicy::All;
  bool keepDates = false;
};
KeepingReport KeepingOf(const TJobSettings& job);
// The policy said in words, for the terminal: "all: EXIF, XMP, IPTC and
// the colour profile, where the result's format holds them".
std::string KeepingText(const KeepingReport& keeping);

// "written", "skipped", "not done" or "exists".
const char* StatusName(PictureStatus status);
// A picture's status in the reports: StatusName's, or "replaced" for a
// written one whose result took the place of a file the run did not make.
const char* StatusNameOf(const PictureOutcome& outcome);

// `unreadableFolders`: folders that could not be searched, "FOLDER: REASON";
// `leftOutFolders`: output folders inside a searched one, not searched.
std::string ReportJson(const BatchResult& result, const KeepingReport& keeping,
                       const PackReport* pack = nullptr,
                       const std::vector<std::string>& unreadableFolders = {},
                       const std::vector<std::string>& leftOutFolders = {});

// Raises FileError when the file cannot be written. Written through links,
// and plainly into a device, a FIFO or "-" (the standard output): see
// WriteFileThrough; `giveUp` ends the wait for a FIFO's reader.
void WriteReport(const std::string& file, const BatchResult& result, const KeepingReport& keeping,
                 const PackReport* pack = nullptr,
                 const std::vector<std::string>& unreadableFolders = {},
                 const std::vector<std::string>& leftOutFolders = {}, const GiveUp& giveUp = {});

// What a target file size made of a run's results: the lowest and
// highest quality chosen, and how many results took fewer pixels.
struct FittedTotals {
  int results = 0;  // written under a target size
  int lowestQuality = 0;
  int highestQuality = 0;
  int scaled = 0;

  void Add(const PictureOutcome& outcome);
};

// What the summary line of a JSON-lines report tells.
struct RunTotals {
  int written = 0;
  int skipped = 0;
  int transient = 0;  // of the skipped: for a reason that may pass by itself
  int existing = 0;
  int notDone = 0;
  bool stopped = false;
  double seconds = 0;
  FittedTotals fitted;
  // Written in place of a file the run did not make; counted apart from
  // `written`, as their pictures' status is "replaced".
  int replaced = 0;

  void Add(const BatchResult& result);
};

// A report written as the run goes, for a monitor to follow: a line per
// picture (source, output, status, reason, width, height, bytes,
// milliseconds; a skipped one also whether it is transient; notes when
// there are any) as it is done, and a summary line at the end. Each line goes
// out whole in one write, so a run that is killed leaves a line for every
// picture it finished and no torn one; nothing is kept in memory. A FIFO
// (or "-", the standard output) takes the lines as they come; a FIFO nobody
// reads yet holds up nothing: its lines wait in memory until a reader opens
// it, and the summary waits for one, asking `giveUp` (a stop signal) meanwhile.
class JsonLinesReport {
 public:
  // Starts the file afresh; raises FileError.
  explicit JsonLinesReport(const std::string& file, GiveUp giveUp = {});
  ~JsonLinesReport();
  JsonLinesReport(const JsonLinesReport&) = delete;
  JsonLinesReport& operator=(const JsonLinesReport&) = delete;

  void Picture(const PictureOutcome& outcome);
  void Summary(const RunTotals& totals, const KeepingReport& keeping, const PackReport* pack,
               const std::vector<std::string>& unreadableFolders,
               const std::vector<std::string>& leftOutFolders = {});

 private:
  void WriteLine(const std::string& line, bool last = false);

  std::string file_;
  WriteTarget target_;
  GiveUp giveUp_;
  int fd_ = -1;
  std::string waiting_;  // lines for a FIFO that has no reader yet
};

}  // namespace brisklume
