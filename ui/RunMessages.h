// What the window tells the user about a run, in the user's language: why
// "Do it!" refused it, why its package could not be written, and which
// pictures it skipped, left undone or left out of the package.
#pragma once

#include <QString>

#include <optional>

#include "core/BatchRun.h"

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

}  // namespace brisklume::ui
