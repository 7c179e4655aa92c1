// What the window tells the user about a run, in the user's language: why
// "Do it!" refused it, why its package could not be written, and which
// pictures it skipped, left undone or left out of the package.
#pragma once

#include <QString>

#include <optional>

#include "core/BatchRun.h"
#include "core/SkipReason.h"

namespace brisklume::ui {

struct RunOutcome;

QString RefusalMessage(const ValidationError& error);

// Empty unless the run packed and the packing failed.
QString PackingFailureMessage(const RunOutcome& outcome);

// The report after a run: a summary and a line per picture concerned.
struct RunReport {
  QString text;
  QString details;
};
// Nothing when every picture was written and every result packed.
std::optional<RunReport> ReportOf(const RunOutcome& outcome);

// Why a picture was skipped, in the window's language, with the files and
// the engine's particulars in it.
QString SkipReasonText(const SkipReason& reason);

// A file's size in the window's units: "812 B", "4.2 KB", "2.4 MB".
QString FormatFileSize(std::uint64_t bytes);

// A length of time as the windows show it: "4.2 s" under a minute, then
// "1:05" or "2:03:07".
QString FormatDuration(double seconds);

// The seconds a run still needs at the pace of the pictures done so far;
// nothing before the first few are done, or once all are.
std::optional<double> SecondsLeft(int done, int total, double elapsedSeconds);

// The progress window's overall line: "12 of 40 pictures, 1 skipped, about
// 0:42 left" (without the time left until it can be told).
QString OverallProgressLine(int done, int total, int skipped, double elapsedSeconds);

// What the window says when an interactive run is over: written, skipped
// and the time taken, why pictures were skipped or left out, and the folder
// "Open folder" opens (empty when the run made nothing to open).
struct RunSummary {
  QString text;
  QString details;
  QString folder;
};
// `manualFolder`: the folder the results were asked into, if any.
RunSummary SummaryOf(const RunOutcome& outcome, const QString& manualFolder);

}  // namespace brisklume::ui
