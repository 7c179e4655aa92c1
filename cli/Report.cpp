/*
 * Builds a run's reports from its picture outcomes, in two forms. ReportJson and WriteReport make
 * one indented JSON document for a finished batch and write it at once through WriteFileThrough.
 * JsonLinesReport writes one compact line per picture from Picture and a closing line from
 * Summary. Both forms use the same helpers, so a picture's source, output, status, reason, notes
 * and target-size fields read alike. RunTotals::Add sums batches for the summary line, with
 * FittedTotals gathering the qualities. A JsonLinesReport keeps its descriptor open while it
 * lives; for a stream target with no reader yet, lines queue in waiting_ until an open succeeds.
 */
#include "cli/Report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/JobOptions.h"
#include "platform/AtomicWrite.h"

namespace brisklume {

namespace {

// Paths need not be valid UTF-8; replace what is not rather than fail.
std::string Dump(const nlohmann::ordered_json& value, int indent = -1) {
  // ensure_ascii false keeps non-ASCII text as UTF-8, and the replace handler puts U+FFFD in place
  // of invalid bytes instead of throwing; indent -1 gives one line with no newlines inside, as a
  // JSON line needs.
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool IsUtf8(const std::string& text) {
  try {
    // The default dump uses the strict error handler, which throws type_error on invalid UTF-8, so
    // the throw is the test.
    static_cast<void>(nlohmann::json(text).dump());
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// Each byte becomes two lowercase digits, high half first, e.g. 0xE9 gives "e9"; the result is
// twice the input's length.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// A path as text; one that is not UTF-8 (a name from an older system) is
// shown with its wrong bytes replaced, so its exact bytes go beside it, in
// hexadecimal, as "<key>_bytes": the file can be found again from them.
void AddPath(nlohmann::ordered_json& entry, const char* key, const std::string& path) {
  entry[key] = path;
  // The "_bytes" key is present only for a path that is not valid UTF-8; the plain key still holds
  // the path, shown with replacements by Dump.
  if (!IsUtf8(path)) entry[std::string(key) + "_bytes"] = Hex(path);
}

nlohmann::ordered_json PackageJson(const PackReport& pack) {
  nlohmann::ordered_json package;
  package["file"] = pack.target;
  package["status"] = pack.outcome.ok ? "written" : "failed";
  package["packed"] = pack.outcome.result.packed;
  package["error"] = pack.outcome.error;
  package["rescued_to"] = pack.outcome.rescuedTo;
  // "transient" appears only for a package that failed.
  if (!pack.outcome.ok) package["transient"] = pack.outcome.transient;
  // Always an array, empty when nothing was left out, so a reader can iterate it without checking
  // that it is there.
  nlohmann::ordered_json left = nlohmann::ordered_json::array();
  for (const PackSkip& skip : pack.outcome.result.skipped)
    left.push_back({{"file", skip.file}, {"reason", skip.reason}});
  package["left_out"] = std::move(left);
  return package;
}

// What the report says of the metadata kept, beside the totals.
void AddKeeping(nlohmann::ordered_json& report, const KeepingReport& keeping) {
  // The same name KeepingText puts first in its text.
  report["metadata"] = std::string(ChoiceOf(kMetadataPolicies, keeping.metadata).cliName);
  report["keep_dates"] = keeping.keepDates;
}

void AddNotes(nlohmann::ordered_json& entry, const PictureOutcome& outcome) {
  if (!outcome.notes.empty()) entry["notes"] = outcome.notes;
}

// Of a result made to a target file size: its quality, and the size it
// was scaled to when it took fewer pixels.
void AddFitting(nlohmann::ordered_json& entry, const PictureOutcome& outcome) {
  // A zero targetQuality means no target size, and both fields are left out.
  if (!outcome.targetQuality) return;
  entry["quality"] = outcome.targetQuality;
  if (outcome.scaledToFit)
    entry["scaled_to"] = std::to_string(outcome.width) + "x" + std::to_string(outcome.height);
}

void AddFittedTotals(nlohmann::ordered_json& report, const FittedTotals& fitted) {
  // With no result written under a target size, the report has no "target_size" object at all.
  if (!fitted.results) return;
  report["target_size"] = {{"lowest_quality", fitted.lowestQuality},
                           {"highest_quality", fitted.highestQuality},
                           {"scaled", fitted.scaled}};
}

}  // namespace

KeepingReport KeepingOf(const TJobSettings& job) { return {job.Metadata, job.KeepDates}; }

std::string KeepingText(const KeepingReport& keeping) {
  std::string text = std::string(ChoiceOf(kMetadataPolicies, keeping.metadata).cliName) + ": ";
  switch (keeping.metadata) {
    case MetadataPolicy::All:
      text += "EXIF, XMP, IPTC and the colour profile, where the result's format holds them";
      break;
    case MetadataPolicy::NoGps:
      text +=
          "EXIF, XMP, IPTC and the colour profile without the recorded location, where the "
          "result's format holds them";
      break;
    case MetadataPolicy::None:
      text += "the colour profile only; pictures are turned upright first";
      break;
  }
  // The dates clause is added only when keepDates is set.
  return text + (keeping.keepDates ? "; results have their pictures' dates" : "");
}

const char* StatusName(PictureStatus status) {
  switch (status) {
    case PictureStatus::Written:
      return "written";
    case PictureStatus::Skipped:
      return "skipped";
    case PictureStatus::NotDone:
      return "not done";
    case PictureStatus::Exists:
      return "exists";
  }
  // Reached only by a value outside the listed enumerators; gives the function a return on every
  // path.
  return "skipped";
}

const char* StatusNameOf(const PictureOutcome& outcome) {
  // "replaced" only for a written picture with replaced set; any other status keeps StatusName's
  // name.
  if (outcome.status == PictureStatus::Written && outcome.replaced) return "replaced";
  return StatusName(outcome.status);
}

std::string ReportJson(const BatchResult& result, const KeepingReport& keeping,
                       const PackReport* pack, const std::vector<std::string>& unreadableFolders,
                       const std::vector<std::string>& leftOutFolders) {
  nlohmann::ordered_json pictures = nlohmann::ordered_json::array();
  for (const PictureOutcome& o : result.outcomes) {
    nlohmann::ordered_json entry;
    AddPath(entry, "source", o.source);
    AddPath(entry, "output", o.output);
    entry["status"] = StatusNameOf(o);
    entry["reason"] = o.reason;
    AddNotes(entry, o);
    AddFitting(entry, o);
    if (o.status == PictureStatus::Skipped) entry["transient"] = o.transient;
    pictures.push_back(std::move(entry));
  }
  // Used here only for its fitted totals; the counts come straight from the result.
  RunTotals totals;
  totals.Add(result);
  nlohmann::ordered_json report;
  // Replaced results are taken out of "written" so the two add up to result.written(): 5 written
  // of which 2 replaced gives written 3, replaced 2.
  report["written"] = result.written() - result.replaced();
  report["replaced"] = result.replaced();
  report["skipped"] = result.skipped();
  // "exists" only when nonzero and "not_done" only for a stopped run, unlike the JSON-lines
  // summary, which always has "exists".
  if (const int existing = result.existing()) report["exists"] = existing;
  if (result.stopped) report["not_done"] = result.notDone();
  report["seconds"] = result.seconds;
  AddKeeping(report, keeping);
  AddFittedTotals(report, totals.fitted);
  report["pictures"] = std::move(pictures);
  if (!unreadableFolders.empty()) report["folders_skipped"] = unreadableFolders;
  if (!leftOutFolders.empty()) report["folders_left_out"] = leftOutFolders;
  if (pack) report["package"] = PackageJson(*pack);
  // Indented by 2 and ended with a newline.
  return Dump(report, 2) + "\n";
}

void WriteReport(const std::string& file, const BatchResult& result, const KeepingReport& keeping,
                 const PackReport* pack, const std::vector<std::string>& unreadableFolders,
                 const std::vector<std::string>& leftOutFolders, const GiveUp& giveUp) {
  const std::string text = ReportJson(result, keeping, pack, unreadableFolders, leftOutFolders);
  // The text goes as a byte span; giveUp is passed on for the wait on a FIFO's reader.
  WriteFileThrough(file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, giveUp);
}

void FittedTotals::Add(const PictureOutcome& outcome) {
  // Only written results with a target quality count.
  if (outcome.status != PictureStatus::Written || !outcome.targetQuality) return;
  // The first counted result sets lowestQuality directly, as its starting 0 would otherwise stay
  // the minimum: qualities 80 then 65 give lowest 80, then 65, and highest 80.
  lowestQuality = results ? std::min(lowestQuality, outcome.targetQuality) : outcome.targetQuality;
  highestQuality = std::max(highestQuality, outcome.targetQuality);
  // The bool adds 0 or 1.
  scaled += outcome.scaledToFit;
  ++results;
}

// Adds one batch to what earlier calls summed; stopped stays set once any batch stopped.
void RunTotals::Add(const BatchResult& result) {
  written += result.written() - result.replaced();
  replaced += result.replaced();
  skipped += result.skipped();
  for (const PictureOutcome& o : result.outcomes) {
    // Only skipped outcomes are counted as transient.
    transient += o.status == PictureStatus::Skipped && o.transient;
    fitted.Add(o);
  }
  existing += result.existing();
  notDone += result.notDone();
  stopped = stopped || result.stopped;
  seconds += result.seconds;
}

JsonLinesReport::JsonLinesReport(const std::string& file, GiveUp giveUp)
    : file_(file), target_(ResolveWriteTarget(file)), giveUp_(std::move(giveUp)) {
  // A stream target is opened without waiting; WriteLine tries again while fd_ is -1.
  if (target_.stream()) {
    fd_ = TryOpenStreamTarget(target_);  // -1: a FIFO with no reader yet
    return;
  }
  // Opened at the end of its links, which stay.
  fd_ = ::open(target_.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throw FileError("Cannot write " + file + ": " + std::strerror(errno), errno);
}

JsonLinesReport::~JsonLinesReport() {
  // fd_ stays -1 when the stream target never got a reader.
  if (fd_ >= 0) ::close(fd_);
}

void JsonLinesReport::WriteLine(const std::string& line, bool last) {
  // Each picture line tries the open again without waiting; only the last line, the summary, waits
  // on OpenStreamTarget with giveUp. A negative result leaves the line in waiting_.
  if (fd_ < 0) fd_ = last ? OpenStreamTarget(target_, giveUp_) : TryOpenStreamTarget(target_);
  if (fd_ < 0) {
    waiting_ += line;
    return;
  }
  if (!waiting_.empty()) {
    // Queued lines go out before the new one, keeping their order; clear() is needed as a
    // moved-from string's contents are unspecified.
    const std::string waiting = std::move(waiting_);
    waiting_.clear();
    WriteAllTo(fd_, {reinterpret_cast<const std::uint8_t*>(waiting.data()), waiting.size()}, file_);
  }
  WriteAllTo(fd_, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}, file_);
}

// Carries width, height, bytes and milliseconds beyond what the document's entries have, dumped
// compactly so the line has no newline inside.
void JsonLinesReport::Picture(const PictureOutcome& o) {
  nlohmann::ordered_json line;
  AddPath(line, "source", o.source);
  AddPath(line, "output", o.output);
  line["status"] = StatusNameOf(o);
  line["reason"] = o.reason;
  line["width"] = o.width;
  line["height"] = o.height;
  line["bytes"] = o.bytes;
  line["milliseconds"] = o.milliseconds;
  AddNotes(line, o);
  AddFitting(line, o);
  if (o.status == PictureStatus::Skipped) line["transient"] = o.transient;
  WriteLine(Dump(line) + "\n");
}

void JsonLinesReport::Summary(const RunTotals& totals, const KeepingReport& keeping,
                              const PackReport* pack,
                              const std::vector<std::string>& unreadableFolders,
                              const std::vector<std::string>& leftOutFolders) {
  nlohmann::ordered_json summary;
  summary["written"] = totals.written;
  summary["replaced"] = totals.replaced;
  summary["skipped"] = totals.skipped;
  // "transient" and "exists" are always present here, zeros included.
  summary["transient"] = totals.transient;
  summary["exists"] = totals.existing;
  if (totals.stopped) summary["not_done"] = totals.notDone;
  summary["seconds"] = totals.seconds;
  AddKeeping(summary, keeping);
  AddFittedTotals(summary, totals.fitted);
  if (!unreadableFolders.empty()) summary["folders_skipped"] = unreadableFolders;
  if (!leftOutFolders.empty()) summary["folders_left_out"] = leftOutFolders;
  if (pack) summary["package"] = PackageJson(*pack);
  nlohmann::ordered_json line;
  // Wrapped under "summary" so a reader can tell it from picture lines, which have no such key.
  line["summary"] = std::move(summary);
  WriteLine(Dump(line) + "\n", true);
}

}  // namespace brisklume
